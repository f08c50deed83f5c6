/*
 * Pins down how StringTokenizer cuts a text at single delimiter characters while keeping
 * containers (quoted, bracketed or parenthesised stretches) whole. A test registers its containers
 * first, calls tokenize with a text, a delimiter set and option bits, then compares the pieces
 * through Texts. The option bits add up: 1 emits delimiters as tokens, 2 trims the pieces, 4 drops
 * blank ones, so 7 asks for all three.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StringText.h"
#include "xml/xpath/StringTokenizer.h"

using hx_test::Texts;
using xtree::Array;
using xtree::BString;
using xtree::StringTokenizer;

namespace {

using Strings = std::vector<std::string>;

// The containers with which location paths are split.
void AddPathContainers(StringTokenizer& t) {
    t.addContainer("\"", "\"", StringTokenizer::container_literal);
    t.addContainer("'", "'", StringTokenizer::container_literal);
    t.addContainer("[", "]", StringTokenizer::container_nested);
}

// The containers with which predicates are split.
void AddPredicateContainers(StringTokenizer& t) {
    AddPathContainers(t);
    // The quote containers stay in force inside parentheses, so a ")" within a quoted string does
    // not end the argument list.
    t.addContainer("(", ")", StringTokenizer::container_nested);
}

}  // namespace

TEST(XPathTokenizer, PathKeepsQuotesAndBracketsWhole) {
    StringTokenizer t;
    AddPathContainers(t);
    Array<BString> tokens = t.tokenize("a/b[c/d]/'e/f'", "/", 7);
    EXPECT_EQ(Texts(tokens), (Strings{"a", "/", "b[c/d]", "/", "'e/f'"}));
}

TEST(XPathTokenizer, TrimAndSkipEmpty) {
    StringTokenizer t;
    EXPECT_EQ(Texts(t.tokenize(" a , ,b ", ",", 6)), (Strings{"a", "b"}));
    // Without trimming the pieces keep their blanks; without skipping a
    // blank piece stays; a piece between two adjacent delimiters never exists.
    EXPECT_EQ(Texts(t.tokenize(" a , ,b ", ",", 4)), (Strings{" a ", "b "}));
    // The "" is the trimmed blank between the second and third comma, not the gap between the
    // first two.
    EXPECT_EQ(Texts(t.tokenize(" a ,, ,b", ",", 2)), (Strings{"a", "", "b"}));
    EXPECT_EQ(Texts(t.tokenize(" a ,, ,b", ",", 0)), (Strings{" a ", " ", "b"}));
}

TEST(XPathTokenizer, EmitDelimiters) {
    StringTokenizer t;
    EXPECT_EQ(Texts(t.tokenize("x|", "|", 1)), (Strings{"x", "|"}));
    EXPECT_EQ(Texts(t.tokenize("//", "/|", 7)), (Strings{"/", "/"}));
    EXPECT_EQ(Texts(t.tokenize(" / a | /b ", "/|", 7)), (Strings{"/", "a", "|", "/", "b"}));
    // A delimiter token is never trimmed or dropped, not even a blank.
    EXPECT_EQ(Texts(t.tokenize("a b", " ", 7)), (Strings{"a", " ", "b"}));
    // An empty text gives no token, while an empty delimiter set gives the whole text as one.
    EXPECT_EQ(t.tokenize("", "/", 7).getCount(), 0);
    EXPECT_EQ(t.tokenize("abc", "", 7).getCount(), 1);
}

TEST(XPathTokenizer, TokensAreSlicesOfTheText) {
    StringTokenizer t;
    BString text("ab/cd");
    Array<BString> tokens = t.tokenize(text, "/", 7);
    ASSERT_EQ(tokens.getCount(), 3);
    EXPECT_EQ(tokens[0].getAsCStr(), text.getAsCStr());
    // "cd" starts 3 characters into "ab/cd"; comparing pointers rather than characters shows that
    // no token was copied.
    EXPECT_EQ(tokens[2].getAsCStr(), text.getAsCStr() + 3);
}

TEST(XPathTokenizer, PredicateWithNestedContainers) {
    StringTokenizer t;
    AddPredicateContainers(t);
    // "(" is both a delimiter and an opening text: it is emitted as its own token, then everything
    // up to the matching ")" stays in one piece.
    Array<BString> tokens = t.tokenize("count(a[b='x y'])>1", " (),+=-*!<>", 7);
    EXPECT_EQ(Texts(tokens), (Strings{"count", "(", "a[b='x y']", ")", ">", "1"}));
    // Splitting the inside again opens the next level.
    EXPECT_EQ(Texts(t.tokenize(tokens[2], " (),+=-*!<>", 7)), (Strings{"a[b='x y']"}));
    // The quoted ")" does not close, and the one after b only closes f(, so the comma and the
    // blank stay inside a single piece.
    EXPECT_EQ(Texts(t.tokenize("concat(\"a)\", f(b))", " (),+=-*!<>", 7)),
              (Strings{"concat", "(", "\"a)\", f(b)", ")"}));
}

TEST(XPathTokenizer, StepPredicates) {
    StringTokenizer t;
    AddPathContainers(t);
    EXPECT_EQ(Texts(t.tokenize("[@c='1'][ 2 ]x", "[]", 6)), (Strings{"@c='1'", "2", "x"}));
    // Only the outermost brackets act as delimiters; the inner pair belongs to the nested content,
    // which leaves "a[b]" intact.
    EXPECT_EQ(Texts(t.tokenize("[a[b]][c]", "[]", 6)), (Strings{"a[b]", "c"}));
}

TEST(XPathTokenizer, LiteralsOpenNothingInside) {
    StringTokenizer t;
    AddPathContainers(t);
    EXPECT_EQ(Texts(t.tokenize("'[/'/b", "/", 7)), (Strings{"'[/'", "/", "b"}));
    // Quotes are still recognised inside brackets, so the first "]" is literal text and the second
    // one closes.
    EXPECT_EQ(Texts(t.tokenize("[\"]/\"]/b", "/", 7)), (Strings{"[\"]/\"]", "/", "b"}));
}

TEST(XPathTokenizer, UnclosedContainerRunsToTheEnd) {
    StringTokenizer t;
    AddPathContainers(t);
    EXPECT_EQ(Texts(t.tokenize("a[b/c", "/", 7)), (Strings{"a[b/c"}));
    EXPECT_EQ(Texts(t.tokenize("x/'y/z", "/", 7)), (Strings{"x", "/", "'y/z"}));
}

TEST(XPathTokenizer, LongOpeningAndClosingTextsConsumeOneCharacter) {
    StringTokenizer t;
    // The slash at 3 falls inside the container and does not split; the one at 6 does.
    t.addContainer("ab", "ba", StringTokenizer::container_literal);
    // Opens at 1, closes at 4 (its "a" at 5 is an ordinary character again).
    EXPECT_EQ(Texts(t.tokenize("xab/ba/y", "/", 7)), (Strings{"xab/ba", "/", "y"}));
    // A closing text cut off by the end of the text does not close.
    EXPECT_EQ(Texts(t.tokenize("ab/b", "/", 7)), (Strings{"ab/b"}));
}

TEST(XPathTokenizer, CopiesStartWithoutContainers) {
    StringTokenizer t;
    AddPathContainers(t);
    StringTokenizer copy(t);
    // With no containers in the copy, the slash inside the brackets splits; the original still
    // keeps them whole.
    EXPECT_EQ(Texts(copy.tokenize("a[b/c]", "/", 7)), (Strings{"a[b", "/", "c]"}));
    EXPECT_EQ(Texts(t.tokenize("a[b/c]", "/", 7)), (Strings{"a[b/c]"}));
}

TEST(XPathTokenizer, EmptyOpeningTextNeverOpens) {
    StringTokenizer t;
    t.addContainer("", "]", StringTokenizer::container_literal);
    EXPECT_EQ(Texts(t.tokenize("a/b", "/", 7)), (Strings{"a", "/", "b"}));
}

TEST(XPathTokenizer, LongText) {
    StringTokenizer t;
    AddPathContainers(t);
    std::string text;
    // Each round adds two tokens, "/" and "a[x='/']", hence 200000 in all.
    for (int i = 0; i < 100000; ++i) text += "/a[x='/']";
    Array<BString> tokens = t.tokenize(text.c_str(), "/|", 7);
    ASSERT_EQ(tokens.getCount(), 200000);
    EXPECT_EQ(hx_test::Text(tokens[199999]), "a[x='/']");
}
