/*
 * Keeps a map from user handle to peer machine in step with the session. Facade events reach
 * static handlers that get the object back from the context pointer, move to the loop's thread if
 * needed, and then add, remove or feed a machine under the lock. InitFsm has to come before Start,
 * because the answer to the query arrives through the handlers it registers. UninitFsm undoes both
 * the registrations and the map.
 */
#include "AllUsersFsmForStandard.h"

#include "zelto/FlatInterfaceFacade.h"

using zelto::Handle;

AllUsersFsmForStandard::AllUsersFsmForStandard(zelto::FlatInterfaceFacade& facade, ZeltoCoreInterface& core,
                                               UserStateAccessorInterface& users)
    : mUsersFacade(facade), mUserAccessor(users), mUsersCore(core) {}

// Queued calls carry this object as a bare context pointer, so they are dropped before the members
// they would use are gone.
AllUsersFsmForStandard::~AllUsersFsmForStandard() { mUsersDispatch.Close(); }

bool AllUsersFsmForStandard::OnOverrideUserList(zelto::FlatInterfaceFacade*, Handle, const zelto::HandleList&,
                                                zelto::EventId, hx::ErrorID) {
    return false;
}

bool AllUsersFsmForStandard::OnOverrideUserInformation(zelto::FlatInterfaceFacade*, Handle,
                                                       const zelto::UserInformation&, zelto::EventId, hx::ErrorID) {
    return false;
}

// The facade is given this as a raw context pointer, so the object must stay alive and in place
// until UninitFsm has taken the registrations back.
bool AllUsersFsmForStandard::InitFsm() {
    bool ok = mUsersFacade.UserManagement_RegisterUserInformationEventHandler(
                  31, &AllUsersFsmForStandard::OnUserInformation, this) == 0;
    // The call stands left of && ok, so it is made even when an earlier registration failed; one
    // failure still makes the final result false.
    ok = mUsersFacade.RegisterEventHandler(32, &AllUsersFsmForStandard::OnSingleHandleEvent, this, false) == 0 && ok;
    ok = mUsersFacade.RegisterEventHandler(33, &AllUsersFsmForStandard::OnSingleHandleEvent, this, false) == 0 && ok;
    ok = mUsersFacade.RegisterHandleListEventHandler(30, &AllUsersFsmForStandard::OnUserList, this) == 0 && ok;
    return ok;
}

bool AllUsersFsmForStandard::UninitFsm() {
    const zelto::UserInformationEventHandler noRecord = nullptr;
    const zelto::SingleHandleEventHandler noSingle = nullptr;
    const zelto::HandleListEventHandler noList = nullptr;
    // A null handler under the same event number takes a registration back. This comes before the
    // map is emptied, so that the facade stops reporting users first.
    bool ok = mUsersFacade.UserManagement_RegisterUserInformationEventHandler(31, noRecord, nullptr) == 0;
    ok = mUsersFacade.RegisterEventHandler(32, noSingle, nullptr, false) == 0 && ok;
    ok = mUsersFacade.RegisterEventHandler(33, noSingle, nullptr, false) == 0 && ok;
    ok = mUsersFacade.RegisterHandleListEventHandler(30, noList, nullptr) == 0 && ok;
    hx::threading::Lock lock(mUserFsmLock);
    while (!mUserFsms.empty()) {
        // Ownership moves out and the entry is erased before the machine is shut down, so the map
        // no longer lists a machine that is being released. Each one is freed at the end of its
        // pass.
        std::unique_ptr<SinglePeerUserFsmForStandard> machine = std::move(mUserFsms.begin()->second);
        mUserFsms.erase(mUserFsms.begin());
        machine->UninitFsm();
    }
    return ok;
}

void AllUsersFsmForStandard::Start() { mUsersFacade.UserManagement_QueryAllUsers(); }

void AllUsersFsmForStandard::AddNewUser(Handle user) { AddNewUserFsm(user); }

void AllUsersFsmForStandard::AddNewUserFsm(Handle user) {
    hx::threading::Lock lock(mUserFsmLock);
    // A user can be named both by the list and by a came event; the second report ends here and
    // leaves the running machine untouched.
    if (mUserFsms.count(user)) return;
    std::unique_ptr<SinglePeerUserFsmForStandard> machine(
        new SinglePeerUserFsmForStandard(mUsersFacade, mUsersCore, mUserAccessor, user));
    machine->InitFsm();
    // The reference is taken before the move, which leaves machine null. The object itself stays
    // where it is on the heap, so added remains valid.
    SinglePeerUserFsmForStandard& added = *machine;
    mUserFsms[user] = std::move(machine);
    // Start comes after the insertion, so the machine is already in the map when its first work
    // begins.
    added.Start();
}

