// The confined target file of a download.

#include "transfer/DownloadTarget.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "FullLog.h"
#include "LogReports.h"
#include "remote_objects/RPCServerBios.h"
#include "io/Path.h"

namespace service_layer {

namespace {

// Candidates tried before a create is given up.
constexpr int kMaxCandidates = 100000;
// The most bytes of the final name a temporary name keeps: with its dot
// and suffix it stays well below the file systems' 255.
constexpr std::size_t kTemporaryNameKeeps = 200;
// Its dot is the last one in a temporary name, so NextCandidate puts the counter before it:
// .report.txt.part is followed by .report.txt-1.part.
const char kTemporarySuffix[] = ".part";

std::string Quoted(const std::string& text) { return "\"" + sl::RPCServerBios::SanitizePeerText(text) + "\""; }

// The components of a peer's relative folder text; false when it is
// absolute or holds a part that is not a plain component.
bool SplitPeerFolders(const std::string& text, std::vector<std::string>& parts) {
    // An empty text is valid and yields no parts, so the file goes straight into the user's
    // folder.
    if (!text.empty() && text[0] == '/') return false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t slash = text.find('/', at);
        const std::size_t end = slash == std::string::npos ? text.size() : slash;
        const std::string part = text.substr(at, end - at);
        // Two slashes in a row end here: a//b gives a, then an empty part, which is refused.
        if (!DownloadTarget::IsPlainComponent(part)) return false;
        parts.push_back(part);
        // Steps over the slash. For a/b/ this reaches the text's size after b, so a trailing slash
        // adds no empty part.
        at = end + 1;
    }
    return true;
}

// O_NOFOLLOW and O_DIRECTORY make the open itself fail on a link or a non-folder, so there is no
// gap between a check and the use.
int OpenFolder(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

DownloadTarget::DownloadTarget() : mFolder(-1), mFile(-1) {}

DownloadTarget::~DownloadTarget() { Remove(); }

std::string DownloadTarget::TemporaryName(const std::string& name) {
    return "." + name.substr(0, kTemporaryNameKeeps) + kTemporarySuffix;
}

bool DownloadTarget::IsPlainComponent(const std::string& name) {
    // A NUL is refused because the system calls take c_str() and would stop at it, opening another
    // name than the one checked.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string DownloadTarget::NextCandidate(const std::string& name) {
    std::string base = name;
    std::string extension;
    const std::size_t dot = base.rfind('.');
    // Only the last dot separates the extension, so archive.tar.gz becomes archive.tar-1.gz. A
    // name ending in a dot has an empty extension and keeps its dot.
    const bool hasExtension = dot != std::string::npos;
    if (hasExtension) {
        extension = base.substr(dot + 1);
        base.erase(dot);
    }
    // A number after the last "-" counts on; a digit run too long for the
    // counter is part of the name.
    constexpr std::uint64_t kMaxCounter = 999999999999999999ull;
    // Used when the name has no number to count on: report.txt becomes report-1.txt.
    std::uint64_t counter = 1;
    const std::size_t dash = base.rfind('-');
    if (dash != std::string::npos) {
        std::uint64_t value = 0;
        bool number = true;
        for (std::size_t i = dash + 1; i < base.size() && number; ++i) {
            const char c = base[i];
            number = c >= '0' && c <= '9';
            if (number) value = value * 10 + static_cast<std::uint64_t>(c - '0');
            // Tested after each digit, so value is at most kMaxCounter before the next
            // multiplication and the result stays below 2^64.
            number = number && value <= kMaxCounter;
        }
        // Nothing after the dash also counts as a number, with value 0, so "a-" becomes a-1.
        // Leading zeros are lost: data-007 becomes data-8.
        if (number) {
            counter = value + 1;
            base.erase(dash);
        }
    }
    return base + "-" + std::to_string(counter) + (hasExtension ? "." + extension : std::string());
}

hx::ErrorID DownloadTarget::Create(const std::string& folder, const std::string& peerFolders, const std::string& name,
                                   std::uint64_t size) {
    // An object used again first drops its uncommitted file and the descriptors it still holds.
    Remove();
    std::vector<std::string> parts;
    if (!IsPlainComponent(name) || !SplitPeerFolders(peerFolders, parts)) {
        HX_LOG(hx::LogError) << "refused a download into " << Quoted(peerFolders) << " named " << Quoted(name)
                             << ": not a plain relative path" << std::endl;
        return hx::hx_CouldNotCreateFile;
    }
    const hx::io::Path base(folder, false);
    std::string prefix = base.GetCanonicalPath();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    for (const std::string& part : parts) prefix += part + "/";
    // Measured with the final name and before any folder is made. Commit measures again, because a
    // counter can make the name longer.
    if (prefix.size() + name.size() > kMaxPathLength) {
        HX_LOG(hx::LogError) << "file name " << Quoted(prefix + name) << " is to large for us!" << std::endl;
        return hx::dl_PathNameToLong;
    }

    // The user's folder may be reached through the user's own links; below
    // it nothing is followed.
    base.CreatePath();
    // From here on the walk goes from descriptor to descriptor, so a folder renamed or replaced by
    // a link meanwhile cannot redirect it.
    int dir = ::open(base.GetCanonicalPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        HX_LOG(hx::LogError) << "folder " << Quoted(folder) << " could not opened!" << hx::lastError << std::endl;
        return hx::hx_CouldNotCreateFile;
    }
    for (const std::string& part : parts) {
        // A missing folder is made and then opened by the same call as an existing one. EEXIST
        // from mkdirat means someone else made the entry in between; the second open decides
        // whether it is a real folder.
        int next = OpenFolder(dir, part);
        if (next < 0 && errno == ENOENT && (::mkdirat(dir, part.c_str(), 0777) == 0 || errno == EEXIST))
            next = OpenFolder(dir, part);
        if (next < 0) {
            HX_LOG(hx::LogError) << "refused a download through " << Quoted(part)
                                 << ": not a folder that can be made or entered" << hx::lastError << std::endl;
            ::close(dir);
            return hx::hx_CouldNotCreateFile;
        }
        ::close(dir);
        dir = next;
    }

    struct statvfs space;
    // Asked on the innermost folder, as another file system may be mounted below the user's
    // folder. If the query itself fails, the download goes on and a full disk shows up in Write.
    if (::fstatvfs(dir, &space) == 0 &&
        static_cast<unsigned long long>(space.f_bavail) * space.f_frsize < static_cast<unsigned long long>(size)) {
        HX_LOG(hx::LogError) << "no room for " << size << " bytes below " << Quoted(prefix) << std::endl;
        ::close(dir);
        return hx::hx_CouldNotWriteFile;
    }

    // The temporary name has a series of its own, so two downloads of one
    // name never share a temporary file.
    std::string candidate = TemporaryName(name);
    for (int attempt = 0; attempt < kMaxCandidates; ++attempt, candidate = NextCandidate(candidate)) {
        // O_EXCL makes the test for a free name and the creation one step; only EEXIST leads to
        // the next candidate.
        const int file = ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file >= 0) {
            // The object owns both descriptors from here, and Close gives them back. The failure
            // paths above and below close dir themselves.
            mFolder = dir;
            mFile = file;
            mTemporary = candidate;
            mName = name;
            mPrefix = prefix;
            mPath = prefix + candidate;
            return hx::NoError;
        }
        if (errno != EEXIST) {
            HX_LOG(hx::LogError) << "file " << Quoted(prefix + candidate) << " could not opened!" << hx::lastError
                                 << std::endl;
            ::close(dir);
            return hx::hx_CouldNotCreateFile;
        }
    }
    ::close(dir);
    return hx::hx_CouldNotCreateFile;
}

hx::ErrorID DownloadTarget::Commit() {
    // Refuses a target that was not created, or was already committed or removed.
    if (mFolder < 0 || mTemporary.empty()) return hx::hx_CouldNotCreateFile;
    ::close(mFile);
    // Marked closed at once, so that a later Close does not close a descriptor number that has
    // since been given out again. The folder stays open because the rename works relative to it.
    mFile = -1;
    std::string candidate = mName;
    for (int attempt = 0; attempt < kMaxCandidates; ++attempt, candidate = NextCandidate(candidate)) {
        const std::string path = mPrefix + candidate;
        // The counter adds characters: a path of 258 that fitted in Create becomes 260 with -1 and
        // is refused here.
        if (path.size() > kMaxPathLength) {
            HX_LOG(hx::LogError) << "file name " << Quoted(path) << " is to large for us!" << std::endl;
            Remove();
            return hx::dl_PathNameToLong;
        }
        // An existing entry of any kind is never replaced; where the file
        // system cannot rename so, a hard link is made and the old name
        // dropped, which refuses an existing entry just as well; where it
        // has no hard links either, the name is looked at first.
        int renamed = ::renameat2(mFolder, mTemporary.c_str(), mFolder, candidate.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            renamed = ::linkat(mFolder, mTemporary.c_str(), mFolder, candidate.c_str(), 0);
            // When the link fails with EEXIST, errno is left alone and the test below moves on to
            // the next candidate.
            if (renamed == 0) {
                ::unlinkat(mFolder, mTemporary.c_str(), 0);
            } else if (errno == EPERM || errno == EOPNOTSUPP) {
                struct stat existing;
                if (::fstatat(mFolder, candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
                    errno = EEXIST;
                else
                    renamed = ::renameat(mFolder, mTemporary.c_str(), mFolder, candidate.c_str());
            }
        }
        if (renamed == 0) {
            // Forgetting the temporary name is what keeps the committed file: Remove, also run by
            // the destructor, deletes only while one is set.
            mTemporary.clear();
            mPath = path;
            Close();
            return hx::NoError;
        }
        if (errno != EEXIST) {
            HX_LOG(hx::LogError) << "file " << Quoted(mPath) << " could not be named " << Quoted(path) << "!"
                                 << hx::lastError << std::endl;
            break;
        }
    }
    Remove();
    return hx::hx_CouldNotCreateFile;
}

hx::ErrorID DownloadTarget::Write(std::uint64_t offset, const void* data, std::size_t n) {
    const char* at = static_cast<const char*>(data);
    while (n > 0) {
        // The offset is passed with each call and no file position is used, so blocks can be
        // written in any order.
        const ssize_t written = ::pwrite(mFile, at, n, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        // Writing 0 bytes counts as a failure too; otherwise the loop could go round without end.
        if (written <= 0) {
            HX_LOG(hx::LogError) << "file " << Quoted(mPath) << " could not written!" << hx::lastError << std::endl;
            return hx::hx_CouldNotWriteFile;
        }
        at += written;
        offset += static_cast<std::uint64_t>(written);
        n -= static_cast<std::size_t>(written);
    }
    return hx::NoError;
}

void DownloadTarget::Close() {
    if (mFile >= 0) ::close(mFile);
    if (mFolder >= 0) ::close(mFolder);
    mFile = -1;
    mFolder = -1;
}

void DownloadTarget::Remove() {
    // Must come before Close, since the entry is deleted relative to the open folder.
    if (mFolder >= 0 && !mTemporary.empty()) ::unlinkat(mFolder, mTemporary.c_str(), 0);
    mTemporary.clear();
    Close();
}

}  // namespace service_layer
