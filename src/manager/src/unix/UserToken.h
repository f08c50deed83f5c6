#pragma once
// A user identity under which the process may act. On this platform the
// process always acts as itself: a token holds no system identity, and
// impersonation does nothing.

#include <string>

#include "smart_ptr.h"

namespace hx {

// The platform's description of a user identity; none is kept here.
struct OSSpecficUserToken {};

class UserToken : public smart_ptr::Obj {
public:
    UserToken();
    // Takes ownership of token.
    explicit UserToken(OSSpecficUserToken* token);
    ~UserToken() override;
    UserToken(const UserToken&) = delete;
    UserToken& operator=(const UserToken&) = delete;

    // Acts as the token's user; not supported: false.
    bool ImpersonateToken() const;
    // Acts as the process's own user again; false.
    static bool RevertToSelf();
    // The token of the current user, or of a user by credentials: always empty.
    static smart_ptr::Ptr<UserToken> CurrentUser();
    static smart_ptr::Ptr<UserToken> CredentialUser(const std::string& user, const std::string& password,
                                                    const std::string& domain);

private:
    OSSpecficUserToken* mToken;
};

}  // namespace hx
