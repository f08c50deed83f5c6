/*
 * Steps one participant through waiting, being in the session and leaving. The public methods turn
 * into events for PeerUserStateMachine, which picks the next state, and enter stores that state
 * and does its work on the facade, the user list and the core. Start has to come first, since a
 * user record is acted on only in State_WaitForInfo.
 */
#include "SinglePeerUserFsmForStandard.h"

#include "UserStateAccessorInterface.h"
#include "ZeltoCoreInterface.h"
#include "zelto/FlatInterfaceFacade.h"

// The start value 0 matches no state, so until Start has run only Event_Start and Event_Release
// have an effect.
SinglePeerUserFsmForStandard::SinglePeerUserFsmForStandard(zelto::FlatInterfaceFacade& facade,
                                                           ZeltoCoreInterface& core, UserStateAccessorInterface& users,
                                                           zelto::Handle user)
    : mFacade(facade), mUsers(users), mCore(core), mHandle(user), mState(0) {}

SinglePeerUserFsmForStandard::~SinglePeerUserFsmForStandard() {}

bool SinglePeerUserFsmForStandard::InitFsm() { return true; }

void SinglePeerUserFsmForStandard::Start() { PeerUserStateMachine(Event_Start); }

void SinglePeerUserFsmForStandard::OnUserInfo(const zelto::UserInformation& record) {
    // The copy must come before the event, because entering State_InfoReceived reads mUserInfo. A
    // record that arrives later, say in state 104, still replaces the copy, but its event is
    // ignored.
    mUserInfo = record;
    PeerUserStateMachine(Event_UserInfo);
}

// Leaving goes first because it can still report the user through OnUserLeft. In State_WaitForInfo
// that event does nothing, and the release alone removes the user.
bool SinglePeerUserFsmForStandard::UninitFsm() {
    PeerUserStateMachine(Event_UserLeaves);
    PeerUserStateMachine(Event_Release);
    return true;
}

hx::ErrorID SinglePeerUserFsmForStandard::PeerUserStateMachine(PeerUserEvents event) {
    if (event == Event_Start) {
        mUsers.AddNewUser(mHandle);
        enter(State_WaitForInfo);
        return hx::NoError;
    }
    // Handled before the switch, so a release works in every state; mState keeps its value.
    if (event == Event_Release) {
        mUsers.RemoveUser(mHandle);
        mCore.UpdateGui();
        return hx::NoError;
    }
    switch (mState) {
    case State_WaitForInfo:
        if (event == Event_UserInfo) enter(State_InfoReceived);
        break;
    case State_InfoReceived:
        if (event == Event_Authenticate) enter(State_WaitForAuthentication);
        if (event == Event_Admit) enter(State_InSession);
        break;
    case State_WaitForAuthentication:
        if (event == Event_UserLeaves) enter(State_Left);
        if (event == Event_Admit) enter(State_InSession);
        break;
    case State_InSession:
        if (event == Event_UserLeaves) enter(State_Left);
        break;
    default: break;
    }
    return hx::NoError;
}

void SinglePeerUserFsmForStandard::enter(int state) {
    // Set before the work, because the work may enter a further state. With a record in state 101,
    // enter(102) stores 102 and its nested enter(104) stores 104, which remains.
    mState = state;
    switch (state) {
    case State_WaitForInfo:
        mFacade.UserManagement_QueryUserInformation(mHandle);
        mCore.UpdateGui();
        break;
    case State_InfoReceived:
        mCore.OnUserEntered(mUserInfo);
        mUsers.SetUserInfo(mHandle, mUserInfo);
        enter(State_InSession);
        break;
    case State_WaitForAuthentication:
        mUsers.MoveUserToAuthentication(mHandle);
        mCore.UpdateGui();
        break;
    case State_InSession:
        mUsers.MoveUserToSession(mHandle);
        mCore.DisplayUserAnnouncement(mHandle);
        mCore.UpdateGui();
        break;
    case State_Left:
        // The record must be fetched before RemoveUser. If there is none, OnUserLeft is skipped
        // but the removal still takes place.
        if (const UserStateAccessorInterface::UserInfoPtr record = mUsers.GetUserInfo(mHandle))
            mCore.OnUserLeft(*record);
        mUsers.RemoveUser(mHandle);
        break;
    default: break;
    }
}
