// Movie clips and binary-data sections: golden bytes, a level-4 clip on the
// file stream, and a streaming section under it whose header is patched
// inside the deflated movie.

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "SwfTestSupport.h"
#include "TempDir.h"
#include "swf/SwfFileOutStream.h"
#include "swf/SwfMovieClip.h"
#include "swf/SwfTags.h"

using swf::SwfBinaryData;
using swf::SwfMovieClip;
using swf_test::Hex;
using swf_test::MemoryStream;
using swf_test::TestBytes;

namespace {

const hx::Point kFrame(1024, 768);

void Begin(SwfMovieClip& clip, swf::SwfStreamInterface& parent, int level, bool setLength, int rate = 10) {
    clip.Create(parent, 9, rate, level, false, true, false, true, true, kFrame, 0x91A7B2, setLength);
}

void Append(swf::SwfStreamInterface& stream, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 7000)
        stream.AppendContent(bytes.data() + at, static_cast<std::int32_t>(std::min<std::size_t>(7000, bytes.size() - at)));
}

TEST(SwfMovieClipTest, GoldenClips) {
    MemoryStream file;
    SwfMovieClip clip;
    Begin(clip, file, -1, true);
    EXPECT_EQ(clip.Close(), hx::NoError);
    EXPECT_EQ(Hex(file.Bytes()),
              "46 57 53 09 22 00 00 00 80 00 02 80 00 00 01 E0 00 00 0A 01 00 44 11 0B 00 00 00 43 02 91 A7 B2 00 00");

    // Not set at close: the placeholder 20000000; rate 62 is 00 3E.
    MemoryStream sub;
    Begin(clip, sub, -1, false, 62);
    clip.Close();
    const std::string bytes = sub.Bytes();
    EXPECT_EQ(Hex(bytes.substr(0, 8)), "46 57 53 09 00 2D 31 01");
    EXPECT_EQ(Hex(bytes.substr(17, 4)), "00 3E 01 00");
}

TEST(SwfMovieClipTest, IdsAndDepthsStartAgainWithEveryClip) {
    MemoryStream file;
    SwfMovieClip clip;
    for (int round = 0; round < 2; ++round) {
        Begin(clip, file, -1, false);
        EXPECT_EQ(clip.NextCharacterId(), 1);
        EXPECT_EQ(clip.NextCharacterId(), 2);
        EXPECT_EQ(clip.NextDepth(), 0);
        EXPECT_EQ(clip.NextDepth(), 1);
        clip.Close();
    }
    // The 65,536th id is 0: nothing is defined with it, and it is logged once.
    hx_test::LogCapture log(hx::LogError);
    Begin(clip, file, -1, false);
    for (int i = 1; i <= 0xFFFF; ++i) ASSERT_EQ(clip.NextCharacterId(), i);
    EXPECT_EQ(clip.NextCharacterId(), 0);
    EXPECT_EQ(clip.NextCharacterId(), 0);
    SwfBinaryData section;
    section.Create(clip, -1, false);
    section.AppendContent("data", 4);
    const std::uint32_t before = clip.GetAppendedBytes();
    section.Close();
    EXPECT_EQ(clip.GetAppendedBytes(), before) << "no tag without an id";
    clip.Close();
    EXPECT_TRUE(log.WaitFor("all 65535 character ids"));
    EXPECT_EQ(log.Text().find("all 65535 character ids"), log.Text().rfind("all 65535 character ids"));
}

