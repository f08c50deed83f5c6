// A test program that starts as the client does: the base library and the
// option parser with its own command line, then the service layer. It
// prints the capabilities object's name, its configuration (one line per
// entry, "config <key>" and the values) and its monitors ("monitor <left>
// <top> <right> <bottom>"), releases the service layer and prints
// "released" once the object is gone. Exit status 0, or 3 when no object
// was made.

#include <cstdio>
#include <string>

#include "ManagerStartup.h"
#include "ServiceLayerStartup.h"
#include "configuration/ConfigurationManager.h"
#include "system_capabilities/CapabilitiesServer.h"

int main(int argc, char** argv) {
    using service::system_capabilities::CapabilitiesServer;
    hx::InitializeManager(false, argc, argv);
    hx::ConfigurationManager::GetDynamicSingletonPtr()->GetRegistryManager()->Init(argc, argv, nullptr, nullptr, 0,
                                                                                   nullptr, nullptr, nullptr);
    service_layer::InitializeServiceLayer();
    const CapabilitiesServer* server = CapabilitiesServer::GetSingletonPtr();
    if (!server) return 3;
    std::printf("name %s\n", server->GetPath().c_str());
    for (const auto& entry : server->mApplicationConfiguration) {
        std::string line = "config " + entry.first;
        for (const std::string& value : entry.second) line += " " + value;
        std::printf("%s\n", line.c_str());
    }
    for (const hx::Rect& monitor : server->mMonitors)
        std::printf("monitor %d %d %d %d\n", monitor.left, monitor.top, monitor.right, monitor.bottom);
    service_layer::ReleaseServiceLayer();
    if (!CapabilitiesServer::GetSingletonPtr()) std::printf("released\n");
    std::fflush(stdout);
    hx::ReleaseManager();
    return 0;
}
