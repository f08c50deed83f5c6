#pragma once
// The six state classes as the state_object_calls fuzz target calls them
// and its seed program writes calls for: each made fresh, holding a little
// state, subscribed on channel 3 (so that events and Copy from that
// channel are taken).

#include <functional>
#include <vector>

#include "ApplicationStateAccessor.h"
#include "DesktopSharingAccessor.h"
#include "UserStateAccessor.h"

namespace fuzz {

// A new object of each state class, with some state.
inline std::vector<hx::smart_ptr::Ptr<sl::IExternizable>> MakeStateObjects() {
    hx::smart_ptr::Ptr<UserStateAccessor> users(new UserStateAccessor);
    users->AddNewUser(zelto::Handle(1, 1));
    users->MoveUserToSession(zelto::Handle(1, 1));
    users->AddNewUser(zelto::Handle(1, 2));
    hx::smart_ptr::Ptr<DesktopSharingAccessor> desktop(new DesktopSharingAccessor);
    desktop->ShowingStarted(users->GetUserInfo(zelto::Handle(1, 1)), zelto::Handle(5, 1));
    hx::smart_ptr::Ptr<ApplicationStateAccessor> application(new ApplicationStateAccessor);
    application->SetApplicationState(ApplicationStateAccessorInterface::ApplicationState_Running);
    std::vector<hx::smart_ptr::Ptr<sl::IExternizable>> objects = {
        users.get(), new UserStateAccessorInterface, desktop.get(), new DesktopSharingAccessorInterface,
        application.get(), new ApplicationStateAccessorInterface};
    for (const auto& object : objects) object->SetSubscribtionState(12, 3, false);
    return objects;
}

}  // namespace fuzz
