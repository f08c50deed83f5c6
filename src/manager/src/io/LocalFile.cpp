/*
 * Looks up files embedded in the executable in a process-wide map and reads their bytes in place
 * through a cursor. The first lookup fills the map under a lock; after that it is only read, so
 * lookups take no lock. Open points the object at an entry's bytes, and Read and Seek then move
 * only that object's own position.
 */
#include "io/LocalFile.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "FullLog.h"
#include "io/EmbeddedAssets.h"

namespace hx {
namespace io {

LocalFile::FileMap LocalFile::g_fileNames;
threading::Lockable LocalFile::g_ressourceAccess;
std::atomic<bool> LocalFile::isInitialized{false};

namespace {

std::string UpperCase(const std::string& name) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

}  // namespace

LocalFile::LocalFile() : mData(nullptr), mPosition(-1), mSize(0), mOpened(false) {}

void LocalFile::Init() {
    // Pairs with the release store at the end: a thread that sees true also sees the complete map.
    if (isInitialized.load(std::memory_order_acquire)) return;
    threading::Lock guard(g_ressourceAccess);
    // A second thread that waited here finds the map filled by the first.
    if (isInitialized.load(std::memory_order_relaxed)) return;
    int count = 0;
    char** names = nullptr;
    list_embedded(&count, &names);
    for (int i = 0; names && i < count; ++i) {
        void* data = nullptr;
        unsigned int size = 0;
        if (!names[i] || get_embedded(i, &data, &size) != 0) {
            HX_LOG(LogError) << "Error getting embedded file adress" << std::endl;
            continue;
        }
        // Names differing only in letter case share one key, and the later entry wins.
        g_fileNames[UpperCase(names[i])] = FileMap::mapped_type(static_cast<const unsigned char*>(data), size);
    }
    isInitialized.store(true, std::memory_order_release);
}

// The pointer stays valid after return because no entry is removed or replaced once Init is done.
const LocalFile::FileMap::value_type* LocalFile::find(const std::string& name) {
    Init();
    const auto it = g_fileNames.find(UpperCase(name));
    return it == g_fileNames.end() ? nullptr : &*it;
}

// An embedded file of zero bytes also gives 0, yet Open succeeds on it.
std::int64_t LocalFile::Exists(const std::string& name) {
    const FileMap::value_type* entry = find(name);
    return entry ? static_cast<std::int64_t>(entry->second.second) : 0;
}

ErrorID LocalFile::Open(const std::string& name) {
    const FileMap::value_type* entry = find(name);
    if (!entry) return hx_CouldNotOpenFile;
    mData = entry->second.first;
    mSize = entry->second.second;
    mName = entry->first;
    mPosition = 0;
    mOpened = true;
    return NoError;
}

unsigned LocalFile::Read(void* buffer, unsigned n) {
    if (!mOpened || mPosition < 0) return 0;
    // Negative after a Seek beyond the end, hence the signed 64-bit type. With size 10, position 8
    // and n 4, 2 bytes are copied.
    const std::int64_t available = static_cast<std::int64_t>(mSize) - mPosition;
    if (available <= 0) return 0;
    const unsigned count = available < n ? static_cast<unsigned>(available) : n;
    std::memcpy(buffer, mData + mPosition, count);
    mPosition += static_cast<std::int32_t>(count);
    return count;
}

ErrorID LocalFile::Seek(long offset, SEEK_MODE origin) {
    std::int64_t base = 0;
    switch (origin) {
        case SEEK_MODE_BEGIN: base = 0; break;
        case SEEK_MODE_CURRENT: base = mPosition; break;
        case SEEK_MODE_END: base = mSize; break;
        default: base = mPosition; offset = 0; break;
    }
    // Computed wide: the position is 32 bits, the offset may not be.
    const std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    // Checked before adding so that the sum cannot overflow: from base 100 the largest offset
    // accepted is 2147483547.
    if (offset < -limit - base || offset > limit - base) return hx_InvalidOffset;
    const std::int64_t target = base + offset;
    if (target < 0) return hx_InvalidOffset;
    mPosition = static_cast<std::int32_t>(target);
    return NoError;
}

// A later Seek may set the position again, but Read gives 0 until the next Open.
void LocalFile::Close() {
    mOpened = false;
    mPosition = -1;
}

}  // namespace io
}  // namespace hx
