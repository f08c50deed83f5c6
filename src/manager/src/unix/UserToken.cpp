/*
 * Owns the token pointer it is given, while impersonation reports false and both factories return
 * empty pointers, ignoring the credentials.
 */
#include "unix/UserToken.h"

namespace hx {

UserToken::UserToken() : mToken(nullptr) {}

UserToken::UserToken(OSSpecficUserToken* token) : mToken(token) {}

// Deleting null does nothing, so a default-built object needs no check.
UserToken::~UserToken() { delete mToken; }

bool UserToken::ImpersonateToken() const { return false; }

bool UserToken::RevertToSelf() { return false; }

smart_ptr::Ptr<UserToken> UserToken::CurrentUser() { return smart_ptr::Ptr<UserToken>(); }

smart_ptr::Ptr<UserToken> UserToken::CredentialUser(const std::string&, const std::string&, const std::string&) {
    return smart_ptr::Ptr<UserToken>();
}

}  // namespace hx
