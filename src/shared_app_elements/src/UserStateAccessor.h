#pragma once
// UserStateAccessor: the user state accessor's changing operations. Each
// holds the object's write lock from its start to its end (the lock is
// recursive for its holder) and runs on the caller's thread; none reports an
// error: a handle that is not known changes no set.

#include "UserStateAccessorInterface.h"
#include "ZeltoRequestSinkInterface.h"

class UserStateAccessor : public UserStateAccessorInterface {
    SL_REFLECTED_CLASS()

    UserStateAccessor();
    // Keeps sink; no operation of this class uses it.
    explicit UserStateAccessor(ZeltoRequestSinkInterface& sink);
    ~UserStateAccessor() override;

    // Makes a known user with a new record of handle user; a known user's
    // record stays as it is.
    void AddNewUser(zelto::Handle user) override;
    // Copies every member of info into user's record (made first when user
    // is not known); the stored handle stays.
    void SetUserInfo(zelto::Handle user, const zelto::UserInformation& info) override;
    // Puts a known user into the authentication set.
    void MoveUserToAuthentication(zelto::Handle user) override;
    // Takes user out of authentication; a known user is then published to
    // the subscribers, joins the session and counts as new.
    void MoveUserToSession(zelto::Handle user) override;
    // Takes user out of authentication and, when admitted, announces his
    // leaving to the subscribers and to this object; forgets him and counts
    // one removal, known or not.
    void RemoveUser(zelto::Handle user) override;
    // Counts every known user as removed, announces each admitted user's
    // leaving to the subscribers only, then empties the three sets.
    void RemoveAllUsers() override;

    ZeltoRequestSinkInterface* mCoreInterface;
};
