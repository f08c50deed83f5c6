/*
 * Keeps a metafile's raw bytes and moves them between file, memory and atom list without
 * interpreting them. Load and Deserialize both gather the data in a local buffer and hand it to
 * the members only once it is complete, then ask MakeMetafileHandle for the handle. They differ on
 * failure: Load has already dropped the old content, Deserialize still has it. Drawing ignores the
 * stored bytes and scales a shared placeholder bitmap into the target.
 */
#include "graphic/Emf.h"

#include <cerrno>
#include <limits>

#include "FullLog.h"
#include "graphic/Bitmap.h"
#include "graphic/ScaleBitBlt.h"
#include "io/File.h"
#include "mem/CheckedReader.h"
#include "mem/MemoryAtomList.h"

namespace hx {

namespace {

// The picture painted in place of a metafile, loaded on the first draw.
const Bitmap& placeholder() {
    // The static pointer keeps the bitmap referenced, so the returned reference stays valid
    // between draws.
    static const smart_ptr::Ptr<Bitmap> g_placeholder(new Bitmap("assets/Pause.jpg", 1, 1, false));
    return *g_placeholder;
}

// a + b, held inside the 32-bit range.
std::int32_t saturatedSum(std::int32_t a, std::int32_t b) {
    // Widened to 64 bits before adding, as signed 32-bit overflow is undefined: 2147483000 + 1000
    // comes back as 2147483647.
    const std::int64_t sum = std::int64_t(a) + b;
    if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}

}  // namespace

Emf::Emf() : mSize(0), mHandle(0) {}

Emf::Emf(const std::string& fileName) : Emf() {
    const ErrorID result = Load(fileName);
    if (result != NoError) {
        HX_LOG(LogError) << "reuslt of loading emf-file \"" << fileName << "\": error = " << result << std::endl;
    }
}

Emf::~Emf() { release(); }

void Emf::release() {
    mHandle = 0;
    mBytes.reset();
    mSize = 0;
}

ErrorID Emf::Load(const std::string& fileName) {
    // Released before the file is opened, so the error returns below leave the container empty.
    release();
    io::File file(fileName, "rb");
    if (!file.IsOpen()) {
        HX_LOG(LogError) << "could not open file \"" << fileName << "\"" << std::endl;
        return hx_CouldNotOpenFile;
    }
    const long length = file.Length();
    // The size travels as an unsigned 32-bit number.
    const bool fits = length >= 0 && static_cast<unsigned long>(length) <= std::numeric_limits<std::uint32_t>::max();
    const std::uint32_t size = fits ? static_cast<std::uint32_t>(length) : 0;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size > 0 ? size : 1]);
    const unsigned count = fits ? file.Read(bytes.get(), size) : 0;
    // A short read counts as failure; the partial buffer is freed with the local pointer.
    if (!fits || count < size) {
        HX_LOG(LogError) << "could not read from \"" << fileName << "\", read " << count << " bytes instead " << length
                         << std::endl;
        return sl_DataContentError;
    }
    mBytes = std::move(bytes);
    mSize = size;
    mHandle = MakeMetafileHandle(mSize, mBytes.get());
    return mHandle != 0 ? NoError : static_cast<ErrorID>(errno);
}

void Emf::Serialize(mem::MemoryAtomList& list) const {
    // Shifts fix the byte order independently of the host: size 0x01020304 is sent as 04 03 02 01.
    const unsigned char size[4] = {static_cast<unsigned char>(mSize), static_cast<unsigned char>(mSize >> 8),
                                   static_cast<unsigned char>(mSize >> 16), static_cast<unsigned char>(mSize >> 24)};
    list.push_back(size, sizeof size);
    if (mSize > 0) list.push_back(mBytes.get(), mSize);
}

ErrorID Emf::Deserialize(mem::MemoryAtomList& list) {
    mem::CheckedReader reader(list);
    std::uint32_t size = 0;
    // The size is checked against the bytes present before anything is allocated.
    if (!reader.ReadLength(size)) return sl_DataContentError;
    std::unique_ptr<unsigned char[]> bytes(size > 0 ? new unsigned char[size] : nullptr);
    if (size > 0 && !reader.Read(bytes.get(), size)) return sl_DataContentError;
    // Reached only when size and bytes were both read, so the list and the old content are given
    // up together.
    reader.Commit();
    release();
    mBytes = std::move(bytes);
    mSize = size;
    mHandle = MakeMetafileHandle(mSize, mBytes.get());
    return NoError;
}

// Load treats 0 as failure, so this constant lets it succeed.
int Emf::MakeMetafileHandle(std::uint32_t, const unsigned char*) { return -1; }

Rect Emf::GetAbsolutePlacement(Point, Point, const RelativeRectRegion&, bool) const { return Rect(); }

bool Emf::BitBlt(Bitmap& target, Point size, const RelativeRectRegion&, bool,
                 configuration::PropertyStoreInterface*) const {
    const Bitmap& picture = placeholder();
    if (!picture.GetPixels()) return false;
    const Rect source(0, 0, picture.GetWidth(), picture.GetHeight());
    Point origin;
    {
        // Held only while the last mProperties entry is read; the guard is gone before ScaleBitBlt
        // runs. With no entries, origin stays default-constructed.
        threading::Lock guard(&target);
        if (!target.mProperties.empty()) origin = target.mProperties.back().second;
    }
    const Rect destination(origin.x, origin.y, saturatedSum(origin.x, size.x), saturatedSum(origin.y, size.y));
    ScaleBitBlt(picture, target, source, destination);
    // The result is false after painting too, so it does not tell a caller whether pixels changed.
    return false;
}

}  // namespace hx
