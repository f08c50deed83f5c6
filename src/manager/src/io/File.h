#pragma once
// The file object of the system: a disk file read and written through a
// stdio stream, or a file embedded in the executable read through a
// LocalFile. The mode is an fopen mode with letters of its own:
//   "r"  embedded file first, then disk      "h"  disk first, then embedded
//   "*"  after r or h: a disk copy of an embedded file (none here)
//   "e"  exclusive lock file "<name>.lock" while open
//   "n"  ignored
// Only modes with "r" or "h" ever serve embedded files; those are read-only.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ErrorID.h"
#include "lcg_rand.h"
#include "smart_ptr.h"

namespace hx {

class UserToken;

namespace io {

class FileLock;
}  // namespace io
namespace mem {
class MemoryAtomList;
}  // namespace mem
namespace io {
class LocalFile;

class File : public smart_ptr::Obj {
public:
    File();
    // Opens name with mode (see Open); the object tells by IsOpen whether it did.
    File(const std::string& name, const char* mode);
    File(const std::string& name, smart_ptr::Ptr<UserToken>& token, const char* mode);
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens name with mode (at most 15 letters are read); false when nothing
    // opened, and an empty mode opens nothing.
    bool Open(const char* name, const char* mode);
    bool Open(const std::string& name, const char* mode);
    // Open as the token's user when a token is given.
    bool Open(const std::string& name, smart_ptr::Ptr<UserToken>& token, const char* mode);
    // Tries Open up to attempts times with random pauses below maxPauseMs;
    // gives up at once when no such disk entry exists.
    ErrorID LazyOpen(const char* name, const char* mode, int attempts, int maxPauseMs);
    // fopen of path, taking the lock file of lock first when one is given.
    std::FILE* fopen(const char* path, const char* mode, FileLock* lock) const;

    // Reads up to n bytes into buffer; returns the count (a read error is logged).
    unsigned Read(void* buffer, unsigned n);
    // Writes n bytes; returns the count written (a short write is logged); 0
    // for an embedded file.
    unsigned Write(const void* data, unsigned n);
    // Appends up to n bytes read from the file to list; returns the count.
    unsigned Read(mem::MemoryAtomList& list, unsigned n);
    // Writes the whole list, slice by slice, stopping at a short write;
    // returns the count written.
    unsigned Write(const mem::MemoryAtomList& list);
    // Moves to offset from the start; 0 or an errno value.
    int Seek(long offset);
    // The read or write position; -1 on failure.
    long Tell() const;
    // The file's size; -1 on failure.
    long Length() const;
    // The size as a signed 32-bit number; -1 on failure or when it does not fit.
    std::int32_t Length32() const;
    bool Eof() const;
    bool Error() const;
    bool Flush();
    // Not supported: always false.
    bool Truncate() { return false; }
    // Forgets the stream without closing it and releases the lock file.
    void Detach();
    // Closes stream or embedded reader and releases the lock file; false
    // when the stream did not close cleanly.
    bool Close();

    bool IsOpen() const;
    // The embedded file's upper-case name, or the name of the disk file.
    std::string GetName() const;
    // The open disk stream, or null.
    std::FILE* GetStream() const { return mStream; }

    // Draws LazyOpen's pauses; seeded from the clock at program start.
    static lcg_rand g_rand;

private:
    bool openEmbedded(const std::string& name);
    bool openCached(const std::string& name, bool preferEmbedded);
    static unsigned randomPause(int maxPauseMs);

    std::FILE* mStream;
    std::unique_ptr<FileLock> mLock;
    std::unique_ptr<LocalFile> mEmbedded;
    std::string mName;
};

// Removes buffer[position] by moving the rest of the size-byte buffer one
// place left; nothing moves for a position at or after the last place.
void RemoveChar(char* buffer, std::size_t position, std::size_t size);

}  // namespace io
}  // namespace hx
