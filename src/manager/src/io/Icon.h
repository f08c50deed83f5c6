#pragma once
// The picture shown for a file or a program: small pictures of fixed sizes,
// each kept as its pixel bytes (rows from the top, blue, green, red, alpha)
// in a map ordered by width, then height, with the kind of file they stand
// for. Icons are shared through two
// process-wide caches, one keyed by (type name, type index) and one by the
// CRC-16 of the 32 x 32 picture; the caches hold plain pointers, and an icon
// leaves both when its last counted reference goes. On this platform every
// file and program gets the same standard icon.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "graphic/Rect.h"
#include "mem/MemoryAtomList.h"
#include "smart_ptr.h"

namespace hx {

class Bitmap;

namespace io {

class Path;

// The picture file's bitmap (BMP or JPEG by its ending, embedded files
// first), or an uncleared bitmap of size when the file gives no pixels.
smart_ptr::Ptr<Bitmap> CreateBitmap(const std::string& path, Point size);

class Icon : public smart_ptr::Obj {
public:
    ~Icon() override;
    Icon(const Icon&) = delete;
    Icon& operator=(const Icon&) = delete;

    // The icon for the file path: the cached icon of its kind, or a new one.
    static smart_ptr::Ptr<Icon> Create(const Path& path);
    // Create of fileName taken as a file path.
    static smart_ptr::Ptr<Icon> Create(const std::string& fileName);
    // The icon of the running program processId; null when there is no such process.
    static smart_ptr::Ptr<Icon> Create(long long processId);
    // Adds icon to both caches where its key and its hash are not present
    // yet; true when it entered both as a new entry.
    static bool Insert(smart_ptr::Ptr<Icon>& icon);

    // The size of the i-th picture in size order (16 x 16 first for the
    // standard icon); (0, 0) when there is no i-th picture.
    const Point& GetIconSize(int i) const;
    // The pixel bytes of the i-th picture; an empty list when there is none.
    const mem::MemoryAtomList& GetIconBmp(int i) const;

    // The numbers of entries in the type cache and in the hash cache.
    static std::size_t CachedTypeCount();
    static std::size_t CachedHashCount();

    const std::string& GetTypeName() const { return mTypeName; }
    int GetTypeIndex() const { return mTypeIndex; }
    // CRC-16 (CRC-16/USB) of the 32 x 32 picture's bytes.
    std::uint16_t GetHash() const { return static_cast<std::uint16_t>(mHash); }

    // Orders icons by hash, smaller first; also compares with a bare hash.
    struct Compare4Hash {
        typedef void is_transparent;
        bool operator()(const Icon* a, const Icon* b) const { return a->mHash < b->mHash; }
        bool operator()(const Icon* a, std::int32_t hash) const { return a->mHash < hash; }
        bool operator()(std::int32_t hash, const Icon* b) const { return hash < b->mHash; }
    };

private:
    // Sizes ordered by x, then y.
    struct ComparePoint {
        bool operator()(const Point& a, const Point& b) const { return a.x != b.x ? a.x < b.x : a.y < b.y; }
    };
    typedef std::map<Point, mem::MemoryAtomList, ComparePoint> PictureMap;

    Icon(const std::string& typeName, int typeIndex);
    // The i-th entry of the pictures, or end() when there is none.
    PictureMap::const_iterator picture(int i) const;

    PictureMap mPictures;
    std::string mTypeName;
    int mTypeIndex;
    std::int32_t mHash;  // a 16-bit value
};

}  // namespace io
}  // namespace hx
