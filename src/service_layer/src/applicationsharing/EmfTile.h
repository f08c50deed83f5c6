#pragma once
// service_layer::EmfTile: one picture tile of a metafile content: the
// metafile, its area relative to the window's rectangle, a property byte and
// the draw flag handed to the metafile drawing. Tiles are held by value;
// copies share the picture.
//
// Wire form (little-endian): body length (32-bit), packed length (32-bit),
// then the body deflated on a fresh stream (level 1, window bits 14, sync
// flush; no final block), so every tile decodes on its own. The body is the
// two corners in corner form, the property byte, the flag byte (0 or 1;
// any non-zero byte reads as true) and the picture's wire form (32-bit
// length, bytes): 38 + picture length bytes.
//
// Corner form (16 bytes): x fraction, y fraction, x offset, y offset as
// their low 16 bits (read back sign-extended), then the Y side and the X
// side whole as 32 bits. A hx::RelativeRectRegion is its two corners.

#include <cstdint>

#include "graphic/Emf.h"
#include "graphic/Rect.h"
#include "smart_ptr.h"

namespace hx {
namespace mem {
class CheckedReader;
class MemoryAtomList;
}  // namespace mem
}  // namespace hx

namespace sl {
class SerialScatterGather;
}

namespace service_layer {

// Appends both corners of region in corner form (32 bytes).
void WriteRelativeRegion(hx::mem::MemoryAtomList& list, const hx::RelativeRectRegion& region);
// Reads both corners into region; false, region unchanged, when fewer than
// 32 bytes remain.
bool ReadRelativeRegion(hx::mem::CheckedReader& reader, hx::RelativeRectRegion& region);

class EmfTile {
public:
    // The largest body a reader accepts; larger ones are refused before
    // anything is allocated for them.
    static constexpr std::uint32_t kMaxBodyLength = 16u << 20;
    // Bytes of the body ahead of the metafile bytes.
    static constexpr std::uint32_t kBodyHeaderLength = 38;

    // Appends the wire form to the data part of packet. The tile must hold a picture.
    void Serialize(sl::SerialScatterGather& packet) const;
    // Takes one wire form from the front of packet and replaces every field,
    // with a new picture. A damaged tile (packet ends early, a length that
    // does not match the bytes, a body above the cap or one that does not
    // inflate to exactly its length) leaves the tile as it was, marks the
    // packet malformed and returns false.
    bool Deserialize(sl::SerialScatterGather& packet);

    hx::RelativeRectRegion mPlacement;
    std::uint8_t mProperty = 0;
    bool mDrawFlag = false;
    hx::smart_ptr::Ptr<hx::Emf> mPicture;
};

}  // namespace service_layer
