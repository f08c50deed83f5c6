// The metafile tile's wire form: golden bytes, the corner coding, zlib as an
// outside reader sees it, and the refusal of damaged tiles.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ByteLists.h"
#include "Command.h"
#include "CompressState.h"
#include "stack/SerialScatterGather.h"
#include "TempDir.h"
#include "applicationsharing/EmfTile.h"
#include "applicationsharing/WindowModelArguments.h"

namespace {

using hx::RelativeCorner;
using hx_test::Bytes;
using service_layer::EmfTile;

// Takes the length from the string, so zero bytes inside the data are kept.
hx::mem::MemoryAtomList ListOf(const std::string& bytes) {
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return list;
}

std::string U32(std::uint32_t v) {
    // Lowest byte first, whatever the machine's own byte order: 38 becomes 26 00 00 00.
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

hx::smart_ptr::Ptr<hx::Emf> Picture(const std::string& bytes) {
    hx::smart_ptr::Ptr<hx::Emf> emf = hx::smart_ptr::MakePtr<hx::Emf>();
    // The picture reads itself from a four-byte length followed by that many bytes, so the length
    // is put in front here.
    hx::mem::MemoryAtomList wire = ListOf(U32(static_cast<std::uint32_t>(bytes.size())) + bytes);
    EXPECT_EQ(emf->Deserialize(wire), hx::NoError);
    return emf;
}

std::string PictureBytes(const EmfTile& tile) {
    // A missing picture gets a text of its own, so that it cannot be mistaken for a picture of
    // zero bytes.
    if (!tile.mPicture) return "<none>";
    return std::string(reinterpret_cast<const char*>(tile.mPicture->GetBytes()), tile.mPicture->GetSize());
}

EmfTile SampleTile(const std::string& picture) {
    EmfTile tile;
    // The values sit at the edges of the coding: negative numbers, an offset of 32768 that does
    // not fit a signed 16-bit field, one of 0x12345 that needs more than 16 bits, and a side
    // number 7 that is passed through a cast.
    tile.mPlacement.leftTop = RelativeCorner(RelativeCorner::Right, -200, 32768, RelativeCorner::Top, 5000, -3);
    tile.mPlacement.rightBottom =
        RelativeCorner(static_cast<RelativeCorner::X_Pos>(7), 10000, 1, RelativeCorner::Bottom, 0, 0x12345);
    tile.mProperty = 0xA5;
    tile.mDrawFlag = true;
    tile.mPicture = Picture(picture);
    return tile;
}

// A tile's wire form around body, deflated on a fresh level-1 stream, with
// the body length given.
std::string WireOf(const std::string& body, std::uint32_t bodyLength) {
    hx::CompressState state;
    EXPECT_EQ(state.InitializeCompressionStates(1), 0);
    hx::mem::MemoryAtomList packed = ListOf(body);
    // Compress works in place, so afterwards packed holds the deflated bytes. The body length
    // comes from the caller and may disagree with the body, which the damage tests make use of.
    EXPECT_EQ(state.Compress(packed), hx::NoError);
    return U32(bodyLength) + U32(packed.size()) + Bytes(packed);
}

// Reads one tile from bytes.
bool Read(const std::string& bytes, EmfTile& tile) {
    sl::SerialScatterGather packet;
    packet << std::pair<const void*, unsigned int>(bytes.data(), static_cast<unsigned int>(bytes.size()));
    const bool read = tile.Deserialize(packet);
    // A refusal has to show in both places: the return value and the packet's failed state, which
    // later readers of the same packet depend on.
    EXPECT_EQ(read, !packet.Failed());
    return read;
}

// The uncompressed body of the sample tile, written out by hand.
std::string SampleBody(const std::string& picture) {
    // A corner takes 16 bytes: x fraction, y fraction, x offset and y offset at 16 bits each, then
    // the vertical side before the horizontal one at 32 bits each. So 38 FF is -200, 88 13 is
    // 5000, 00 80 is 32768 and FD FF is -3.
    const std::string corners = std::string("\x38\xFF\x88\x13\x00\x80\xFD\xFF", 8) + U32(0) + U32(1) +
                                std::string("\x10\x27\x00\x00\x01\x00\x45\x23", 8) + U32(1) + U32(7);
    // After the 32 bytes of corners the property is at offset 32, the flag at 33, the picture
    // length at 34 and the picture at 38. Other tests patch the body at these offsets.
    return corners + "\xA5\x01" + U32(static_cast<std::uint32_t>(picture.size())) + picture;
}

TEST(EmfTile, WritesGoldenBytesThatZlibInflates) {
    // An empty picture gives the shortest body, 38 bytes; the second one contains a zero byte,
    // which would cut the data short if it were handled as a C string.
    for (const std::string& picture : {std::string(), std::string("EMF!\x00\x01", 6)}) {
        SCOPED_TRACE(picture.size());
        sl::SerialScatterGather packet;
        SampleTile(picture).Serialize(packet);
        const std::string wire = Bytes(packet);
        ASSERT_GE(wire.size(), 8u);
        EXPECT_EQ(wire.substr(0, 4), U32(static_cast<std::uint32_t>(38 + picture.size())));
        // The second length counts the deflated bytes alone, without the two four-byte length
        // fields in front of them.
        EXPECT_EQ(wire.substr(4, 4), U32(static_cast<std::uint32_t>(wire.size() - 8)));
        const std::string packed = wire.substr(8);
        ASSERT_GE(packed.size(), 6u);
        EXPECT_EQ(packed.substr(0, 2), "\x68\x05");
        EXPECT_EQ(packed.substr(packed.size() - 4), std::string("\x00\x00\xFF\xFF", 4));

        hx_test::TempDir dir;
        hx_test::WriteFile(dir.file("packed"), packed);
        const std::string inflated = hx_test::CommandOutput(
            "/usr/bin/python3 -c " +
            hx_test::ShellQuote("import sys,zlib\n"
                                "d=zlib.decompressobj(14).decompress(open(sys.argv[1],'rb').read())\n"
                                "sys.stdout.write(d.hex())\n") +
            " " + hx_test::ShellQuote(dir.file("packed")));
        std::string hex;
        // Read as unsigned char, since a negative char such as 0xFF would give a negative index
        // into digits after the shift.
        for (unsigned char c : SampleBody(picture)) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        EXPECT_EQ(inflated, hex);
    }
}

TEST(EmfTile, ReadsBackWhatItWrites) {
    const EmfTile written = SampleTile("picture");
    sl::SerialScatterGather packet;
    written.Serialize(packet);
    EmfTile read;
    ASSERT_TRUE(read.Deserialize(packet));
    EXPECT_TRUE(packet.empty());
    EXPECT_EQ(read.mPlacement.leftTop.xFraction, -200);
    // 32768 travels as 0x8000 and is read back as a signed 16-bit number, so it returns as -32768.
    // In the same way 0x12345 loses its top digit and returns as 0x2345.
    EXPECT_EQ(read.mPlacement.leftTop.xOffset, -32768);  // only the low 16 bits travel
    EXPECT_EQ(read.mPlacement.leftTop.yOffset, -3);
    EXPECT_EQ(read.mPlacement.rightBottom.xPos, 7);       // sides travel whole
    EXPECT_EQ(read.mPlacement.rightBottom.yOffset, 0x2345);
    EXPECT_EQ(read.mPlacement.rightBottom.yPos, RelativeCorner::Bottom);
    EXPECT_EQ(read.mProperty, 0xA5);
    EXPECT_TRUE(read.mDrawFlag);
    EXPECT_EQ(PictureBytes(read), "picture");
    // The reader builds a picture object of its own, and does not share the writer's.
    EXPECT_NE(read.mPicture, written.mPicture);
}

TEST(EmfTile, AnyNonZeroFlagByteReadsTrue) {
    std::string body = SampleBody("x");
    for (const char flag : {'\x00', '\x01', '\x02', '\xFF'}) {
        // Offset 33 is the flag byte, behind 32 bytes of corners and one of property.
        body[33] = flag;
        EmfTile tile;
        ASSERT_TRUE(Read(WireOf(body, static_cast<std::uint32_t>(body.size())), tile));
        EXPECT_EQ(tile.mDrawFlag, flag != 0);
    }
}

TEST(EmfTile, TilesInARowDecodeIndependently) {
    sl::SerialScatterGather packet;
    SampleTile("first").Serialize(packet);
    // The packet's size after one tile is also the offset at which the second tile begins.
    const std::uint32_t firstLength = packet.size();
    SampleTile("second").Serialize(packet);
    const std::string wire = Bytes(packet);
    EXPECT_EQ(wire.substr(firstLength + 8, 2), "\x68\x05");  // each body opens a stream of its own

    EmfTile second;
    // Decoding the second tile alone would fail if its deflate data referred back to the first
    // tile.
    ASSERT_TRUE(Read(wire.substr(firstLength), second));  // read without the first
    EXPECT_EQ(PictureBytes(second), "second");
    EmfTile first;
    ASSERT_TRUE(first.Deserialize(packet));
    ASSERT_TRUE(second.Deserialize(packet));
    EXPECT_EQ(PictureBytes(first), "first");
    EXPECT_EQ(PictureBytes(second), "second");
}

TEST(EmfTile, ASecondReadReplacesAndReleasesThePicture) {
    sl::SerialScatterGather packet;
    SampleTile("one").Serialize(packet);
    SampleTile("two").Serialize(packet);
    EmfTile tile;
    ASSERT_TRUE(tile.Deserialize(packet));
    // This extra reference keeps the old picture alive after the tile drops it, so its count can
    // still be read: the tile and this pointer make 2.
    const hx::smart_ptr::Ptr<hx::Emf> first = tile.mPicture;
    EXPECT_EQ(first->GetRefCount(), 2);
    EmfTile copy = tile;  // copies share the picture
    EXPECT_EQ(copy.mPicture, first);
    copy = EmfTile();
    ASSERT_TRUE(tile.Deserialize(packet));
    EXPECT_EQ(PictureBytes(tile), "two");
    // Back to this test's own reference. A higher count would mean that the tile or the cleared
    // copy still held the old picture.
    EXPECT_EQ(first->GetRefCount(), 1);
}

TEST(EmfTile, RefusesDamagedTilesAndKeepsItsFields) {
    const std::string body = SampleBody("abcd");
    const std::uint32_t n = static_cast<std::uint32_t>(body.size());
    const std::string good = WireOf(body, n);
    std::string badPictureLength = body;
    // The body is 42 bytes, so the picture length must be 4. Writing 3 leaves the deflate data
    // valid and breaks just the agreement between the two lengths.
    badPictureLength[34] = 3;
    std::string garbage = good;
    // Offset 8 is the first deflated byte, after the two length fields.
    garbage[8] = '\x00';  // not a zlib header
    // Each case damages one thing. For example n + 5 claims 47 bytes where 42 inflate, and the
    // added tail makes 46 inflate where 42 are claimed.
    const std::string cases[][2] = {
        {"ends inside the lengths", good.substr(0, 6)},
        {"ends inside the body", good.substr(0, good.size() - 3)},
        {"packed length past the bytes", U32(n) + U32(static_cast<std::uint32_t>(good.size())) + good.substr(8)},
        {"inflates short", WireOf(body, n + 5)},
        {"bytes left over", WireOf(body + "tail", n)},
        {"zlib error", garbage},
        {"picture length not body - 38", WireOf(badPictureLength, n)},
        {"body shorter than its header", WireOf(body.substr(0, 20), 20)},
        {"body above 16 MiB", U32(EmfTile::kMaxBodyLength + 1) + good.substr(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        // The tile starts with known values, so a read that stores some fields before it notices
        // the damage would be caught by the comparisons below.
        EmfTile tile = SampleTile("kept");
        const hx::RelativeRectRegion placement = tile.mPlacement;
        EXPECT_FALSE(Read(c[1], tile));
        EXPECT_EQ(PictureBytes(tile), "kept");
        EXPECT_EQ(tile.mPlacement, placement);
        EXPECT_EQ(tile.mProperty, 0xA5);
    }
    EmfTile tile;
    // The undamaged wire is read as a control: it shows that the refusals above come from the
    // damage and not from how the cases are built.
    EXPECT_TRUE(Read(good, tile));
}

TEST(EmfTile, RelativeRegionArgumentIsTwoCorners) {
    const EmfTile sample = SampleTile("");
    sl::SerialScatterGather packet;
    sl::SerialArgument<hx::RelativeRectRegion>::Write(packet, sample.mPlacement);
    // As a call argument the region has the same 32 bytes as at the start of a tile body, with no
    // length in front and no compression.
    EXPECT_EQ(Bytes(packet), SampleBody("").substr(0, 32));
    hx::RelativeRectRegion read;
    sl::SerialArgument<hx::RelativeRectRegion>::Read(packet, read);
    EXPECT_FALSE(packet.Failed());
    EXPECT_EQ(read.leftTop.xOffset, -32768);
    EXPECT_EQ(read.rightBottom.xPos, 7);

    sl::SerialScatterGather shortPacket;
    // Ten bytes are less than the 32 needed. The read must fail as a whole: the target keeps its
    // value and the packet keeps all ten bytes, though the first corner's fractions and offsets
    // would have fitted.
    shortPacket << std::pair<const void*, unsigned int>("0123456789", 10);
    hx::RelativeRectRegion kept = sample.mPlacement;
    sl::SerialArgument<hx::RelativeRectRegion>::Read(shortPacket, kept);
    EXPECT_TRUE(shortPacket.Failed());
    EXPECT_EQ(kept, sample.mPlacement);
    EXPECT_EQ(shortPacket.size(), 10u);
}

}  // namespace
