// hx::io::Path::MoveToTrash: the desktop's trash layout, where every trashed
// entry sits in Trash/files under a name of its own, beside a
// Trash/info/<name>.trashinfo file that tells where it came from and when.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "FullLog.h"
#include "SystemError.h"
#include "io/Path.h"
#include "io/unix/PosixHandles.h"
#include "io/unix/Rename.h"

namespace hx {
namespace io {

namespace {

// Enough for any sane name clash; a trash that full is an error.
const int kMaxTrashNames = 10000;

// The trash folder: in $XDG_DATA_HOME when that is set, else in the user's
// ".local/share".
std::string TrashFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') return std::string(dataHome) + "/Trash/";
    return Path::mUserDirectory + ".local/share/Trash/";
}

bool MakeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
    return false;
}

// The path as the trash information writes it: bytes outside the unreserved
// set of URLs escaped as %XX.
std::string EscapePath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string TrashInfo(const std::string& source) {
    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + EscapePath(source) + "\nDeletionDate=" + date + "\n";
}

ErrorID RenameFailed(int error) {
    HX_LOG(LogError) << "Error on rename (..) " << SystemErrorText(error) << std::endl;
    return sl_GeneralException;
}

}  // namespace

ErrorID Path::MoveToTrash() {
    const std::string source = GetCanonicalPath_wo_Separator();
    const std::string name = Path(source, true).GetFile();
    struct stat st;
    if (name.empty() || ::lstat(source.c_str(), &st) != 0) return RenameFailed(name.empty() ? EINVAL : errno);

    const std::string trash = TrashFolder();
    // Before Init there is no user folder, and a trash relative to the
    // working directory would be nobody's trash.
    if (trash[0] != '/') return hx_CouldNotWriteFile;
    const Path base(trash, false);
    if (base.GetParent().CreatePath() != 0 || !MakeFolder(trash) || !MakeFolder(trash + "files") ||
        !MakeFolder(trash + "info"))
        return hx_CouldNotWriteFile;

    const std::string info = TrashInfo(source);
    for (int n = 1; n <= kMaxTrashNames; ++n) {
        const std::string entry = n == 1 ? name : name + "." + std::to_string(n);
        // The information file claims the name; an earlier one keeps its own.
        const std::string infoFile = trash + "info/" + entry + ".trashinfo";
        UniqueFd fd(::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno == EEXIST) continue;
        if (!fd) return hx_CouldNotWriteFile;
        if (!WriteAll(fd.get(), info.data(), info.size()) || fd.reset() != 0) {
            ::unlink(infoFile.c_str());
            return hx_CouldNotWriteFile;
        }
        const int error = RenameNoReplace(source, trash + "files/" + entry);
        if (error == 0) return NoError;
        ::unlink(infoFile.c_str());
        if (error != EEXIST) return RenameFailed(error);
    }
    return hx_CouldNotWriteFile;
}

}  // namespace io
}  // namespace hx
