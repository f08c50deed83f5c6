// The log container's log file: its name and "~n" fallback names, the lock
// file that keeps two processes out of one log, the command line at its
// head, and what the writer thread writes into it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "LogCommandLine.h"
#include "LogContainer.h"
#include "io/Path.h"

namespace hx {

using threading::Lock;

namespace {

// Guards the published name (io::Path::mLogFileName), which any thread may
// read while a container publishes.
std::mutex g_publishedNameMutex;

}  // namespace

std::string ModifyLogFileName(const std::string& name) { return name; }

std::string LogContainer::AttemptFileName(const std::string& name, long attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "~%ld", attempt);
    // Before the extension of the file name, never inside a folder name.
    const std::string::size_type mark = name.find_last_of("./\\");
    if (mark == std::string::npos || name[mark] != '.') return name + suffix;
    return name.substr(0, mark) + suffix + name.substr(mark);
}

void LogContainer::publishFileName(const std::string& name) const {
    std::lock_guard<std::mutex> guard(g_publishedNameMutex);
    // An empty name is published as it is, not as the working directory.
    if (name.empty())
        io::Path::mLogFileName.clear();
    else
        io::Path::setLogFileName(name);
}

std::string LogContainer::getFileName() const {
    std::lock_guard<std::mutex> guard(g_publishedNameMutex);
    return io::Path::mLogFileName;
}

std::string FullLog::getLogFileName() {
    const smart_ptr::Ptr<LogContainer> container = gInitialized.load(std::memory_order_acquire)
                                                       ? GetLogContainer()
                                                       : smart_ptr::Ptr<LogContainer>();
    return container ? container->getFileName() : std::string();
}

void LogContainer::SetFile(const std::string& file, const std::string& user, const std::string& password,
                           const std::string& domain, bool append) {
    Lock guard(*this);
    closeLogFile();
    mFileName = file;
    mAppend = append;
    publishFileName(file);
    if (file.empty()) return;
    mUserToken = user.empty() ? UserToken::CurrentUser() : UserToken::CredentialUser(user, password, domain);
    if (IsToFile()) OpenLogFile(mFileName, mUserToken, mAppend ? "a+e" : "we");
}

bool LogContainer::openPrivately(const std::string& name, smart_ptr::Ptr<UserToken>& token, const char* mode) {
    // A lock file there means the log is in use or was left behind: the
    // open would fail on it, so no empty log is made beside it.
    struct stat status;
    if (::lstat((name + ".lock").c_str(), &status) == 0) return false;
    // A new log is made for its owner alone before the stream opens it, so
    // no other user can open it in between.
    const int made = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made >= 0) ::close(made);
    if (!mLogFile.Open(name, token, mode) || mLogFile.Error()) {
        mLogFile.Close();
        return false;
    }
    // A log left by an earlier run may be readable by others.
    if (std::FILE* stream = mLogFile.GetStream()) (void)::fchmod(::fileno(stream), 0600);
    return true;
}

bool LogContainer::OpenLogFile(const std::string& fileName, smart_ptr::Ptr<UserToken> token, const char* mode) {
    std::lock_guard<std::mutex> guard(mFileMutex);
    mLogFile.Close();
    mFileOpen.store(false, std::memory_order_release);
    for (long attempt = 0; attempt < kFileAttempts; ++attempt) {
        const std::string name = attempt == 0 ? fileName : AttemptFileName(fileName, attempt);
        if (!openPrivately(name, token, mode)) continue;
        // Readers of the published name find the log actually written.
        if (attempt > 0) publishFileName(name);
        const std::string head = LogHeadCommandLine() + "\n";
        mLogFile.Write(head.data(), static_cast<unsigned>(head.size()));
        mLogFile.Flush();
        mFileOpen.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void LogContainer::applyFileDestination(bool toFile) {
    if (!toFile) {
        closeLogFile();
        mToFile.store(false, std::memory_order_release);
        return;
    }
    // Only a destination that was off opens the file; without a name it stays off.
    if (IsToFile() || mFileName.empty()) return;
    OpenLogFile(mFileName, mUserToken, mAppend ? "a+e" : "we");
    mToFile.store(true, std::memory_order_release);
}

bool LogContainer::isFileOpen() const { return mFileOpen.load(std::memory_order_acquire); }

void LogContainer::writeToFile(const std::string& text, bool queueEmptied) {
    std::lock_guard<std::mutex> guard(mFileMutex);
    if (!IsToFile() || !mLogFile.IsOpen()) return;
    mLogFile.Write(text.data(), static_cast<unsigned>(text.size()));
    // One flush per burst: only when the queue ran dry.
    if (queueEmptied) mLogFile.Flush();
}

void LogContainer::closeLogFile() {
    std::lock_guard<std::mutex> guard(mFileMutex);
    mFileOpen.store(false, std::memory_order_release);
    mLogFile.Close();
}

}  // namespace hx
