/*
 * Finds or makes a per-user directory and returns its path, or an empty string when neither
 * candidate passes the checks.
 */
#include "RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "io/Path.h"

namespace sl {

std::string RuntimeFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (xdg && xdg[0] == '/' && ::lstat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
        return xdg;
    std::string base = hx::io::Path::mTempDirectory;
    if (base.empty()) base = "/tmp";
    if (base.back() == '/') base.pop_back();
    const std::string folder = base + "/hx-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    // mkdir's result is ignored because the folder may already exist; lstat does not follow a
    // symbolic link, so a link here is refused.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return std::string();
    return folder;
}

}  // namespace sl
