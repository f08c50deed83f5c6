/*
 * Holds who shows, who steers and who is steered, and publishes that state through reflection. The
 * getters copy a member under the object's lock and work on the copy. The event bodies are the
 * place where the user records change: a derived notification emits an event, and running it on
 * this object stores or empties the record. Transfer handles are not touched by the events, so
 * whoever emits them must set the handles as well. The notifications and requests are empty here
 * and wait for an override.
 */
#include "DesktopSharingAccessorInterface.h"

#include <utility>

#include "threading/Lockable.h"

using hx::threading::ReaderLock;

// The three user records are published as properties; the transfer handles are not, so a peer does
// not get them this way. In the description the byte FC is written as an escape, which ends by
// itself because the r after it is no hexadecimal digit.
SL_REFLECTION_BEGIN(DesktopSharingAccessorInterface, sl::IExternizable,
                    "Zustandsdaten des Desktopsharing. Dies umfasst Aktionen zum Zeigen (anfragen und selbst "
                    "starten) sowie Fernsteuern (anfragen, selbst f\xFCr jemanden freigeben.\n")
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, StartShowMyScreenWoRequest);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, StartShowMyScreenOnRequest);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, RefuseShowMyScreenOnRequest);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, StopShowMyScreen);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, RequestShowSomeonesScreen);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, AllowRemoteControlMe);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, StopRemoteControlMe);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnMeStartedSeeing);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnMeStoppedSeeing);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnSomeoneStartedShowing);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnStoppedShowing);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnSomeoneStartedRemoteControlling);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnSomeoneStartedBeingRemoteControlled);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnStoppedRemoteControl);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnShowScreenRequest);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, ErrorEvent);
    SL_REFLECT_PROPERTY(mShowingUserInfo);
    SL_REFLECT_PROPERTY(mControlledUserInfo);
    SL_REFLECT_PROPERTY(mControllingUserInfo);
SL_REFLECTION_END()

namespace {

// Works on a copy of the counted pointer that the caller has read under the lock, so the record
// stays alive here even if an event empties the member meanwhile.
zelto::Handle HandleOfUser(const DesktopSharingAccessorInterface::UserInfoPtr& user) {
    return user ? user->mUserHandle : zelto::Handle();
}

}  // namespace

DesktopSharingAccessorInterface::DesktopSharingAccessorInterface()
    : sl::IExternizable(GetDefaultWorkerThreadInfo()) {}

DesktopSharingAccessorInterface::~DesktopSharingAccessorInterface() { disconnect_all(); }

zelto::Handle DesktopSharingAccessorInterface::GetSeeingTransfer() const { return state_object::Read(*this, mSeeingTransfer); }
zelto::Handle DesktopSharingAccessorInterface::GetShowingTransfer() const { return state_object::Read(*this, mShowingTransfer); }
zelto::Handle DesktopSharingAccessorInterface::GetControllingTransfer() const { return state_object::Read(*this, mControllingTransfer); }
zelto::Handle DesktopSharingAccessorInterface::GetControlledTransfer() const { return state_object::Read(*this, mControlledTransfer); }
// Two steps: Read copies the record pointer under the lock, then the handle is taken from the
// copy. With nobody showing the result is the none handle, which callers use as the test for a
// free session.
zelto::Handle DesktopSharingAccessorInterface::GetShowingUser() const { return HandleOfUser(state_object::Read(*this, mShowingUserInfo)); }
zelto::Handle DesktopSharingAccessorInterface::GetControllingUser() const {
    return HandleOfUser(state_object::Read(*this, mControllingUserInfo));
}
zelto::Handle DesktopSharingAccessorInterface::GetControlledUser() const {
    return HandleOfUser(state_object::Read(*this, mControlledUserInfo));
}

bool DesktopSharingAccessorInterface::IsSomeOneShowing() const {
    ReaderLock hold(this);
    return static_cast<bool>(mShowingUserInfo);
}

// Both records are tested under one lock, so the answer belongs to a single moment. One of them is
// enough: a controller already reported while the steered user is not yet known counts as active.
bool DesktopSharingAccessorInterface::IsRemoteControlActive() const {
    ReaderLock hold(this);
    return mControlledUserInfo || mControllingUserInfo;
}

void DesktopSharingAccessorInterface::SeeingStarted(zelto::Handle) {}
void DesktopSharingAccessorInterface::SeeingStopped() {}
void DesktopSharingAccessorInterface::ShowingStarted(UserInfoPtr, zelto::Handle) {}
void DesktopSharingAccessorInterface::ShowingStopped() {}
void DesktopSharingAccessorInterface::MeShowingRequested(UserInfoPtr) {}
void DesktopSharingAccessorInterface::RemoteControlledStarted(UserInfoPtr, zelto::Handle) {}
void DesktopSharingAccessorInterface::RemoteControllerStarted(UserInfoPtr, zelto::Handle) {}
void DesktopSharingAccessorInterface::RemoteControllingStopped() {}

void DesktopSharingAccessorInterface::StartShowMyScreenWoRequest() {}
void DesktopSharingAccessorInterface::StartShowMyScreenOnRequest() {}
void DesktopSharingAccessorInterface::RefuseShowMyScreenOnRequest() {}
void DesktopSharingAccessorInterface::StopShowMyScreen() {}
void DesktopSharingAccessorInterface::RequestShowSomeonesScreen(UserInfoPtr) {}
void DesktopSharingAccessorInterface::AllowRemoteControlMe(UserInfoPtr) {}
void DesktopSharingAccessorInterface::StopRemoteControlMe() {}

// Passes its own member pointer on, so subscribers receive this same event with the same four
// arguments. No member changes.
void DesktopSharingAccessorInterface::ErrorEvent(hx::ErrorID error, bool first, bool second,
                                                 const std::string& location) {
    RemoteInvoke(&DesktopSharingAccessorInterface::ErrorEvent, error, first, second, location);
}

void DesktopSharingAccessorInterface::OnMeStartedSeeing() {}
void DesktopSharingAccessorInterface::OnMeStoppedSeeing() {}

void DesktopSharingAccessorInterface::OnSomeoneStartedShowing(UserInfoPtr user) { state_object::Store(*this, mShowingUserInfo, user); }

// The argument is ignored and the record is emptied whoever is named. It matters to the
// subscribers, who learn from it who has stopped.
void DesktopSharingAccessorInterface::OnStoppedShowing(UserInfoPtr) { state_object::Store(*this, mShowingUserInfo, UserInfoPtr()); }

void DesktopSharingAccessorInterface::OnSomeoneStartedRemoteControlling(UserInfoPtr user) {
    state_object::Store(*this, mControllingUserInfo, user);
}

void DesktopSharingAccessorInterface::OnSomeoneStartedBeingRemoteControlled(UserInfoPtr user) {
    state_object::Store(*this, mControlledUserInfo, user);
}

void DesktopSharingAccessorInterface::OnStoppedRemoteControl() {
    // Released after the lock is left, as state_object::Store does.
    UserInfoPtr controlled, controlling;
    // The lock is declared after the two locals, so it is destroyed first and the records are let
    // go outside it. Moving this line above them would reverse that and run a record's destructor
    // under the lock.
    hx::threading::WriterLock hold(this);
    // Swapping with an empty local both empties the member and keeps the old record for release
    // after the lock. If nobody was steering, two empty pointers change places and nothing else
    // happens.
    std::swap(controlled, mControlledUserInfo);
    std::swap(controlling, mControllingUserInfo);
}

void DesktopSharingAccessorInterface::OnShowScreenRequest(UserInfoPtr) {}
