#pragma once
// DesktopSharingAccessorInterface: the reflected state object that records
// who shows a desktop in the session and over which transfer, over which
// transfer the local user sees it, and who steers whom. Users are counted
// user records (none while empty), transfers are handles (none while
// unset). Its events announce each change to subscribed peers and, run on
// the object, apply it; its requests would let a peer ask for showing and
// remote control. DesktopSharingAccessor implements the notifications and
// the requests, which do nothing here.
//
// Members are read and stored under the object's lock; no lock is held
// while an event is sent.

#include <string>

#include "ErrorID.h"
#include "StateObject.h"
#include "remote_objects/IExternizable.h"
#include "reflection/Reflection.h"
#include "smart_ptr.h"
#include "handles/Handle.h"
#include "conference_types/UserInformation.h"

class DesktopSharingAccessorInterface : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    typedef hx::smart_ptr::Ptr<zelto::UserInformation> UserInfoPtr;

    // Every handle none, every user empty; on the default worker thread.
    DesktopSharingAccessorInterface();
    ~DesktopSharingAccessorInterface() override;

    // ---- getters ----

    zelto::Handle GetSeeingTransfer() const;
    zelto::Handle GetShowingTransfer() const;
    zelto::Handle GetControllingTransfer() const;
    zelto::Handle GetControlledTransfer() const;
    // The handle of the user's record, or none.
    zelto::Handle GetShowingUser() const;
    zelto::Handle GetControllingUser() const;
    zelto::Handle GetControlledUser() const;
    bool IsSomeOneShowing() const;
    // True while a user steers or is steered.
    bool IsRemoteControlActive() const;

    // ---- notifications of the local state machines (nothing here) ----

    virtual void SeeingStarted(zelto::Handle transfer);
    virtual void SeeingStopped();
    virtual void ShowingStarted(UserInfoPtr user, zelto::Handle transfer);
    virtual void ShowingStopped();
    virtual void MeShowingRequested(UserInfoPtr user);
    virtual void RemoteControlledStarted(UserInfoPtr user, zelto::Handle transfer);
    virtual void RemoteControllerStarted(UserInfoPtr user, zelto::Handle transfer);
    virtual void RemoteControllingStopped();

    // ---- requests (nothing here) ----

    virtual void StartShowMyScreenWoRequest();
    virtual void StartShowMyScreenOnRequest();
    virtual void RefuseShowMyScreenOnRequest();
    virtual void StopShowMyScreen();
    virtual void RequestShowSomeonesScreen(UserInfoPtr user);
    virtual void AllowRemoteControlMe(UserInfoPtr user);
    virtual void StopRemoteControlMe();

    // ---- events to all subscribers ----

    // Sends itself and does nothing else.
    virtual void ErrorEvent(hx::ErrorID error, bool first, bool second, const std::string& location);
    virtual void OnMeStartedSeeing();
    virtual void OnMeStoppedSeeing();
    // Stores user as the one who shows.
    virtual void OnSomeoneStartedShowing(UserInfoPtr user);
    // Empties the showing user.
    virtual void OnStoppedShowing(UserInfoPtr user);
    // Stores user as the one who steers.
    virtual void OnSomeoneStartedRemoteControlling(UserInfoPtr user);
    // Stores user as the one who is steered.
    virtual void OnSomeoneStartedBeingRemoteControlled(UserInfoPtr user);
    // Empties both steering users.
    virtual void OnStoppedRemoteControl();
    virtual void OnShowScreenRequest(UserInfoPtr user);

    zelto::Handle mSeeingTransfer;
    UserInfoPtr mShowingUserInfo;
    zelto::Handle mShowingTransfer;
    UserInfoPtr mControllingUserInfo;
    zelto::Handle mControllingTransfer;
    UserInfoPtr mControlledUserInfo;
    zelto::Handle mControlledTransfer;
};
