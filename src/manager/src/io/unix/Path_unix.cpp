// The parts of hx::io::Path that ask the file system.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "FullLog.h"
#include "ManagerState.h"
#include "SystemError.h"
#include "io/Path.h"
#include "io/unix/PosixHandles.h"
#include "io/unix/Rename.h"
#include "threading/ThreadId.h"
#include "threading/ThreadObj.h"
#include "time/Clock.h"

namespace hx {
namespace io {

namespace {

const int kMaxRemoveDepth = 31;
const int kTemporaryFileAttempts = 100;

int RemoveTree(int parentFd, const std::string& name, const std::string& shown, int depth, int& removed);

int LogTooDeep(const std::string& shown) {
    HX_LOG(LogError) << "given path (\"" << shown << "\") is deeper than supported!" << std::endl;
    return dl_PathNameToLong;
}

// Removes one entry of the open directory dirFd: directories (never links to
// them) recursively, everything else by unlink. Updates removed; returns 0
// or the error.
int RemoveEntry(int dirFd, const std::string& name, const std::string& shown, int depth, int& removed) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return RemoveTree(dirFd, name, shown + name + "/", depth + 1, removed);
    if (::unlinkat(dirFd, name.c_str(), 0) != 0) return errno;
    ++removed;
    return 0;
}

// Empties and removes the directory name below parentFd. The directory is
// opened without following a link, and its entries are handled relative to
// it, so a link swapped in meanwhile cannot lead the removal elsewhere.
int RemoveTree(int parentFd, const std::string& name, const std::string& shown, int depth, int& removed) {
    if (depth > kMaxRemoveDepth) return LogTooDeep(shown);
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return hx_CouldNotOpenDirectory;
    UniqueDir dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return hx_CouldNotOpenDirectory;
    }
    // Names are collected first: a directory changed while it is read may
    // yield an entry twice or not at all.
    std::vector<std::string> names;
    ForEachDirEntry(dir.get(), [&](const char* entry) { names.emplace_back(entry); });
    int result = 0;
    for (const std::string& entry : names) {
        const int r = RemoveEntry(::dirfd(dir.get()), entry, shown, depth, removed);
        if (r != 0) result = r;
    }
    // What could not go stays in the directory: its error is the answer,
    // not the one of removing a directory that is not empty.
    if (result != 0) return result;
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) return errno;
    ++removed;
    return result;
}

// Opens the copy's target: created anew, or, with overwrite, an existing
// file that is not the source itself. Links are not followed.
UniqueFd OpenCopyTarget(const std::string& target, bool overwrite, int sourceFd, bool& created) {
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    created = static_cast<bool>(out);
    if (out || errno != EEXIST || !overwrite) return out;
    out.reset(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat src, dst;
    if (!out || ::fstat(sourceFd, &src) != 0 || ::fstat(out.get(), &dst) != 0) return UniqueFd();
    // Truncating the source to copy it onto itself would lose it.
    if (src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) return UniqueFd();
    if (S_ISREG(dst.st_mode) && ::ftruncate(out.get(), 0) != 0) return UniqueFd();
    return out;
}

ErrorID CopyContent(int in, int out) {
    std::vector<char> block(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return hx_CouldNotReadFile;
        if (n == 0) return NoError;
        if (!WriteAll(out, block.data(), static_cast<std::size_t>(n))) return hx_CouldNotWriteFile;
    }
}

void WarnOnConsole(const char* file, int line, const std::string& text) {
    WriteLogLinePrefix(std::cout, file, line) << text << std::endl;
}

}  // namespace

void Path::readStatus() const {
    struct stat st;
    if (::stat(GetCanonicalPath_wo_Separator().c_str(), &st) != 0) return;
    // The type bits are tested one by one, as callers have always seen them.
    mAttributeFlags = kExists;
    if (st.st_mode & 0x4000) {
        mAttributeFlags = kExists | kDirectory;
        mLength = 0;
        mIsFile = false;
    }
    if (st.st_mode & 0x8000) {
        mAttributeFlags |= kRegularFile;
        mIsFile = true;
        mLength = st.st_size;
    }
    if (!(st.st_mode & S_IWUSR)) mAttributeFlags |= kReadOnly;
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) mAttributeFlags |= kExecutable;
    gmtime_r(&st.st_ctime, &mCreationDate);
    gmtime_r(&st.st_mtime, &mModificationDate);
}

