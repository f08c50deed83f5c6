#pragma once
// The bytes of an enhanced metafile (EMF), stored and forwarded unchanged:
// one owned byte array with its size and the platform's handle for it. This
// platform cannot interpret metafiles, so drawing one paints a fixed
// placeholder picture instead.

#include <cstdint>
#include <memory>
#include <string>

#include "ErrorID.h"
#include "graphic/Rect.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace hx {

class Bitmap;
namespace configuration {
class PropertyStoreInterface;
}
namespace mem {
class MemoryAtomList;
}

class Emf : public smart_ptr::Obj, public threading::Lockable {
public:
    // An empty container.
    Emf();
    // Loads the file; a failure is logged and leaves the container empty.
    explicit Emf(const std::string& fileName);
    ~Emf() override;
    Emf(const Emf&) = delete;
    Emf& operator=(const Emf&) = delete;

    // Replaces the content by the whole file: NoError, hx_CouldNotOpenFile or
    // sl_DataContentError (the content is then empty).
    ErrorID Load(const std::string& fileName);
    // Appends the wire form: the size (unsigned 32-bit, little-endian), then the bytes.
    void Serialize(mem::MemoryAtomList& list) const;
    // Takes one wire form from the front of list and replaces the content by
    // it; sl_DataContentError, list and content unchanged, when the list
    // holds fewer bytes than its size says.
    ErrorID Deserialize(mem::MemoryAtomList& list);
    // The platform's handle for a metafile of size bytes; -1 here (non-zero: usable).
    static int MakeMetafileHandle(std::uint32_t size, const unsigned char* bytes);
    // The metafile's placement in pixels; the empty rectangle here.
    Rect GetAbsolutePlacement(Point position, Point size, const RelativeRectRegion& placement, bool flag) const;
    // Draws the metafile at target's origin in a rectangle of size; here the
    // placeholder picture, scaled. Always false; placement, flag and
    // properties are for a real renderer.
    bool BitBlt(Bitmap& target, Point size, const RelativeRectRegion& placement, bool flag,
                configuration::PropertyStoreInterface* properties) const;

    // The metafile's bytes (nullptr when empty) and their count.
    const unsigned char* GetBytes() const { return mBytes.get(); }
    std::uint32_t GetSize() const { return mSize; }
    int GetHandle() const { return mHandle; }

private:
    void release();

    std::unique_ptr<unsigned char[]> mBytes;
    std::uint32_t mSize;
    int mHandle;
};

}  // namespace hx
