#pragma once
// UserStateAccessorInterface: the reflected state object that holds the
// participants of the current session as this client knows them: every user
// heard of (mAllUsers), those waiting for authentication and those admitted
// to the session, each a set of counted user records ordered by handle, one
// record per handle shared by the sets; and which of them is the local user.
// Its two events change the in-session set; UserStateAccessor implements
// the six changing operations, which do nothing here.
//
// Every member is read and changed under the object's reader/writer lock:
// the queries take it for reading and hand out fresh copies, the changing
// operations and the event bodies hold it for writing. The object has no
// worker thread: everything runs on the caller's thread.

#include <cstdint>
#include <set>
#include <vector>

#include "remote_objects/IExternizable.h"
#include "reflection/Reflection.h"
#include "smart_ptr.h"
#include "handles/Handle.h"
#include "conference_types/UserInformation.h"

class UserStateAccessorInterface : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    typedef hx::smart_ptr::Ptr<zelto::UserInformation> UserInfoPtr;
    // Orders records by handle: the first word, then the second, both
    // unsigned; an empty reference comes first. Also compares a record with
    // a bare handle, so that sets are searched by handle.
    struct LesserUserInfo {
        typedef void is_transparent;
        static zelto::Handle HandleOf(const UserInfoPtr& user);
        bool operator()(const UserInfoPtr& a, const UserInfoPtr& b) const;
        bool operator()(const UserInfoPtr& a, const zelto::Handle& b) const;
        bool operator()(const zelto::Handle& a, const UserInfoPtr& b) const;
    };
    typedef std::set<UserInfoPtr, LesserUserInfo> UserSet;
    typedef std::vector<zelto::Handle> HandleList;

    // Empty sets, the none handle as local handle, both counts 0; no worker
    // thread.
    UserStateAccessorInterface();
    ~UserStateAccessorInterface() override;

    // ---- queries (read lock; lists are fresh copies in ascending order) ----

    void SetLocalUserHandle(zelto::Handle user);
    zelto::Handle GetLocalUserHandle() const;
    HandleList GetUsersInSession() const;
    HandleList GetAllUsers() const;
    // The users in the session without the first one equal to the local handle.
    HandleList GetOtherUsersInSession() const;
    // The known record of user; empty when user is not known.
    UserInfoPtr GetUserInfo(zelto::Handle user) const;
    UserInfoPtr GetLocalUserInfo() const;
    bool IsUserInSession(zelto::Handle user) const;
    // The number of known users, admitted or not.
    int GetNoUsersInSession() const;
    // The count since the last call; the call sets it to 0.
    std::int32_t GetAndResetNumberOfNewUsersInSession() const;
    std::int32_t GetAndResetNumberOfRemovedUsers() const;

    // ---- changing operations (nothing here; see UserStateAccessor) ----

    virtual void AddNewUser(zelto::Handle user);
    virtual void SetUserInfo(zelto::Handle user, const zelto::UserInformation& info);
    virtual void MoveUserToAuthentication(zelto::Handle user);
    virtual void MoveUserToSession(zelto::Handle user);
    virtual void RemoveUser(zelto::Handle user);
    virtual void RemoveAllUsers();

    // ---- events to all subscribers ----

    // Adds user to the in-session set unless its handle is there already
    // (or user is empty).
    virtual void OnNewUserInSession(UserInfoPtr user);
    // Removes the record with user's handle from the in-session set.
    virtual void OnUserLeftSession(UserInfoPtr user);

    // Destroyed in reverse order: the session, authentication, then all users.
    UserSet mAllUsers;
    UserSet mUsersInAuthentication;
    UserSet mUsersInSession;
    zelto::Handle mLocalUserHandle;
    mutable std::int32_t mNumberOfNewUsersInSession = 0;
    mutable std::int32_t mNumberOfRemovedUsers = 0;

protected:
    // The handles of set in its order. Callers hold the lock.
    static HandleList handlesOf(const UserSet& set);
};