int Path::CreatePath() const {
    if (components().empty()) return 0;
    // The missing folders, found from the deepest up; made from the top down.
    std::vector<std::string> missing;
    Path dir = mIsFile ? GetParent() : *this;
    if (mIsFile) InvalidCache();
    while (!dir.components().empty()) {
        dir.InvalidCache();
        if (dir.GetFileAttributeFlags() & kExists) break;
        missing.push_back(dir.GetCanonicalPath());
        dir = dir.GetParent();
    }
    InvalidCache();
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0755) == 0) continue;
        const int error = errno;
        struct stat st;
        // Made by someone else meanwhile: as good as made here.
        if (error == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return error;
    }
    return 0;
}

ErrorID Path::ListDirectory(std::deque<std::string>& out) const {
    if (!(GetFileAttributeFlags() & kDirectory)) return hx_IsNoDirectory;
    UniqueDir dir(::opendir(GetCanonicalPath().c_str()));
    if (!dir) return hx_CouldNotOpenDirectory;
    ForEachDirEntry(dir.get(), [&](const char* name) { out.emplace_back(name); });
    return NoError;
}

std::uint64_t Path::DirectorySize() const {
    if (!(GetFileAttributeFlags() & kDirectory)) return static_cast<std::uint64_t>(mLength);
    if (mLength != 0) return static_cast<std::uint64_t>(mLength);
    // Walked with a list of pending folders rather than recursion, and links
    // to folders are not entered, so neither depth nor a cycle can run away.
    std::uint64_t total = 0;
    std::vector<std::string> pending{GetCanonicalPath()};
    while (!pending.empty()) {
        const std::string folder = pending.back();
        pending.pop_back();
        UniqueDir dir(::opendir(folder.c_str()));
        if (!dir) continue;
        ForEachDirEntry(dir.get(), [&](const char* name) {
            const std::string entry = folder + name;
            struct stat st;
            if (::lstat(entry.c_str(), &st) != 0) return;
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(entry + "/");
                return;
            }
            if (S_ISLNK(st.st_mode) && ::stat(entry.c_str(), &st) != 0) return;
            if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
        });
    }
    mLength = static_cast<std::int64_t>(total);
    return total;
}

