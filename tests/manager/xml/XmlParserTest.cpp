#include <gtest/gtest.h>
#include <time.h>

#include <cstring>
#include <sstream>
#include <string>

#include "XmlTreeDump.h"
#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"

using xml_test::Parse;
using namespace xtree;

TEST(XmlParser, TextKeepsItsWhitespace) {
    EXPECT_EQ(Parse("<a>  x </a>"),
              "document\n"
              "  element 'a'\n"
              "    text ='  x '\n");
}

TEST(XmlParser, WhitespaceOnlyRunsMakeNoRecord) {
    EXPECT_EQ(Parse("<a>\n\t<b/>\n</a>\n"),
              "document\n"
              "  element 'a'\n"
              "    element 'b'\n");
    EXPECT_EQ(Parse(" \r\n<a> <b> </b> <c x='1'> </c> </a> \n"),
              "document\n"
              "  element 'a'\n"
              "    element 'b'\n"
              "    element 'c' @'x'='1'\n");
}

TEST(XmlParser, AttributesKeepTheirOrder) {
    EXPECT_EQ(Parse("<a x='1' y = '2'>"), "document\n  element 'a' @'x'='1' @'y'='2'\n");
    EXPECT_EQ(Parse("<a z=\"3\" b='' a=\"1\"/>"), "document\n  element 'a' @'z'='3' @'b'='' @'a'='1'\n");
    // Values keep the other quote character and do not end at '>'.
    EXPECT_EQ(Parse("<a q='say \"hi\"' r=\"it's\" s='a>b'/>"),
              "document\n  element 'a' @'q'='say \"hi\"' @'r'='it\\'s' @'s'='a>b'\n");
}

TEST(XmlParser, ReferencesStayAsWritten) {
    EXPECT_EQ(Parse("<r>x &amp; y</r>"), "document\n  element 'r'\n    text ='x &amp; y'\n");
    EXPECT_EQ(Parse("<r a='&lt;&#65;&quot;'>&#x41;&unknown;</r>"),
              "document\n  element 'r' @'a'='&lt;&#65;&quot;'\n    text ='&#x41;&unknown;'\n");
}

TEST(XmlParser, XmlDeclarationIsAnInstruction) {
    EXPECT_EQ(Parse("<?xml version='1.0' encoding='UTF-8'?><r/>"),
              "document\n"
              "  instruction 'xml' @'version'='1.0' @'encoding'='UTF-8'\n"
              "  element 'r'\n");
    EXPECT_EQ(Parse("<?xml version=\"1.0\"?>\n<!-- c -->\n<r/>"),
              "document\n"
              "  instruction 'xml' @'version'='1.0'\n"
              "  comment =' c '\n"
              "  element 'r'\n");
}

TEST(XmlParser, InstructionContent) {
    // Words become valueless pseudo-attributes.
    EXPECT_EQ(Parse("<?pi some text?><r/>"), "document\n  instruction 'pi' @'some' @'text'\n  element 'r'\n");
    EXPECT_EQ(Parse("<?target?><r/>"), "document\n  instruction 'target'\n  element 'r'\n");
    // A byte that starts no attribute steps over the rest of the instruction.
    EXPECT_EQ(Parse("<?php echo 1; ?><r/>"), "document\n  instruction 'php' @'echo' @'1'\n  element 'r'\n");
    // Without a target, or without the option, the instruction is skipped.
    EXPECT_EQ(Parse("<? x ?><r/>"), "document\n  element 'r'\n");
    EXPECT_EQ(Parse("<?pi x?><r/>", opt_default & ~opt_instructions), "document\n  element 'r'\n");
}

TEST(XmlParser, InstructionsKeepQuestionMarksInsideQuotes) {
    const char* const text = "<?xml-stylesheet href=\"s.xsl?v=2\"?><r><a>1</a></r>";
    const std::string tree = Parse(text);
    EXPECT_EQ(tree,
              "document\n  instruction 'xml-stylesheet' @'href'='s.xsl?v=2'\n  element 'r'\n    element 'a'\n"
              "      text ='1'\n");
    // Written and parsed again, the tree stays.
    xml_parser parser;
    parser.load(text);
    std::ostringstream written;
    written << xml_node(parser.document());
    EXPECT_EQ(Parse(written.str()), tree) << written.str();
    EXPECT_EQ(Parse("<?pi a='x?' b=\"?y\"?><r/>"),
              "document\n  instruction 'pi' @'a'='x?' @'b'='?y'\n  element 'r'\n");
    // An apostrophe that never closes quotes nothing: the instruction still
    // ends at "?>" and the document goes on.
    EXPECT_EQ(Parse("<?pi don't?><r/>"), "document\n  instruction 'pi' @'don'\n  element 'r'\n");
    // Cut off inside a quote: the '?' there is not the instruction's end.
    EXPECT_EQ(Parse("<?-\"?").find("text ='/'"), std::string::npos) << Parse("<?-\"?");
}

