// Calls on an addressable object from a peer: each command of the message
// (text up to the first zero byte, data part after it) is dispatched to the
// object by its method name from the object's subscription channel, the way
// the RPC server dispatches, so Copy reads a whole object and the
// subscription calls change the masks.
#include <cstdint>

#include "CallMessages.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/XmlMessage.h"
#include "externizable_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartContexts();
    sl::SerialScatterGather packet;
    fuzz::ToCallPacket(data, size, packet);

    hx::smart_ptr::Ptr<sl::FuzzTarget> target(new sl::FuzzTarget("fuzz/target"));
    target->SetSubscribtionState(12, 3, false);
    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    sl::XmlMessage message(packet);
    for (int call = 0; call < 4; ++call) {
        sl::Message::ReadCommand command(message);
        if (!command.mIsValid) break;
        context->mRequestingChannelStack.push_back(3);
        target->LocalInvoke(command.mMethodName, message);
        context->mRequestingChannelStack.pop_back();
    }
    return 0;
}
