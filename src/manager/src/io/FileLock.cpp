#include "io/FileLock.h"

#include <ace/OS_NS_stdio.h>
#include <fcntl.h>

#include <cerrno>

namespace hx {
namespace io {

// ACE's record-lock description: handle, owned copy of the name, lock range.
struct FileLock::Record {
    ACE_OS::ace_flock_t lock;
};

FileLock::FileLock() {}

FileLock::~FileLock() { Release(); }

bool FileLock::Acquire(const std::string& lockName) {
    Release();
    std::unique_ptr<Record> record(new Record);
    // O_EXCL: a lock file that exists, stale or not, belongs to someone else
    // and is never taken over (nor followed, if it is a link).
    if (ACE_OS::flock_init(&record->lock, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, lockName.c_str(), 0600) !=
        0)
        return false;
    if (ACE_OS::flock_trywrlock(&record->lock, SEEK_SET, 0, 0) != 0) {
        const int error = (errno == EACCES || errno == EAGAIN) ? EBUSY : errno;
        // Someone else locks the file we made: it stays for them.
        ACE_OS::flock_destroy(&record->lock, 0);
        errno = error;
        return false;
    }
    mRecord = std::move(record);
    return true;
}

void FileLock::Release() {
    if (!mRecord) return;
    const int savedErrno = errno;
    // Unlocks, closes, deletes the lock file and frees its name.
    ACE_OS::flock_destroy(&mRecord->lock, 1);
    mRecord.reset();
    errno = savedErrno;
}

bool FileLock::IsHeld() const { return static_cast<bool>(mRecord); }

}  // namespace io
}  // namespace hx
