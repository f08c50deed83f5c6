/*
 * Builds the platform's peer, ties its life to the input-focus signal and keeps the set of shown
 * windows, changed under the domain lock.
 */
#include "remote_control/RemoteControlPeerClient.h"

#include "remote_control/linux/RemoteControlPeerClient_linux.h"

namespace service_layer {

RemoteControlPeerClient* RemoteControlPeerClient::Create(
    bool, hx::smart_ptr::Ptr<service::remote_control::InputControlServer>&) {
    return new RemoteControlPeerClient_linux();
}

RemoteControlPeerClient::RemoteControlPeerClient() {
    InputEvents::GetReceiveInputFocusEvent().connect(this, &RemoteControlPeerClient::SetInputFocus);
}

RemoteControlPeerClient::~RemoteControlPeerClient() {
    // Disconnecting comes first, so no focus event can reach the object while its members go.
    disconnect_all();
    mShownApplications.clear();
}

void RemoteControlPeerClient::ShowApplication(std::uint32_t application) {
    hx::threading::Lock lock(GetDomainLock());
    // A set keeps no count: an id shown twice is gone after one HideApplication.
    mShownApplications.insert(application);
}

void RemoteControlPeerClient::HideApplication(std::uint32_t application) {
    hx::threading::Lock lock(GetDomainLock());
    // Erasing an id that was not shown changes nothing.
    mShownApplications.erase(application);
}

}  // namespace service_layer
