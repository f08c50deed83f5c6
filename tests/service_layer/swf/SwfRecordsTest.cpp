// Bit strings, RECT, MATRIX and DefineShape3 against golden bytes, read back
// by the walker and by yaswfp.

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "SwfTestSupport.h"
#include "TempDir.h"
#include "swf/SwfRecords.h"

using hx::mem::MemoryAtomList;
using swf_test::FromHex;
using swf_test::Hex;

namespace {

// The last byte is filled up with zero bits, so comparing these strings checks the padding as well
// as the bits pushed.
std::string Bytes(const swf::SwfBitset& bits) { return std::string(bits.bytes().begin(), bits.bytes().end()); }

// Returns whatever Serialize put in the list even when it reported failure, so a refused shape
// shows up both here and in the caller's comparison.
std::string Shape(const swf::SwfDefineShape3Data& data) {
    MemoryAtomList list;
    EXPECT_TRUE(data.Serialize(list));
    return hx_test::Bytes(list);
}

TEST(SwfRecordsTest, GoldenBytes) {
    swf::SwfBitset bits;
    // The bits go in from the high end: 101 padded is 1010 0000, A0. The next push continues in
    // the same byte, 1011 0000, B0, so these three checks depend on their order.
    EXPECT_EQ(Hex(Bytes(bits.PushBits(5, 3))), "A0");
    EXPECT_EQ(Hex(Bytes(bits.PushBits(1, 1))), "B0");
    EXPECT_EQ(bits.PushBits(7, 0).bits(), 4) << "a count of 0 appends nothing";

    struct RectCase {
        hx::Rect twips;
        int n;
        const char* hex;
    };
    // One width serves all four values and must hold the widest with its sign bit: 20480 takes 15
    // bits, so n is 16 although 15360 would fit in 15. The values follow in the order left, right,
    // top, bottom, giving 5 + 4 * 16 = 69 bits, or 9 bytes.
    const RectCase rects[] = {
        {hx::Rect(0, 0, 20480, 15360), 16, "80 00 02 80 00 00 01 E0 00"},
        {hx::Rect(0, 0, 0, 0), 2, "10 00"},
        {hx::Rect(-1, 0, 0, 0), 3, nullptr},
    };
    for (const RectCase& c : rects) {
        const swf::RECT rect(c.twips);
        EXPECT_EQ(rect.bitsPerValue(), c.n);
        if (c.hex) {
            EXPECT_EQ(Hex(Bytes(rect.bits())), c.hex);
        }
    }
    // RECT (-1, 0, 0, 0): n 3 in five bits, then 111 000 000 000.
    EXPECT_EQ(Hex(Bytes(swf::RECT(hx::Rect(-1, 0, 0, 0)).bits())), "1F 00 00");

    // 20.0 in 16.16 fixed point is 0x140000, 21 bits plus a sign bit, hence the width 22 (10110)
    // after the leading flag. The whole is 1 + 5 + 44 bits of scale, a 0 for no rotation, a
    // translate width of 1 and two zero bits: 58 bits in 8 bytes.
    swf::MATRIX scale;
    scale.hasScale = true;
    scale.scaleX = scale.scaleY = 20.0f;
    MemoryAtomList matrix;
    scale.Serialize(matrix);
    EXPECT_EQ(Hex(hx_test::Bytes(matrix)), "D9 40 00 05 00 00 01 00");

    // The edge (-320, 0): a horizontal edge with NumBits 8, 10-bit value 704.
    swf::SHAPERECORD edge;
    const swf::SwfBitset& edgeBits = edge.DrawRelative(-320, 0);
    EXPECT_EQ(edgeBits.bits(), 2 + 4 + 2 + 10);
    // 1 1 | 1000 | 0 0 | 1011000000
    EXPECT_EQ(Hex(Bytes(edgeBits)), "E0 B0 00");

    // The header 22 08 is 0x0822: tag code 32 shifted left by 6, plus a body of 34 bytes. The body
    // holds the id, a 6-byte RECT, one fill with its 8-byte matrix, no lines, and the edges.
    EXPECT_EQ(Hex(Shape(swf::MakeBitmapShape(2, 1, 320, 320))),
              "22 08 02 00 50 00 A0 00 0A 00 01 40 01 00 D9 40 00 05 00 00 01 00 00 20 14 23 C0 A0 70 A8 1C 16 07 0D "
              "80 00");
}

TEST(SwfRecordsTest, ShapesReadBackWithTheSameFields) {
    hx_test::TempDir dir;
    std::string tags;
    for (const hx::Rect& r : {hx::Rect(0, 0, 320, 320), hx::Rect(0, 0, 0, 0), hx::Rect(0, 0, 20480, 15360)})
        tags += Shape(swf::MakeBitmapShape(2, 1, r.right, r.bottom));
    hx_test::WriteFile(dir.file("shapes.swf"), swf_test::WrapTags(tags));
    const std::string walk = swf_test::Walk(dir.file("shapes.swf"));
    // The scale is 20 because a bitmap pixel covers 20 twips, and 22 is the bit width of the scale
    // values. The four edges add up to (0, 0), which closes the outline.
    EXPECT_NE(walk.find("DefineShape3 id=2 bounds=0,0,320,320 fills=1 lines=0 bits=2,0\n"
                        "  fill 0x40 bitmap=1 scale=20,20/22 rotate=- translate=0,0\n"
                        "  style fill1=1 moveto=0,0\n"
                        "  edge 320,0\n  edge 0,320\n  edge -320,0\n  edge 0,-320\n"),
              std::string::npos)
        << walk;
    // An empty rectangle: bounds 10 00 and four vertical edges of length 0.
    EXPECT_NE(walk.find("bounds=0,0,0,0 fills=1 lines=0 bits=2,0\n"
                        "  fill 0x40 bitmap=1 scale=20,20/22 rotate=- translate=0,0\n"
                        "  style fill1=1 moveto=0,0\n"
                        "  edge 0,0\n  edge 0,0\n  edge 0,0\n  edge 0,0\n"),
              std::string::npos)
        << walk;
    EXPECT_EQ(swf_test::Crosscheck(dir.file("shapes.swf")), "agree 3 tags\n");
}

TEST(SwfRecordsTest, LongBodiesAndLargeShapes) {
    // 20 solid fills make a body above 62 bytes: the long header.
    swf::SwfDefineShape3Data many = swf::MakeBitmapShape(3, 1, 320, 320);
    // The shape arrives with one bitmap fill, so resizing to 21 adds 20 default ones.
    many.fillStyles.resize(21);
    const std::string tag = Shape(many);
    EXPECT_EQ(Hex(tag.substr(0, 2)), "3F 08");
    // The long header is 6 bytes: two with 63 in the length bits, then a 32-bit length. Reading
    // its two low bytes is enough for a body this small.
    EXPECT_EQ(static_cast<unsigned char>(tag[2]) + 256u * static_cast<unsigned char>(tag[3]), tag.size() - 6);

    // A desktop wider than 3276 pixels: edges of 65536 twips or more are cut
    // into pieces that add up to them.
    const std::int32_t w = 8000 * 20, h = 70000;
    const swf::SwfDefineShape3Data wide = swf::MakeBitmapShape(4, 1, w, h);
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("wide.swf"), swf_test::WrapTags(Shape(wide) + tag));
    const std::string walk = swf_test::Walk(dir.file("wide.swf"));
    EXPECT_NE(walk.find("bounds=0,0,160000,70000"), std::string::npos) << walk;
    // An edge stores its width less 2 in four bits, so a value has at most 17 bits with its sign
    // and cannot exceed 65535. 160000 is therefore cut in three and 70000 in two; the last piece
    // takes the remainder, 160000 - 2 * 53333 = 53334, so that no twip is lost and the outline
    // still closes.
    EXPECT_NE(walk.find("  edge 53333,0\n  edge 53333,0\n  edge 53334,0\n  edge 0,35000\n  edge 0,35000\n"
                        "  edge -53333,0\n  edge -53333,0\n  edge -53334,0\n  edge 0,-35000\n  edge 0,-35000\n"),
              std::string::npos)
        << walk;
    EXPECT_EQ(swf_test::Crosscheck(dir.file("wide.swf")), "agree 2 tags\n");

    // More than 254 fill styles cannot be counted in one byte: refused.
    hx_test::LogCapture log(hx::LogError);
    swf::SwfDefineShape3Data tooMany = swf::MakeBitmapShape(5, 1, 320, 320);
    tooMany.fillStyles.resize(255);
    MemoryAtomList list;
    EXPECT_FALSE(tooMany.Serialize(list));
    // The refusal must come before the first byte is written; a partial tag in the list would
    // corrupt the tags appended after it.
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(log.WaitFor("DefineShape3 5 with 255 fill"));
}

}  // namespace