// Only a '?' right before '>' ends an instruction; any other '?' keeps its
// byte (it used to become a '/', a text of its own in an unclosed one).
TEST(XmlParser, OnlyAQuestionMarkBeforeTheClosingBracketEndsAnInstruction) {
    const struct {
        const char* text;
        const char* tree;
    } cases[] = {
        {"<?e&?", "document\n  instruction 'e'\n"},
        {"<?e?", "document\n  instruction 'e'\n"},
        {"<?pi a?b?><r/>", "document\n  instruction 'pi' @'a'\n  element 'r'\n"},
        {"<?pi x? ?><r/>", "document\n  instruction 'pi' @'x'\n  element 'r'\n"},
        {"<?pi ?x?><r/>", "document\n  instruction 'pi'\n  element 'r'\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.tree) << c.text;
}

// The end of an instruction is found before it is read, and nothing of the
// input is changed on the way: every value is the input's own bytes, and a
// byte that starts no attribute ends the instruction at its "?>" (or, when
// it has none, the scan goes on from that byte outside it).
TEST(XmlParser, AnInstructionIsReadUpToTheEndFoundFirst) {
    const struct {
        const char* text;
        const char* tree;
    } cases[] = {
        {"<?p a=\"?>", "document\n  instruction 'p' @'a'='?>'\n"},
        {"<?p >x?><r/>", "document\n  instruction 'p'\n  element 'r'\n"},
        {"<?p>x?><r/>", "document\n  instruction 'p'\n  element 'r'\n"},
        {"<?p a/b?><r/>", "document\n  instruction 'p' @'a'\n  element 'r'\n"},
        {"<?p a=\"1\"/>x?><r/>", "document\n  instruction 'p' @'a'='1'\n  element 'r'\n"},
        {"<?p a='1'?>t", "document\n  instruction 'p' @'a'='1'\n  text ='t'\n"},
        {"<b><?xml version='1.0' encoding='U/TF-8'?<</zz><k-1 v-1 = \"2\"/>",
         "document\n  element 'b'\n    instruction 'xml' @'version'='1.0' @'encoding'='U/TF-8'\n"
         "  element 'k-1' @'v-1'='2'\n"},
        {"<r><?p x</r><s/>", "document\n  element 'r'\n    instruction 'p' @'x'\n  element 's'\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.tree) << c.text;
}

TEST(XmlParser, EmptyElementForms) {
    EXPECT_EQ(Parse("<a/>"), "document\n  element 'a'\n");
    EXPECT_EQ(Parse("<a />"), "document\n  element 'a'\n");
    // Both forms leave the element: what follows is a sibling.
    EXPECT_EQ(Parse("<r><a/><b /><c x='1'/><d x='1' /><e flag/><f/></r>"),
              "document\n"
              "  element 'r'\n"
              "    element 'a'\n"
              "    element 'b'\n"
              "    element 'c' @'x'='1'\n"
              "    element 'd' @'x'='1'\n"
              "    element 'e' @'flag'\n"
              "    element 'f'\n");
}

TEST(XmlParser, ClosingTagsAreNotCompared) {
    EXPECT_EQ(Parse("<a></b><c/>"), "document\n  element 'a'\n  element 'c'\n");
    EXPECT_EQ(Parse("</x></y>"), "document\n");
    EXPECT_EQ(Parse("</x></y><r/>"), "document\n  element 'r'\n");
    // An unclosed element stays open to the end.
    EXPECT_EQ(Parse("<a><b>t"), "document\n  element 'a'\n    element 'b'\n      text ='t'\n");
}

TEST(XmlParser, DoctypeWords) {
    EXPECT_EQ(Parse("<!DOCTYPE greeting SYSTEM 'hello.dtd'><greeting/>"),
              "document\n"
              "  doctype @'greeting'='greeting' @'SYSTEM'='SYSTEM' @~='hello.dtd'\n"
              "  element 'greeting'\n");
    EXPECT_EQ(Parse("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0//EN\" \"x.dtd\">\n<html/>"),
              "document\n"
              "  doctype @'html'='html' @'PUBLIC'='PUBLIC' @~='-//W3C//DTD XHTML 1.0//EN' @~='x.dtd'\n"
              "  element 'html'\n");
}

TEST(XmlParser, InternalSubsetEndsTheParseUnderTheSystemMask) {
    EXPECT_EQ(Parse("<!DOCTYPE r [<!ENTITY e 'v'>]><r/>"),
              "document\n"
              "  doctype ='<!ENTITY' @'r'='r'\n"
              "    entity 'e' ='\\'v\\''\n");
}

TEST(XmlParser, InternalSubsetDeclarations) {
    const std::uint32_t mask = opt_default & ~opt_dtd_only;
    EXPECT_EQ(Parse("<!DOCTYPE r [\n"
                    "  <!ELEMENT r (#PCDATA)>\n"
                    "  <!ATTLIST r a CDATA #IMPLIED>\n"
                    "  <!NOTATION n SYSTEM \"x\">\n"
                    "  <!ENTITY e \"a>b\">\n"
                    "  <!ENTITY % p 'x'>\n"
                    "]>\n<r/>",
                    mask),
              "document\n"
              "  doctype ='\\n  <!ELEMENT' @'r'='r'\n"
              "    elementdecl 'r' ='(#PCDATA)'\n"
              "    attlist 'r' ='a CDATA #IMPLIED'\n"
              "    notation 'n' ='SYSTEM \"x\"'\n"
              "    entity 'e' ='\"a>b\"'\n"
              "    entity '%p' ='\\'x\\''\n"
              "  element 'r'\n");
    // Without opt_dtd the subset stays one value; opt_trim_doctype trims it.
    EXPECT_EQ(Parse("<!DOCTYPE r [ <!ENTITY e 'v'> ]><r/>", opt_doctype | opt_trim_doctype),
              "document\n  doctype ='<!ENTITY e \\'v\\'>' @'r'='r'\n  element 'r'\n");
    // Nested brackets belong to the subset.
    EXPECT_EQ(Parse("<!DOCTYPE r [ [x] ]><r/>", opt_doctype), "document\n  doctype =' [x] ' @'r'='r'\n  element 'r'\n");
    // Without opt_doctype the same structure is stepped over.
    EXPECT_EQ(Parse("<!DOCTYPE r SYSTEM 'x' [ <!ENTITY e 'v'> ]><r/>", opt_default & ~opt_doctype),
              "document\n  element 'r'\n");
}

TEST(XmlParser, ParameterEntityNames) {
    EXPECT_EQ(Parse("<!ENTITY % p 'x'>"), "document\n  entity '%p' ='\\'x\\''\n");
    EXPECT_EQ(Parse("<!ENTITY %p 'x'>"), "document\n  entity '%p' ='\\'x\\''\n");
}

TEST(XmlParser, UnknownDeclarationKeyword) {
    EXPECT_EQ(Parse("<!doctype html><html/>"), "document\n  entity 'html'\n  element 'html'\n");
    // Without whitespace behind the keyword the record keeps no name.
    EXPECT_EQ(Parse("<!FOO><r/>"), "document\n  entity\n  element 'r'\n");
    // "<!D" that does not spell DOCTYPE is stepped over.
    EXPECT_EQ(Parse("<!DOCTYP x><r/>"), "document\n  element 'r'\n");
}

// Bytes from 0x80 up are name characters: a name in UTF-8 is read whole.
TEST(XmlParser, NamesInUtf8AreReadWhole) {
    EXPECT_EQ(Parse("<a\xC3\xA9 x=\"1\">t</a\xC3\xA9><b/>"),
              "document\n"
              "  element 'a\\xC3\\xA9' @'x'='1'\n"
              "    text ='t'\n"
              "  element 'b'\n");
    EXPECT_EQ(Parse("<r a\xC3\xA9='1'/>"), "document\n  element 'r' @'a\\xC3\\xA9'='1'\n");
    EXPECT_EQ(Parse("<\xE6\x97\xA5>x</\xE6\x97\xA5><?\xC3\xA9 v='1'?>"),
              "document\n  element '\\xE6\\x97\\xA5'\n    text ='x'\n  instruction '\\xC3\\xA9' @'v'='1'\n");
}

TEST(XmlParser, EmptyText) {
    EXPECT_EQ(Parse(""), "document\n");
    EXPECT_EQ(Parse(" \n\t"), "document\n");
    EXPECT_EQ(Parse("no markup at all"), "document\n");
}

TEST(XmlParser, CommentsCdataAndInclude) {
    EXPECT_EQ(Parse("<r><!-- a -- b --><![CDATA[<x>&amp;]]><![INCLUDE[ i ]]></r>"),
              "document\n"
              "  element 'r'\n"
              "    comment =' a -- b '\n"
              "    cdata ='<x>&amp;'\n"
              "    include =' i '\n");
    EXPECT_EQ(Parse("<r><!----></r>"), "document\n  element 'r'\n    comment =''\n");
    // Without the options the constructs are skipped.
    EXPECT_EQ(Parse("<r><!-- c --><![CDATA[d]]><![INCLUDE[i]]><x/></r>", opt_instructions),
              "document\n  element 'r'\n    element 'x'\n");
    // Text follows them.
    EXPECT_EQ(Parse("<r>a<!--c-->b<![CDATA[c]]>d</r>"),
              "document\n"
              "  element 'r'\n"
              "    text ='a'\n"
              "    comment ='c'\n"
              "    text ='b'\n"
              "    cdata ='c'\n"
              "    text ='d'\n");
    // Other "<![" sections are stepped over.
    EXPECT_EQ(Parse("<r><![IGNORE[x]]><y/></r>"), "document\n  element 'r'\n    element 'y'\n");
}

TEST(XmlParser, TextBesideElements) {
    // Text behind a closing tag that follows text.
    EXPECT_EQ(Parse("<p>Hello <b>world</b> again</p>"),
              "document\n"
              "  element 'p'\n"
              "    text ='Hello '\n"
              "    element 'b'\n"
              "      text ='world'\n"
              "    text =' again'\n");
    // Inside an element, text behind other markup is kept as well.
    EXPECT_EQ(Parse("<p><b/>tail<c></c>more</p>"),
              "document\n"
              "  element 'p'\n"
              "    element 'b'\n"
              "    text ='tail'\n"
              "    element 'c'\n"
              "    text ='more'\n");
    // At the top level it is passed over, except behind text's closing tag.
    EXPECT_EQ(Parse("<r/>junk"), "document\n  element 'r'\n");
    EXPECT_EQ(Parse("<r>x</r>junk"), "document\n  element 'r'\n    text ='x'\n  text ='junk'\n");
}

TEST(XmlParser, TrimOptions) {
    EXPECT_EQ(Parse("<a x=' 1  2 '>  t \n u  </a>", opt_default | opt_trim_text | opt_trim_attributes),
              "document\n  element 'a' @'x'='1  2'\n    text ='t \\n u'\n");
    EXPECT_EQ(Parse("<a x=' 1  2 '>  t \n u  <!--  c  d --></a>",
                    opt_default | opt_trim_text | opt_trim_attributes | opt_trim_comments | opt_normalize),
              "document\n  element 'a' @'x'='1 2'\n    text ='t u'\n    comment ='c d'\n");
}

TEST(XmlParser, LenientAttributes) {
    EXPECT_EQ(Parse("<a x>t</a>"), "document\n  element 'a' @'x'\n    text ='t'\n");
    EXPECT_EQ(Parse("<a x= y='2'/>"), "document\n  element 'a' @'x' @'y'='2'\n");
    EXPECT_EQ(Parse("<a x=\"1\"y='2'/>"), "document\n  element 'a' @'x'='1' @'y'='2'\n");
    // A stray byte ends the start tag's attributes; the search goes on.
    EXPECT_EQ(Parse("<a x='1' $ y='2'><b/></a>"), "document\n  element 'a' @'x'='1'\n    element 'b'\n");
    // An unterminated value runs to the end.
    EXPECT_EQ(Parse("<a x='1"), "document\n  element 'a' @'x'='1'\n");
}

TEST(XmlParser, ReturnsTheStopPosition) {
    std::string text = "<!DOCTYPE r [<!ENTITY e 'v'>]><r/>";
    xml_parser parser;
    ASSERT_TRUE(parser.load(text.c_str()));
    EXPECT_EQ(parser.stop_position() - parser.buffer(), static_cast<long>(text.find("]") + 1));
    ASSERT_TRUE(parser.load("<a/>"));
    EXPECT_EQ(parser.stop_position() - parser.buffer(), 4);
}

TEST(XmlParser, ReloadReleasesThePreviousTree) {
    xml_parser parser;
    EXPECT_EQ(parser.document(), nullptr);
    EXPECT_EQ(parser.growth(), 4);
    EXPECT_EQ(parser.options(), 0xE03Fu);
    EXPECT_TRUE(parser.owns_tree());
    ASSERT_TRUE(parser.load("<a><b/></a>"));
    EXPECT_EQ(xml_test::Dump(parser.document()), "document\n  element 'a'\n    element 'b'\n");
    EXPECT_EQ(parser.document()->parent, parser.document());
    EXPECT_EQ(parser.document()->attributes, nullptr);
    ASSERT_TRUE(parser.load(std::string("<c/>\0<d/>", 9).data(), 9));
    EXPECT_EQ(xml_test::Dump(parser.document()), "document\n  element 'c'\n");
    parser.clear();
    EXPECT_EQ(parser.document(), nullptr);
}

TEST(XmlParser, ParsesUnderAnyCurrentRecord) {
    // A caller may keep its own buffer and hang the records where it likes.
    xml_parser parser;
    t_xml_node_struct* document = parser.new_document();
    ASSERT_NE(document, nullptr);
    char text[] = "<a/><b/>";
    parse_in_place(text, document, 1, opt_default);
    EXPECT_EQ(xml_test::Dump(document), "document\n  element 'a'\n  element 'b'\n");
    EXPECT_EQ(document->child_capacity, 2u);
}

TEST(XmlParser, ArraysGrowByTheIncrement) {
    xml_parser parser;
    ASSERT_TRUE(parser.load("<r a='1' b='2'><x/><x/><x/><x/><x/><x/></r><!DOCTYPE d a b c>"));
    const t_xml_node_struct* r = parser.document()->children[0];
    EXPECT_EQ(r->child_count, 6u);
    EXPECT_EQ(r->child_capacity, 9u);  // 1, 5, 9
    EXPECT_EQ(r->attribute_count, 2u);
    EXPECT_EQ(r->attribute_capacity, 5u);
    const t_xml_node_struct* doctype = parser.document()->children[1];
    EXPECT_EQ(doctype->attribute_count, 4u);
    EXPECT_EQ(doctype->attribute_capacity, 4u);  // grows by one
    // Text, comments and CDATA get no arrays.
    ASSERT_TRUE(parser.load("<r>t<!--c--><![CDATA[d]]></r>"));
    for (std::uint32_t i = 0; i < 3; ++i) {
        const t_xml_node_struct* child = parser.document()->children[0]->children[i];
        EXPECT_EQ(child->attributes, nullptr);
        EXPECT_EQ(child->children, nullptr);
        EXPECT_TRUE(child->value_in_buffer);
    }
}

// The processor time the calling thread has used.
static double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(XmlParser, NestedSubsetsStayLinear) {
    // Each DOCTYPE inside a subset would otherwise scan the rest again.
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "<!DOCTYPE a [";
    text += "<!ENTITY e 'v'>";
    // Scanning the rest again for each of the 200000 subsets reads 2.6e11
    // bytes: minutes of processor time on a fast idle machine, half an hour
    // on a loaded one. The linear scan takes a few seconds. Processor time
    // of this thread is counted, not the wall clock: a loaded machine makes
    // the thread wait for a core, which the wall clock counts and this does
    // not.
    const double cpuBefore = ThreadCpuSeconds();
    xml_parser parser;
    parser.set_options(opt_default & ~opt_dtd_only);
    ASSERT_TRUE(parser.load(text.c_str()));
    EXPECT_LT(ThreadCpuSeconds() - cpuBefore, 60.0) << "the nested subsets were scanned again";
    const t_xml_node_struct* node = parser.document();
    int depth = 0;
    while (node->child_count > 0 && node->children[0]->kind == kind_doctype) {
        node = node->children[0];
        ++depth;
    }
    EXPECT_EQ(depth, 200000);
    ASSERT_EQ(node->child_count, 1u);
    EXPECT_STREQ(node->children[0]->name, "e");
}

TEST(XmlParser, TrimAndNormalizeHelpers) {
    char a[] = " \t a  b \n";
    EXPECT_STREQ(trim_whitespace(a), "a  b");
    char b[] = " \t a  \n\n b c \n";
    EXPECT_STREQ(normalize_whitespace(b), "a b c");
    char c[] = "   ";
    EXPECT_STREQ(normalize_whitespace(c), "");
    char d[] = "";
    EXPECT_STREQ(trim_whitespace(d), "");
}
