// Seeds for server_list: the built-in list, a one-entry list as the tests
// write it, and entries with ids and ports out of range.
#include <string>

#include "../FuzzSupport.h"
#include "connection_settings/ServerList.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    const std::string entry =
        "<serverlistentry><serverid>2031</serverid><serveraddress>127.0.0.1</serveraddress><tunneladdress>"
        "</tunneladdress><portnumber>16501</portnumber><certname>localhost</certname><appserveraddress>"
        "</appserveraddress><nextserverid></nextserverid></serverlistentry>";
    fuzz::WriteSeed(folder, "builtin", sl::DefaultServerDefinitions);
    fuzz::WriteSeed(folder, "one", "<serverdefinitions>" + entry + "</serverdefinitions>");
    fuzz::WriteSeed(folder, "ranges",
                    "<serverdefinitions><serverlistentry><serverid>-5</serverid><portnumber>70000</portnumber>"
                    "</serverlistentry><serverlistentry><serverid>99999999999</serverid><portnumber>0"
                    "</portnumber></serverlistentry>" + entry + "</serverdefinitions>");
    return 0;
}
