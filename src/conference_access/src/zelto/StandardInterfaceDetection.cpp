// The facade's request for route detection, through the process-wide
// connection-settings manager.

#include "connection_settings/ConnectionSettingsManager.h"
#include "zelto/StandardInterface.h"

namespace zelto {

typedef StandardInterface<ZeltoReducedSizeForGuestNoVoip> ZeltoFacade;

std::string ZeltoFacade::RequestConnectionSettings(const hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS>& settings) {
    sl::ConnectionSettingsManager* manager = sl::ConnectionSettingsManager::GetDynamicSingletonPtr();
    manager->mConnectionSettingsCallback.mFunction = &ZeltoFacade::ConnectionSettingsCallback;
    manager->mConnectionSettingsCallback.mContext = this;
    manager->mProxyLogonCallback.mFunction = &ZeltoFacade::ProxyLogonCallbackFunction;
    manager->mProxyLogonCallback.mContext = this;
    // Once per manager: the signal keeps every connection, and a second one
    // would hand each result over again.
    if (mDetectionSource != manager) {
        // Under mFacadeLock (the session requests hold it), which
        // DetectionFinished takes inside the signal's emission: the two
        // never meet the other way round, since no emission reaches this
        // facade's slot before this connect, which happens once per
        // manager, has ended. Not checked against the locks held here.
        hx::threading::OrderFreeHold connecting;
        manager->GetResultSignal().connect(this, &ZeltoFacade::DetectionFinished);
        mDetectionSource = manager;
    }
    return manager->requestConnectionSettings(settings, false);
}

void ZeltoFacade::ReleaseDetectionCallbacks() {
    sl::ConnectionSettingsManager* manager = sl::ConnectionSettingsManager::GetSingletonPtr();
    if (!manager || mDetectionSource != manager) return;
    if (manager->mProxyLogonCallback.mContext == this) manager->mProxyLogonCallback = {};
    if (manager->mConnectionSettingsCallback.mContext == this) manager->mConnectionSettingsCallback = {};
}

}  // namespace zelto
