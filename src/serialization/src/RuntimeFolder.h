#pragma once
// The user's own folder for files that live as long as a login: sockets,
// locks, short-lived secrets.

#include <string>

namespace sl {

// $XDG_RUNTIME_DIR when it is an absolute directory of ours, else a folder
// of ours below the temporary directory (made 0700, refused when another
// user owns it or others may enter it); empty when there is none.
std::string RuntimeFolder();

}  // namespace sl
