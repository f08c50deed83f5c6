#pragma once
// DesktopSharingAccessor: the desktop-sharing accessor's notifications and
// requests. A notification stores its transfer, then emits its event to the
// subscribers and runs it on this object, so the user members change before
// it returns; it runs on the caller's thread. A request re-posts itself to
// the worker thread and there hands itself to the request sink, reporting a
// failure (or a missing sink) through ErrorEvent (StateObject.h).

#include "DesktopSharingAccessorInterface.h"
#include "ZeltoRequestSinkInterface.h"

class DesktopSharingAccessor : public DesktopSharingAccessorInterface {
    SL_REFLECTED_CLASS()

    // Without a request sink.
    DesktopSharingAccessor();
    explicit DesktopSharingAccessor(ZeltoRequestSinkInterface& sink);
    ~DesktopSharingAccessor() override;

    // The seeing transfer; OnMeStartedSeeing.
    void SeeingStarted(zelto::Handle transfer) override;
    // The seeing transfer none; OnMeStoppedSeeing.
    void SeeingStopped() override;
    // The showing transfer; OnSomeoneStartedShowing(user).
    void ShowingStarted(UserInfoPtr user, zelto::Handle transfer) override;
    // OnStoppedShowing(the showing user); then the showing transfer none.
    void ShowingStopped() override;
    // OnShowScreenRequest(user).
    void MeShowingRequested(UserInfoPtr user) override;
    // The controlled transfer; OnSomeoneStartedBeingRemoteControlled(user).
    void RemoteControlledStarted(UserInfoPtr user, zelto::Handle transfer) override;
    // The controlling transfer; OnSomeoneStartedRemoteControlling(user).
    void RemoteControllerStarted(UserInfoPtr user, zelto::Handle transfer) override;
    // Both steering transfers none; OnStoppedRemoteControl.
    void RemoteControllingStopped() override;

    void StartShowMyScreenWoRequest() override;
    void StartShowMyScreenOnRequest() override;
    void RefuseShowMyScreenOnRequest() override;
    void StopShowMyScreen() override;
    // The sink gets the handle of user's record (none for an empty one).
    void RequestShowSomeonesScreen(UserInfoPtr user) override;
    void AllowRemoteControlMe(UserInfoPtr user) override;
    void StopRemoteControlMe() override;

    // Called by nothing; do nothing.
    virtual void ConnectToDesktopSP(zelto::Handle servicePoint);
    virtual void ConnectToRemoteControlSP(zelto::Handle servicePoint);

    ZeltoRequestSinkInterface* mCoreInterface;
};
