#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "StringText.h"
#include "Threads.h"
#include "xml/xpath/StringTokenizer.h"

using hx_test::Text;
using xtree::Array;
using xtree::BString;
using xtree::StringTokenizer;

namespace {

// Process-wide constants of the kind the engine keeps (its axis names): built
// before main, never counted, read by every thread that evaluates a path.
const BString kChild("child", BString::create_borrow);
const BString kDescendantOrSelf("descendant-or-self", BString::create_borrow);
const BString kNodeTest("::node()", BString::create_borrow);
const BString kNames[] = {kChild, kDescendantOrSelf};

// What one parse of a document's path does with the constants: copies them
// into steps, slices and joins them, compares with them, and tokenizes.
int ParseLikeWork(int thread, int round) {
    StringTokenizer tokenizer;
    tokenizer.addContainer("'", "'", StringTokenizer::container_literal);
    tokenizer.addContainer("[", "]", StringTokenizer::container_nested);
    std::string path = "/doc" + std::to_string(thread) + "//item[@n='" + std::to_string(round) + "']/x";
    Array<BString> tokens = tokenizer.tokenize(path.c_str(), "/|", 7);

    Array<BString> axes;
    int matches = 0;
    for (const BString& token : tokens) {
        BString axis = token.equals("/") ? kDescendantOrSelf : kChild;
        axes.append(axis);
        BString step = axis + kNodeTest;
        BString name = axis.subString(0, 5);
        if (name.equals(kChild) || step.beginsWith(kChild)) ++matches;
        BString empty = BString::null;
        empty = BString::null + kChild;  // shares the constant's characters
        if (empty.equals(kNames[0])) ++matches;
        if (axis.compare(kDescendantOrSelf) == 0) ++matches;
    }
    return matches + axes.getCount();
}

}  // namespace

TEST(XPathSharedStrings, ConstantsAreBorrowedAndUncounted) {
    EXPECT_TRUE(kChild.isEmpty());  // no counted buffer behind it
    EXPECT_EQ(Text(kChild), "child");
    BString copy = kChild;
    EXPECT_EQ(copy.getAsCStr(), kChild.getAsCStr());
    EXPECT_TRUE(copy.isEmpty());
    BString slice = kDescendantOrSelf.subString(11);
    EXPECT_EQ(Text(slice), "or-self");
    EXPECT_TRUE(slice.isEmpty());
    BString joined = BString::null + kChild;
    EXPECT_EQ(joined.getAsCStr(), kChild.getAsCStr());
}

// Threads parsing different documents share only the constants and
// BString::null; under ThreadSanitizer this shows that using them writes
// nothing another thread reads.
TEST(XPathSharedStrings, ThreadsUseTheConstantsAtOnce) {
    std::atomic<long> total{0};
    hx_test::RunConcurrently(4, [&](int thread) {
        long sum = 0;
        for (int round = 0; round < 2000; ++round) sum += ParseLikeWork(thread, round);
        total += sum;
    });
    long expected = 0;
    for (int round = 0; round < 2000; ++round) expected += ParseLikeWork(0, round);
    EXPECT_EQ(total.load(), 4 * expected);
    EXPECT_EQ(Text(kChild), "child");
    EXPECT_EQ(Text(kDescendantOrSelf), "descendant-or-self");
}
