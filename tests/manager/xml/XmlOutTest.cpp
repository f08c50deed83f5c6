/*
 * Writes dates, paths, strings, numbers and whole elements into an XMLBuffer and compares the
 * complete text. The buffer's depth sets the indentation, and elements raise it for their
 * children. Date tests go through a fixture that switches the process's time zone, because the
 * output is local time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "xml/XmlOut.h"

using hx::smart_ptr::Ptr;
using hx::xml::XMLBuffer;
using hx::xml::XmlOut;

namespace {

// What value writes into a fresh buffer at depth.
std::string Written(XmlOut& value, float depth = 0.0f) {
    XMLBuffer buffer;
    buffer.SetDepth(depth);
    value << buffer;
    return buffer.Text();
}

// Runs the test body in a time zone, restoring the process's own after.
class XmlOutInTimeZone : public ::testing::Test {
protected:
    void Use(const char* zone) {
        // Changing TZ is not enough by itself: tzset makes the C library read it again.
        setenv("TZ", zone, 1);
        tzset();
    }
    void SetUp() override {
        const char* old = std::getenv("TZ");
        // Remembers whether TZ was set at all, since an unset variable and an empty one are
        // different states to restore.
        mHadZone = old != nullptr;
        // The text is copied because a later setenv may invalidate the pointer from getenv.
        if (old) mOldZone = old;
    }
    void TearDown() override {
        if (mHadZone) setenv("TZ", mOldZone.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool mHadZone = false;
    std::string mOldZone;
};

}  // namespace

TEST_F(XmlOutInTimeZone, DateAndTimeWritesTheLocalTime) {
    Use("UTC");
    // Covers both ends of the signed 32-bit range, the second before 1970, and the leap day of
    // 2000.
    const struct {
        std::int32_t time;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00"},
        {-1, "1969-12-31T23:59:59"},
        {951782400, "2000-02-29T00:00:00"},
        {2147483647, "2038-01-19T03:14:07"},
        {-2147483647 - 1, "1901-12-13T20:45:52"},
    };
    for (const auto& c : cases) {
        hx::xml::DateAndTime value(c.time);
        EXPECT_EQ(c.text, Written(value)) << c.time;
    }
    // POSIX zone strings count westwards, so -1:30 lies an hour and a half east of UTC and time 0
    // reads 01:30.
    Use("<+0130>-1:30");
    hx::xml::DateAndTime value(0);
    EXPECT_EQ("1970-01-01T01:30:00", Written(value));
}

TEST(XmlOut, TextValuesAreQuoted) {
    hx::xml::Path path("dir\\a&b");
    EXPECT_EQ("dir/a&amp;b", Written(path));
    hx::xml::String text("\"<x>\"");
    EXPECT_EQ("&quot;&lt;x&gt;&quot;", Written(text));
    hx::xml::Number number(-12);
    EXPECT_EQ("-12", Written(number));

    std::ostringstream os;
    hx::xml::MakeStringXMLConform(os, "<x>");
    EXPECT_EQ("&lt;x&gt;", os.str());
}

TEST(XmlOut, TabIndentsFourSpacesPerLevel) {
    // The depth may be fractional: 2.5 gives 4 * 2.5 = 10 spaces.
    for (const float depth : {0.0f, 1.0f, 2.0f, 2.5f}) {
        XMLBuffer buffer;
        buffer.SetDepth(depth);
        hx::xml::tab(buffer);
        EXPECT_EQ(std::string(static_cast<std::size_t>(4 * depth), ' '), buffer.Text()) << depth;
    }
}

TEST(XmlOut, ElementsWriteTheirPartsInTheOrderAdded) {
    hx::xml::Element empty("e");
    // Without content the element is a single tag and, unlike one with children, ends without a
    // line break.
    EXPECT_EQ("        <e/>", Written(empty, 2.0f));

    hx::xml::Element element("e");
    element.AddAttribute(Ptr<XmlOut>(new hx::xml::Attribute("k", Ptr<XmlOut>(new hx::xml::String("a&b")))));
    element.AddChild(Ptr<XmlOut>(new hx::xml::String("second<")));
    element.AddChild(Ptr<XmlOut>(new hx::xml::Number(1)));
    // AddText writes its text unescaped, while the '<' of the String child above becomes &lt;.
    element.AddText("raw <t/>");
    XMLBuffer buffer;
    buffer.SetDepth(1.0f);
    element << buffer;
    EXPECT_EQ(
        "    <e  k=\"a&amp;b\">\n"
        "        second&lt;\n"
        "        1\n"
        "        raw <t/>\n"
        "    </e>\n",
        buffer.Text());
    // The children were written at depth 2. The depth must return to 1, or whatever follows in the
    // buffer would be indented too far.
    EXPECT_EQ(1.0f, buffer.Depth());
}

TEST(XmlOut, ChildOrderIsTheOrderAddedNotTheAddressOrder) {
    std::vector<Ptr<XmlOut>> numbers;
    for (int i = 0; i < 20; ++i) numbers.push_back(Ptr<XmlOut>(new hx::xml::Number(i)));
    hx::xml::Element element("e");
    std::string expected = "<e>\n";
    // Adds the numbers in the reverse of the order they were created, so sorting by address would
    // be likely to show up as a different output.
    for (int i = 19; i >= 0; --i) {
        element.AddChild(numbers[i]);
        expected += "    " + std::to_string(i) + "\n";
    }
    element.AddChild(numbers[3]);  // already there: no second entry
    expected += "</e>\n";
    EXPECT_EQ(expected, Written(element));
}
