#pragma once
// AllUsersFsmForStandard: follows every participant of the current session
// with one SinglePeerUserFsmForStandard per user, the local user included.
// It listens to the facade's user list (30), user record (31) and user came
// (32) and went (33) events; a derived machine may take a list or a record
// first through the two hooks. The map of machines is changed, and its
// machines driven, only under mUserFsmLock. Its handlers run on the message
// loop's thread: called on another thread they post themselves there.

#include <map>
#include <memory>

#include "ErrorID.h"
#include "LoopDispatcher.h"
#include "SinglePeerUserFsmForStandard.h"
#include "threading/Lockable.h"
#include "conference_types/ConferenceTypes.h"
#include "handles/Handle.h"
#include "conference_types/UserInformation.h"

class AllUsersFsmForStandard {
public:
    AllUsersFsmForStandard(zelto::FlatInterfaceFacade& facade, ZeltoCoreInterface& core,
                           UserStateAccessorInterface& users);
    // Drops the handler calls still queued; the peer machines left are freed.
    virtual ~AllUsersFsmForStandard();
    AllUsersFsmForStandard(const AllUsersFsmForStandard&) = delete;
    AllUsersFsmForStandard& operator=(const AllUsersFsmForStandard&) = delete;

    // The hooks: true when the event was taken; false here.
    virtual bool OnOverrideUserList(zelto::FlatInterfaceFacade* facade, zelto::Handle handle,
                                    const zelto::HandleList& users, zelto::EventId id, hx::ErrorID error);
    virtual bool OnOverrideUserInformation(zelto::FlatInterfaceFacade* facade, zelto::Handle handle,
                                           const zelto::UserInformation& record, zelto::EventId id,
                                           hx::ErrorID error);

    // Registers the four handlers; true when all four were taken.
    bool InitFsm();
    // Removes the four registrations, then every peer machine in ascending
    // handle order; true when the four removals succeeded.
    bool UninitFsm();
    // Asks the facade for every user of the session (answered by event 30).
    void Start();
    // A machine for user, as when he comes.
    void AddNewUser(zelto::Handle user);
    // Adds (when absent) and starts, or releases and removes, user's machine.
    void AddNewUserFsm(zelto::Handle user);
    void RemoveOldUserFsm(zelto::Handle user);

    // The state of user's machine, or 0 when he has none.
    int GetUserFsmState(zelto::Handle user) const;
    // The handles that have a machine, ascending.
    std::vector<zelto::Handle> GetUserFsmHandles() const;

    static void OnUserList(zelto::FlatInterfaceFacade* facade, zelto::Handle handle, const zelto::HandleList& users,
                           zelto::EventId id, hx::ErrorID error, void* context);
    static void OnSingleHandleEvent(zelto::FlatInterfaceFacade* facade, zelto::Handle user, zelto::EventId id,
                                    hx::ErrorID error, void* context);
    static void OnUserInformation(zelto::FlatInterfaceFacade* facade, zelto::Handle user,
                                  const zelto::UserInformation& record, zelto::EventId id, hx::ErrorID error,
                                  void* context);

protected:
    zelto::FlatInterfaceFacade& mUsersFacade;
    UserStateAccessorInterface& mUserAccessor;
    ZeltoCoreInterface& mUsersCore;
    hx::threading::Lockable mUserFsmLock;
    std::map<zelto::Handle, std::unique_ptr<SinglePeerUserFsmForStandard>> mUserFsms;
    // The handlers' calls waiting for the loop's thread.
    LoopDispatcher mUsersDispatch;
};
