/*
 * Checks the static path functions of AdressLabel, which cut object paths at their slashes and
 * test their syntax. A location keeps its closing slash, so location and name put together give
 * the path again. The cutting tests mostly run over tables of inputs and expected results.
 */
#include <gtest/gtest.h>

#include <string>

#include "remote_objects/AdressLabel.h"

using sl::AdressLabel;

namespace {

struct SplitCase {
    const char* path;
    const char* location;
    const char* name;
};

struct CutCase {
    const char* prefix;
    const char* path;
    const char* result;
};

}  // namespace

TEST(ObjectPath, SplitPathCutsAfterTheLastSlash) {
    const SplitCase cases[] = {
        {"a/b/c", "a/b/", "c"}, {"c", "", "c"}, {"a/", "a/", ""}, {"", "", ""}, {"/x", "/", "x"},
    };
    for (const SplitCase& c : cases) {
        // Filled beforehand so that an output left untouched fails the cases that expect an empty
        // string.
        std::string location = "old", name = "old";
        AdressLabel::SplitPath(location, name, c.path);
        EXPECT_EQ(location, c.location) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
    // The outputs may be the path itself.
    std::string path = "a/b/c", name;
    // Here the input is also the location output, and below it is the name output. Writing one
    // result before the other has been taken from the input would lose part of the path.
    AdressLabel::SplitPath(path, name, path);
    EXPECT_EQ(path, "a/b/");
    EXPECT_EQ(name, "c");
    path = "a/b/c";
    AdressLabel::SplitPath(name, path, path);
    EXPECT_EQ(name, "a/b/");
    EXPECT_EQ(path, "c");
}

TEST(ObjectPath, FirstSegmentKeepsItsSlash) {
    EXPECT_EQ(AdressLabel::GetFirstPathSegment("a/b/c"), "a/");
    EXPECT_EQ(AdressLabel::GetFirstPathSegment("abc"), "");
    EXPECT_EQ(AdressLabel::GetFirstPathSegment(""), "");
    EXPECT_EQ(AdressLabel::GetFirstPathSegment("/b"), "/");
}

TEST(ObjectPath, CutPrefixRemovesOnlyAWholeLeadingSegment) {
    const CutCase cases[] = {
        {"a", "a/b/c", "b/c"},
        {"a", "x/b", "x/b"},
        {"a", "abc", "abc"},
        {"a", "ab/c", "ab/c"},  // the prefix must be followed by "/"
        {"a", "a/", ""},
        {"a", "a", "a"},
        {"a", "", ""},
        {"ab", "a/b", "a/b"},
        {"pc_0", "pc_0/obj", "obj"},
    };
    for (const CutCase& c : cases) {
        EXPECT_EQ(AdressLabel::CutPrefixPathSegment(c.prefix, c.path), c.result)
            << "prefix " << c.prefix << ", path " << c.path;
    }
}

TEST(ObjectPath, ValidityFollowsThePathSyntax) {
    // A location may be empty but must otherwise end in a slash. A name is the opposite: never
    // empty and without any slash.
    EXPECT_TRUE(AdressLabel::IsValidLocation(""));
    EXPECT_TRUE(AdressLabel::IsValidLocation("a/"));
    EXPECT_TRUE(AdressLabel::IsValidLocation("a/b/"));
    EXPECT_FALSE(AdressLabel::IsValidLocation("a"));
    EXPECT_FALSE(AdressLabel::IsValidLocation("a>/"));
    EXPECT_FALSE(AdressLabel::IsValidLocation("<a/"));

    EXPECT_FALSE(AdressLabel::IsValidName(""));
    EXPECT_FALSE(AdressLabel::IsValidName("a/b"));
    EXPECT_FALSE(AdressLabel::IsValidName("a|"));
    EXPECT_TRUE(AdressLabel::IsValidName("a"));

    EXPECT_TRUE(AdressLabel::IsValidPath(""));
    EXPECT_TRUE(AdressLabel::IsValidPath("a/b/c"));
    for (const char* bad : {"a|b", "a<b", "a>b"}) EXPECT_FALSE(AdressLabel::IsValidPath(bad)) << bad;
}
