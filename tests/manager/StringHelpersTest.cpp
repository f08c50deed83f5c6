/*
 * Pins down two text helpers: str_trim, which cuts spaces off both ends of the string it is given
 * and also returns the result, and next_utf8, which decodes one code point at a pointer and steps
 * past it only on success.
 */
#include <gtest/gtest.h>

#include "StringHelpers.h"

TEST(StrTrim, RemovesBlanksAtBothEndsInPlace) {
    std::string text = "  a b  ";
    EXPECT_EQ(hx::str_trim(text), "a b");
    EXPECT_EQ(text, "a b");
}

TEST(StrTrim, OnlyBlanksBecomeEmpty) {
    std::string text = "    ";
    EXPECT_EQ(hx::str_trim(text), "");
    EXPECT_TRUE(text.empty());
    std::string empty;
    EXPECT_EQ(hx::str_trim(empty), "");
}

// Only the space counts as a blank, so a tab or line end stops the trimming and keeps the spaces
// on its inner side.
TEST(StrTrim, TabsAndLineEndsAreText) {
    std::string tab = "\t x ";
    EXPECT_EQ(hx::str_trim(tab), "\t x");
    std::string lineEnd = " x\r\n ";
    EXPECT_EQ(hx::str_trim(lineEnd), "x\r\n");
    std::string untouched = "abc";
    EXPECT_EQ(hx::str_trim(untouched), "abc");
}

TEST(StrTrim, ReturnsACopy) {
    std::string text = " x ";
    std::string copy = hx::str_trim(text);
    copy += "y";
    EXPECT_EQ(text, "x");
}

TEST(NextUtf8, ReadsWellFormedSequencesAndRefusesTheRest) {
    const struct {
        std::string bytes;
        bool ok;
        std::uint32_t code;
    } rows[] = {
        {"A", true, 0x41},
        {"\xC3\xA9", true, 0xE9},
        {"\xE2\x82\xAC", true, 0x20AC},
        {"\xF0\x9F\x98\x80", true, 0x1F600},
        {"\xF4\x8F\xBF\xBF", true, 0x10FFFF},
        {"\x80", false, 0},              // a continuation byte
        {"\xC3", false, 0},              // cut
        {"\xE2\x82", false, 0},          // cut
        {"\xC3\x41", false, 0},          // no continuation byte
        {"\xC0\xAF", false, 0},          // overlong
        {"\xE0\x80\xAF", false, 0},      // overlong
        {"\xED\xA0\x80", false, 0},      // a surrogate
        {"\xF4\x90\x80\x80", false, 0},  // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", false, 0},
    };
    for (const auto& row : rows) {
        const char* at = row.bytes.data();
        // A refused sequence must leave both outputs alone: code starts at 7, a value no row
        // decodes to, and at must still point to the first byte.
        std::uint32_t code = 7;
        EXPECT_EQ(hx::next_utf8(at, row.bytes.data() + row.bytes.size(), code), row.ok) << row.bytes;
        EXPECT_EQ(code, row.ok ? row.code : 7u) << row.bytes;
        EXPECT_EQ(at, row.bytes.data() + (row.ok ? row.bytes.size() : 0)) << row.bytes;
    }
}
