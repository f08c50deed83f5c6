#include "io/unix/Rename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "io/Path.h"
#include "io/unix/PosixHandles.h"

namespace hx {
namespace io {

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: test first, accepting the small race.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The new file goes in path's own folder because a rename cannot cross file
// systems; its name is fresh and opened exclusively, never through a link.
bool ReplaceFile(const std::string& path, const std::string& bytes, unsigned mode) {
    const int kTemporaryFileAttempts = 3;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string temporary;
    UniqueFd fd;
    for (int attempt = 0; attempt < kTemporaryFileAttempts && !fd; ++attempt) {
        temporary = folder + Path::GenerateUUID() + ".tmp";
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode)));
        if (!fd && errno != EEXIST) return false;
    }
    if (!fd) return false;
    // The mode is exact, whatever the process's umask.
    const bool written = ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 &&
                         WriteAll(fd.get(), bytes.data(), bytes.size()) && ::fsync(fd.get()) == 0;
    const bool closed = fd.reset() == 0;
    if (written && closed && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
}

}  // namespace io
}  // namespace hx
