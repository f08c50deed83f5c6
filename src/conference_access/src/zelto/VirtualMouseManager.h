#pragma once
// zelto::VirtualMouseManager: the pointers of other participants drawn over
// this desktop. This platform draws none: every operation does nothing.

#include "zelto/Handle.h"
#include "zelto/UserInformation.h"

namespace zelto {

class VirtualMouseManager {
public:
    VirtualMouseManager() {}
    VirtualMouseManager(const VirtualMouseManager&) = delete;
    VirtualMouseManager& operator=(const VirtualMouseManager&) = delete;

    // A participant's record arrived or changed.
    void UpdateUser(const UserInformation&) {}
    // Every drawn pointer disappears.
    void HideAllPointerMouses() {}
    // The pointer of user disappears (while he steers this desktop).
    void HideUserPointerMouse(const Handle&) {}
};

}  // namespace zelto
