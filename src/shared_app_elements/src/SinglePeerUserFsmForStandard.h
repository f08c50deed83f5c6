#pragma once
// SinglePeerUserFsmForStandard: follows one participant of the session
// from the moment this client hears of him until he goes. It asks the
// facade for his record, records him in the user state accessor and tells
// the core interface when he enters and leaves. The all-users machine owns
// one per participant and drives it under its lock.

#include <cstdint>

#include "ErrorID.h"
#include "handles/Handle.h"
#include "conference_types/UserInformation.h"

namespace zelto {
class FlatInterfaceFacade;
}
class ZeltoCoreInterface;
class UserStateAccessorInterface;

class SinglePeerUserFsmForStandard {
public:
    enum PeerUserEvents {
        Event_Start = 1,
        Event_Release = 2,
        Event_Entry = 4,          // a state was entered
        Event_UserLeaves = 101,
        Event_Authenticate = 102,  // sent by nothing here
        Event_UserInfo = 103,     // the user's record arrived
        Event_Admit = 104         // sent by nothing here
    };
    enum PeerUserStates {
        State_WaitForInfo = 101,
        State_InfoReceived = 102,  // passed through at once
        State_WaitForAuthentication = 103,
        State_InSession = 104,
        State_Left = 105
    };

    SinglePeerUserFsmForStandard(zelto::FlatInterfaceFacade& facade, ZeltoCoreInterface& core,
                                 UserStateAccessorInterface& users, zelto::Handle user);
    virtual ~SinglePeerUserFsmForStandard();
    SinglePeerUserFsmForStandard(const SinglePeerUserFsmForStandard&) = delete;
    SinglePeerUserFsmForStandard& operator=(const SinglePeerUserFsmForStandard&) = delete;

    // True.
    bool InitFsm();
    // Event 1: the user is made known and his record asked for.
    void Start();
    // Copies record, then event 103.
    void OnUserInfo(const zelto::UserInformation& record);
    // The user leaves (101), then the machine is released (2); true.
    bool UninitFsm();
    // Runs one event; 0.
    hx::ErrorID PeerUserStateMachine(PeerUserEvents event);

    zelto::Handle GetHandle() const { return mHandle; }
    int GetState() const { return mState; }
    const zelto::UserInformation& GetUserInfo() const { return mUserInfo; }

private:
    void enter(int state);

    zelto::FlatInterfaceFacade& mFacade;
    UserStateAccessorInterface& mUsers;
    ZeltoCoreInterface& mCore;
    zelto::Handle mHandle;
    zelto::UserInformation mUserInfo;
    std::int32_t mState;
};
