/*
 * Checks the string class of the XPath layer, from construction through slices, search and
 * building new strings to formatting and numbers. A value either owns a share of a counted buffer,
 * borrows the caller's characters, or is empty with a null pointer. Assignments and slices share,
 * so many tests compare getAsCStr() addresses to tell a shared buffer from a copy. Two rules
 * recur: isEmpty() asks whether there is a counted buffer, not whether the length is zero, and a
 * slice is not terminated at its own end, so code must go by getLength(). Extreme lengths and
 * positions are passed throughout to catch integer overflow.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fnmatch.h>
#include <locale.h>
#include <new>
#include <random>
#include <string>

#include "StringText.h"
#include "TempDir.h"
#include "xml/xpath/BString.h"

using hx_test::Text;
using xtree::BString;

namespace {

// The result points at the given characters, which must outlive it and its copies. String
// literals, as used in these tests, do.
BString Borrow(const char* text) { return BString(text, BString::create_borrow); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction, assignment and references

TEST(XPathString, DefaultIsTheEmptyString) {
    BString s;
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.getLength(), 0);
    EXPECT_EQ(s.getAsCStr(), nullptr);
    EXPECT_TRUE(BString::null.isEmpty());
    EXPECT_EQ(BString::null.getLength(), 0);
}

TEST(XPathString, CopyOfTextOwnsATerminatedBuffer) {
    char text[] = "hello";
    BString s(text);
    EXPECT_FALSE(s.isEmpty());
    EXPECT_EQ(s.getLength(), 5);
    EXPECT_NE(s.getAsCStr(), text);
    // Changing the source afterwards shows that the string really has characters of its own.
    text[0] = 'j';
    EXPECT_STREQ(s.getAsCStr(), "hello");
    // Empty text and a null pointer both give the empty string, without a buffer.
    EXPECT_TRUE(BString("").isEmpty());
    EXPECT_EQ(BString("").getLength(), 0);
    EXPECT_EQ(BString(static_cast<const char*>(nullptr)).getLength(), 0);
}

TEST(XPathString, BorrowedTextPointsAtTheCallersCharacters) {
    const char* text = "borrowed";
    BString s(text, BString::create_borrow);
    EXPECT_EQ(s.getAsCStr(), text);
    EXPECT_EQ(s.getLength(), 8);
    EXPECT_TRUE(s.isEmpty());  // holds no counted buffer
    // A copy of a borrowed string borrows as well, so it depends on the lifetime of the same
    // characters.
    BString copy = s;
    EXPECT_EQ(copy.getAsCStr(), text);
    EXPECT_EQ(Text(s.subString(2, 3)), "rro");
}

TEST(XPathString, UnknownModeGivesEmpty) {
    // The cast makes a mode outside the defined ones. The result is empty with a null pointer, so
    // the text is neither copied nor borrowed.
    BString a("abc", static_cast<BString::create_e>(7));
    EXPECT_EQ(a.getLength(), 0);
    EXPECT_EQ(a.getAsCStr(), nullptr);
    BString b("abc", 3, static_cast<BString::create_e>(2));
    EXPECT_EQ(b.getLength(), 0);
}

TEST(XPathString, TextAndLengthCopiesAsStrncpy) {
    BString s("abcdef", 3, BString::create_copy);
    EXPECT_EQ(Text(s), "abc");
    EXPECT_STREQ(s.getAsCStr(), "abc");

    // A shorter source leaves NUL characters in the rest; the length is kept.
    BString padded("ab", 4, BString::create_copy);
    // The length is the one asked for, 4, not the 2 characters found. The terminator follows
    // behind it at index 4, so the buffer has five characters.
    ASSERT_EQ(padded.getLength(), 4);
    EXPECT_EQ(padded[0], 'a');
    EXPECT_EQ(padded[1], 'b');
    EXPECT_EQ(padded[2], '\0');
    EXPECT_EQ(padded[3], '\0');
    EXPECT_EQ(padded.getAsCStr()[4], '\0');

    EXPECT_EQ(BString("abc", 0, BString::create_copy).getLength(), 0);
    // Negative lengths count as zero in both modes and must not reach an allocation or a copy,
    // where -5 would turn into a huge unsigned size.
    EXPECT_EQ(BString("abc", -5, BString::create_copy).getLength(), 0);
    EXPECT_EQ(BString("abc", -5, BString::create_borrow).getLength(), 0);

    const char* text = "abcdef";
    BString view(text + 1, 2, BString::create_borrow);
    EXPECT_EQ(view.getAsCStr(), text + 1);
    EXPECT_EQ(Text(view), "bc");
}

TEST(XPathString, AdoptTakesTheArrayAndFreesItOnLastRelease) {
    // An array to be adopted has to come from new[], since the string takes over its release. The
    // address check shows that it is used as it is and not copied.
    char* array = new char[4];
    std::strcpy(array, "xyz");
    {
        BString s(array, true);
        EXPECT_EQ(s.getAsCStr(), array);
        EXPECT_EQ(s.getLength(), 3);
        BString copy = s;
        EXPECT_EQ(copy.getAsCStr(), array);
    }  // freed here: the leak checker would report it otherwise

    char* empty = new char[1];
    empty[0] = '\0';
    BString none(empty, true);  // an empty array is freed at once
    EXPECT_EQ(none.getLength(), 0);
    EXPECT_TRUE(none.isEmpty());

    char local[] = "copy";
    // With false the characters are copied and the caller keeps the array. That is vital here, as
    // the array is on the stack and must not be freed.
    BString copied(local, false);
    EXPECT_NE(copied.getAsCStr(), local);
    EXPECT_EQ(Text(copied), "copy");
    EXPECT_EQ(BString(static_cast<char*>(nullptr), true).getLength(), 0);
}

TEST(XPathString, NumberAndCharacterConstructors) {
    EXPECT_EQ(Text(BString(-7)), "-7");
    // The longest int text has eleven characters with its sign, and -INT_MIN does not fit in an
    // int, so a conversion that negates first would fail here.
    EXPECT_EQ(Text(BString(INT_MIN)), "-2147483648");
    EXPECT_EQ(Text(BString(INT_MAX)), "2147483647");
    EXPECT_EQ(Text(BString(4000000000u)), "4000000000");
    EXPECT_EQ(Text(BString(UINT_MAX)), "4294967295");
    // Floating values are written in exponent form with six decimals. That hides the rounding of
    // 0.1f, which is slightly more than 0.1, but it also means that further digits are lost.
    EXPECT_EQ(Text(BString(3.5)), "3.500000e+00");
    EXPECT_EQ(Text(BString(1.0)), "1.000000e+00");
    EXPECT_EQ(Text(BString(-1e308)), "-1.000000e+308");
    EXPECT_EQ(Text(BString(0.1f)), "1.000000e-01");
    EXPECT_EQ(Text(BString(HUGE_VAL)), "inf");
    EXPECT_EQ(Text(BString('q')), "q");

    // A NUL given as a character is a real character of length 1, unlike the text "", which gives
    // the empty string.
    BString nul('\0');
    EXPECT_EQ(nul.getLength(), 1);
    EXPECT_EQ(nul[0], '\0');
    EXPECT_FALSE(nul.isEmpty());
}

TEST(XPathString, AssignmentShares) {
    BString a("shared");
    BString b;
    b = a;
    EXPECT_EQ(b.getAsCStr(), a.getAsCStr());
    // Assigning new text replaces the buffer of this handle alone, so b still sees the old
    // characters.
    a = "other";
    EXPECT_EQ(Text(b), "shared");
    EXPECT_EQ(Text(a), "other");
    a = static_cast<const char*>(nullptr);
    EXPECT_EQ(a.getLength(), 0);
    b = "";
    EXPECT_TRUE(b.isEmpty());
}

TEST(XPathString, SelfAssignmentKeepsTheValue) {
    BString s("only owner");
    const char* before = s.getAsCStr();
    BString& alias = s;
    // The string is the only owner of its buffer. Releasing first and sharing afterwards would
    // free the characters that are to be kept, so the unchanged address matters here.
    s = alias;
    EXPECT_EQ(s.getAsCStr(), before);
    EXPECT_EQ(Text(s), "only owner");

    s = std::move(alias);
    EXPECT_EQ(Text(s), "only owner");

    s.refCreate(alias);
    EXPECT_EQ(Text(s), "only owner");

    // Assigning a slice of itself, or its own characters, keeps them alive.
    s = s.subString(5);
    EXPECT_EQ(Text(s), "owner");
    BString t("again");
    // The argument points into the buffer that the assignment is about to release, so the copy has
    // to be made first.
    t = t.getAsCStr();
    EXPECT_EQ(Text(t), "again");
    t += t;
    EXPECT_EQ(Text(t), "againagain");
}

TEST(XPathString, ReferenceOperations) {
    BString s("abc");
    BString copy = s;
    // Gives up this handle's share and makes it empty. The buffer lives on because copy still
    // holds it.
    s.refDec();
    EXPECT_EQ(s.getLength(), 0);
    EXPECT_EQ(s.getAsCStr(), nullptr);
    EXPECT_EQ(Text(copy), "abc");
    s.refDec();  // harmless on an empty string

    s.refCreate(copy);
    EXPECT_EQ(s.getAsCStr(), copy.getAsCStr());

    char* array = new char[3];
    std::strcpy(array, "hi");
    BString adopted;
    adopted.refCreate(array, true);
    EXPECT_EQ(adopted.getAsCStr(), array);
    adopted.refCreate(static_cast<char*>(nullptr), false);  // unchanged
    EXPECT_EQ(Text(adopted), "hi");
    char text[] = "copied";
    adopted.refCreate(text, false);
    EXPECT_EQ(Text(adopted), "copied");

    BString sized;
    // Gives a buffer for four characters. Just the length is checked, as the test relies on
    // nothing about their contents.
    sized.refCreate(4);
    EXPECT_EQ(sized.getLength(), 4);
    EXPECT_FALSE(sized.isEmpty());
    sized.refCreate(0);
    EXPECT_EQ(sized.getLength(), 0);
    EXPECT_TRUE(sized.isEmpty());
}

// ---------------------------------------------------------------------------
// Slices

TEST(XPathStringSlice, SubStringSharesTheBuffer) {
    BString s("abcdef");
    BString sub = s.subString(2, 3);
    EXPECT_EQ(Text(sub), "cde");
    EXPECT_EQ(sub.getAsCStr(), s.getAsCStr() + 2);
    EXPECT_STREQ(sub.getAsCStr(), "cdef");  // not terminated at its own end
    BString unique = sub.makeUnique();
    EXPECT_STREQ(unique.getAsCStr(), "cde");
    EXPECT_NE(unique.getAsCStr(), sub.getAsCStr());

    // The slice keeps the buffer alive after its parent is gone.
    BString kept;
    {
        BString parent("temporary");
        // The parent goes out of scope right after this line. The slice has its own share of the
        // counted buffer, so its characters at offset 4 stay valid.
        kept = parent.subString(4);
    }
    EXPECT_EQ(Text(kept), "orary");
}

TEST(XPathStringSlice, SubStringClamps) {
    BString s("abcdef");
    // A length of -1 means up to the end. Other negative lengths, such as -5 below, give an empty
    // result.
    EXPECT_EQ(Text(s.subString(4, -1)), "ef");
    // A negative start is moved to 0 before the length is applied, so the result is ab and not the
    // part of the range that happens to overlap the text.
    EXPECT_EQ(Text(s.subString(-3, 2)), "ab");
    EXPECT_TRUE(s.subString(2, -5).isEmpty());
    EXPECT_TRUE(s.subString(6, 1).isEmpty());
    EXPECT_EQ(s.subString(6, 1).getLength(), 0);
    EXPECT_EQ(Text(s.subString(1, 100)), "bcdef");
    // Start and length must be clamped before they are added or subtracted: the end of the range
    // from INT_MAX over INT_MAX characters, as below, does not fit in an int.
    EXPECT_EQ(Text(s.subString(INT_MIN, INT_MAX)), "abcdef");
    EXPECT_TRUE(s.subString(INT_MAX, INT_MAX).isEmpty());
    EXPECT_TRUE(s.subString(0, 0).isEmpty());
    EXPECT_TRUE(BString().subString(0, -1).isEmpty());
}

TEST(XPathStringSlice, LeftRightAndStrip) {
    BString s("abcdef");
    EXPECT_EQ(Text(s.left(10)), "abcdef");
    // Asking for more than there is gives the whole string with its buffer shared, not a copy.
    EXPECT_EQ(s.left(10).getAsCStr(), s.getAsCStr());
    EXPECT_EQ(Text(s.left(2)), "ab");
    EXPECT_TRUE(s.left(0).isEmpty());
    EXPECT_TRUE(s.left(-1).isEmpty());
    EXPECT_TRUE(s.right(0).isEmpty());
    EXPECT_EQ(Text(s.right(2)), "ef");
    EXPECT_EQ(Text(s.right(INT_MAX)), "abcdef");
    EXPECT_EQ(Text(s.stripFromLeft(2)), "cdef");
    EXPECT_EQ(Text(s.stripFromLeft(-2)), "abcdef");
    EXPECT_TRUE(s.stripFromLeft(6).isEmpty());
    EXPECT_EQ(Text(s.stripFromRight(2)), "abcd");
    EXPECT_TRUE(s.stripFromRight(6).isEmpty());
    EXPECT_EQ(Text(s.stripFromRight(-3)), "abcdef");
    // A negative count strips nothing. INT_MIN is the hard case, because length minus count would
    // overflow an int.
    EXPECT_EQ(Text(s.stripFromRight(INT_MIN)), "abcdef");
    EXPECT_TRUE(s.stripFromRight(INT_MAX).isEmpty());

    // An empty result is the empty string, also from a zero-length slice.
    BString blank = BString("  ").trim();
    // Trimming white space leaves a slice of length zero that still holds a buffer, so isEmpty()
    // is false. The operations below turn it back into the real empty string.
    ASSERT_FALSE(blank.isEmpty());
    EXPECT_TRUE(blank.left(0).isEmpty());
    EXPECT_TRUE(blank.left(5).isEmpty());
    EXPECT_TRUE(blank.right(1).isEmpty());
    EXPECT_TRUE(blank.subString(0).isEmpty());
    EXPECT_TRUE(blank.remove(0, 1).isEmpty());
}

TEST(XPathStringSlice, TrimGivesZeroLengthSliceForWhiteSpace) {
    BString s(" \t a b \r\n");
    EXPECT_EQ(Text(s.trimLeft()), "a b \r\n");
    EXPECT_EQ(Text(s.trimRight()), " \t a b");
    EXPECT_EQ(Text(s.trim()), "a b");
    // The text starts with a space, a tab and a space, so the trimmed slice begins three
    // characters into the same buffer.
    EXPECT_EQ(s.trim().getAsCStr(), s.getAsCStr() + 3);

    BString blank("   \v\f");
    for (const BString& t : {blank.trimLeft(), blank.trimRight(), blank.trim()}) {
        EXPECT_EQ(t.getLength(), 0);
        EXPECT_FALSE(t.isEmpty());  // a slice of a counted buffer
    }
    // The empty string has no buffer to slice and simply stays empty.
    EXPECT_EQ(BString().trim().getLength(), 0);
    // Only ASCII white space is trimmed, whatever the locale.
    EXPECT_EQ(Text(BString("\xa0x\xa0").trim()), "\xa0x\xa0");
}

// ---------------------------------------------------------------------------
// Comparison and search

TEST(XPathStringSearch, Compare) {
    // When one string is the start of the other, the shorter one sorts first.
    EXPECT_EQ(BString("abc").compare("abcd"), -1);
    EXPECT_EQ(BString("abcd").compare("abc"), 1);
    EXPECT_GT(BString("abd").compare(BString("abc")), 0);
    EXPECT_EQ(BString("abc").compare("abc"), 0);
    EXPECT_EQ(BString().compare(""), 0);
    EXPECT_EQ(BString().compare("a"), -1);
    // Where char is signed, 0x80 is negative and would sort before a. Comparing as unsigned gives
    // 128 against 97.
    EXPECT_EQ(BString("\x80").compare("a"), 1);  // bytes compare unsigned
    EXPECT_EQ(BString("ABC").compareIgnoreCase("abd"), -1);
    EXPECT_EQ(BString("ABC").compareIgnoreCase("abc"), 0);
    EXPECT_EQ(BString("ab").compareIgnoreCase(BString("ABC")), -1);
}

TEST(XPathStringSearch, Equals) {
    EXPECT_TRUE(BString("abc").equalsIgnoreCase("ABC"));
    EXPECT_FALSE(BString("abc").equals("ABC"));
    EXPECT_TRUE(BString("abc").equals(Borrow("abc")));
    EXPECT_FALSE(BString("abc").equals("abcd"));
    EXPECT_TRUE(BString().equals(""));
    EXPECT_TRUE(BString().equals(BString::null));
    BString s("xyz");
    EXPECT_TRUE(s.equals(s));
    // Case folding is ASCII only.
    EXPECT_FALSE(BString("\xe4").equalsIgnoreCase("\xc4"));
    EXPECT_TRUE(BString("[@]").equalsIgnoreCase("[@]"));
    // The characters @ and ` are 0x40 and 0x60, just 0x20 apart like a letter and its capital.
    // Folding by flipping that bit without checking for a letter would make them equal.
    EXPECT_FALSE(BString("@").equalsIgnoreCase("`"));
}

TEST(XPathStringSearch, NulBytesCompareLikeOtherBytes) {
    BString a("a\0b", 3, BString::create_borrow);
    BString b("a\0c", 3, BString::create_borrow);
    // A comparison that stopped at the NUL would see just the a in both and call them equal.
    EXPECT_FALSE(a.equals(b));
    EXPECT_EQ(a.compare(b), -1);
    EXPECT_EQ(a.findPos(BString("\0c", 2, BString::create_borrow)), -1);
    EXPECT_EQ(b.findPos(BString("\0c", 2, BString::create_borrow)), 1);
    EXPECT_TRUE(a.beginsWith(BString("a\0", 2, BString::create_borrow)));
}

TEST(XPathStringSearch, BeginsAndEndsWith) {
    EXPECT_TRUE(BString().beginsWith(""));
    EXPECT_FALSE(BString().beginsWith("a"));
    EXPECT_TRUE(BString("abc").beginsWith("ab"));
    EXPECT_FALSE(BString("abc").beginsWith("abcd"));
    EXPECT_FALSE(BString("abc").beginsWith("b"));
    EXPECT_TRUE(BString("abc").beginsWithIgnoreCase("AB"));
    EXPECT_TRUE(BString("abc").endsWith("bc"));
    EXPECT_TRUE(BString("abc").endsWith(""));
    EXPECT_TRUE(BString().endsWith(BString()));
    EXPECT_FALSE(BString().endsWith("c"));
    // The suffix is longer than the text, so its start would be at position -1. The lengths have
    // to be compared before any character is.
    EXPECT_FALSE(BString("abc").endsWith("zabc"));
    EXPECT_TRUE(BString("abc").endsWithIgnoreCase("BC"));
    EXPECT_FALSE(BString("abc").endsWith("BC"));
}

TEST(XPathStringSearch, WildCardTable) {
    BString abc("abc");
    // A star may stand for nothing, as in abc*, while a question mark takes exactly one character.
    // The pattern ?*? therefore needs at least two.
    for (const char* p : {"a*", "*c", "a?c", "*", "a*b*c", "abc*", "***", "?*?", "*b*", "abc"}) {
        EXPECT_TRUE(abc.equalsWildCard(p)) << p;
    }
    // Square brackets have no special meaning here, so [a]bc does not match abc.
    for (const char* p : {"ab", "abcd", "a?", "[a]bc", "A*", "?", "*d", "a*d*"}) {
        EXPECT_FALSE(abc.equalsWildCard(p)) << p;
    }
    // An empty text matches no pattern, not even a single star, and an empty pattern matches no
    // text. This differs from fnmatch, so the random test below keeps both sides non-empty.
    EXPECT_FALSE(BString().equalsWildCard("*"));
    EXPECT_FALSE(abc.equalsWildCard(""));
    EXPECT_TRUE(abc.equalsWildCardIgnoreCase("A?C"));
    EXPECT_TRUE(BString("mississippi").equalsWildCard("m*iss*ppi"));
    // The first place where the a after a star fits is not always the right one. The matcher has
    // to go back and let the star take more: in aaab the final ab is found at index 2.
    EXPECT_TRUE(BString("aaab").equalsWildCard("*a*ab"));
    EXPECT_FALSE(BString("aaab").equalsWildCard("*a*ba"));
}

// Against glibc's fnmatch, which agrees wherever neither string is empty and
// the pattern holds no set or escape.
TEST(XPathStringSearch, WildCardAgreesWithFnmatch) {
    // The fixed seed makes each run use the same pairs, so a failure can be repeated.
    std::mt19937 random(1234);
    const char text_alphabet[] = "abAB";
    const char pattern_alphabet[] = "abAB*?";
    for (int round = 0; round < 20000; ++round) {
        // Lengths start at 1, giving 1 to 8 characters here and 1 to 6 for the pattern. The small
        // alphabets make matches frequent enough to test both outcomes.
        std::string text(1 + random() % 8, ' ');
        for (char& c : text) c = text_alphabet[random() % 4];
        std::string pattern(1 + random() % 6, ' ');
        for (char& c : pattern) c = pattern_alphabet[random() % 6];
        BString t(text.c_str());
        // fnmatch returns 0 for a match, hence the comparison with 0 on the right.
        EXPECT_EQ(t.equalsWildCard(pattern.c_str()), fnmatch(pattern.c_str(), text.c_str(), 0) == 0)
            << text << " " << pattern;
        EXPECT_EQ(t.equalsWildCardIgnoreCase(pattern.c_str()),
                  fnmatch(pattern.c_str(), text.c_str(), FNM_CASEFOLD) == 0)
            << text << " " << pattern;
    }
}

TEST(XPathStringSearch, FindPos) {
    BString banana("banana");
    EXPECT_EQ(banana.findPos("a", 2), 3);
    EXPECT_EQ(banana.findPos("a", 6), -1);
    EXPECT_EQ(banana.findPos("a", 5), 5);
    // A negative start counts as 0, and a start at or behind the end, as 6 above, finds nothing.
    EXPECT_EQ(banana.findPos("a", -10), 1);
    EXPECT_EQ(banana.findPos("nan"), 2);
    EXPECT_EQ(banana.findPos("x"), -1);
    // Empty search text is never found, although beginsWith("") is true. A loop that steps from
    // match to match would otherwise not advance.
    EXPECT_EQ(banana.findPos(""), -1);
    EXPECT_EQ(BString().findPos("a"), -1);
    EXPECT_EQ(banana.findPos("bananas"), -1);
    // The start must be checked before the length of the search text is added to it, since that
    // sum would overflow.
    EXPECT_EQ(banana.findPos("a", INT_MAX), -1);
    EXPECT_EQ(banana.findPosIgnoreCase("NA", 3), 4);
    EXPECT_EQ(banana.findPos(BString("NA")), -1);
}

TEST(XPathStringSearch, FindPosR) {
    BString banana("banana");
    EXPECT_EQ(banana.findPosR("an", -1), 3);
    // The second argument is the end of the searched part, and a match must lie wholly before it.
    // In banana, an at 3 ends at 5, so an end of 4 leaves just the one at 1, while an end of 5
    // allows 3. The default -1 means the whole text.
    EXPECT_EQ(banana.findPosR("an", 4), 1);
    EXPECT_EQ(banana.findPosR("an", 5), 3);
    EXPECT_EQ(banana.findPosR("an", 100), 3);
    EXPECT_EQ(banana.findPosR("an", -2), -1);  // other negative ends mean 0
    EXPECT_EQ(banana.findPosR("b", 1), 0);
    // With the end at 0 there is no room for even one character, whereas an end of 1 lets the b at
    // 0 match.
    EXPECT_EQ(banana.findPosR("b", 0), -1);
    EXPECT_EQ(banana.findPosR("x"), -1);
    EXPECT_EQ(banana.findPosR(""), -1);
    EXPECT_EQ(BString().findPosR("a"), -1);
    EXPECT_EQ(banana.findPosRIgnoreCase("AN"), 3);
}

TEST(XPathStringSearch, CountIsNonOverlapping) {
    EXPECT_EQ(BString("aaaa").count("aa"), 2);
    // The search goes on behind each match: hits at 0 and 2, then one a is left over. Overlapping
    // matches would give 4.
    EXPECT_EQ(BString("aaaaa").count("aa"), 2);
    EXPECT_EQ(BString("banana").count("a"), 3);
    EXPECT_EQ(BString("banana").count(""), 0);
    EXPECT_EQ(BString().count("a"), 0);
    EXPECT_EQ(BString("AaAa").countIgnoreCase("aa"), 2);
    EXPECT_EQ(BString("AaAa").count(BString("aa")), 0);
}

// ---------------------------------------------------------------------------
// Producing operations

TEST(XPathStringProduce, Concatenation) {
    BString ab("ab");
    BString cd("cd");
    BString abcd = ab + cd;
    EXPECT_EQ(Text(abcd), "abcd");
    EXPECT_EQ(abcd.getAsCStr()[4], '\0');

    // An empty receiver shares the argument; an empty argument copies.
    BString shared = BString::null + cd;
    EXPECT_EQ(shared.getAsCStr(), cd.getAsCStr());
    BString copied = ab + BString();
    EXPECT_EQ(Text(copied), "ab");
    EXPECT_NE(copied.getAsCStr(), ab.getAsCStr());

    EXPECT_EQ(Text(ab + "xy"), "abxy");
    BString fromText = BString() + "xy";
    EXPECT_EQ(Text(fromText), "xy");
    EXPECT_FALSE(fromText.isEmpty());  // an owned copy, not a view
    EXPECT_TRUE((BString() + "").isEmpty());
    EXPECT_EQ(Text(ab + static_cast<const char*>(nullptr)), "ab");
    EXPECT_EQ(Text("x" + cd), "xcd");
    // The first plus has a plain C string on its left, so it needs the free operator. From there
    // on the left side is a BString.
    EXPECT_EQ(Text("Invalid axis specified: '" + cd + "'"), "Invalid axis specified: 'cd'");

    BString s("a");
    s += "b";
    s += BString("c");
    EXPECT_EQ(Text(s), "abc");
    BString slice = BString("xyz").subString(1, 1);
    // In the shared buffer the slice y is followed by z. The sum has to take the slice by its
    // length, otherwise the result would be yz!.
    EXPECT_STREQ((slice + "!").getAsCStr(), "y!");
}

TEST(XPathStringProduce, InsertAndRemove) {
    BString s("abc");
    EXPECT_EQ(Text(s.insert("XY", 1)), "aXYbc");
    EXPECT_EQ(Text(s.insert("XY", 0)), "XYabc");
    EXPECT_EQ(Text(s.insert("XY", 3)), "abcXY");
    EXPECT_EQ(Text(s.insert("XY", 99)), "abcXY");  // clamped
    EXPECT_EQ(Text(s.insert("XY", -1)), "XYabc");
    EXPECT_EQ(Text(s.insert(BString(), 1)), "abc");
    EXPECT_EQ(Text(BString().insert("XY", 0)), "XY");

    EXPECT_EQ(Text(s.remove(1, 100)), "a");
    // A start behind the end does not mean that nothing is removed. It is clamped to the last
    // character, so position 5 in abc removes the c.
    EXPECT_EQ(Text(s.remove(5, 1)), "ab");
    // Likewise -4 is moved to 0, and one character is removed from there.
    EXPECT_EQ(Text(s.remove(-4, 1)), "bc");
    EXPECT_EQ(Text(s.remove(1, 1)), "ac");
    EXPECT_EQ(s.remove(1, 0).getAsCStr(), s.getAsCStr());  // unchanged, shared
    EXPECT_EQ(s.remove(1, -3).getAsCStr(), s.getAsCStr());
    EXPECT_TRUE(s.remove(0, 3).isEmpty());
    EXPECT_TRUE(BString().remove(0, 1).isEmpty());
}

TEST(XPathStringProduce, ReplaceAndRemoveAll) {
    EXPECT_EQ(Text(BString("abcab").replaceAll("ab", "x")), "xcx");
    EXPECT_EQ(Text(BString("abcb").removeAll("b")), "ac");
    // Empty search text gives an empty result and not the unchanged string, so a caller who wants
    // the text kept has to test for this beforehand.
    EXPECT_TRUE(BString("abc").replaceAll("", "x").isEmpty());
    EXPECT_TRUE(BString("abc").removeAll("").isEmpty());
    EXPECT_TRUE(BString().replaceAll("a", "x").isEmpty());

    BString s("abc");
    BString same = s.replaceAll("z", "x");  // no occurrence: a copy
    EXPECT_EQ(Text(same), "abc");
    EXPECT_NE(same.getAsCStr(), s.getAsCStr());

    // Replacement runs from left to right without overlap: the first two characters become b and
    // the third a is kept.
    EXPECT_EQ(Text(BString("aaa").replaceAll("aa", "b")), "ba");
    EXPECT_EQ(Text(BString("a.b.c").replaceAll(".", "::")), "a::b::c");
    EXPECT_TRUE(BString("aaaa").removeAll("a").isEmpty());
    EXPECT_EQ(Text(BString("xAyaz").removeAllIgnoreCase("a")), "xyz");
    EXPECT_EQ(Text(BString("xAyaz").replaceAllIgnoreCase("A", "-")), "x-y-z");
    EXPECT_EQ(Text(BString("xAyaz").replaceAll(BString("A"), BString("-"))), "x-yaz");
}

TEST(XPathStringProduce, CaseReverseAndUnique) {
    // The byte above 0x7F passes through unchanged, as changing case is limited to ASCII letters.
    EXPECT_EQ(Text(BString("aBc1\xe4").toUpper()), "ABC1\xe4");
    EXPECT_EQ(Text(BString("aBc1\xc4").toLower()), "abc1\xc4");
    EXPECT_EQ(Text(BString("abc").reverse()), "cba");
    EXPECT_TRUE(BString().reverse().isEmpty());
    EXPECT_TRUE(BString().makeUnique().isEmpty());
    BString borrowed = Borrow("view");
    BString owned = borrowed.makeUnique();
    // The borrowed view held no counted buffer. The unique copy does, which is what turns
    // isEmpty() to false.
    EXPECT_FALSE(owned.isEmpty());
    EXPECT_EQ(Text(owned), "view");
}

TEST(XPathStringProduce, FillAndPad) {
    EXPECT_EQ(Text(BString::fill(3, 'x')), "xxx");
    EXPECT_TRUE(BString::fill(0, 'x').isEmpty());
    EXPECT_TRUE(BString::fill(-1, 'x').isEmpty());
    // Filling with NUL gives the empty string, since the result ends at its first NUL character,
    // which here is the first one.
    EXPECT_TRUE(BString::fill(3, '\0').isEmpty());

    BString n("42");
    EXPECT_EQ(Text(n.padLeft(5, '0')), "00042");
    EXPECT_EQ(Text(n.padRight(5, '.')), "42...");
    // A width that is not larger than the length returns the same buffer, which also covers
    // INT_MIN below.
    EXPECT_EQ(n.padLeft(1, '0').getAsCStr(), n.getAsCStr());
    EXPECT_EQ(n.padLeft(2, '0').getAsCStr(), n.getAsCStr());
    EXPECT_EQ(n.padRight(INT_MIN, '0').getAsCStr(), n.getAsCStr());
    EXPECT_EQ(Text(BString().padLeft(2, '0')), "00");
}

// Producing operations end their result at its first NUL character.
TEST(XPathStringProduce, ResultsEndAtAnEmbeddedNul) {
    BString withNul("ab\0cd", 5, BString::create_borrow);
    EXPECT_EQ(withNul.getLength(), 5);
    EXPECT_EQ(Text(withNul.makeUnique()), "ab");
    // The sum is ab, a NUL, cd and x. It is cut at the NUL, so even the appended x is lost.
    EXPECT_EQ(Text(withNul + "x"), "ab");
    EXPECT_TRUE((BString('\0') + "x").isEmpty());
    // Reversing gives dc, a NUL and ba, and the cut then keeps dc. The characters are reversed
    // over the full length before the end is looked for.
    EXPECT_EQ(Text(withNul.reverse()), "dc");
}

TEST(XPathStringProduce, ResultsThatCannotBeStoredThrow) {
    // A view that claims the largest length: every producer that would grow it
    // must refuse before it touches a character.
    static const char one = 'x';
    // Just one character really exists behind this view. Adding one more to INT_MAX would
    // overflow, and a producer that copied before checking would read far outside the array.
    BString huge(&one, INT_MAX, BString::create_borrow);
    EXPECT_THROW(huge + "y", std::bad_alloc);
    EXPECT_THROW(huge + BString("y"), std::bad_alloc);
    EXPECT_THROW(huge.insert("y", 0), std::bad_alloc);
    EXPECT_THROW(BString("y").insert(huge, 0), std::bad_alloc);

    // 70,000 occurrences, each grown by 40,000 characters, exceed 2^31 - 1.
    BString many = BString::fill(70000, 'a');
    BString wide = BString::fill(40000, 'b');
    // The result would need 70,000 times 40,000, or 2,800,000,000 characters. In 32 bits that
    // wraps to a negative number, so the size has to be computed in a wider type before it is
    // checked.
    EXPECT_THROW(many.replaceAll(BString("a"), wide), std::bad_alloc);
}

TEST(XPathStringProduce, VeryLongStrings) {
    const int n = 1 << 20;
    BString a = BString::fill(n, 'a');
    BString text = a + "needle" + a;
    // The length is 2,097,158: two runs of 1,048,576 and the six characters of needle. The word
    // starts at index n.
    EXPECT_EQ(text.getLength(), 2 * n + 6);
    EXPECT_EQ(text.findPos("needle"), n);
    EXPECT_EQ(text.findPosR("needle"), n);
    EXPECT_EQ(text.findPosIgnoreCase("NEEDLE"), n);
    EXPECT_EQ(text.count("needle"), 1);
    EXPECT_EQ(text.subString(0, 4096).count("aa"), 2048);
    EXPECT_EQ(text.replaceAll("needle", "").getLength(), 2 * n);
    EXPECT_TRUE(text.equalsWildCard("*needle*"));
    EXPECT_EQ(text.subString(n, 6).compare("needle"), 0);
    // The search starts one character before the word, so it has to step over an A first and then
    // finds it at n.
    EXPECT_EQ(text.toUpper().findPos("NEEDLE", n - 1), n);
    EXPECT_EQ(text.toUpper().countIgnoreCase("needle"), 1);
}

// ---------------------------------------------------------------------------
// format and arg

TEST(XPathStringFormat, Format) {
    EXPECT_EQ(Text(BString::format("%05d", 42)), "00042");
    EXPECT_EQ(Text(BString::format("%s-%u", "a", 7u)), "a-7");
    EXPECT_TRUE(BString::format("%s", "").isEmpty());
    EXPECT_TRUE(BString::format(static_cast<const char*>(nullptr)).isEmpty());

    std::string long_text(600, 'z');
    BString cut = BString::format("%s", long_text.c_str());
    // Without a size, format cuts its result at 510 characters. Longer text is shortened without
    // an error, so 600 characters come back as 510.
    EXPECT_EQ(cut.getLength(), 510);
    EXPECT_EQ(cut.getAsCStr()[510], '\0');
    EXPECT_EQ(BString::format("%s", std::string(510, 'z').c_str()).getLength(), 510);
    EXPECT_EQ(BString::format("%s", std::string(509, 'z').c_str()).getLength(), 509);

    // The number counts the terminator as well: a size of 4 leaves room for three characters, and
    // 1 leaves none. In the same way 600 below gives 599.
    EXPECT_EQ(Text(BString::format(4, "%s", "abcdef")), "abc");
    EXPECT_TRUE(BString::format(1, "%s", "abcdef").isEmpty());
    EXPECT_TRUE(BString::format(0, "%s", "abcdef").isEmpty());
    EXPECT_TRUE(BString::format(-8, "%s", "abcdef").isEmpty());
    EXPECT_EQ(BString::format(100000, "%s", long_text.c_str()).getLength(), 600);
    EXPECT_EQ(BString::format(600, "%s", long_text.c_str()).getLength(), 599);
    // A very large limit has to work with a short result, so the size must not overflow when
    // something is added to it.
    EXPECT_EQ(BString::format(INT_MAX, "%d", 5).getLength(), 1);

    // A NUL character ends the result.
    EXPECT_EQ(Text(BString::format("a%cb", 0)), "a");

    BString fmt("%d/%d");
    EXPECT_EQ(Text(BString::format(fmt, 1, 2)), "1/2");
    EXPECT_EQ(Text(BString::format(3, fmt, 10, 20)), "10");
    BString slice = BString("x%dyz").subString(0, 3);  // "x%d", not terminated
    // The format itself is a slice that runs on into yz in its buffer. It must be cut to its
    // length before formatting, or the result would be x9yz.
    EXPECT_EQ(Text(BString::format(slice, 9)), "x9");
}

TEST(XPathStringFormat, ArgTable) {
    EXPECT_EQ(Text(BString("{1} and {1}").arg("x")), "x and x");
    // One call fills the placeholder with the lowest number, wherever it stands, so {2} is
    // replaced here and {3} waits for a later call.
    EXPECT_EQ(Text(BString("{3}{2}").arg("x")), "{3}x");
    EXPECT_EQ(Text(BString("Copy {2} of {1}").arg("A")), "Copy {2} of A");
    EXPECT_EQ(Text(BString("{{1}}").arg("x")), "{{1}}");
    // Doubled braces alone are left as they are, as the line above shows. Once a free {1} is
    // present, however, the {1} inside the doubled pair is replaced too, so doubling does not
    // reliably protect a placeholder.
    EXPECT_EQ(Text(BString("{{1}} {1}").arg("x")), "{x} x");
    EXPECT_EQ(Text(BString("{0}").arg("x")), "{0}");
    EXPECT_EQ(Text(BString("a{1").arg("x")), "a{1");
    // Text without a brace gets the argument appended. Text that has a brace but no usable
    // placeholder, such as {0} or a{1, comes back unchanged.
    EXPECT_EQ(Text(BString("no braces").arg("X")), "no bracesX");
    EXPECT_EQ(Text(BString().arg("x")), "x");
    EXPECT_TRUE(BString().arg("").isEmpty());
    EXPECT_EQ(Text(BString("{1}").arg("")), "");
    EXPECT_EQ(Text(BString("{-1}{1}").arg("x")), "{-1}x");
    // A number too large for an int does not count as a placeholder. If it wrapped to a small
    // value, it might wrongly be taken as lower than 7.
    EXPECT_EQ(Text(BString("{99999999999}{7}").arg("x")), "{99999999999}x");
    // Chained calls fill the numbers in rising order: the first call uses up {1}, so {2} is the
    // lowest left for the second.
    EXPECT_EQ(Text(BString("{1}{2}").arg("a").arg("b")), "ab");
    EXPECT_EQ(Text(BString("{1}").arg(BString("xyz").subString(0, 2))), "xy");

    // The result owns its characters, also when it is just the argument.
    BString value = BString().arg(Borrow("kept"));
    EXPECT_FALSE(value.isEmpty());
    // The length 2 bounds the argument, so the c is not used.
    EXPECT_EQ(Text(xtree::priv_arg(BString("<{1}>"), "abc", 2)), "<ab>");
}

// ---------------------------------------------------------------------------
// Numbers

TEST(XPathStringNumber, ValidIntTable) {
    // White space is accepted in front but not behind, and both limits of int belong to the valid
    // range.
    for (const char* t : {"42", " 42", "-3", "+3", "0", "2147483647", "-2147483648"}) {
        EXPECT_TRUE(BString(t).isValidInt(10)) << t;
    }
    for (const char* t : {"42 ", "4x", "", " ", "-", "1.5", "2147483648", "-2147483649",
                          "99999999999999999999"}) {
        EXPECT_FALSE(BString(t).isValidInt(10)) << t;
    }
    EXPECT_FALSE(BString::fill(130, '1').isValidInt(10));
    // These are 130 characters, one more than are read. The number is refused as a whole here,
    // while getAsInt below takes the part that was read.
    EXPECT_FALSE((BString::fill(128, ' ') + "12").isValidInt(10));
    EXPECT_TRUE(BString("ff").isValidInt(16));
    EXPECT_TRUE(BString("0x1F").isValidInt(16));
    EXPECT_FALSE(BString("ff").isValidInt(10));
    // Base 0 takes the base from the prefix, so 010 is octal and has the value 8.
    EXPECT_TRUE(BString("010").isValidInt(0));
    EXPECT_FALSE(BString("12").isValidInt(1));  // not a base
    // The NUL belongs to the string's length of 2. Conversion stops before it, so not all
    // characters are used and the text is not a valid number.
    EXPECT_FALSE(BString("1\0", 2, BString::create_borrow).isValidInt(10));
    EXPECT_TRUE(BString("x12y").subString(1, 2).isValidInt(10));  // slices read to their length
}

TEST(XPathStringNumber, GetAsInt) {
    EXPECT_EQ(BString("12abc").getAsInt(10), 12);
    EXPECT_EQ(BString("ff").getAsInt(16), 255);
    EXPECT_EQ(BString("010").getAsInt(0), 8);
    EXPECT_EQ(BString("abc").getAsInt(10), 0);
    EXPECT_EQ(BString().getAsInt(10), 0);
    EXPECT_EQ(BString("-17").getAsInt(), -17);
    EXPECT_EQ(BString("x123y").subString(1, 2).getAsInt(), 12);
    // Values beyond the int range saturate instead of wrapping.
    EXPECT_EQ(BString("2147483648").getAsInt(), INT_MAX);
    EXPECT_EQ(BString("99999999999999999999").getAsInt(), INT_MAX);
    EXPECT_EQ(BString("-99999999999").getAsInt(), INT_MIN);
    // This is 2 to the power of 32. Cutting the wide result to 32 bits would give 0 instead of the
    // limit.
    EXPECT_EQ(BString("4294967296").getAsInt(), INT_MAX);
    // Only the first 129 characters are read.
    EXPECT_EQ((BString::fill(128, ' ') + "12").getAsInt(), 1);
    // Conversion bases end at 36, for the ten digits and 26 letters. Any other base gives 0 here.
    EXPECT_EQ(BString("12").getAsInt(37), 0);
}

TEST(XPathStringNumber, Doubles) {
    EXPECT_EQ(BString("3.5").getAsDouble(), 3.5);
    EXPECT_EQ(BString(" -2e3xyz").getAsDouble(), -2000.0);
    EXPECT_EQ(BString("abc").getAsDouble(), 0.0);
    EXPECT_EQ(BString().getAsDouble(), 0.0);
    EXPECT_TRUE(std::isinf(BString("1e999").getAsDouble()));
    // Validity asks whether the whole text has the form of a number, not whether it fits: 1e999
    // becomes infinity and still counts as valid.
    EXPECT_TRUE(BString("1e999").isValidDouble());
    EXPECT_TRUE(BString("3.5").isValidDouble());
    EXPECT_TRUE(BString(" -.5e-3").isValidDouble());
    EXPECT_FALSE(BString("3.5 ").isValidDouble());
    EXPECT_FALSE(BString("").isValidDouble());
    EXPECT_FALSE(BString("3,5").isValidDouble());
    EXPECT_FALSE(BString::fill(130, '1').isValidDouble());
    // A text of 129 characters is the longest that is accepted; the line above has one more.
    EXPECT_TRUE(BString::fill(129, '1').isValidDouble());

    EXPECT_EQ(BString("0.5").getAsFloat(), 0.5f);
    // The value fits a double but not a float, whose largest value is about 3.4e38, so it becomes
    // infinity with the sign kept.
    EXPECT_EQ(BString("1e300").getAsFloat(), HUGE_VALF);
    EXPECT_EQ(BString("-1e300").getAsFloat(), -HUGE_VALF);
    EXPECT_TRUE(BString("1e300").isValidFloat());
    EXPECT_FALSE(BString("1e300x").isValidFloat());
}

// The XML layer reads and writes numbers with a decimal point even when the
// process runs in a locale with a decimal comma (as a GTK program does).
TEST(XPathStringNumber, NumbersIgnoreTheProcessLocale) {
    hx_test::TempDir dir;
    // Builds the locale inside the temporary directory, so the test does not depend on what the
    // system has installed. Where localedef fails, the test is skipped.
    std::string command = "localedef -i de_DE -f UTF-8 '" + dir.path() + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cannot build a de_DE locale";
    // The C library looks for compiled locales in this directory, so the variable must be set
    // before setlocale is called.
    setenv("LOCPATH", dir.path().c_str(), 1);
    if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "cannot switch to de_DE";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 3.5);
    // Without this proof the checks below could pass in a locale with a decimal point and would
    // show nothing.
    EXPECT_STREQ(probe, "3,5");  // the locale is really in force

    EXPECT_EQ(Text(BString(3.5)), "3.500000e+00");
    EXPECT_EQ(Text(BString::format("%.2f", 0.25)), "0.25");
    EXPECT_EQ(BString("3.5").getAsDouble(), 3.5);
    EXPECT_TRUE(BString("3.5").isValidDouble());
    EXPECT_FALSE(BString("3,5").isValidDouble());
    std::snprintf(probe, sizeof probe, "%.1f", 3.5);
    // The string class must not get its decimal point by leaving the process in another locale, so
    // the probe has to show a comma again.
    EXPECT_STREQ(probe, "3,5");  // and is restored after each call

    // The locale belongs to the whole process, and later tests in the same program would otherwise
    // format numbers with a comma.
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}
