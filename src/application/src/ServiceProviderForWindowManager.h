#pragma once
// al::ServiceProviderForWindowManager: the sub-provider of the desktop
// transfer that owns the desktop-sharing channel's window manager (one
// manager that paints, captures and records, over the settings store it is
// given). It attaches and detaches the manager's domain for the peer
// connections its owner hands it, forwards pausing to the capture, and
// follows the manager's capturing window event. Starting the capture,
// painting and recording are its owner's and the facade's, on the manager
// it holds.
//
// Pausing: 56 when inactive, 54 for a second pause, 55 for resuming a
// running provider (the capture untouched); otherwise the capture pauses or
// resumes and the state follows. Properties are not supported (2).

#include "ErrorID.h"
#include "ProviderWithoutProperties.h"
#include "ServiceProviderInterface.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "configuration/PropertyStore.h"
#include "delegate/SignalObserver.h"
#include "smart_ptr.h"
#include "handles/Handle.h"

namespace service {
namespace applicationsharing {
class IDesktopSwitching;
}
}  // namespace service

namespace al {

class ServiceProviderForWindowManager : public ProviderWithoutProperties<StreamServiceProviderInterface>,
                                        public hx::delegate::comfort::CallBack {
public:
    typedef hx::smart_ptr::Ptr<service_layer::WindowManagerInterface> ManagerPtr;

    // Builds the manager over settings (bandwidth unlimited) and follows its
    // capturing window event on the emitting thread. switching may be null.
    ServiceProviderForWindowManager(sl::RPC_Server* rpcServer, service::applicationsharing::IDesktopSwitching* switching,
                                    zelto::Handle handle, hx::configuration::PropertyStoreInterface& settings);
    // Disconnects the slot, then releases the manager; neither stops the
    // capture nor detaches a connection (the owner has done both).
    ~ServiceProviderForWindowManager() override;

    // Attach or detach the manager's domain by the peer-connection rules;
    // always 0.
    hx::ErrorID AddPeerConnection(PeerConnection& connection, ServiceDirection direction) override;
    hx::ErrorID RemovePeerConnection(PeerConnection& connection, ServiceDirection direction) override;
    // Pauses (true) or resumes (false) the capture, as above.
    hx::ErrorID PauseService(bool pause) override;

    // The slot of the manager's capturing window event: looks the window's
    // node up under the domain lock and changes nothing.
    void WindowEvent(hx::windows::TopLevelWindowInfo::WindowChange change,
                     hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> window);

    ManagerPtr mWindowManager;
    service::applicationsharing::IDesktopSwitching* mDesktopSwitching;
};

}  // namespace al