void AllUsersFsmForStandard::RemoveOldUserFsm(Handle user) {
    hx::threading::Lock lock(mUserFsmLock);
    const auto it = mUserFsms.find(user);
    // A went event for a user without a machine changes nothing.
    if (it == mUserFsms.end()) return;
    // Declared after the lock, machine is destroyed before the lock is released, so shutdown and
    // freeing both happen under it.
    std::unique_ptr<SinglePeerUserFsmForStandard> machine = std::move(it->second);
    mUserFsms.erase(it);
    machine->UninitFsm();
}

int AllUsersFsmForStandard::GetUserFsmState(Handle user) const {
    hx::threading::Lock lock(mUserFsmLock);
    const auto it = mUserFsms.find(user);
    return it == mUserFsms.end() ? 0 : it->second->GetState();
}

std::vector<Handle> AllUsersFsmForStandard::GetUserFsmHandles() const {
    hx::threading::Lock lock(mUserFsmLock);
    std::vector<Handle> handles;
    for (const auto& entry : mUserFsms) handles.push_back(entry.first);
    return handles;
}

// A list only adds machines; users missing from it keep theirs until event 33. With machines for 5
// and 7, a list of 7 and 9 leaves 5, 7 and 9.
void AllUsersFsmForStandard::OnUserList(zelto::FlatInterfaceFacade* facade, Handle handle,
                                        const zelto::HandleList& users, zelto::EventId id, hx::ErrorID error,
                                        void* context) {
    AllUsersFsmForStandard* self = static_cast<AllUsersFsmForStandard*>(context);
    if (!self) return;
    // The lambda copies the list, since the caller's reference may be gone when the loop runs it.
    // On the loop's thread Post returns false and the same function carries on below.
    if (self->mUsersDispatch.Post([=] { OnUserList(facade, handle, users, id, error, context); })) return;
    // The hook is asked before the error check, so a derived machine also sees failed events.
    if (self->OnOverrideUserList(facade, handle, users, id, error)) return;
    if (error != hx::NoError || id != 30) return;
    for (const Handle& user : users) self->AddNewUserFsm(user);
}

// Came and went events share this handler and are told apart by id; unlike lists and records they
// pass through no hook.
void AllUsersFsmForStandard::OnSingleHandleEvent(zelto::FlatInterfaceFacade* facade, Handle user, zelto::EventId id,
                                                 hx::ErrorID error, void* context) {
    AllUsersFsmForStandard* self = static_cast<AllUsersFsmForStandard*>(context);
    if (!self) return;
    if (self->mUsersDispatch.Post([=] { OnSingleHandleEvent(facade, user, id, error, context); })) return;
    // The error code is not looked at: a user who came or went did so.
    if (id == 32)
        self->AddNewUserFsm(user);
    else if (id == 33)
        self->RemoveOldUserFsm(user);
}

void AllUsersFsmForStandard::OnUserInformation(zelto::FlatInterfaceFacade* facade, Handle user,
                                               const zelto::UserInformation& record, zelto::EventId id,
                                               hx::ErrorID error, void* context) {
    AllUsersFsmForStandard* self = static_cast<AllUsersFsmForStandard*>(context);
    if (!self) return;
    // The record is copied into the queued call, because the reference is only good for the length
    // of the facade's call.
    if (self->mUsersDispatch.Post([=, copy = zelto::UserInformation(record)] {
            OnUserInformation(facade, user, copy, id, error, context);
        }))
        return;
    if (self->OnOverrideUserInformation(facade, user, record, id, error)) return;
    if (error != hx::NoError || id != 31) return;
    // A participant whose name carries the hidden-user marker is followed
    // like everyone else: no server in this system asserts hiding, and he
    // receives the shown desktop like every participant.
    hx::threading::Lock lock(self->mUserFsmLock);
    const auto it = self->mUserFsms.find(user);
    // A record creates no machine: for a user who has none yet, or none any more, it is dropped.
    if (it != self->mUserFsms.end()) it->second->OnUserInfo(record);
}
