#pragma once
// An exclusive lock file beside a file: "<name>.lock", created only if it does
// not exist, readable by its owner alone, and write-locked as a whole while
// held. Releasing it unlocks, closes and deletes the lock file.

#include <memory>
#include <string>

namespace hx {
namespace io {

class FileLock {
public:
    FileLock();
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates and locks lockName; false with errno EEXIST when the file is
    // there already, EBUSY when another holds its lock, or the open's error.
    bool Acquire(const std::string& lockName);
    // Unlocks and deletes the lock file taken by Acquire; nothing otherwise.
    void Release();
    bool IsHeld() const;

private:
    struct Record;
    std::unique_ptr<Record> mRecord;
};

}  // namespace io
}  // namespace hx
