/*
 * Checks the one-line base64 conversions in both directions, and the separate Base64Encode. Encode
 * and Decode adapt the library calls to std::string, so that a test can compare whole values, and
 * RandomBytes supplies binary input. The same pair is held against fixed vectors, against itself
 * in round trips, and against coreutils and Python. The outside tools matter because a round trip
 * alone would pass if both directions shared the same mistake.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Base64.h"
#include "Command.h"
#include "TempDir.h"

namespace {

std::string Encode(const std::string& bytes) {
    return hx::ConvertBinaryBlob2Base64String(bytes.data(), static_cast<long>(bytes.size()));
}

// The text goes in as a C string and so ends at its first NUL. The result is built from iterators,
// so NUL bytes among the decoded data are kept.
std::string Decode(const std::string& text) {
    const std::vector<unsigned char> bytes = hx::ConvertBase64StringToBinaryBlob(text.c_str());
    return std::string(bytes.begin(), bytes.end());
}

// The generator is taken by reference, so successive calls give different bytes, while the fixed
// seed in each test repeats the same bytes on every run.
std::string RandomBytes(std::mt19937& random, std::size_t n) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    return bytes;
}

}  // namespace

TEST(Base64, Rfc4648TestVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(Encode(v.first), v.second) << v.first;
        EXPECT_EQ(Decode(v.second), v.first) << v.second;
    }
}

// 100 bytes make 34 groups of three, the last one padded, and 34 * 4 = 136.
TEST(Base64, HundredBytesGive136CharactersOnOneLine) {
    std::mt19937 random(1);
    const std::string bytes = RandomBytes(random, 100);
    const std::string text = Encode(bytes);
    EXPECT_EQ(text.size(), 136u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(Decode(text), bytes);
}

TEST(Base64, NothingEncodesToTheEmptyText) {
    EXPECT_EQ(hx::ConvertBinaryBlob2Base64String(nullptr, 10), "");
    EXPECT_EQ(hx::ConvertBinaryBlob2Base64String("abc", 0), "");
    EXPECT_EQ(hx::ConvertBinaryBlob2Base64String("abc", -1), "");
    EXPECT_TRUE(hx::ConvertBase64StringToBinaryBlob(nullptr).empty());
    EXPECT_TRUE(hx::ConvertBase64StringToBinaryBlob("").empty());
}

TEST(Base64, AlphabetUsesPlusAndSlash) {
    // The bits regroup as 62, 63, 62, 63, the two last places of the alphabet.
    const std::string bytes("\xFB\xFF\xBF", 3);
    EXPECT_EQ(Encode(bytes), "+/+/");
    EXPECT_EQ(Decode("+/+/"), bytes);
}

TEST(Base64, RandomBuffersRoundTrip) {
    std::mt19937 random(2);
    for (std::size_t n = 0; n < 300; ++n) {
        const std::string bytes = RandomBytes(random, n);
        const std::string text = Encode(bytes);
        // Rounds up to whole groups: 0 bytes give 0 characters, 1 to 3 give 4, and 4 give 8.
        ASSERT_EQ(text.size(), (n + 2) / 3 * 4) << n;
        ASSERT_EQ(Decode(text), bytes) << n;
    }
    // One byte more than a multiple of three, so padding is also met at the end of a large buffer.
    const std::string large = RandomBytes(random, 3 * 1024 * 1024 + 1);
    const std::string text = Encode(large);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(Decode(text), large);
}

TEST(Base64, DecodingStopsAtTheFirstBadGroup) {
    // Two whole groups are decoded and the lone character after them is dropped.
    EXPECT_EQ(Decode("Zm9vYmFy!"), "foobar");
    EXPECT_EQ(Decode("!Zm9v"), "");
    // Line breaks are not part of the one-line form.
    EXPECT_EQ(Decode("Zm9v\nYmFy"), "");
}

TEST(Base64, AgreesWithCoreutilsAndPython) {
    hx_test::TempDir dir;
    std::mt19937 random(3);
    const std::string bytes = RandomBytes(random, 100000);
    hx_test::WriteFile(dir.file("bytes"), bytes);
    const std::string ours = Encode(bytes);
    // -w0 turns off the line wrapping of coreutils, which would otherwise differ from our single
    // line.
    EXPECT_EQ(hx_test::CommandOutput("base64 -w0 " + dir.file("bytes")), ours);

    // Python decodes what we wrote; we decode what Python wrote.
    hx_test::WriteFile(dir.file("ours.txt"), ours);
    // Python gives its verdict through the exit status; the output is not looked at here.
    hx_test::CommandOutput("/usr/bin/python3 -c \"import base64,sys; "
                           "d=base64.b64decode(open(sys.argv[1],'rb').read(), validate=True); "
                           "sys.exit(0 if d == open(sys.argv[2],'rb').read() else 1)\" " +
                           dir.file("ours.txt") + " " + dir.file("bytes"));
    // Written with sys.stdout.write because print would add a line break to the text that is
    // decoded below.
    const std::string theirs = hx_test::CommandOutput(
        "/usr/bin/python3 -c \"import base64,sys; "
        "sys.stdout.write(base64.b64encode(open(sys.argv[1],'rb').read()).decode())\" " +
        dir.file("bytes"));
    EXPECT_EQ(Decode(theirs), bytes);
}

TEST(Base64Encode, GroupsAndPadding) {
    EXPECT_EQ(hx::Base64Encode(nullptr, "abc", 3), "YWJj");
    EXPECT_EQ(hx::Base64Encode(nullptr, "a", 1), "YQ==");
    EXPECT_EQ(hx::Base64Encode(nullptr, "ab", 2), "YWI=");
}

// Here length 0 means "measure the string", unlike ConvertBinaryBlob2Base64String, where it means
// no data.
TEST(Base64Encode, LengthZeroTakesATerminatedString) {
    EXPECT_EQ(hx::Base64Encode(nullptr, "abc", 0), "YWJj");
    EXPECT_EQ(hx::Base64Encode(nullptr, "", 0), "");
    EXPECT_EQ(hx::Base64Encode(nullptr, nullptr, 0), "");
    // With a length the bytes after a NUL count too.
    EXPECT_EQ(hx::Base64Encode(nullptr, "a\0b", 3), "YQBi");
}
