/*
 * Gives callers one read, write and seek interface over either a stdio stream or a reader for data
 * built into the program. Open parses the mode letters, picks the source and leaves at most one of
 * mEmbedded and mStream set; the other methods test mEmbedded first, then mStream. A lock taken
 * during Open lives beside the stream until Close or Detach. Embedded data is read-only, so writes
 * to it return 0.
 */
#include "io/File.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "FullLog.h"
#include "io/FileLock.h"
#include "io/LocalFile.h"
#include "io/Path.h"
#include "mem/MemoryAtomList.h"
#include "threading/Lockable.h"
#include "threading/ThreadObj.h"
#include "unix/UserToken.h"

namespace hx {
namespace io {

namespace {

const std::size_t kModeLetters = 15;

float ClockSeed() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<float>(static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec / 1000));
}

// g_rand is shared by every file object, whose threads may differ.
threading::Lockable g_randLock;

// The mode as Open reads it: the library's own letters taken out.
struct OpenMode {
    std::string fopenMode;
    bool embeddedFirst = false;
    bool diskFirst = false;
    bool copy = false;
    bool lock = false;
};

// Takes letter out of mode at its first place; true when it was there.
bool TakeLetter(std::string& mode, char letter) {
    const std::string::size_type at = mode.find(letter);
    if (at == std::string::npos) return false;
    mode.erase(at, 1);
    return true;
}

// A "*" right after the letter at position at marks a copy; it is dropped.
bool TakeCopyMark(std::string& mode, std::string::size_type at) {
    if (at + 1 >= mode.size() || mode[at + 1] != '*') return false;
    mode.erase(at + 1, 1);
    return true;
}

OpenMode ParseMode(const char* text) {
    // Worked example: "h*be" becomes "rb" with diskFirst, copy and lock set.
    OpenMode m;
    m.fopenMode.assign(text, strnlen(text, kModeLetters));
    std::string& mode = m.fopenMode;
    // 'r' is looked up before 'h' is rewritten to 'r'; in the other order every 'h' mode would
    // also count as embeddedFirst.
    std::string::size_type at = mode.find('r');
    if (at != std::string::npos) {
        m.embeddedFirst = true;
        m.copy = TakeCopyMark(mode, at);
    }
    at = mode.find('h');
    if (at != std::string::npos) {
        mode[at] = 'r';
        m.diskFirst = true;
        m.embeddedFirst = false;
        m.copy = TakeCopyMark(mode, at) || m.copy;
    }
    // The first 'e' and 'n' are taken out so that they do not reach std::fopen as mode letters.
    m.lock = TakeLetter(mode, 'e');
    TakeLetter(mode, 'n');
    return m;
}

}  // namespace

lcg_rand File::g_rand(ClockSeed());

File::File() : mStream(nullptr) {}

File::File(const std::string& name, const char* mode) : File() { Open(name, mode); }

File::File(const std::string& name, smart_ptr::Ptr<UserToken>& token, const char* mode) : File() {
    Open(name, token, mode);
}

File::~File() { Close(); }

bool File::Open(const char* name, const char* mode) {
    if (!name) return false;
    return Open(std::string(name), mode);
}

bool File::Open(const std::string& name, smart_ptr::Ptr<UserToken>& token, const char* mode) {
    // The token is in force only while opening; permissions are checked then, so later reads on
    // the stream work after the revert.
    if (token) token->ImpersonateToken();
    const bool opened = Open(name, mode);
    if (token) UserToken::RevertToSelf();
    return opened;
}

bool File::openEmbedded(const std::string& name) {
    std::unique_ptr<LocalFile> reader(new LocalFile);
    if (reader->Open(name) != NoError) return false;
    // Stored only after a successful open, so a failure leaves the object closed.
    mEmbedded = std::move(reader);
    return true;
}

bool File::openCached(const std::string& name, bool preferEmbedded) {
    Close();
    const std::pair<std::FILE*, std::string> copy = LocalFile::Cache(name, preferEmbedded);
    mStream = copy.first;
    // From here on GetName and the log messages give the copy's name, not the requested one.
    mName = copy.second;
    return mStream != nullptr;
}

