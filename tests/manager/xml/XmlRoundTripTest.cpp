// Round trip over well-formed documents: parse, write (plain and indented),
// let xmllint check that the output is well-formed, parse the output again
// and compare the trees.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "XmlTreeDump.h"
#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"

using namespace xtree;

namespace {

// One corpus entry. The name becomes part of the test's name, so it has to be unique and, apart
// from '-', made of letters, digits and underscores.
struct Document {
    const char* name;
    const char* text;
};

// Each text must be a well-formed document with a single root, since the test hands it to xmllint
// before the parser sees it. The DTDs named here need not be reachable: without a validation
// option xmllint does not load them.
const Document kCorpus[] = {
    {"settings",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
     "<settings>\n"
     "\t<misc_settings>\n"
     "\t\t<PauseScreenName>StandardPauseScreen</PauseScreenName>\n"
     "\t\t<LastLogin user=\"someone\" remember='yes'>1</LastLogin>\n"
     "\t\t<Empty/>\n"
     "\t</misc_settings>\n"
     "\t<window x=\"10\" y=\"20\" w=\"640\" h=\"480\"/>\n"
     "</settings>\n"},
    {"server-list",
     "<servers>\n"
     "  <server name=\"primary\" host=\"a.example\" port=\"443\" proxy=\"\"/>\n"
     "  <server name=\"backup\" host=\"b.example\" port=\"8443\">\n"
     "    <note>fallback &amp; test</note>\n"
     "  </server>\n"
     "</servers>\n"},
    {"message",
     "<Msg><Cmd foo=\"OnSetStringProperty\" ref=\"a/b/c\"><Val type=\"xs:string\">a&lt;b &amp; &quot;c&quot;"
     "</Val><Val type=\"xs:int\">-1</Val><Val type=\"sl:array[xs:int]\" arraySize=\"3\">1,2,3</Val></Cmd></Msg>"},
    {"recording-index",
     "<?xml version='1.0'?>\n"
     "<index version='2'>\n"
     "  <frame t='0' offset='0'/>\n"
     "  <frame t='40' offset='1024'/>\n"
     "  <marker t='80'>chapter &#x31;</marker>\n"
     "</index>"},
    {"quotes",
     "<r single='say \"hi\"' double=\"it's\" both='&apos;&quot;' gt='a>b' empty=''/>"},
    {"comments-and-instructions",
     "<!-- leading comment -->\n"
     "<?xml-stylesheet href=\"style.css\" type=\"text/css\"?>\n"
     "<doc>\n"
     "  <!-- inside -->\n"
     "  <?target data?>\n"
     "  <item/>\n"
     "</doc>\n"
     "<!-- trailing -->\n"},
    {"cdata",
     "<code><![CDATA[if (a < b && c > d) { return \"x\"; }]]><![CDATA[]]></code>"},
    {"mixed",
     "<p>Some <b>bold</b> and <i>italic</i> text, a <br/> break and &lt;escaped&gt; markup.</p>"},
    {"doctype-system",
     "<!DOCTYPE note SYSTEM \"note.dtd\">\n<note><to>Tove</to><from>Jani</from></note>\n"},
    {"doctype-public",
     "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
     "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
     "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T</title></head><body><p>x</p></body></html>\n"},
    {"namespaces",
     "<x:root xmlns:x=\"urn:x\" xmlns:y=\"urn:y\"><x:a y:attr=\"1\"/><y:b>text</y:b></x:root>"},
    {"utf8-content",
     "<text lang=\"de\" title=\"gr\xC3\xBC\xC3\x9F" "e\">Stra\xC3\x9F" "e \xE2\x82\xAC 100 \xF0\x9F\x98\x80</text>"},
    {"whitespace",
     "<a>\n  <b>  padded  </b>\n  <c>\tx\n</c>\n  <d>\n    <e/>\n  </d>\n</a>"},
    {"references",
     "<r a=\"&#60;&#x3E;&amp;\">&#169; &#xA9; &lt;&gt;&amp;&apos;&quot;</r>"},
    {"deep",
     "<l1><l2><l3><l4><l5><l6><l7><l8><l9><l10>bottom</l10></l9></l8></l7></l6></l5></l4></l3></l2></l1>"},
    {"wide",
     "<list><i n=\"1\"/><i n=\"2\"/><i n=\"3\"/><i n=\"4\"/><i n=\"5\"/><i n=\"6\"/><i n=\"7\"/><i n=\"8\"/>"
     "<i n=\"9\"/><i n=\"10\" a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\" f=\"6\"/></list>"},
    {"names",
     "<a-b.c_d:e f-g.h_i='1'><_x/><X9/></a-b.c_d:e>"},
};

// Names the parameter in test output.
void PrintTo(const Document& document, std::ostream* os) { *os << document.name; }

// A tree dump in which a '"' written as &quot; reads the same as the raw
// byte, since the writer escapes it inside attribute values.
std::string Comparable(const t_xml_node_struct* document) {
    // Both sides of a comparison pass through here, so a reference already present in the source
    // is folded in the same way as one added by the writer. The attribute say "hi" comes back as
    // say &quot;hi&quot;, and both become the raw form.
    std::string dump = xml_test::Dump(document);
    // The search resumes at the replaced spot. A lone quote cannot match the six-byte pattern
    // again, so the loop ends.
    for (std::size_t at = dump.find("&quot;"); at != std::string::npos; at = dump.find("&quot;", at)) {
        dump.replace(at, 6, "\"");
    }
    return dump;
}

// True when an element holds text beside other children: indentation adds
// text there, so only the plain form can give the same tree back.
bool HasMixedContent(const t_xml_node_struct* top) {
    std::vector<const t_xml_node_struct*> stack{top};
    while (!stack.empty()) {
        const t_xml_node_struct* node = stack.back();
        stack.pop_back();
        bool text = false;
        for (std::uint32_t i = 0; i < node->child_count; ++i) {
            text = text || node->children[i]->kind == kind_text;
            stack.push_back(node->children[i]);
        }
        // Text as the only child does not count: <b>  padded  </b> is not mixed, while <p>Some
        // <b>bold</b></p> is, having a text and an element side by side.
        if (text && node->child_count > 1) return true;
    }
    return false;
}

bool XmllintAccepts(const std::string& path) {
    // The path is quoted for the shell, so it may contain spaces but no single quote. Messages go
    // to a file beside the input, path plus .err, which the test reads back when it reports a
    // failure.
    const std::string command = "xmllint --noout '" + path + "' 2>'" + path + ".err'";
    // Only exit status 0 counts as acceptance. Where xmllint is not installed the shell returns
    // another status, so the tests fail instead of passing unchecked.
    return std::system(command.c_str()) == 0;
}

// Holds no state of its own; it only makes the current corpus entry available through GetParam.
class XmlRoundTrip : public ::testing::TestWithParam<Document> {};

}  // namespace

