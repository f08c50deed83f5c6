// Control and definition tags against golden bytes; the setup script read by
// the walker.

#include <gtest/gtest.h>

#include <string>

#include "SwfTestSupport.h"
#include "TempDir.h"
#include "swf/SwfSetupScript.h"
#include "swf/SwfTags.h"

using hx::mem::MemoryAtomList;
using swf::SwfPlaceObject3;
using swf_test::Hex;
using swf_test::MemoryStream;

namespace {

std::string Placed(const SwfPlaceObject3::SwfPlaceObject3Data& data) {
    MemoryAtomList list;
    data.Serialize(list);
    return hx_test::Bytes(list);
}

TEST(SwfTagsTest, ControlTags) {
    MemoryStream stream;
    // The header 43 02 is 0x0243, tag code 9 with a body of 3 bytes, and the colour follows as
    // red, green, blue.
    swf::EncodeBackgroundColor(stream, 0x91A7B2);
    EXPECT_EQ(Hex(stream.Bytes()), "43 02 91 A7 B2");

    struct Flags {
        bool f[5];
        const char* hex;
    };
    // The flags share the first of four body bytes. The last two rows differ only in f[0], which
    // therefore accounts for 0x10 (1B against 0B); f[1], f[3] and f[4] together make up 0B.
    const Flags cases[] = {{{false, false, false, false, false}, "44 11 00 00 00 00"},
                           {{true, true, false, true, true}, "44 11 1B 00 00 00"},
                           {{false, true, false, true, true}, "44 11 0B 00 00 00"}};
    for (const Flags& c : cases) {
        MemoryStream s;
        swf::EncodeFileAttributes(s, c.f[0], c.f[1], c.f[2], c.f[3], c.f[4]);
        EXPECT_EQ(Hex(s.Bytes()), c.hex);
    }
}

TEST(SwfTagsTest, PlaceObject3) {
    SwfPlaceObject3::SwfPlaceObject3Data named;
    named.hasName = named.hasCharacter = true;
    named.depth = 1;
    named.characterId = 3;
    named.name = "s1";
    // The first flag byte 22 is 0x20 for the name plus 0x02 for the character. The body is two
    // flag bytes, depth, id and the name with its closing 0: 1 + 1 + 2 + 2 + 3 = 9, the low bits
    // of 89.
    EXPECT_EQ(Hex(Placed(named)), "89 11 22 00 01 00 03 00 73 31 00");

    // Bodies of 62 and 63 bytes: 6 bytes of fields and a name of 55 or 56.
    named.name = std::string(55, 'n');
    std::string tag = Placed(named);
    EXPECT_EQ(Hex(tag.substr(0, 2)), "BE 11");
    EXPECT_EQ(tag.size(), 64u);
    named.name = std::string(56, 'n');
    tag = Placed(named);
    EXPECT_EQ(Hex(tag.substr(0, 6)), "BF 11 3F 00 00 00");
    EXPECT_EQ(tag.size(), 69u);

    // Has image and character without has class name: the class name, one 0
    // byte when empty, comes before the id.
    SwfPlaceObject3::SwfPlaceObject3Data image;
    // The image flag is 0x10 in the second flag byte. No class name flag is set in either tag,
    // although the name is written in both.
    image.hasImage = image.hasCharacter = true;
    image.depth = 2;
    image.characterId = 7;
    EXPECT_EQ(Hex(Placed(image)), "87 11 02 10 02 00 00 07 00");
    image.className = "c";
    EXPECT_EQ(Hex(Placed(image)), "88 11 02 10 02 00 63 00 07 00");

    // AddShape places at depth 1, then 2.
    MemoryStream stream;
    // The placer counts depths itself, one per call, so all shapes of a movie have to go through
    // the same placer. A shape without a name loses the 0x20 flag and the string: 86 is a body of
    // 6 bytes.
    SwfPlaceObject3 placer;
    placer.AddShape(stream, 3, "s1");
    placer.AddShape(stream, 4);
    EXPECT_EQ(Hex(stream.Bytes()), "89 11 22 00 01 00 03 00 73 31 00 86 11 02 00 02 00 04 00");
    EXPECT_EQ(placer.GetNextDepth(), 3);
}

TEST(SwfTagsTest, SymbolClass) {
    swf::SwfActionEncoder encoder;
    MemoryStream first;
    // A new encoder already holds one link, id 0 to rec_player. Encoding writes the collected
    // links and clears them, so the second tag has a count of 0 and the third holds only the two
    // links added since.
    encoder.EncodeSymbolLinks(first);
    EXPECT_EQ(Hex(first.Bytes()), "0F 13 01 00 00 00 72 65 63 5F 70 6C 61 79 65 72 00");
    MemoryStream again;
    encoder.EncodeSymbolLinks(again);
    EXPECT_EQ(Hex(again.Bytes()), "02 13 00 00");
    encoder.LinkByteArray("a", 5);
    encoder.LinkByteArray("b", 6);
    MemoryStream two;
    encoder.EncodeSymbolLinks(two);
    EXPECT_EQ(Hex(two.Bytes()), "0A 13 02 00 05 00 61 00 06 00 62 00");

    // Five long names: the long header.
    swf::SwfActionEncoder recording;
    // Each link takes 2 bytes of id and 21 of name, so with the count and the initial rec_player
    // link the body is 2 + 13 + 5 * 23 = 130 bytes, past the short limit. That initial link is
    // also why the walker counts 6.
    for (int i = 0; i < 5; ++i) recording.LinkByteArray("rec_player_RawBytes" + std::to_string(i), i + 1);
    MemoryStream links;
    recording.EncodeSymbolLinks(links);
    const std::string bytes = links.Bytes();
    EXPECT_EQ(Hex(bytes.substr(0, 2)), "3F 13");
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("links.swf"), swf_test::WrapTags(bytes));
    const std::string walk = swf_test::Walk(dir.file("links.swf"));
    EXPECT_NE(walk.find("SymbolClass count=6\n  symbol 0 rec_player\n  symbol 1 rec_player_RawBytes0\n"),
              std::string::npos)
        << walk;
}

