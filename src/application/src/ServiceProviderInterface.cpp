/*
 * Holds the default pause rules, which touch only the activity state, and the default answers of
 * block providers that do not offer a kind of mount. Providers with something to stop or start
 * override PauseService and must set mActivityState themselves.
 */
#include "ServiceProviderInterface.h"

namespace al {

hx::ErrorID ServiceProviderInterface::PauseService(bool pause) {
    if (IsInactive()) return hx::zelto_ServiceIsInactive;
    if (IsPaused()) {
        if (pause) return hx::zelto_ServiceAlreadyPaused;
        mActivityState = Active;
        return hx::NoError;
    }
    // Only an active provider gets here, since the inactive and paused states have returned above.
    if (!pause) return hx::zelto_ServiceAlreadyRunning;
    mActivityState = Paused;
    return hx::NoError;
}

hx::ErrorID BlockServiceProviderInterface::MountFileBlock(const std::string&, const std::string&, const zelto::Handle&,
                                                          zelto::Handle&, UserTokenPtr) {
    return hx::zelto_WrongServiceType;
}

hx::ErrorID BlockServiceProviderInterface::MountDirectoryBlock(const std::string&, const std::string&,
                                                               const zelto::Handle&, zelto::Handle&, UserTokenPtr) {
    return hx::zelto_WrongServiceType;
}

hx::ErrorID BlockServiceProviderInterface::MountClipboardBlock(zelto::Handle&) { return hx::zelto_WrongServiceType; }

}  // namespace al
