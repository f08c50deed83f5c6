// Calls from a peer on the host services, dispatched from the objects'
// subscription channel: the capabilities server (periods of any value, its
// events with monitor lists) and a file object (property events carrying
// icon maps and file references, listings, answers, and the path requests a
// peer may not send). Each command of the message (text up to the first zero
// byte, data part after it) goes to the first target whose record has the
// method.
#include <cstdint>

#include "CallMessages.h"
#include "remote_objects/SerializationContext.h"
#include "host/FileRMI.h"
#include "system_capabilities/CapabilitiesServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartContexts();
    using service::system_capabilities::CapabilitiesServer;
    static CapabilitiesServer* const capabilities = [] {
        CapabilitiesServer* server = CapabilitiesServer::Create("SystemCapabilities");
        server->SetSubscribtionState(12, 3, false);
        return server;
    }();
    sl::SerialScatterGather packet;
    fuzz::ToCallPacket(data, size, packet);

    hx::smart_ptr::Ptr<service::filesystem::FileRMI> file(new service::filesystem::FileRMI());
    file->SetSubscribtionState(12, 3, false);
    sl::IExternizable* const targets[] = {file.get(), capabilities};
    fuzz::DispatchCalls(packet, targets);
    return 0;
}
