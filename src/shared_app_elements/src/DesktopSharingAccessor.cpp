/*
 * Turns what happens in desktop sharing into stored transfers and events, and turns a peer's
 * wishes into calls on the request sink. A notification stores a transfer handle under the
 * object's lock and then sends an event, whose inherited body updates the matching user record.
 * ShowingStopped goes the other way round, because its event carries a user that the event itself
 * erases. A request passes two steps: Repost moves it to the worker thread, and Forward then calls
 * the sink and reports a failure with the path and line given here.
 */
#include "DesktopSharingAccessor.h"

#include "StateObject.h"

namespace {

const char* const kDesktopSharingPath = "src/shared_app_elements/src/DesktopSharingAccessor";

typedef DesktopSharingAccessorInterface Face;

// An empty record yields the none handle, so the request still reaches the sink and the sink
// decides what a request for no user means.
zelto::Handle HandleOfRecord(const DesktopSharingAccessor::UserInfoPtr& user) {
    return user ? user->mUserHandle : zelto::Handle();
}

}  // namespace

SL_REFLECTION_BEGIN(DesktopSharingAccessor, DesktopSharingAccessorInterface, nullptr)
SL_REFLECTION_END()

DesktopSharingAccessor::DesktopSharingAccessor() : mCoreInterface(nullptr) {}

DesktopSharingAccessor::DesktopSharingAccessor(ZeltoRequestSinkInterface& sink) : mCoreInterface(&sink) {}

DesktopSharingAccessor::~DesktopSharingAccessor() { disconnect_all(); }

// ---- notifications ----

void DesktopSharingAccessor::SeeingStarted(zelto::Handle transfer) {
    state_object::Store(*this, mSeeingTransfer, transfer);
    AllInvoke(&Face::OnMeStartedSeeing);
}

void DesktopSharingAccessor::SeeingStopped() {
    state_object::Store(*this, mSeeingTransfer, zelto::Handle());
    AllInvoke(&Face::OnMeStoppedSeeing);
}

// The transfer is stored before the event goes out, so a subscriber that asks for the showing
// transfer while handling the event already gets the new one.
void DesktopSharingAccessor::ShowingStarted(UserInfoPtr user, zelto::Handle transfer) {
    state_object::Store(*this, mShowingTransfer, transfer);
    AllInvoke(&Face::OnSomeoneStartedShowing, user);
}

// The user is read before the event runs, because OnStoppedShowing empties mShowingUserInfo on
// this object. Read afterwards, the record sent to the subscribers would be empty.
void DesktopSharingAccessor::ShowingStopped() {
    AllInvoke(&Face::OnStoppedShowing, state_object::Read(*this, mShowingUserInfo));
    state_object::Store(*this, mShowingTransfer, zelto::Handle());
}

void DesktopSharingAccessor::MeShowingRequested(UserInfoPtr user) { AllInvoke(&Face::OnShowScreenRequest, user); }

void DesktopSharingAccessor::RemoteControlledStarted(UserInfoPtr user, zelto::Handle transfer) {
    state_object::Store(*this, mControlledTransfer, transfer);
    AllInvoke(&Face::OnSomeoneStartedBeingRemoteControlled, user);
}

void DesktopSharingAccessor::RemoteControllerStarted(UserInfoPtr user, zelto::Handle transfer) {
    state_object::Store(*this, mControllingTransfer, transfer);
    AllInvoke(&Face::OnSomeoneStartedRemoteControlling, user);
}

void DesktopSharingAccessor::RemoteControllingStopped() {
    {
        // Both handles are cleared under one lock, so a reader holding the lock cannot find one
        // cleared and the other still set. The inner block ends the lock before the event is sent.
        hx::threading::WriterLock hold(this);
        mControlledTransfer = zelto::Handle();
        mControllingTransfer = zelto::Handle();
    }
    AllInvoke(&Face::OnStoppedRemoteControl);
}

// ---- requests ----

void DesktopSharingAccessor::StartShowMyScreenWoRequest() {
    // True means that the call has been handed on and will run again on the worker thread, so this
    // pass must stop here. Going on would give the sink the same request twice. The requests below
    // follow the same pattern.
    if (state_object::Repost(this, &DesktopSharingAccessor::StartShowMyScreenWoRequest)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnStartShowMyScreenWoRequest(); },
        kDesktopSharingPath, __LINE__);
}

void DesktopSharingAccessor::StartShowMyScreenOnRequest() {
    if (state_object::Repost(this, &DesktopSharingAccessor::StartShowMyScreenOnRequest)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnStartShowMyScreenOnRequest(); },
        kDesktopSharingPath, __LINE__);
}

void DesktopSharingAccessor::RefuseShowMyScreenOnRequest() {
    if (state_object::Repost(this, &DesktopSharingAccessor::RefuseShowMyScreenOnRequest)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnRefuseShowMyScreenOnRequest(); },
        kDesktopSharingPath, __LINE__);
}

void DesktopSharingAccessor::StopShowMyScreen() {
    if (state_object::Repost(this, &DesktopSharingAccessor::StopShowMyScreen)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnStopShowMyScreen(); },
        kDesktopSharingPath, __LINE__);
}

void DesktopSharingAccessor::RequestShowSomeonesScreen(UserInfoPtr user) {
    if (state_object::Repost(this, &DesktopSharingAccessor::RequestShowSomeonesScreen, user)) return;
    // Only the handle is taken out and captured by value, so the call to the sink does not depend
    // on the record.
    const zelto::Handle handle = HandleOfRecord(user);
    state_object::Forward(
        *this, mCoreInterface,
        [handle](ZeltoRequestSinkInterface& sink) { return sink.OnRequestShowSomeonesScreen(handle); },
        kDesktopSharingPath, __LINE__);
}

void DesktopSharingAccessor::AllowRemoteControlMe(UserInfoPtr user) {
    if (state_object::Repost(this, &DesktopSharingAccessor::AllowRemoteControlMe, user)) return;
    const zelto::Handle handle = HandleOfRecord(user);
    state_object::Forward(
        *this, mCoreInterface, [handle](ZeltoRequestSinkInterface& sink) { return sink.OnAllowRemoteControlMe(handle); },
        kDesktopSharingPath, __LINE__);
}

void DesktopSharingAccessor::StopRemoteControlMe() {
    if (state_object::Repost(this, &DesktopSharingAccessor::StopRemoteControlMe)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnStopRemoteControlMe(); },
        kDesktopSharingPath, __LINE__);
}

void DesktopSharingAccessor::ConnectToDesktopSP(zelto::Handle) {}
void DesktopSharingAccessor::ConnectToRemoteControlSP(zelto::Handle) {}