TEST_P(XmlRoundTrip, WritesWellFormedXmlThatParsesToTheSameTree) {
    const Document& document = GetParam();
    hx_test::TempDir dir;
    const std::string original = dir.file("original.xml");
    hx_test::WriteFile(original, document.text);
    // Checked first, and fatal, so that a mistake in the corpus is not taken for one in the
    // writer.
    ASSERT_TRUE(XmllintAccepts(original)) << "the corpus document itself: " << hx_test::ReadFile(original + ".err");

    xml_parser parser;
    ASSERT_TRUE(parser.load(document.text));
    // The reference dump, taken from the original text before anything is written; each parsed
    // output is measured against it.
    const std::string tree = Comparable(parser.document());
    // Guards the comparison below, since two empty trees would be equal and prove nothing.
    ASSERT_NE(parser.document()->child_count, 0u);

    for (bool indented : {false, true}) {
        std::ostringstream os;
        // The stream's format flags choose the form: a new stream has some set and gives indented
        // output, and clearing them all gives the plain one.
        if (!indented) os.flags(std::ios::fmtflags());
        os << parser.document_node();
        const std::string written = dir.file(indented ? "indented.xml" : "plain.xml");
        hx_test::WriteFile(written, os.str());
        EXPECT_TRUE(XmllintAccepts(written)) << (indented ? "indented" : "plain") << " output:\n"
                                            << os.str() << "\n"
                                            << hx_test::ReadFile(written + ".err");
        // Leaves out only the tree comparison. The indented output of a mixed document has already
        // been through xmllint above.
        if (indented && HasMixedContent(parser.document())) continue;
        xml_parser again;
        ASSERT_TRUE(again.load(os.str().c_str()));
        EXPECT_EQ(Comparable(again.document()), tree) << (indented ? "indented" : "plain") << " output:\n"
                                                      << os.str();
    }

    // The document writer with its declaration is accepted too.
    std::ostringstream os;
    // Some entries, such as "settings", already begin with an XML declaration. XML permits one, at
    // the very start, so xmllint would reject an output that carried it twice. This form is
    // checked for being well-formed but is not parsed again.
    write_document(os, parser.document(), true, true);
    const std::string file = dir.file("document.xml");
    hx_test::WriteFile(file, os.str());
    EXPECT_TRUE(XmllintAccepts(file)) << os.str() << "\n" << hx_test::ReadFile(file + ".err");
}

// Creates one test per corpus entry, so a failure names the document concerned.
INSTANTIATE_TEST_SUITE_P(Corpus, XmlRoundTrip, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<Document>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 // GoogleTest accepts only letters, digits and underscores in a
                                 // parameter name, so "server-list" runs as server_list. Two names
                                 // that differ only in '-' against '_' would collide.
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });
