#include "system_capabilities/CapabilitiesServer.h"

#include "FullLog.h"

namespace service {
namespace system_capabilities {

const char* const CapabilitiesRMI::CapabilitiesSingletonInstanceName = "SystemCapabilities";

CapabilitiesServer::~CapabilitiesServer() {
    disconnect_all();
    HX_LOG(hx::LogVerbose) << "system capabilities " << GetPath() << " deleted" << std::endl;
}

CapabilitiesServer* CapabilitiesServer::Create(const std::string& name, const CommandList&) {
    CapabilitiesServer* server = GetSingletonPtr();
    if (!server) {
        hx::detail::StaticObjectsGuard guard;
        server = GetSingletonPtr();
        // The first constructed server registers itself as the instance.
        if (!server) server = new CapabilitiesServer_unix;
    }
    server->RegisterAs(name);
    return server;
}

}  // namespace system_capabilities
}  // namespace service
