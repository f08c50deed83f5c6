#include "io/Icon.h"

#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "Crc16.h"
#include "graphic/Bitmap.h"
#include "io/Path.h"
#include "threading/Lockable.h"
#include "threading/unix/ProcessList.h"

namespace hx {
namespace io {

namespace {

const char kStandardType[] = "standard";
const int kLargeSide = 32;
const int kSmallSide = 16;

typedef std::pair<std::string, int> TypeKey;

// The two caches with their locks. Never destroyed, so an icon that outlives
// the other statics can still leave them.
struct IconCaches {
    threading::Lockable typesLock;
    std::map<TypeKey, Icon*> types;
    threading::Lockable hashLock;
    std::set<Icon*, Icon::Compare4Hash> hashes;
};

IconCaches& caches() {
    static IconCaches* const g_caches = new IconCaches;
    return *g_caches;
}

// The standard pictures, made once and kept for the whole process.
struct StandardPictures {
    smart_ptr::Ptr<Bitmap> large;
    smart_ptr::Ptr<Bitmap> small;
};

// The picture file, or a cleared bitmap of side x side when the file is
// missing or smaller than that.
smart_ptr::Ptr<Bitmap> loadPicture(const std::string& path, int side) {
    smart_ptr::Ptr<Bitmap> picture = CreateBitmap(path, Point(side, side));
    if (picture->GetWidth() >= side && picture->GetHeight() >= side) return picture;
    return smart_ptr::Ptr<Bitmap>(new Bitmap(side, side, false, 0u));
}

const StandardPictures& standardPictures() {
    static const StandardPictures g_pictures = {loadPicture("assets/StandardFileIcon32x32.bmp", kLargeSide),
                                                loadPicture("assets/StandardFileIcon16x16.bmp", kSmallSide)};
    return g_pictures;
}

// A counted pointer to icon, whose count the caller has already raised by one.
smart_ptr::Ptr<Icon> adoptReference(Icon* icon) {
    smart_ptr::Ptr<Icon> result(icon);
    icon->DecRef();
    return result;
}

}  // namespace

smart_ptr::Ptr<Bitmap> CreateBitmap(const std::string& path, Point size) {
    smart_ptr::Ptr<Bitmap> picture(new Bitmap(path, 1, 1, false));
    if (!picture->GetPixels()) picture = new Bitmap(size.x, size.y, false, 0u);
    return picture;
}

Icon::Icon(const std::string& typeName, int typeIndex) : mTypeName(typeName), mTypeIndex(typeIndex), mHash(0) {}

Icon::~Icon() {
    IconCaches& c = caches();
    threading::Lock types(c.typesLock);
    threading::Lock hashes(c.hashLock);
    // Only entries that point here: an icon that lost the race to enter the
    // caches must not take the winner's entries with it.
    const auto type = c.types.find(TypeKey(mTypeName, mTypeIndex));
    if (type != c.types.end() && type->second == this) c.types.erase(type);
    const auto hash = c.hashes.find(mHash);
    if (hash != c.hashes.end() && *hash == this) c.hashes.erase(hash);
}

smart_ptr::Ptr<Icon> Icon::Create(const Path&) {
    // Every file gets the standard icon here, whatever its path says.
    IconCaches& c = caches();
    {
        threading::Lock types(c.typesLock);
        const auto found = c.types.find(TypeKey(kStandardType, 0));
        // An icon whose count is already 0 is being destroyed: its destructor
        // waits for this lock, so it must not be handed out again.
        if (found != c.types.end() && found->second->IncRefUnlessZero()) return adoptReference(found->second);
    }
    smart_ptr::Ptr<Icon> icon(new Icon(kStandardType, 0));
    const StandardPictures& pictures = standardPictures();
    mem::MemoryAtomList& large = icon->mPictures[Point(kLargeSide, kLargeSide)];
    pictures.large->BitBlt(large, Rect(0, 0, kLargeSide, kLargeSide));
    pictures.small->BitBlt(icon->mPictures[Point(kSmallSide, kSmallSide)], Rect(0, 0, kSmallSide, kSmallSide));
    // CRC-16/USB of the large picture's bytes.
    Crc16 crc(0xFFFF);
    large.crc16(crc);
    icon->mHash = static_cast<std::uint16_t>(~crc.mCrc);
    Insert(icon);
    return icon;
}

smart_ptr::Ptr<Icon> Icon::Create(const std::string& fileName) { return Create(Path(fileName, true)); }

smart_ptr::Ptr<Icon> Icon::Create(long long processId) {
    std::set<threading::ProcessInfo> processes;
    threading::GetProcessList(processes, processId);
    if (processes.empty()) return smart_ptr::Ptr<Icon>();
    return Create(std::string(processes.begin()->mFileName));
}

Icon::PictureMap::const_iterator Icon::picture(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= mPictures.size()) return mPictures.end();
    return std::next(mPictures.begin(), i);
}

const Point& Icon::GetIconSize(int i) const {
    static const Point g_none;
    const auto entry = picture(i);
    return entry == mPictures.end() ? g_none : entry->first;
}

const mem::MemoryAtomList& Icon::GetIconBmp(int i) const {
    // Never destroyed: the byte buffers' pools may be gone at exit.
    static const mem::MemoryAtomList* const g_none = new mem::MemoryAtomList;
    const auto entry = picture(i);
    return entry == mPictures.end() ? *g_none : entry->second;
}

bool Icon::Insert(smart_ptr::Ptr<Icon>& icon) {
    if (!icon) return false;
    IconCaches& c = caches();
    threading::Lock types(c.typesLock);
    threading::Lock hashes(c.hashLock);
    const bool newType = c.types.emplace(TypeKey(icon->mTypeName, icon->mTypeIndex), icon.get()).second;
    const bool newHash = c.hashes.insert(icon.get()).second;
    return newType && newHash;
}

std::size_t Icon::CachedTypeCount() {
    IconCaches& c = caches();
    threading::Lock types(c.typesLock);
    return c.types.size();
}

std::size_t Icon::CachedHashCount() {
    IconCaches& c = caches();
    threading::Lock hashes(c.hashLock);
    return c.hashes.size();
}

}  // namespace io
}  // namespace hx
