// The well-formedness check against xmllint: every document of the table is
// judged by both, and both must agree with the table.

#include <gtest/gtest.h>

#include <string>

#include "Command.h"
#include "TempDir.h"
#include "xml/XmlWellFormed.h"

namespace {

// The text is a C string that ends at its first zero byte, so no case of this table can hold one.
// Input with a zero byte needs a std::string built with an explicit length, as in
// ReportsWhereItStopped.
struct WellFormedCase {
    const char* text;
    bool wellFormed;
};

// The position in the table, counted from 0, is the case number shown in failure messages and used
// in the file name. A case inserted in the middle renumbers those after it.
const WellFormedCase kWellFormedCases[] = {
    {"<settings/>", true},
    {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<settings>\n\t<Username>Jane</Username>\n</settings>\n", true},
    {"\xEF\xBB\xBF<a>x</a>", true},
    {"<!-- c --><?pi data?><!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a b='1' c=\"&lt;&#65;&#x42;\">t&amp;<![CDATA[<x>]]><!--y--><?p?></a><!-- end -->", true},
    {"<a:b xmlns:a='u'><c.d-e_f/></a:b>", true},
    {"<a>caf\xC3\xA9</a>", true},
    // Names are read whole as UTF-8, character by character.
    {"<settings><caf\xC3\xA9>v</caf\xC3\xA9><Username>u</Username></settings>", true},
    {"<\xC3\xA9 a\xCC\x81='1' b\xE2\x80\xBF='2'/>", true},
    {"<\xE6\x97\xA5\xF0\x90\x80\x80/>", true},
    {"<a\xFF/>", false},
    {"<a\xC0\xAF/>", false},
    {"<a\xC3\x97/>", false},
    {"<\xE2\x80\xBF/>", false},
    {"<\xCC\x81/>", false},
    {"", false},
    {"   ", false},
    {"text", false},
    {"<a>", false},
    {"<a></b>", false},
    {"<a><b></a></b>", false},
    {"<a/><b/>", false},
    {"<a/>text", false},
    {"<a x=1/>", false},
    {"<a x='1' x='2'/>", false},
    {"<a x='<'/>", false},
    {"<a x='1'y='2'/>", false},
    {"<a>&unknown;</a>", false},
    {"<a>&amp</a>", false},
    {"<a>&#0;</a>", false},
    {"<a>&#xD800;</a>", false},
    {"<a>&#x110000;</a>", false},
    {"<a>a & b</a>", false},
    {"<a>\x01</a>", false},
    {"<a><!-- a -- b --></a>", false},
    {"<a><![CDATA[x</a>", false},
    {"<a>]]></a>", false},
    {"<1a/>", false},
    {"<a/><?xml version='1.0'?>", false},
    {"<?xml encoding='UTF-8'?><a/>", false},
    {"<!DOCTYPE a><!DOCTYPE a><a/>", false},
};

TEST(XmlWellFormedTest, AgreesWithXmllint) {
    hx_test::TempDir dir;
    int index = 0;
    for (const WellFormedCase& c : kWellFormedCases) {
        const std::string text = c.text;
        std::string error;
        std::size_t offset = 0;
        EXPECT_EQ(hx::xml::IsWellFormedXml(text, &error, &offset), c.wellFormed) << "case " << index << ": " << text
                                                                                  << " (" << error << " at " << offset
                                                                                  << ")";
        const std::string file = dir.file("case" + std::to_string(index) + ".xml");
        hx_test::WriteFile(file, text);
        // The shell reaches echo just when xmllint exits with 0, so the verdict is "ok\n" for an
        // accepted file and something else for a rejected one. Where xmllint cannot run, the
        // verdict is not "ok\n" either, and the cases marked true fail.
        const std::string verdict =
            hx_test::RunCommand("xmllint --noout " + hx_test::ShellQuote(file) + " >/dev/null 2>&1 && echo ok");
        EXPECT_EQ(verdict == "ok\n", c.wellFormed) << "xmllint disagrees with the table on case " << index;
        ++index;
    }
}

TEST(XmlWellFormedTest, ReportsWhereItStopped) {
    std::string error;
    std::size_t offset = 0;
    ASSERT_FALSE(hx::xml::IsWellFormedXml("<a><b></c></a>", &error, &offset));
    EXPECT_EQ(error, "an end tag that does not match its start tag");
    // The offset lies behind the offending tag, not at its start: <a> takes bytes 0 to 2, <b> 3 to
    // 5 and </c> 6 to 9, which leaves 10.
    EXPECT_EQ(offset, 10u);
    // A zero byte is a control character, wherever it sits.
    ASSERT_FALSE(hx::xml::IsWellFormedXml(std::string("<a>x\0y</a>", 10), &error, &offset));
    // Here the offset is that of the bad byte itself: <a> takes 0 to 2, x is 3 and the zero byte
    // is 4. The length 10 has to be given, because a string built from the bare literal would end
    // at the x.
    EXPECT_EQ(offset, 4u);
}

// A checker that called itself once per level would need 200,000 nested calls here and would be
// likely to overflow the stack, which ends the whole test program instead of failing one check.
TEST(XmlWellFormedTest, DeepNestingCostsNoStack) {
    const int depth = 200000;
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>";
    for (int i = 0; i < depth; ++i) text += "</e>";
    EXPECT_TRUE(hx::xml::IsWellFormedXml(text));
    // Cutting four characters drops exactly the last </e>, so 199,999 end tags face 200,000 start
    // tags and the outermost element stays open.
    text.resize(text.size() - 4);
    EXPECT_FALSE(hx::xml::IsWellFormedXml(text));
}

}  // namespace
