// Calls from a peer on the reflected property store, an object description
// and the introspector interface: each command of the message (text up to
// the first zero byte, data part after it) is dispatched, from the objects'
// subscription channel, to the first of them whose record has the method,
// so AddInstance reads whole descriptions by class name and the setters meet
// the peer write rule.
#include <cstdint>

#include "CallMessages.h"
#include "remote_objects/ExternizableMapPropertyStore.h"
#include "remote_objects/IntrospectorRMI.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/XmlMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartContexts();
    sl::SerialScatterGather packet;
    fuzz::ToCallPacket(data, size, packet);

    hx::smart_ptr::Ptr<sl::ExternizableMapPropertyStore> store(new sl::ExternizableMapPropertyStore());
    hx::smart_ptr::Ptr<sl::SerializableObjectInfo> description(new sl::SerializableObjectInfo());
    hx::smart_ptr::Ptr<sl::presentation::IntrospectorRMI> introspector(new sl::presentation::IntrospectorRMI());
    sl::IExternizable* const targets[] = {store.get(), description.get(), introspector.get()};
    for (sl::IExternizable* target : targets) target->SetSubscribtionState(12, 3, false);

    fuzz::DispatchCalls(packet, targets);
    description->SendUpdate();
    description->Find("x");
    return 0;
}
