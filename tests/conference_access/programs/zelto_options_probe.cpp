// A program that makes one facade through the factory with no library
// running, so that the factory starts the base library with the options
// file of the program's folder, and prints the one option the test's
// options files set ("serverList <file>", empty when none was read).

#include <cstdio>
#include <string>

#include "connection_settings/ServerList.h"
#include "zelto/ZeltoFactory.h"

int main() {
    zelto::ZeltoFactory<zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip>> factory;
    zelto::spZeltoFactory = &factory;
    zelto::FlatInterfaceFacade* facade = factory.CreateZelto(nullptr, nullptr);
    std::printf("serverList %s\n", sl::ServerListFile().c_str());
    std::fflush(stdout);
    return zelto::DestroyZeltoInstance(facade) == 0 ? 0 : 1;
}
