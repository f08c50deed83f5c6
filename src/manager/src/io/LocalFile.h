#pragma once
// A reader of one file embedded in the executable, and the process-wide map
// of those files: upper-cased name to (bytes, size), filled once from the
// application's embedded-asset table. The bytes live as long as the program.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "ErrorID.h"
#include "threading/Lockable.h"

namespace hx {
namespace io {

enum SEEK_MODE { SEEK_MODE_BEGIN = 0, SEEK_MODE_CURRENT = 1, SEEK_MODE_END = 2 };

class LocalFile {
public:
    LocalFile();

    // Fills the map on the first call; later calls return at once.
    static void Init();
    // The size of the embedded file name (any letter case); 0 when there is none.
    static std::int64_t Exists(const std::string& name);
    // Opens the embedded file name; hx_CouldNotOpenFile when there is none.
    ErrorID Open(const std::string& name);
    // Copies up to n bytes from the read position to buffer; returns the count.
    unsigned Read(void* buffer, unsigned n);
    // Moves the read position (beyond the end is allowed); hx_InvalidOffset
    // for a target before the start.
    ErrorID Seek(long offset, SEEK_MODE origin);
    // A disk copy of an embedded file: none on this platform (no stream, no name).
    static std::pair<std::FILE*, std::string> Cache(const std::string& name, bool preferEmbedded);
    // Ends reading: not opened, position -1.
    void Close();

    bool IsOpen() const { return mOpened; }
    std::int32_t Position() const { return mPosition; }
    std::uint32_t Size() const { return mSize; }
    // The file's name in upper case.
    const std::string& GetName() const { return mName; }

private:
    typedef std::map<std::string, std::pair<const unsigned char*, std::uint32_t>> FileMap;
    static const FileMap::value_type* find(const std::string& name);

    const unsigned char* mData;
    std::int32_t mPosition;
    std::uint32_t mSize;
    std::string mName;
    bool mOpened;

    static FileMap g_fileNames;
    static threading::Lockable g_ressourceAccess;
    static std::atomic<bool> isInitialized;
};

// Lists embedded resources of a kind; nothing on this platform: returns 1.
int EnumRessources(const char* kind, void* buffer);

}  // namespace io
}  // namespace hx
