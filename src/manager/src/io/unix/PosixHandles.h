#pragma once
// Owners of the C library's file handles, a descriptor and a directory
// stream, each closed when its owner goes; and the loops that every user of
// them needs.

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace hx {
namespace io {

// An open file descriptor; -1 when empty.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : mFd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : mFd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const { return mFd; }
    explicit operator bool() const { return mFd >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }
    // Closes the descriptor held and holds fd; returns close's result (0 when empty).
    int reset(int fd = -1) {
        const int result = mFd >= 0 ? ::close(mFd) : 0;
        mFd = fd;
        return result;
    }

private:
    int mFd;
};

// An open directory stream.
class UniqueDir {
public:
    explicit UniqueDir(DIR* dir = nullptr) : mDir(dir) {}
    ~UniqueDir() {
        if (mDir) ::closedir(mDir);
    }
    UniqueDir(const UniqueDir&) = delete;
    UniqueDir& operator=(const UniqueDir&) = delete;

    DIR* get() const { return mDir; }
    explicit operator bool() const { return mDir != nullptr; }

private:
    DIR* mDir;
};

// Calls f(name) for every entry of dir except "." and "..", in the order
// the directory yields them.
template <class F>
void ForEachDirEntry(DIR* dir, F&& f) {
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        f(name);
    }
}

// Writes all n bytes, continuing after short writes and interruptions;
// false with errno set when the descriptor takes no more.
inline bool WriteAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t written = ::write(fd, p, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = ENOSPC;
            return false;
        }
        p += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace io
}  // namespace hx
