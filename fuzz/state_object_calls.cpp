// Calls from a peer on the state objects: each command of the message (text
// up to the first zero byte, data part after it) is dispatched by its
// method name from the subscription channel to a fresh object of each of the
// six state classes, the way the RPC server dispatches; then every query
// runs on the state the calls left.
#include <cstdint>

#include "CallMessages.h"
#include "remote_objects/SerializationContext.h"
#include "StateObjectFuzz.h"
#include "reflection/XmlMessage.h"

namespace {

void QueryAll(sl::IExternizable& object) {
    if (auto* users = dynamic_cast<UserStateAccessorInterface*>(&object)) {
        users->GetUsersInSession();
        users->GetAllUsers();
        users->GetOtherUsersInSession();
        users->GetLocalUserInfo();
        users->GetNoUsersInSession();
        users->RemoveUser(zelto::Handle(1, 1));
        users->RemoveAllUsers();
    } else if (auto* desktop = dynamic_cast<DesktopSharingAccessorInterface*>(&object)) {
        desktop->GetShowingUser();
        desktop->GetControllingUser();
        desktop->GetControlledUser();
        desktop->IsRemoteControlActive();
        desktop->ShowingStopped();
        desktop->RemoteControllingStopped();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartContexts();
    sl::SerialScatterGather packet;
    fuzz::ToCallPacket(data, size, packet);
    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    for (const auto& object : fuzz::MakeStateObjects()) {
        sl::XmlMessage message(packet);
        for (int call = 0; call < 6; ++call) {
            sl::Message::ReadCommand command(message);
            if (!command.mIsValid) break;
            context->mRequestingChannelStack.push_back(3);
            object->LocalInvoke(command.mMethodName, message);
            context->mRequestingChannelStack.pop_back();
        }
        QueryAll(*object);
    }
    return 0;
}