TEST(SwfMovieClipTest, SectionHeaders) {
    for (std::size_t n : {56u, 57u}) {
        MemoryStream file;
        SwfMovieClip clip;
        Begin(clip, file, -1, false);
        const std::uint32_t start = clip.GetAppendedBytes();
        SwfBinaryData section;
        section.Create(clip, -1, false);
        const std::string data = TestBytes(n, 1, true);
        section.AppendContent(data.data(), static_cast<std::int32_t>(n));
        section.Close();
        clip.Flush(true);
        hx::mem::MemoryAtomList content;
        section.GetContent(content);
        EXPECT_EQ(hx_test::Bytes(content), data);
        const std::string tag = file.Bytes().substr(start);
        EXPECT_EQ(Hex(tag.substr(0, n == 56 ? 8 : 12)),
                  n == 56 ? "FE 15 01 00 00 00 00 00" : "FF 15 3F 00 00 00 01 00 00 00 00 00");
        EXPECT_EQ(tag.substr(n == 56 ? 8 : 12), data);
    }

    // A streaming section writes its placeholder at once and sets the
    // length at its close.
    MemoryStream file;
    SwfMovieClip clip;
    Begin(clip, file, -1, false);
    const std::uint32_t start = clip.GetAppendedBytes();
    SwfBinaryData section;
    section.Create(clip, -1, true);
    EXPECT_EQ(section.GetHeaderBytes(), 12u);
    EXPECT_EQ(section.GetHeaderOffset(), start);
    EXPECT_EQ(Hex(file.HeldOutput().substr(start)), "FF 15 D2 04 00 00 01 00 00 00 00 00");
    Append(section, TestBytes(40000, 2, true));
    section.Close();
    clip.Flush(true);
    EXPECT_EQ(section.GetAppendedBytes(), 40012u);
    EXPECT_EQ(Hex(file.Bytes().substr(start, 12)), "FF 15 46 9C 00 00 01 00 00 00 00 00");  // 40006
}

// The recording's main movie: a level-4 clip on the file stream, with a
// streaming section whose header is patched inside the deflated stream.
TEST(SwfMovieClipTest, StreamingSectionUnderADeflatingClip) {
    struct Case {
        const char* name;
        std::size_t data;  // bytes after the header: more than a write unit hands the header to the writer
    };
    for (const Case& c : {Case{"header in memory", 3000}, Case{"header on the writer thread", 400000}}) {
        SCOPED_TRACE(c.name);
        hx_test::TempDir dir;
        swf::SwfFileOutStream file;
        ASSERT_EQ(file.Create(dir.file("main.swf"), -1), hx::NoError);
        SwfMovieClip main;
        main.Create(file, 9, 10, 4, true, true, false, true, true, kFrame, 0x91A7B2, true);
        SwfBinaryData before;  // deflated data before the streaming section
        before.Create(main, -1, false);
        Append(before, TestBytes(20000, 3, false));
        before.Close();
        SwfBinaryData content;
        content.Create(main, -1, true);
        // The data begins with the placeholder's own bytes: nothing may refer
        // back to the patched header.
        std::string data = swf_test::FromHex("FF 15 D2 04 00 00 02 00 00 00 00 00");
        data += TestBytes(c.data, 4, false);
        Append(content, data);
        content.Flush(false);
        content.Close();
        swf::SwfActionEncoder links;
        links.LinkByteArray("content", content.GetCharacterId());
        links.EncodeSymbolLinks(main);
        EXPECT_EQ(main.Close(), hx::NoError);
        EXPECT_EQ(file.Close(), hx::NoError);

        const std::string path = dir.file("main.swf");
        const std::string walk = swf_test::Walk(path, "--extract content " + hx_test::ShellQuote(dir.file("data")));
        EXPECT_EQ(walk.substr(0, 4), "head") << walk;
        EXPECT_NE(walk.find("header CWS version=9"), std::string::npos) << walk;
        EXPECT_NE(walk.find("DefineBinaryData id=2 reserved=0 data=" + std::to_string(data.size())), std::string::npos)
            << walk;
        EXPECT_EQ(hx_test::ReadFile(dir.file("data")), data);
        EXPECT_EQ(swf_test::Crosscheck(path), "agree 5 tags\n");
        // The header as stored: FF 15 and appended - 6.
        const std::string raw = hx_test::ReadFile(path);
        const swf_test::Inflated inflated = swf_test::PyInflate(raw.substr(8));
        ASSERT_TRUE(inflated.ended);
        std::size_t at = 0;
        while ((at = inflated.bytes.find(swf_test::FromHex("FF 15"), at)) != std::string::npos &&
               inflated.bytes.compare(at + 6, 6, swf_test::FromHex("02 00 00 00 00 00")) != 0)
            ++at;
        ASSERT_NE(at, std::string::npos);
        const std::uint32_t length = static_cast<std::uint8_t>(inflated.bytes[at + 2]) |
                                     static_cast<std::uint8_t>(inflated.bytes[at + 3]) << 8 |
                                     static_cast<std::uint8_t>(inflated.bytes[at + 4]) << 16 |
                                     static_cast<std::uint32_t>(static_cast<std::uint8_t>(inflated.bytes[at + 5])) << 24;
        EXPECT_EQ(length, content.GetAppendedBytes() - 6);
    }
}

}  // namespace
