#pragma once
// service::system_capabilities::CapabilitiesServer: the process-wide object
// that tells peers about this host (user, host name, monitors, session and
// process figures, the application's configuration), registered as a
// reflected object under "SystemCapabilities". So far it is only that
// registered object: the service layer's start-up makes it and its release
// deletes it; what it publishes comes with the host services.

#include <string>
#include <utility>
#include <vector>

#include "Empty.h"
#include "IExternizable.h"
#include "ISingleton.h"

namespace service {
namespace system_capabilities {

class CapabilitiesRMI : public sl::IExternizable {
public:
    // The instance name of the process's server: "SystemCapabilities".
    static const char* const CapabilitiesSingletonInstanceName;

    CapabilitiesRMI() : sl::IExternizable(hx::Empty()) {}
    ~CapabilitiesRMI() override { disconnect_all(); }
};

class CapabilitiesServer : public CapabilitiesRMI, public hx::ISingleton<CapabilitiesServer> {
public:
    typedef std::vector<std::pair<std::string, std::vector<std::string>>> CommandList;

    CapabilitiesServer() {}
    ~CapabilitiesServer() override;

    // Makes the platform's server as the process's instance when there is
    // none, registers it under name and returns it; commands are not read.
    static CapabilitiesServer* Create(const std::string& name, const CommandList& commands);
};

// The server of this platform.
class CapabilitiesServer_unix : public CapabilitiesServer {
public:
    CapabilitiesServer_unix() {}
    ~CapabilitiesServer_unix() override { disconnect_all(); }
};

}  // namespace system_capabilities
}  // namespace service
