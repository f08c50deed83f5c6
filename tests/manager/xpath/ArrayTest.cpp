/*
 * Checks the array handle that shares one block of elements between its copies. The central rule
 * is copy on write: copying a handle shares the block, and a change through one handle must never
 * be visible through another. Most tests make a second handle, change one side, then compare both
 * with Texts or Ints. The rest cover empty handles, indexes out of range, arguments that refer
 * into the array itself, and the release of elements, which Counted tracks by number. Some of
 * these mistakes would show up just as a leak or a read of freed memory, so the tests say most
 * under a memory checker.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StringText.h"
#include "xml/xpath/Array.h"
#include "xml/xpath/BString.h"

using hx_test::Text;
using hx_test::Texts;
using xtree::Array;
using xtree::BString;

namespace {

using Strings = std::vector<std::string>;

// Appends one element at a time to a handle nobody else holds, so the returned array is the sole
// owner of its block until a test copies it.
Array<BString> Make(std::initializer_list<const char*> texts) {
    Array<BString> a;
    for (const char* t : texts) a.append(BString(t));
    return a;
}

std::vector<int> Ints(const Array<int>& a) { return std::vector<int>(a.begin(), a.end()); }

// Counts how many copies of itself are alive.
struct Counted {
    static int alive;
    Counted() { ++alive; }
    // Copying creates another object, so it counts. As a copy constructor is declared, no move
    // constructor is generated, and moves come through here too.
    Counted(const Counted& o) : value(o.value) { ++alive; }
    // Assignment changes the value of an object that is already counted, so the number must stay
    // as it is.
    Counted& operator=(const Counted&) = default;
    ~Counted() { --alive; }
    int value = 0;
};
int Counted::alive = 0;

}  // namespace

TEST(XPathArray, EmptyHandle) {
    Array<int> a;
    EXPECT_EQ(a.getCount(), 0);
    EXPECT_EQ(a.begin(), a.end());
    a.remove(0);  // nothing to remove
    // Writing to index 0 does not create an element: set replaces existing ones and leaves an
    // empty array empty.
    a.set(0, 1);
    EXPECT_EQ(a.getCount(), 0);
    a.refDec();
    EXPECT_EQ(a.getCount(), 0);
}

TEST(XPathArray, AppendKeepsOrder) {
    Array<BString> a = Make({"a", "b", "c"});
    EXPECT_EQ(a.getCount(), 3);
    EXPECT_EQ(Texts(a), (Strings{"a", "b", "c"}));
    EXPECT_EQ(Text(a[1]), "b");
}

TEST(XPathArray, CopiesShareTheBlock) {
    Array<int> a;
    a.append(1);
    Array<int> b = a;
    // Equal begin() addresses are the proof of sharing, since equal contents would also result
    // from a deep copy.
    EXPECT_EQ(a.begin(), b.begin());
    Array<int> c;
    c = a;
    EXPECT_EQ(c.begin(), a.begin());
}

TEST(XPathArray, AppendNeverChangesASharedBlock) {
    Array<BString> original = Make({"a", "b"});
    Array<BString> copy = original;
    original.append(BString("c"));
    EXPECT_EQ(Texts(copy), (Strings{"a", "b"}));
    EXPECT_EQ(copy.getCount(), 2);
    EXPECT_EQ(Texts(original), (Strings{"a", "b", "c"}));

    // The other direction: the copy grows after the original has moved to a block of its own, and
    // the original must not notice.
    copy.append(BString("z"));
    EXPECT_EQ(Texts(original), (Strings{"a", "b", "c"}));
    EXPECT_EQ(Texts(copy), (Strings{"a", "b", "z"}));
}

// Spare room is no licence to write in place. If append looked at the capacity alone, both handles
// would put their second element into the same slot, and the 3 appended to b would replace the 2
// of a.
TEST(XPathArray, AppendToASharedBlockWithRoomLeftStillCopies) {
    Array<int> a;
    a.append(1);  // the block now has spare room
    Array<int> b = a;
    a.append(2);
    EXPECT_EQ(Ints(b), (std::vector<int>{1}));
    b.append(3);
    EXPECT_EQ(Ints(a), (std::vector<int>{1, 2}));
    EXPECT_EQ(Ints(b), (std::vector<int>{1, 3}));
}

TEST(XPathArray, RemoveNeverChangesASharedBlock) {
    Array<BString> original = Make({"a", "b", "c"});
    Array<BString> copy = original;
    original.remove(1);
    EXPECT_EQ(Texts(original), (Strings{"a", "c"}));
    EXPECT_EQ(Texts(copy), (Strings{"a", "b", "c"}));
    copy.remove(0);
    EXPECT_EQ(Texts(copy), (Strings{"b", "c"}));
    EXPECT_EQ(Texts(original), (Strings{"a", "c"}));
}

TEST(XPathArray, SetAndInsertNeverChangeASharedBlock) {
    Array<BString> original = Make({"a", "b"});
    Array<BString> copy = original;
    original.set(0, BString("x"));
    EXPECT_EQ(Texts(original), (Strings{"x", "b"}));
    EXPECT_EQ(Texts(copy), (Strings{"a", "b"}));
    copy.insert(1, BString("m"));
    EXPECT_EQ(Texts(copy), (Strings{"a", "m", "b"}));
    EXPECT_EQ(Texts(original), (Strings{"x", "b"}));
}

TEST(XPathArray, RemovingTheOnlyElementLeavesAnEmptyHandle) {
    Array<BString> a = Make({"only"});
    a.remove(0);
    EXPECT_EQ(a.getCount(), 0);
    // Removing the last element gives the block up altogether, so begin() is null as for a handle
    // that was never filled, not a pointer to a block of length zero.
    EXPECT_EQ(a.begin(), nullptr);

    Array<BString> b = Make({"only"});
    Array<BString> c = b;
    b.remove(0);
    EXPECT_EQ(b.getCount(), 0);
    EXPECT_EQ(Texts(c), (Strings{"only"}));
}

TEST(XPathArray, IndexesOutsideTheArrayChangeNothing) {
    Array<int> a;
    a.append(1);
    a.append(2);
    a.remove(-1);
    a.remove(2);
    a.set(5, 9);
    EXPECT_EQ(Ints(a), (std::vector<int>{1, 2}));
    // Insert clamps where remove and set ignore: -3 means the front and 99 means the end, so 1, 2
    // becomes 0, 1, 2, 3.
    a.insert(-3, 0);
    a.insert(99, 3);
    EXPECT_EQ(Ints(a), (std::vector<int>{0, 1, 2, 3}));
}

TEST(XPathArray, RemoveInsertAndSetInPlace) {
    Array<int> a;
    for (int i = 0; i < 6; ++i) a.append(i);
    // Each index refers to the array as it is by then: 0 to 5 becomes 1, 2, 3, 4, 5, then 1, 2, 3,
    // 4, then 1, 3, 4.
    a.remove(0);
    a.remove(4);
    a.remove(1);
    EXPECT_EQ(Ints(a), (std::vector<int>{1, 3, 4}));
    a.insert(1, 2);
    a.set(0, 10);
    EXPECT_EQ(Ints(a), (std::vector<int>{10, 2, 3, 4}));
}

TEST(XPathArray, SelfAssignmentKeepsTheBlock) {
    Array<BString> a = Make({"a", "b"});
    Array<BString>& alias = a;
    // The handle is the sole owner here. An assignment that released the old block before taking
    // the new one would destroy the very elements it is about to keep.
    a = alias;
    EXPECT_EQ(Texts(a), (Strings{"a", "b"}));
    a = std::move(alias);
    EXPECT_EQ(Texts(a), (Strings{"a", "b"}));
}

TEST(XPathArray, ElementsOfTheArrayItselfMayBeAdded) {
    Array<BString> a = Make({"a"});
    // The argument is a reference into the block that append may have to replace, so the element
    // must be copied before the old block goes away.
    for (int i = 0; i < 10; ++i) a.append(a[0]);  // through several reallocations
    EXPECT_EQ(a.getCount(), 11);
    for (const BString& s : a) EXPECT_EQ(Text(s), "a");

    Array<BString> b = Make({"x", "y", "z"});
    // Inserting at the front shifts the elements, and b[2] refers to one of them. Read after the
    // shift, that slot would hold y instead of z.
    b.insert(0, b[2]);
    EXPECT_EQ(Texts(b), (Strings{"z", "x", "y", "z"}));
    b.set(1, b[3]);
    EXPECT_EQ(Texts(b), (Strings{"z", "z", "y", "z"}));

    Array<BString> shared = b;
    // The block is shared now, so set has to move b to a new block while its argument still refers
    // to the old one.
    b.set(2, b[0]);
    EXPECT_EQ(Texts(b), (Strings{"z", "z", "z", "z"}));
    EXPECT_EQ(Texts(shared), (Strings{"z", "z", "y", "z"}));
}

TEST(XPathArray, NestedArraysKeepTheirOwnBlocks) {
    Array<Array<BString>> paths;
    Array<BString> steps = Make({"a", "b"});
    paths.append(steps);
    // The stored path shares its block with steps until this append, which must give steps a block
    // of its own and leave the stored path at two elements.
    steps.append(BString("c"));
    EXPECT_EQ(Texts(paths[0]), (Strings{"a", "b"}));

    Array<BString> inner = paths[0];
    // Changing a copy of the inner array does not reach the outer one. The edited array has to be
    // put back with set.
    inner.remove(0);
    paths.set(0, inner);
    EXPECT_EQ(Texts(paths[0]), (Strings{"b"}));
    Array<Array<BString>> copy = paths;
    paths.append(steps);
    EXPECT_EQ(copy.getCount(), 1);
    EXPECT_EQ(paths.getCount(), 2);
}

TEST(XPathArray, LastReleaseDestroysEveryElement) {
    Counted::alive = 0;
    {
        Array<Counted> a;
        for (int i = 0; i < 5; ++i) a.append(Counted());
        Array<Counted> b = a;
        // From here on the handles own separate blocks: a keeps four elements, and b has six after
        // its append. Releasing a leaves the six of b alive until the scope ends.
        a.remove(2);
        b.append(Counted());
        a.refDec();
        EXPECT_EQ(a.getCount(), 0);
        EXPECT_GT(Counted::alive, 0);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(XPathArray, StringElementsReleaseTheirBuffers) {
    // Under the leak checker: the strings of removed and replaced elements,
    // and of the last handle, are freed.
    Array<BString> a;
    for (int i = 0; i < 100; ++i) a.append(BString(i));
    Array<BString> b = a;
    for (int i = 0; i < 50; ++i) a.remove(0);
    for (int i = 0; i < 50; ++i) b.set(i, BString("x"));
    EXPECT_EQ(Text(a[0]), "50");
    EXPECT_EQ(Text(b[0]), "x");
    EXPECT_EQ(Text(b[50]), "50");
}

TEST(XPathArray, PointerElements) {
    int nodes[3] = {0, 1, 2};
    Array<int*> set;
    for (int& n : nodes) set.append(&n);
    Array<int*> other = set;
    // The array holds plain pointers, so removing one touches neither the integers nor the order
    // seen through the other handle.
    other.remove(1);
    EXPECT_EQ(set[1], &nodes[1]);
    EXPECT_EQ(other[1], &nodes[2]);
}

TEST(XPathArray, LongListsBuildInLinearTime) {
    Array<int> a;
    // Two million appends finish quickly if the block grows in proportion to its size. Growth by a
    // fixed step would copy the elements over and over, and the test would show it by its running
    // time, as it checks no limit.
    const int n = 2000000;
    for (int i = 0; i < n; ++i) a.append(i);
    ASSERT_EQ(a.getCount(), n);
    EXPECT_EQ(a[n - 1], n - 1);
    // The sum is 1,999,999,000,000, which does not fit in 32 bits, hence the long long on both
    // sides.
    long long sum = 0;
    for (int v : a) sum += v;
    EXPECT_EQ(sum, static_cast<long long>(n) * (n - 1) / 2);
}
