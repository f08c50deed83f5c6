/*
 * Compares the XML writer's output byte for byte with expected strings. Source text goes through
 * xml_parser, and the resulting tree is written by one of three routes: write_document, the stream
 * operator, or write_node with an indent_stack. These routes differ in which top-level records
 * they write and in how the indented or plain layout is chosen, so many tests run one tree through
 * two of them. Trees that are awkward to get from a parse are built by hand with new_node and
 * handed to free_tree at the end of the test. Parsed trees are used while their parser is still in
 * scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "XmlTreeDump.h"
#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"

using namespace xtree;

namespace {

// Spelled out here instead of copied from xml_declaration, so a change to the writer's text shows
// up as a failure. It carries no line break: expectations for the indented layout add "\n"
// themselves, and plain ones put the root element right behind it.
const std::string kWriterDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

// The document writer's output for a parsed text.
std::string WriteDocument(const std::string& text, bool declaration, bool breaks) {
    xml_parser parser;
    // A failed load is recorded but does not stop the helper, since the ASSERT macros cannot be
    // used in a function that returns a value. A test may then report both the failed parse and a
    // mismatch in the output.
    EXPECT_TRUE(parser.load(text.c_str()));
    std::ostringstream os;
    write_document(os, parser.document(), declaration, breaks);
    return os.str();
}

// The stream output of a parsed text's document record, on a fresh stream
// (indented) or on one whose flags are cleared (plain).
std::string Stream(const std::string& text, bool fresh = true) {
    xml_parser parser;
    EXPECT_TRUE(parser.load(text.c_str()));
    std::ostringstream os;
    // A new stream starts with skipws and dec set. Clearing them all is what selects the plain
    // layout, see StreamFlagsChooseTheLayout.
    if (!fresh) os.flags(std::ios::fmtflags());
    os << parser.document_node();
    return os.str();
}

// Writes one record and its subtree without a declaration. Layout is governed by two things that
// must agree: the breaks argument, and the indent character, where 0 gives a stack that ignores
// push and so adds no tabs.
std::string WriteRecord(const t_xml_node_struct* node, bool breaks) {
    std::ostringstream os;
    indent_stack indent(breaks ? '\t' : 0);
    write_node(os, indent, node, breaks);
    return os.str();
}

}  // namespace

TEST(XmlWriter, DeclarationText) {
    EXPECT_EQ(std::strlen(xml_declaration), 55u);
    EXPECT_EQ(xml_declaration, kWriterDeclaration);
}

TEST(XmlWriter, SettingsFileBytes) {
    // An element whose single child is text stays on one line, so <k>v</k> is not split. A line
    // break inside it would become part of the value when the file is read again.
    EXPECT_EQ(WriteDocument("<settings><k>v</k></settings>", true, true),
              kWriterDeclaration + "\n<settings>\n\t<k>v</k>\n</settings>\n");
    EXPECT_EQ(WriteDocument("<settings><k>v</k></settings>", true, false), kWriterDeclaration + "<settings><k>v</k></settings>");
    EXPECT_EQ(WriteDocument("<settings><k>v</k></settings>", false, false), "<settings><k>v</k></settings>");
}

TEST(XmlWriter, EmptyElementsAndAttributes) {
    EXPECT_EQ(WriteDocument("<k></k>", false, false), "<k/>");
    EXPECT_EQ(WriteDocument("<k a='1'/>", false, false), "<k a=\"1\"/>");
    // An attribute without a value is written as a bare name, while one with an empty value keeps
    // its quotes, as a="" below. The two must stay distinct in the tree for this to work.
    EXPECT_EQ(WriteDocument("<k flag/>", false, false), "<k flag/>");
    EXPECT_EQ(WriteDocument("<k a='' b=\"2\"/>", false, true), "<k a=\"\" b=\"2\"/>\n");
}

TEST(XmlWriter, DoubleQuoteInAValueIsEscaped) {
    EXPECT_EQ(WriteDocument("<a v='say \"hi\"' w='\"'/>", false, false), "<a v=\"say &quot;hi&quot;\" w=\"&quot;\"/>");
    // The instruction stands outside the root element, and write_document leaves such records out.
    // The stream operator has to be used to see how its attribute value is escaped.
    EXPECT_EQ(WriteDocument("<?pi v='\"'?><r/>", false, false), "<r/>");
    EXPECT_EQ(Stream("<?pi v='\"'?>", false), "<?pi v=\"&quot;\"?>");
}

// Text shares a line with its tags just when it is the only child. With a sibling element it is
// indented like any other child, which adds white space around the t. The plain layout adds none.
TEST(XmlWriter, TextBesideAnElementGetsItsOwnLine) {
    EXPECT_EQ(WriteDocument("<a>t<b/></a>", false, true), "<a>\n\tt\n\t<b/>\n</a>\n");
    EXPECT_EQ(WriteDocument("<a>t<b/></a>", false, false), "<a>t<b/></a>");
}

TEST(XmlWriter, TextsAreWrittenAsStored) {
    EXPECT_EQ(WriteDocument("<r>x &amp; y</r>", false, false), "<r>x &amp; y</r>");
    t_xml_node_struct* r = new_node(kind_element);
    xml_node(r).set_name("r");
    // The writer does not escape text, so a raw < set by hand comes out raw and the result is no
    // longer well-formed XML. Code that sets text values has to escape them first. Attribute
    // values differ: a double quote in them is escaped on output.
    xml_node(r).append_child(kind_text).set_value("a<b");
    EXPECT_EQ(WriteRecord(r, false), "<r>a<b</r>");
    free_tree(r);
}

TEST(XmlWriter, DocumentWritersSkipTopLevelNonElements) {
    EXPECT_EQ(WriteDocument("<?xml version='1.0'?><!-- c --><r/><!-- d -->", true, true), kWriterDeclaration + "\n<r/>\n");
    // Stream output writes every top-level record.
    EXPECT_EQ(Stream("<?xml version='1.0'?><!-- c --><r/>"), "<?xml version=\"1.0\"?>\n<!-- c -->\n<r/>\n");
    EXPECT_EQ(Stream("<?xml version='1.0'?><!-- c --><r/>", false), "<?xml version=\"1.0\"?><!-- c --><r/>");
}

// The line breaks and spaces between the tags of the source do not reach the output. The plain
// form is therefore one line, and the indented form has its own tabs instead of the two spaces of
// the input.
TEST(XmlWriter, PlainOutputIsOneLine) {
    EXPECT_EQ(WriteDocument("<a>\n  <b>x</b>\n</a>", false, false), "<a><b>x</b></a>");
    EXPECT_EQ(WriteDocument("<a>\n  <b>x</b>\n</a>", false, true), "<a>\n\t<b>x</b>\n</a>\n");
}

TEST(XmlWriter, NestedIndentation) {
    EXPECT_EQ(WriteDocument("<a><b><c>1</c><d/></b><e/></a>", false, true),
              "<a>\n"
              "\t<b>\n"
              "\t\t<c>1</c>\n"
              "\t\t<d/>\n"
              "\t</b>\n"
              "\t<e/>\n"
              "</a>\n");
    // A comment with an empty value is still written, as <!---->. The next test has a comment
    // without any value, which writes nothing.
    EXPECT_EQ(WriteDocument("<a><!----><![CDATA[x]]><b/></a>", false, true),
              "<a>\n\t<!---->\n\t<![CDATA[x]]>\n\t<b/>\n</a>\n");
}

TEST(XmlWriter, RecordsThatWriteNothingKeepTheirLine) {
    t_xml_node_struct* a = new_node(kind_element);
    xml_node(a).set_name("a");
    xml_node(a).append_child(kind_comment);  // no value
    xml_node(a).append_child(kind_attribute_node);
    xml_node(a).append_child(kind_element).set_name("b");
    // The line break and the tabs belong to the parent's loop over its children, not to the child.
    // Two children that write nothing thus leave two lines holding just a tab before <b/>.
    EXPECT_EQ(WriteRecord(a, true), "<a>\n\t\n\t\n\t<b/>\n</a>\n");
    EXPECT_EQ(WriteRecord(a, false), "<a><b/></a>");
    free_tree(a);
}

TEST(XmlWriter, DoctypeWithValue) {
    t_xml_node_struct* doctype = new_node(kind_doctype);
    xml_node(doctype).append_attribute("html", "html");
    // The value goes between square brackets behind the doctype's words, so "x" yields [x]. The
    // attribute's name and value are both html, yet the word appears once.
    ASSERT_TRUE(set_text(doctype->value, doctype->value_in_buffer, "x"));
    EXPECT_EQ(WriteRecord(doctype, false), "<!DOCTYPE html [x]>");
    free_tree(doctype);
}

TEST(XmlWriter, DoctypeWords) {
    EXPECT_EQ(Stream("<!DOCTYPE greeting SYSTEM 'hello.dtd'><greeting/>", false),
              "<!DOCTYPE greeting SYSTEM \"hello.dtd\"><greeting/>");
    // A literal holding '"' is quoted with '\''.
    EXPECT_EQ(Stream("<!DOCTYPE a SYSTEM 'x\"y'><a/>", false), "<!DOCTYPE a SYSTEM 'x\"y'><a/>");
}

TEST(XmlWriter, DoctypeWithDeclarations) {
    const std::string text = "<!DOCTYPE r [<!ENTITY e 'v'><!-- c --><!ELEMENT r ANY>]>";
    // The comment between the two declarations appears in neither layout. The plain layout still
    // puts one space after the opening bracket, where the indented one has its line break.
    EXPECT_EQ(Stream(text), "<!DOCTYPE r\n[\n\t<!ENTITY e 'v'>\n\t<!ELEMENT r ANY>\n]>\n");
    EXPECT_EQ(Stream(text, false), "<!DOCTYPE r [ <!ENTITY e 'v'><!ELEMENT r ANY>]>");
}

TEST(XmlWriter, Declarations) {
    // Two details are easy to miss: the percent sign of a parameter entity is joined to the name,
    // as in %p, and the empty <!ENTITY> at the end leaves nothing in the output.
    EXPECT_EQ(Stream("<!ENTITY % p 'x'><!ATTLIST r a CDATA #IMPLIED><!NOTATION n SYSTEM 'n'><!ENTITY>", false),
              "<!ENTITY %p 'x'><!ATTLIST r a CDATA #IMPLIED><!NOTATION n SYSTEM 'n'>");
    EXPECT_EQ(Stream("<!ELEMENT e>", false), "<!ELEMENT e>");
}

TEST(XmlWriter, InstructionChildrenAreNotWritten) {
    // The scanner gives an instruction no children; one added by hand is not written.
    xml_parser parser;
    ASSERT_TRUE(parser.load("<?pi a?>"));
    xml_node(parser.document()->children[0]).append_child(kind_element, 1);
    // The dump proves that the added child really is in the tree, so its absence from the output
    // below is the writer's doing.
    EXPECT_EQ(xml_test::Dump(parser.document()), "document\n  instruction 'pi' @'a'\n    element\n");
    std::ostringstream os;
    os << parser.document_node();
    EXPECT_EQ(os.str(), "<?pi a?>\n");
}

TEST(XmlWriter, AnonymousElements) {
    t_xml_node_struct* outer = new_node(kind_element);
    xml_node(outer).append_child(kind_element, 1);
    EXPECT_EQ(WriteRecord(outer, false), "<anonymous><anonymous/></anonymous>");
    EXPECT_EQ(WriteRecord(outer, true), "<anonymous>\n\t<anonymous/>\n</anonymous>\n");
    // An only child of kind text without a value, and an attribute without a name.
    xml_node(outer->children[0]).append_child(kind_text, 1);
    // The inner element now has a child, so it gets a start and an end tag instead of the short
    // form, although that child writes nothing. The attribute with the empty name is left out.
    xml_node(outer).append_attribute("", "v");
    EXPECT_EQ(WriteRecord(outer, false), "<anonymous><anonymous></anonymous></anonymous>");
    free_tree(outer);
}

TEST(XmlWriter, OtherRecordsAlone) {
    xml_parser parser;
    ASSERT_TRUE(parser.load("<r><a x='1'>t</a><![INCLUDE[i]]></r>"));
    const t_xml_node_struct* r = parser.document()->children[0];
    std::ostringstream os;
    // The argument here is an element and not the document record. The element itself is written,
    // after the declaration.
    write_document(os, r->children[0], true, false);
    EXPECT_EQ(os.str(), kWriterDeclaration + "<a x=\"1\">t</a>");
    std::ostringstream include;
    include << xml_node(r->children[1]);
    EXPECT_EQ(include.str(), "<![INCLUDE[i]]>\n");
    std::ostringstream none;
    write_document(none, nullptr, false, true);
    none << xml_node();
    EXPECT_EQ(none.str(), "");
    EXPECT_EQ(WriteRecord(nullptr, true), "");
}

TEST(XmlWriter, StreamFlagsChooseTheLayout) {
    xml_parser parser;
    ASSERT_TRUE(parser.load("<a><b/></a>"));
    const xml_node a = parser.document_node().child(0);
    std::ostringstream fresh;
    fresh << a;
    EXPECT_EQ(fresh.str(), "<a>\n\t<b/>\n</a>\n");
    std::ostringstream cleared;
    cleared.flags(std::ios::fmtflags());
    cleared << a;
    EXPECT_EQ(cleared.str(), "<a><b/></a>");
    // Skipws alone counts as plain, just like no flags, while hex alone gives the indented layout.
    // A new stream is indented although it has skipws, because dec is set too. Code that changes
    // number formatting on a stream can therefore change the XML layout.
    std::ostringstream skipws;
    skipws.flags(std::ios::skipws);
    skipws << a;
    EXPECT_EQ(skipws.str(), "<a><b/></a>");
    std::ostringstream hex;
    hex.flags(std::ios::hex);
    hex << a;
    EXPECT_EQ(hex.str(), "<a>\n\t<b/>\n</a>\n");
}

TEST(XmlWriter, FailedStreamWritesNothing) {
    xml_parser parser;
    ASSERT_TRUE(parser.load("<a><b/></a>"));
    std::ostringstream os;
    // With failbit set beforehand, each of the three routes has to leave the buffer untouched.
    os.setstate(std::ios::failbit);
    os << parser.document_node();
    write_document(os, parser.document(), false, true);
    indent_stack indent;
    write_node(os, indent, parser.document(), true);
    EXPECT_EQ(os.str(), "");
}

TEST(XmlWriter, IndentStack) {
    indent_stack tabs('\t');
    EXPECT_STREQ(tabs.text(), "");
    // A pop without a matching push leaves the depth at 0 instead of going negative.
    tabs.pop();
    EXPECT_EQ(tabs.depth(), 0);
    for (int i = 0; i < 100; ++i) tabs.push();
    EXPECT_EQ(tabs.depth(), 100);
    // The text grows and shrinks together with the depth, and 100 levels show that it is not cut
    // at some small fixed size.
    EXPECT_EQ(std::string(tabs.text()), std::string(100, '\t'));
    tabs.pop();
    EXPECT_EQ(std::string(tabs.text()), std::string(99, '\t'));
    indent_stack off(0);
    off.push();
    EXPECT_EQ(off.depth(), 0);
    EXPECT_STREQ(off.text(), "");
}