TEST(SwfTagsTest, BitmapHeaders) {
    struct Case {
        swf::BitmapTagHeader header;
        const char* hex;
    };
    // The size argument is the number of image bytes that will follow, and the length field adds
    // the fields in front of them: 1000 + 2 = 0x3EA for JPEG, 100 + 8 = 0x6C with a palette, 100 +
    // 7 = 0x6B without. The palette's size is stored less one, so 255 becomes FE. The long header
    // is used even for a body of 18 bytes.
    const Case cases[] = {
        {swf::DefineBitsJPEG2(1000, 7), "7F 05 EA 03 00 00 07 00"},
        {swf::DefineBitsLossless2_w_Palette(hx::Point(32, 16), 2, 100, 3),
         "3F 09 6C 00 00 00 03 00 03 20 00 10 00 01"},
        {swf::DefineBitsLossless2_w_Palette(hx::Point(16, 16), 255, 10, 4),
         "3F 09 12 00 00 00 04 00 03 10 00 10 00 FE"},
        {swf::DefineBitsLossless2_wo_Palette(hx::Point(16, 32), 100, 5), "3F 09 6B 00 00 00 05 00 05 10 00 20 00"},
    };
    for (const Case& c : cases) {
        MemoryAtomList list;
        c.header.Serialize(list);
        EXPECT_EQ(Hex(hx_test::Bytes(list)), c.hex);
    }
}

TEST(SwfTagsTest, SetupScriptIsOneDoAbcTagWithTheRecordingClasses) {
    MemoryStream stream;
    swf::SwfActionEncoder::EncodeSetupCommand(stream);
    const std::string tag = stream.Bytes();
    // The pinned sizes agree with each other: 7110 less the 6-byte header is 7104 (C0 1B), and
    // less 4 bytes of flags and 7 of the name frame1 it is the 7093 bytes of ABC that the walker
    // reports.
    ASSERT_EQ(tag.size(), 7110u);
    EXPECT_EQ(Hex(tag.substr(0, 21)), "BF 14 C0 1B 00 00 01 00 00 00 66 72 61 6D 65 31 00 10 00 2E 00");

    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("setup.swf"), swf_test::WrapTags(tag));
    const std::string walk = swf_test::Walk(dir.file("setup.swf"));
    std::string classes = "DoABC flags=1 name=frame1 abc=46.16 bytes=7093";
    EXPECT_NE(walk.find(classes), std::string::npos) << walk;
    EXPECT_NE(walk.find("  class :rec_player extends flash.display:MovieClip\n"), std::string::npos) << walk;
    // These are the names the SymbolClass test links to ids. Each needs a class to bind to and a
    // class trait (kind 4) in a script that defines it.
    for (int i = 0; i < 5; ++i) {
        const std::string name = ":rec_player_RawBytes" + std::to_string(i);
        EXPECT_NE(walk.find("  class " + name + " extends flash.utils:ByteArray\n"), std::string::npos) << name;
        EXPECT_NE(walk.find("  script trait " + name + " kind=4\n"), std::string::npos) << name;
    }
}

// The walker refuses what is broken, so its silence means something.
TEST(SwfTagsTest, TheWalkerRefusesBrokenTags) {
    hx_test::TempDir dir;
    // In the second case the End tag added by WrapTags supplies the missing byte, which leaves
    // half an End tag behind. The third declares 8 bytes where the fields need 9, so the name's
    // closing 0 lies outside the body.
    const std::string cases[] = {
        swf_test::FromHex("44 02 91 A7 B2 00"),     // a body longer than its fields
        swf_test::FromHex("44 11 1B 00 00"),        // a body running past the file
        swf_test::FromHex("88 11 22 00 01 00 03 00 73 31 00"),  // a name past its body
    };
    for (const std::string& tags : cases) {
        hx_test::WriteFile(dir.file("bad.swf"), swf_test::WrapTags(tags));
        // Walk would throw on the failure expected here.
        const std::pair<bool, std::string> walk = swf_test::TryWalk(dir.file("bad.swf"));
        EXPECT_FALSE(walk.first) << walk.second;
    }
    // A DoABC whose first class name (QName 1: namespace 1, string 2) names
    // a string past the pool.
    std::string script(reinterpret_cast<const char*>(swf::g_setupCommandTag), swf::kSetupCommandTagSize);
    const std::size_t qnames = script.find(std::string("\x07\x01\x02", 3));
    // Without this check a failed search would wrap npos + 2 to 1 and overwrite a header byte, and
    // the walker would then refuse the movie for the wrong reason.
    ASSERT_NE(qnames, std::string::npos);
    // 7F is the largest index that fits in one byte of ABC's variable-length integers, so the tag
    // keeps its length and only the reference is broken.
    script[qnames + 2] = '\x7F';
    hx_test::WriteFile(dir.file("bad.swf"), swf_test::WrapTags(script));
    EXPECT_FALSE(swf_test::TryWalk(dir.file("bad.swf")).first);
}

}  // namespace