int Path::Remove(int* count, int depth) const {
    const std::string path = GetCanonicalPath_wo_Separator();
    if (depth > kMaxRemoveDepth) return LogTooDeep(GetPath());
    int removed = 0;
    int result = 0;
    struct stat st;
    if (mIsFile || (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
        // A file, or a link standing for a folder: the link goes, never its target.
        if (::unlink(path.c_str()) == 0)
            removed = 1;
        else
            result = errno;
    } else if (!(GetFileAttributeFlags() & kDirectory)) {
        result = hx_IsNoDirectory;
    } else {
        std::string shown = path;
        if (shown != "/") shown += "/";
        result = RemoveTree(AT_FDCWD, path, shown, depth, removed);
    }
    InvalidCache();
    if (count) *count += removed;
    return result;
}

ErrorID Path::CopyTo(const std::string& destination, bool overwrite) const {
    const std::string target = transferTarget(destination);
    if (!overwrite && (Path(target, true).GetFileAttributeFlags() & kExists)) return hx_CouldNotWriteFile;
    UniqueFd in(::open(GetPath().c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return hx_CouldNotOpenFile;
    bool created = false;
    UniqueFd out = OpenCopyTarget(target, overwrite, in.get(), created);
    if (!out) return hx_CouldNotWriteFile;
    ErrorID result = CopyContent(in.get(), out.get());
    // A full disk may show only when the data is written back on close.
    if (out.reset() != 0 && result == NoError) result = hx_CouldNotWriteFile;
    // A partial copy is not left behind as if it were one; a file that was
    // there before (or a device) is not ours to delete.
    if (result != NoError && created) ::unlink(target.c_str());
    return result;
}

ErrorID Path::MoveTo(const std::string& destination, bool overwrite) {
    const std::string target = transferTarget(destination);
    if (!overwrite && (Path(target, true).GetFileAttributeFlags() & kExists)) return hx_CouldNotWriteFile;
    const int error = overwrite ? (::rename(GetPath().c_str(), target.c_str()) == 0 ? 0 : errno)
                                : RenameNoReplace(GetPath(), target);
    if (error == EEXIST && !overwrite) return hx_CouldNotWriteFile;
    if (error != 0) {
        HX_LOG(LogError) << "Error on rename (..) " << SystemErrorText(error) << std::endl;
        return sl_GeneralException;
    }
    return NoError;
}

Path Path::GetCurrentDirectory() {
    std::vector<char> buffer(PATH_MAX + 1);
    if (!::getcwd(buffer.data(), buffer.size())) return Path();
    std::string text(buffer.data());
    if (text.empty() || text.back() != '/') text += '/';
    return Path(text, false);
}

std::string Path::GenerateUUID() {
    static std::atomic<std::uint64_t> accumulator{time::time_qs()};
    const std::uint64_t now = time::time_qs();
    const std::uint64_t s = accumulator.fetch_add(now, std::memory_order_relaxed) + now;
    threading::Sleep(1);
    const std::uint64_t t1 = time::time_qs();
    const std::uint64_t k = time::GetTickCountComp();
    const std::uint64_t p = static_cast<std::uint32_t>(::getpid());
    const std::uint64_t r = static_cast<std::uint32_t>(threading::CurrentThreadId());
    threading::Sleep(1);
    const std::uint64_t t2 = time::time_qs();
    const std::uint64_t a = t1 ^ ((s & 0xFFFFFFFFu) << 32) ^ k;
    const std::uint64_t b = t2 ^ (s << 31) ^ (p << 32) ^ r;
    char text[40];
    std::snprintf(text, sizeof text, "%08" PRIx32 "-%04" PRIx32 "-%04" PRIx32 "-%04" PRIx32 "-%08" PRIx32 "%04" PRIx32,
                  static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>((a >> 16) & 0xFFFFu),
                  static_cast<std::uint32_t>(a & 0xFFFFu), static_cast<std::uint32_t>((b >> 48) & 0xFFFFu),
                  static_cast<std::uint32_t>((b >> 16) & 0xFFFFFFFFu), static_cast<std::uint32_t>(b & 0xFFFFu));
    return text;
}

bool Path::GetTemporaryFileName(std::string& out) {
    const std::string folder = mTempDirectory.empty() ? std::string("/tmp/") : mTempDirectory;
    // The name is made here, not just proposed, so nobody can plant a file
    // or a link under it before the caller opens it.
    for (int attempt = 0; attempt < kTemporaryFileAttempts; ++attempt) {
        const std::string name = folder + GenerateUUID() + ".tmp";
        UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            out = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

void Path::Init() {
    const char* home = std::getenv("HOME");
    if (home && *home) {
        mUserDirectory = home;
        if (mUserDirectory.back() != '/') mUserDirectory += '/';
        mDesktopDirectory = mUserDirectory + "Desktop/";
    } else {
        WarnOnConsole(__FILE__, __LINE__, "Could not figure out home directory, using /tmp");
        mUserDirectory = "/tmp/";
        mDesktopDirectory = mUserDirectory;
    }
    mApplicationStorageDirectory = mUserDirectory;
    mDocumentsDirectory = mUserDirectory;
    mTempDirectory = "/tmp/";
    mInternetCacheDirectory = "/tmp/";

    const std::string workingDirectory = GetCurrentDirectory().GetPath();
    const int argc = GetArgc();
    char** argv = GetArgv();
    mCommandLine.clear();
    for (int i = 0; argv && i < argc; ++i) {
        if (argv[i]) mCommandLine += std::string(argv[i]) + " ";
    }
    if (argc > 0 && argv && argv[0] && argv[0][0]) {
        const std::string program = argv[0][0] == '/' ? std::string(argv[0]) : workingDirectory + argv[0];
        mApplicationDirectory = Path(program, true).GetParent().GetCanonicalPath();
    } else {
        WarnOnConsole(__FILE__, __LINE__, "Could not figure out program path, setting it to " + workingDirectory);
        mApplicationDirectory = workingDirectory.empty() ? std::string("/") : workingDirectory;
    }
}

}  // namespace io
}  // namespace hx
