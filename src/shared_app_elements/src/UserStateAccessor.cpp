/*
 * Moves participants between the known, waiting and admitted sets, which share one counted record
 * per handle, so a change to a record shows in each set that holds it. A user must be known before
 * he can wait or be admitted, so AddNewUser or SetUserInfo comes first. Admission and leaving pass
 * through the two inherited events: their bodies change the in-session set here, and the invoke
 * calls carry them to the subscribers.
 */
#include "UserStateAccessor.h"

#include "threading/Lockable.h"

using hx::threading::WriterLock;

SL_REFLECTION_BEGIN(UserStateAccessor, UserStateAccessorInterface, nullptr)
SL_REFLECTION_END()

UserStateAccessor::UserStateAccessor() : mCoreInterface(nullptr) {}

UserStateAccessor::UserStateAccessor(ZeltoRequestSinkInterface& sink) : mCoreInterface(&sink) {}

UserStateAccessor::~UserStateAccessor() { disconnect_all(); }

void UserStateAccessor::AddNewUser(zelto::Handle user) {
    WriterLock hold(this);
    if (mAllUsers.find(user) != mAllUsers.end()) return;
    UserInfoPtr record(new zelto::UserInformation);
    record->mUserHandle = user;
    mAllUsers.insert(record);
}

void UserStateAccessor::SetUserInfo(zelto::Handle user, const zelto::UserInformation& info) {
    WriterLock hold(this);
    auto it = mAllUsers.find(user);
    if (it == mAllUsers.end()) {
        // AddNewUser files the handle in mAllUsers, so the nested call finds it and takes the
        // copying path below. Both calls take the write lock again, which works because it is
        // recursive for its holder.
        AddNewUser(user);
        SetUserInfo(user, info);
        return;
    }
    zelto::UserInformation& stored = **it;
    // The handle orders the sets: it never changes in a stored record.
    const zelto::Handle kept = stored.mUserHandle;
    stored = info;
    stored.mUserHandle = kept;
}

void UserStateAccessor::MoveUserToAuthentication(zelto::Handle user) {
    WriterLock hold(this);
    auto it = mAllUsers.find(user);
    if (it != mAllUsers.end()) mUsersInAuthentication.insert(*it);
}

void UserStateAccessor::MoveUserToSession(zelto::Handle user) {
    WriterLock hold(this);
    auto waiting = mUsersInAuthentication.find(user);
    if (waiting != mUsersInAuthentication.end()) mUsersInAuthentication.erase(waiting);
    auto it = mAllUsers.find(user);
    if (it == mAllUsers.end()) return;
    const UserInfoPtr record = *it;
    // RemoteInvoke reaches the subscribers only, so the direct call after it is what puts the
    // record into this object's own in-session set.
    RemoteInvoke(&UserStateAccessorInterface::OnNewUserInSession, record);
    OnNewUserInSession(record);
    ++mNumberOfNewUsersInSession;
}

void UserStateAccessor::RemoveUser(zelto::Handle user) {
    // Released after the lock is left, as state_object::Store does.
    UserInfoPtr removed;
    // Locals are destroyed in reverse order, so the lock must be declared after the reference
    // whose release has to wait for it.
    WriterLock hold(this);
    auto waiting = mUsersInAuthentication.find(user);
    if (waiting != mUsersInAuthentication.end()) mUsersInAuthentication.erase(waiting);
    auto admitted = mUsersInSession.find(user);
    if (admitted != mUsersInSession.end()) {
        // The event body erases the set entry that admitted points to. This copy keeps the record
        // usable during the call, and the iterator must not be used afterwards.
        const UserInfoPtr record = *admitted;
        AllInvoke(&UserStateAccessorInterface::OnUserLeftSession, record);
    }
    auto known = mAllUsers.find(user);
    if (known != mAllUsers.end()) {
        removed = *known;
        mAllUsers.erase(known);
    }
    ++mNumberOfRemovedUsers;
}

void UserStateAccessor::RemoveAllUsers() {
    // Released after the lock is left, as state_object::Store does.
    UserSet all, admitted, waiting;
    WriterLock hold(this);
    // The size has to be read before the swap, which leaves mAllUsers empty.
    mNumberOfRemovedUsers = static_cast<std::int32_t>(mAllUsers.size());
    all.swap(mAllUsers);
    admitted.swap(mUsersInSession);
    waiting.swap(mUsersInAuthentication);
    // The loop walks the local set, and the members are already empty when the subscribers hear of
    // each leaving.
    for (const UserInfoPtr& record : admitted) RemoteInvoke(&UserStateAccessorInterface::OnUserLeftSession, record);
}
