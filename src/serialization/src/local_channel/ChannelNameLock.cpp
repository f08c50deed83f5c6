/*
 * Turns a channel name into a lock file and claims it with an exclusive flock. TryLock joins
 * Folder and FileName into a path, and the descriptor kept in mFd is the claim itself until Unlock
 * or the destructor closes it. The folder override is process-wide and has its own mutex.
 */
#include "local_channel/ChannelNameLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <mutex>

#include "RuntimeFolder.h"

namespace sl {

namespace {

std::mutex gFolderMutex;
std::string gFolder;

}  // namespace

ChannelNameLock::~ChannelNameLock() { Unlock(); }

bool ChannelNameLock::TryLock(const std::string& name) {
    if (mFd >= 0) return true;
    const std::string folder = Folder();
    if (folder.empty()) return false;
    const std::string path = folder + "/" + FileName(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The lock belongs to this open of the file, so a second object in the same process is refused
    // too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    mFd = fd;
    return true;
}

void ChannelNameLock::Unlock() {
    if (mFd < 0) return;
    ::close(mFd);  // drops the lock
    mFd = -1;
}

std::string ChannelNameLock::FileName(const std::string& name) {
    std::string out = "channel-";
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '%') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            // "a/b" becomes "channel-a#2fb.lock"; "#" itself turns into "#23", so escaped names
            // stay distinct.
            std::snprintf(hex, sizeof hex, "#%02x", c);
            out += hex;
        }
    }
    return out + ".lock";
}

std::string ChannelNameLock::Folder() {
    {
        std::lock_guard<std::mutex> g(gFolderMutex);
        if (!gFolder.empty()) return gFolder;
    }
    return RuntimeFolder();
}

void ChannelNameLock::SetFolder(const std::string& folder) {
    std::lock_guard<std::mutex> g(gFolderMutex);
    gFolder = folder;
}

}  // namespace sl
