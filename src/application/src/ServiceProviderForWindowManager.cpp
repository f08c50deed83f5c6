/*
 * Ties one window manager to the activity state and the peer connections of a stream provider.
 * Adding or removing a connection attaches or detaches the manager's domain for the given
 * direction, and pausing is passed to the capture before the provider's own state changes. In the
 * other direction the manager's window event comes back through WindowEvent, which works under the
 * manager's domain lock rather than the provider's lock.
 */
#include "ServiceProviderForWindowManager.h"

#include "PeerConnection.h"
#include "applicationsharing/WindowManager.h"

namespace al {

ServiceProviderForWindowManager::ServiceProviderForWindowManager(
    sl::RPC_Server* rpcServer, service::applicationsharing::IDesktopSwitching* switching, zelto::Handle handle,
    hx::configuration::PropertyStoreInterface& settings)
    : ProviderWithoutProperties<StreamServiceProviderInterface>(rpcServer),
      mWindowManager(service_layer::WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF)),
      mDesktopSwitching(switching) {
    mNodeHandle = handle;
    // The event pointer may be null; the provider then works without following any window. The
    // connection comes after mWindowManager is set because the slot dereferences it.
    if (service_layer::WindowManagerInterface::CapturingWindowEvent* event = mWindowManager->GetCapturingWindowEvent())
        event->connect(this, &ServiceProviderForWindowManager::WindowEvent);
}

// The slot goes before the manager reference: an owner that still holds
// the manager may emit its window event meanwhile, and the slot reads the
// reference.
ServiceProviderForWindowManager::~ServiceProviderForWindowManager() {
    disconnect_all();
    mWindowManager.reset();
}

hx::ErrorID ServiceProviderForWindowManager::AddPeerConnection(PeerConnection& connection,
                                                               ServiceDirection direction) {
    connection.Attach(*mWindowManager, direction);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForWindowManager::RemovePeerConnection(PeerConnection& connection,
                                                                  ServiceDirection direction) {
    connection.Detach(*mWindowManager, direction);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForWindowManager::PauseService(bool pause) {
    // The three refusals come before the capture is touched, so a refused call changes nothing.
    // For example, an active provider asked to pause passes all three, the capture pauses and the
    // state ends as Paused.
    if (IsInactive()) return hx::zelto_ServiceIsInactive;
    if (IsPaused() && pause) return hx::zelto_ServiceAlreadyPaused;
    if (!IsPaused() && !pause) return hx::zelto_ServiceAlreadyRunning;
    mWindowManager->PauseVisualGrabbing(pause);
    {
        // Receiving follows the pause only for a node whose second set is
        // filled, which nothing in the system does.
        hx::threading::Lock lock(&mProviderLock);
        if (!mSecondSet.empty()) {
            const hx::ErrorID result = pause ? StopReceiving() : StartReceiving();
            if (result != hx::NoError) return result;
        }
    }
    mActivityState = pause ? Paused : Active;
    return hx::NoError;
}

void ServiceProviderForWindowManager::WindowEvent(hx::windows::TopLevelWindowInfo::WindowChange,
                                                  hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> window) {
    // The domain lock is held until the lookup is done; an event that carries no window is
    // skipped.
    hx::threading::Lock lock(mWindowManager->GetDomainLock());
    if (window) mWindowManager->GetWindowNode(window->GetSystemWindowHandle());
}

}  // namespace al
