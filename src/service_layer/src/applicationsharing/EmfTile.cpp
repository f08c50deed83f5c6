/*
 * Turns a metafile tile into its packed wire form and back. Writing gathers placement, two
 * attribute bytes and picture into one body, notes its length, then deflates it in place; reading
 * undoes these steps in reverse and checks the lengths at each stage. Both directions share the
 * process-wide compression state, which is locked and started afresh for each tile. Fields of the
 * tile are assigned only after the last check.
 */
#include "applicationsharing/EmfTile.h"

#include <utility>

#include "CompressState.h"
#include "stack/SerialScatterGather.h"
#include "mem/CheckedReader.h"
#include "mem/MemoryAtomList.h"
#include "threading/Lockable.h"

namespace service_layer {

namespace {

constexpr unsigned int kTileCompressionLevel = 1;

// Bytes are taken out by shifts, so their order does not depend on the host. The four numbers keep
// 16 bits only: an offset of -2 goes out as FE FF, and a value outside -32768 to 32767 does not
// come back the same.
void WriteCorner(hx::mem::MemoryAtomList& list, const hx::RelativeCorner& corner) {
    const std::uint16_t low[4] = {
        static_cast<std::uint16_t>(corner.xFraction), static_cast<std::uint16_t>(corner.yFraction),
        static_cast<std::uint16_t>(corner.xOffset), static_cast<std::uint16_t>(corner.yOffset)};
    // Y goes before X here, unlike the fractions and offsets above; ReadCorner relies on the same
    // order.
    const std::uint32_t sides[2] = {static_cast<std::uint32_t>(corner.yPos), static_cast<std::uint32_t>(corner.xPos)};
    unsigned char bytes[16];
    for (int i = 0; i < 4; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(low[i]);
        bytes[2 * i + 1] = static_cast<unsigned char>(low[i] >> 8);
    }
    for (int i = 0; i < 2; ++i)
        for (int b = 0; b < 4; ++b) bytes[8 + 4 * i + b] = static_cast<unsigned char>(sides[i] >> (8 * b));
    list.push_back(bytes, sizeof bytes);
}

// The check for all 16 bytes comes first, so the single reads below cannot run short and corner is
// never half filled.
bool ReadCorner(hx::mem::CheckedReader& reader, hx::RelativeCorner& corner) {
    if (reader.Remaining() < 16) return false;
    std::uint16_t low[4];
    std::uint32_t sides[2];
    for (std::uint16_t& v : low) reader.ReadU16(v);
    for (std::uint32_t& v : sides) reader.ReadU32(v);
    // The step through a signed 16-bit type restores the sign: 0xFFFE becomes -2, not 65534.
    corner.xFraction = static_cast<std::int16_t>(low[0]);
    corner.yFraction = static_cast<std::int16_t>(low[1]);
    corner.xOffset = static_cast<std::int16_t>(low[2]);
    corner.yOffset = static_cast<std::int16_t>(low[3]);
    corner.yPos = static_cast<hx::RelativeCorner::Y_Pos>(static_cast<std::int32_t>(sides[0]));
    corner.xPos = static_cast<hx::RelativeCorner::X_Pos>(static_cast<std::int32_t>(sides[1]));
    return true;
}

// Marks packet malformed and reports that no tile was read.
bool Refuse(sl::SerialScatterGather& packet) {
    packet.mResult = hx::sl_DataContentError;
    return false;
}

}  // namespace

void WriteRelativeRegion(hx::mem::MemoryAtomList& list, const hx::RelativeRectRegion& region) {
    WriteCorner(list, region.leftTop);
    WriteCorner(list, region.rightBottom);
}

bool ReadRelativeRegion(hx::mem::CheckedReader& reader, hx::RelativeRectRegion& region) {
    // Covers both corners at once, which is why the results of the two ReadCorner calls need no
    // test.
    if (reader.Remaining() < 32) return false;
    hx::RelativeRectRegion read;
    ReadCorner(reader, read.leftTop);
    ReadCorner(reader, read.rightBottom);
    region = read;
    return true;
}

void EmfTile::Serialize(sl::SerialScatterGather& packet) const {
    hx::mem::MemoryAtomList body;
    WriteRelativeRegion(body, mPlacement);
    const unsigned char attributes[2] = {mProperty, static_cast<unsigned char>(mDrawFlag ? 1 : 0)};
    body.push_back(attributes, sizeof attributes);
    // Without a picture, a default-constructed metafile takes its place, so that the body still
    // has a picture part.
    if (mPicture)
        mPicture->Serialize(body);
    else
        hx::Emf().Serialize(body);
    // Must be taken before Compress, which replaces the contents of body with the deflated bytes.
    // A 100-byte metafile gives 138 here.
    const std::uint32_t bodyLength = body.size();
    {
        // Each tile starts a stream of its own, so tiles decode in any order.
        hx::CompressStateSingleton& state = *hx::CompressStateSingleton::GetDynamicSingletonPtr();
        // Spans the reset and the compression: another user of the shared state in between would
        // mix its data into this tile's stream.
        hx::threading::Lock guard(state);
        state.InitializeCompressionStates(kTileCompressionLevel);
        state.Compress(body);
    }
    packet << std::pair<const void*, unsigned int>(&bodyLength, sizeof bodyLength);
    // This operator puts the packed length ahead of the bytes; Deserialize reads it right after
    // the body length.
    packet << body;
}

bool EmfTile::Deserialize(sl::SerialScatterGather& packet) {
    if (packet.Failed()) return false;
    std::uint32_t bodyLength = 0;
    std::uint32_t packedLength = 0;
    {
        hx::mem::CheckedReader reader(packet);
        // The lower bound also keeps the later subtraction of kBodyHeaderLength from wrapping
        // below zero, and the upper one is tested before any inflating.
        if (!reader.ReadU32(bodyLength) || bodyLength < kBodyHeaderLength || bodyLength > kMaxBodyLength ||
            !reader.ReadLength(packedLength))
            return Refuse(packet);
        // Takes the two length words off the packet, so that pop_front below starts at the
        // deflated bytes.
        reader.Commit();
    }
    hx::mem::MemoryAtomList body;
    packet.pop_front(body, packedLength);

    hx::ErrorID inflated;
    {
        hx::CompressStateSingleton& state = *hx::CompressStateSingleton::GetDynamicSingletonPtr();
        hx::threading::Lock guard(state);
        // Inflating is tried only after a successful reset, as the stream of this tile depends on
        // no earlier one.
        inflated = state.InitializeDecompressionStates() == 0 ? state.DeCompress(body, bodyLength)
                                                              : hx::dl_CompressionError;
    }
    // A stream that inflates without error but to another size is refused too, since the checks
    // below count on bodyLength.
    if (inflated != hx::NoError || body.size() != bodyLength) return Refuse(packet);

    hx::RelativeRectRegion placement;
    unsigned char attributes[2] = {0, 0};
    {
        hx::mem::CheckedReader reader(body);
        if (!ReadRelativeRegion(reader, placement) || !reader.Read(attributes, sizeof attributes))
            return Refuse(packet);
        reader.Commit();
    }
    hx::smart_ptr::Ptr<hx::Emf> picture = hx::smart_ptr::MakePtr<hx::Emf>();
    // The picture must fill the rest of the body exactly.
    if (picture->Deserialize(body) != hx::NoError || !body.empty() ||
        picture->GetSize() != bodyLength - kBodyHeaderLength)
        return Refuse(packet);

    // Nothing can fail from here on. The picture pointer is exchanged, not the picture's contents,
    // so copies of the tile made earlier keep the old metafile.
    mPlacement = placement;
    mProperty = attributes[0];
    mDrawFlag = attributes[1] != 0;
    mPicture = picture;
    return true;
}

}  // namespace service_layer
