#pragma once
// zelto::VirtualMouseManager: the pointers of other participants drawn over
// this desktop. This platform draws none: every operation does nothing.

#include "graphic/Rect.h"
#include "remote_control/InputEvents.h"
#include "handles/Handle.h"
#include "delegate/SignalObserver.h"
#include "conference_types/UserInformation.h"

namespace zelto {

class VirtualMouseManager : public hx::delegate::comfort::CallBack {
public:
    VirtualMouseManager() {}
    ~VirtualMouseManager() { disconnect_all(); }
    VirtualMouseManager(const VirtualMouseManager&) = delete;
    VirtualMouseManager& operator=(const VirtualMouseManager&) = delete;

    // A participant's record arrived or changed.
    void UpdateUser(const UserInformation&) {}
    // Every drawn pointer disappears.
    void HideAllPointerMouses() {}
    // The pointer of user disappears (while he steers this desktop).
    void HideUserPointerMouse(const Handle&) {}
    // A participant's overlay pointer moved (user, modifiers, position,
    // shape, flag).
    void HandleMouseActionCallback(Handle, service_layer::InputEvents::MODIFIERS, hx::Point, unsigned char, bool) {}
};

}  // namespace zelto