bool File::Open(const std::string& name, const char* mode) {
    if (!mode || !*mode) return false;
    // An object that is still open is closed first rather than leaked.
    if (IsOpen()) Close();
    const OpenMode m = ParseMode(mode);
    // Modes without 'r' or 'h', such as "w", get size 0 and so go straight to disk. An embedded
    // file of length 0 counts as absent too.
    const std::int64_t embeddedSize = (m.embeddedFirst || m.diskFirst) ? LocalFile::Exists(name) : 0;
    if (m.embeddedFirst && embeddedSize > 0) return m.copy ? openCached(name, true) : openEmbedded(name);

    std::unique_ptr<FileLock> lock(m.lock ? new FileLock : nullptr);
    std::string opened = name;
    std::FILE* stream = fopen(name.c_str(), m.fopenMode.c_str(), lock.get());
    if (!stream && m.copy) {
        opened = Path::mTempDirectory + Path(name, true).GetFile();
        // An earlier copy in the temp directory is used only when its length matches: with 4096
        // embedded bytes, a 4000-byte leftover is passed over.
        if (Path(opened, true).Length() == embeddedSize) stream = fopen(opened.c_str(), m.fopenMode.c_str(), lock.get());
    }
    if (!stream) {
        lock.reset();
        if (m.diskFirst && embeddedSize > 0) return m.copy ? openCached(name, false) : openEmbedded(name);
        return false;
    }
    // Stream and lock are handed over together, only once the open has succeeded.
    mStream = stream;
    mLock = std::move(lock);
    mName = opened;
    return true;
}

std::FILE* File::fopen(const char* path, const char* mode, FileLock* lock) const {
    if (!lock) return std::fopen(path, mode);
    // The lock comes before std::fopen because a mode such as "w" truncates the file on opening.
    // For "a.cfg" the lock file is "a.cfg.lock".
    if (!lock->Acquire(std::string(path) + ".lock")) return nullptr;
    std::FILE* stream = std::fopen(path, mode);
    if (!stream) {
        // A lock file for a file that did not open guards nothing.
        const int error = errno;
        lock->Release();
        // Releasing the lock may change errno; the caller should see why the open failed.
        errno = error;
    }
    return stream;
}

unsigned File::randomPause(int maxPauseMs) {
    // Also keeps the modulo below from dividing by zero. A maximum of 100 yields 0 to 99.
    if (maxPauseMs <= 0) return 0;
    threading::Lock guard(g_randLock);
    return g_rand.getRand() % static_cast<unsigned>(maxPauseMs);
}

ErrorID File::LazyOpen(const char* name, const char* mode, int attempts, int maxPauseMs) {
    for (int attempt = 0; name && attempt < attempts; ++attempt) {
        if (Open(name, mode)) return NoError;
        // Checked only after a failed Open, since embedded data can open without a disk file. A
        // missing file ends the retries at once, without a log entry.
        if (attempt == 0 && !(Path(name, true).GetFileAttributeFlags() & Path::kExists)) return hx_CouldNotOpenFile;
        // No pause follows the last attempt: three attempts sleep at most twice.
        if (attempt + 1 < attempts) threading::Sleep(randomPause(maxPauseMs));
    }
    HX_LOG(LogError) << "could not open : \"" << (name ? name : "") << "\"" << std::endl;
    return hx_CouldNotOpenFile;
}

unsigned File::Read(void* buffer, unsigned n) {
    if (n == 0) return 0;
    if (mEmbedded) return mEmbedded->Read(buffer, n);
    if (!mStream) return 0;
    const std::size_t count = std::fread(buffer, 1, n, mStream);
    // A short count is normal at the end of the file, so only the stream's error flag is logged.
    if (count < n && std::ferror(mStream)) HX_LOG(LogError) << "Read error on file '" << mName << "'" << std::endl;
    return static_cast<unsigned>(count);
}

unsigned File::Write(const void* data, unsigned n) {
    if (n == 0 || mEmbedded || !mStream) return 0;
    // Counts bytes accepted by the stream's buffer; a full disk may show up only in Flush or
    // Close.
    const std::size_t count = std::fwrite(data, 1, n, mStream);
    if (count < n) HX_LOG(LogError) << "Write error on file '" << mName << "'" << std::endl;
    return static_cast<unsigned>(count);
}

