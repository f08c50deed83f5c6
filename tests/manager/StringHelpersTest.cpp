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
