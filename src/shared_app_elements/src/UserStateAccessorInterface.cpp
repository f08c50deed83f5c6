/*
 * Keeps the participant sets and answers questions about them, mostly with lists of handles copied
 * out under the lock. The comparator accepts a bare handle on either side, so a lookup needs no
 * temporary record. The event bodies at the end are the place where single users enter and leave
 * the in-session set, and the operations of the derived class rely on them for that. Two counters
 * gather changes until a caller fetches them.
 */
#include "UserStateAccessorInterface.h"

#include "threading/Lockable.h"

using hx::threading::ReaderLock;
using hx::threading::WriterLock;

SL_REFLECTION_BEGIN(UserStateAccessorInterface, sl::IExternizable, "Zustandsdaten der User / Sitzungsteilnehmer")
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnNewUserInSession);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnUserLeftSession);
    // Of the three sets this is the one registered as a property; the known users, the waiting
    // users, the local handle and the counters are not.
    SL_REFLECT_PROPERTY(mUsersInSession);
SL_REFLECTION_END()

zelto::Handle UserStateAccessorInterface::LesserUserInfo::HandleOf(const UserInfoPtr& user) {
    return user ? user->mUserHandle : zelto::Handle();
}

bool UserStateAccessorInterface::LesserUserInfo::operator()(const UserInfoPtr& a, const UserInfoPtr& b) const {
    // Keeps the strict order std::set needs: empty against empty is false both ways, so they count
    // as equal, and empty against a record is true one way only.
    if (!a || !b) return !a && b;
    return a->mUserHandle < b->mUserHandle;
}

bool UserStateAccessorInterface::LesserUserInfo::operator()(const UserInfoPtr& a, const zelto::Handle& b) const {
    // An empty reference sorts below every handle, even the none handle, so a search for the none
    // handle does not match an empty entry. The mirrored overload must agree with this, or find
    // would go wrong.
    return !a || a->mUserHandle < b;
}

bool UserStateAccessorInterface::LesserUserInfo::operator()(const zelto::Handle& a, const UserInfoPtr& b) const {
    return b && a < b->mUserHandle;
}

UserStateAccessorInterface::UserStateAccessorInterface() {}

UserStateAccessorInterface::~UserStateAccessorInterface() { disconnect_all(); }

UserStateAccessorInterface::HandleList UserStateAccessorInterface::handlesOf(const UserSet& set) {
    HandleList handles;
    handles.reserve(set.size());
    for (const UserInfoPtr& user : set) handles.push_back(LesserUserInfo::HandleOf(user));
    return handles;
}

void UserStateAccessorInterface::SetLocalUserHandle(zelto::Handle user) {
    WriterLock hold(this);
    mLocalUserHandle = user;
}

zelto::Handle UserStateAccessorInterface::GetLocalUserHandle() const {
    ReaderLock hold(this);
    return mLocalUserHandle;
}

UserStateAccessorInterface::HandleList UserStateAccessorInterface::GetUsersInSession() const {
    ReaderLock hold(this);
    return handlesOf(mUsersInSession);
}

UserStateAccessorInterface::HandleList UserStateAccessorInterface::GetAllUsers() const {
    ReaderLock hold(this);
    return handlesOf(mAllUsers);
}

UserStateAccessorInterface::HandleList UserStateAccessorInterface::GetOtherUsersInSession() const {
    ReaderLock hold(this);
    HandleList handles = handlesOf(mUsersInSession);
    for (auto it = handles.begin(); it != handles.end(); ++it) {
        // Handles are unique in the set, so one erase is enough, and leaving the loop at once
        // avoids using the iterator that erase made invalid. With A, B, C in the session and B
        // local the result is A, C; with a local user outside the session the list stays whole.
        if (*it == mLocalUserHandle) {
            handles.erase(it);
            break;
        }
    }
    return handles;
}

UserStateAccessorInterface::UserInfoPtr UserStateAccessorInterface::GetUserInfo(zelto::Handle user) const {
    ReaderLock hold(this);
    auto it = mAllUsers.find(user);
    // Hands out the stored record itself, not a copy, so a later SetUserInfo shows through the
    // returned reference.
    return it != mAllUsers.end() ? *it : UserInfoPtr();
}

UserStateAccessorInterface::UserInfoPtr UserStateAccessorInterface::GetLocalUserInfo() const {
    ReaderLock hold(this);
    // The outer lock keeps reading the local handle and looking it up one step. GetUserInfo takes
    // the read lock again inside it, so the lock must allow nested readers.
    return GetUserInfo(mLocalUserHandle);
}

bool UserStateAccessorInterface::IsUserInSession(zelto::Handle user) const {
    ReaderLock hold(this);
    return mUsersInSession.find(user) != mUsersInSession.end();
}

int UserStateAccessorInterface::GetNoUsersInSession() const {
    ReaderLock hold(this);
    return static_cast<int>(mAllUsers.size());
}

std::int32_t UserStateAccessorInterface::GetAndResetNumberOfNewUsersInSession() const {
    // Reading and clearing need the write lock although the method is const, otherwise an
    // admission between the two steps would be lost. After three admissions, two calls in a row
    // return 3 and then 0.
    WriterLock hold(this);
    const std::int32_t count = mNumberOfNewUsersInSession;
    mNumberOfNewUsersInSession = 0;
    return count;
}

std::int32_t UserStateAccessorInterface::GetAndResetNumberOfRemovedUsers() const {
    WriterLock hold(this);
    const std::int32_t count = mNumberOfRemovedUsers;
    mNumberOfRemovedUsers = 0;
    return count;
}

void UserStateAccessorInterface::AddNewUser(zelto::Handle) {}
void UserStateAccessorInterface::SetUserInfo(zelto::Handle, const zelto::UserInformation&) {}
void UserStateAccessorInterface::MoveUserToAuthentication(zelto::Handle) {}
void UserStateAccessorInterface::MoveUserToSession(zelto::Handle) {}
void UserStateAccessorInterface::RemoveUser(zelto::Handle) {}
void UserStateAccessorInterface::RemoveAllUsers() {}

void UserStateAccessorInterface::OnNewUserInSession(UserInfoPtr user) {
    if (!user) return;  // a peer's empty reference names nobody
    WriterLock hold(this);
    mUsersInSession.insert(user);
}

void UserStateAccessorInterface::OnUserLeftSession(UserInfoPtr user) {
    WriterLock hold(this);
    // Searches by handle, not by pointer, since a peer's reference may be a different object for
    // the same user. An empty reference is looked up as the none handle.
    auto it = mUsersInSession.find(LesserUserInfo::HandleOf(user));
    if (it != mUsersInSession.end()) mUsersInSession.erase(it);
}