unsigned File::Read(mem::MemoryAtomList& list, unsigned n) {
    if (n == 0) return 0;
    // Reserve the bytes at the end, fill them slice by slice, then drop
    // what the file could not supply.
    const std::uint32_t oldSize = list.size();
    list.push_back(n);
    std::vector<iovec> segments;
    list.get_data_segments(segments, -1);
    // With 10 old bytes and segments of 8, 8 and 14, the first is skipped, the second is filled
    // from offset 2, and the third whole.
    std::uint32_t skip = oldSize;
    unsigned total = 0;
    for (const iovec& segment : segments) {
        if (skip >= segment.iov_len) {
            skip -= static_cast<std::uint32_t>(segment.iov_len);
            continue;
        }
        char* start = static_cast<char*>(segment.iov_base) + skip;
        const unsigned want = static_cast<unsigned>(segment.iov_len - skip);
        skip = 0;
        const unsigned got = Read(start, want);
        total += got;
        // Going on after a short read would leave a gap, and trimming the tail would then drop the
        // wrong bytes.
        if (got < want) break;
    }
    list.pop_back(n - total);
    return total;
}

unsigned File::Write(const mem::MemoryAtomList& list) {
    std::vector<iovec> segments;
    list.get_data_segments(segments, -1);
    unsigned total = 0;
    for (const iovec& segment : segments) {
        const unsigned want = static_cast<unsigned>(segment.iov_len);
        const unsigned written = Write(segment.iov_base, want);
        total += written;
        if (written < want) break;
    }
    return total;
}

// Returns 0 or an errno value, not -1; the offset counts from the start.
int File::Seek(long offset) {
    if (mEmbedded) return mEmbedded->Seek(offset, SEEK_MODE_BEGIN) == NoError ? 0 : EINVAL;
    if (!mStream) return EBADF;
    return fseeko(mStream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : errno;
}

long File::Tell() const {
    if (mEmbedded) return mEmbedded->Position();
    if (!mStream) return -1;
    const off_t position = ftello(mStream);
    if (position < 0) {
        HX_LOG(LogError) << "Can't find current position in file '" << mName << "'" << std::endl;
        return -1;
    }
    return static_cast<long>(position);
}

long File::Length() const {
    if (mEmbedded) return static_cast<long>(mEmbedded->Size());
    const long position = Tell();
    // Also covers a closed file and an unseekable stream, so mStream is not null below.
    if (position < 0) return -1;
    if (fseeko(mStream, 0, SEEK_END) != 0) return -1;
    const off_t end = ftello(mStream);
    // Puts the position back, but seeking clears the end-of-file flag, so Eof turns false until
    // another read hits the end.
    fseeko(mStream, static_cast<off_t>(position), SEEK_SET);
    return end < 0 ? -1 : static_cast<long>(end);
}

std::int32_t File::Length32() const {
    const long length = Length();
    if (length < 0 || length > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(length);
}

bool File::Eof() const {
    // True as soon as the position reaches the size, whereas a stream reports the end only after a
    // read has tried to pass it.
    if (mEmbedded) return mEmbedded->Position() >= 0 && static_cast<std::uint32_t>(mEmbedded->Position()) >= mEmbedded->Size();
    return mStream && std::feof(mStream);
}

bool File::Error() const {
    if (mEmbedded) return false;
    return mStream && std::ferror(mStream);
}

bool File::Flush() {
    if (mEmbedded || !mStream) return true;
    if (std::fflush(mStream) == 0) return true;
    HX_LOG(LogError) << "failed to flush the file '" << mName << "'" << std::endl;
    return false;
}

// Gives up the stream without closing it: whoever holds the FILE* must fclose it, and goes on
// without the lock. An embedded reader stays open.
void File::Detach() {
    mStream = nullptr;
    mLock.reset();
}

bool File::Close() {
    bool closed = true;
    if (mEmbedded) {
        mEmbedded->Close();
        mEmbedded.reset();
        mStream = nullptr;
    } else if (mStream) {
        // Even a failed fclose ends the stream, so the pointer is cleared either way.
        if (std::fclose(mStream) != 0) {
            HX_LOG(LogError) << "can't close file '" << mName << "'" << std::endl;
            closed = false;
        }
        mStream = nullptr;
    }
    // Dropped after fclose, which still writes out buffered data that the lock has to cover.
    mLock.reset();
    return closed;
}

bool File::IsOpen() const { return mStream != nullptr || mEmbedded != nullptr; }

std::string File::GetName() const { return mEmbedded ? mEmbedded->GetName() : mName; }

void RemoveChar(char* buffer, std::size_t position, std::size_t size) {
    if (!buffer || size == 0 || position + 1 >= size) return;
    // The last byte is not cleared: "abcd" with size 4 and position 1 becomes "acdd". Counting the
    // terminator in size keeps a string terminated.
    std::memmove(buffer + position, buffer + position + 1, size - position - 1);
}

}  // namespace io
}  // namespace hx
