/*
 * Covers the document interface above the XML tree: loading, quoting, typed values, tree changes
 * and writing to disk. Nodes are counted handles that keep their document alive. Failures come
 * back as false, a null pointer, an empty result or the caller's default, and the boundary tests
 * check that what was thrown underneath is logged with the line of the operation. Since log
 * entries arrive later, those tests write a marker and wait for it before they read the capture.
 * The file tests also look at permissions, leftovers and the old content.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Command.h"
#include "FullLog.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "xml/XmlDom.h"
#include "xml/XmlDom_Tree.h"
#include "xml/TreeXMLNode.h"
#include "xml/XmlException.h"
#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"

using hx::smart_ptr::Ptr;
using hx::xml::CVlmDomXMLNode_Tree;
using hx::xml::GetDomXmlParser;
using hx::xml::IVlmDomXMLNode;
using hx::xml::IVlmDomXMLParser;
using hx_test::LogCapture;
using hx_test::TempDir;

namespace {

const std::string kDeclaration = xtree::xml_declaration;

Ptr<IVlmDomXMLNode> ParseDom(const char* text) { return GetDomXmlParser()->GetXMLFromString(text); }

// The document (or node) written plainly, without the declaration.
std::string Plain(const Ptr<IVlmDomXMLNode>& node) { return node->XMLToString(false, false); }

// The entries of a capture from the document layer's source file.
std::vector<LogCapture::Piece> DomEntries(const LogCapture& log) {
    std::vector<LogCapture::Piece> entries;
    for (const LogCapture::Piece& piece : log.Pieces()) {
        // The marker written by Settle does not carry this path, so it is not counted.
        if (piece.text.find("src/manager/src/xml/XmlDom_Tree.cpp: ") != std::string::npos) entries.push_back(piece);
    }
    return entries;
}

// The source line an entry names.
int EntryLine(const LogCapture::Piece& piece) {
    const std::string file = "XmlDom_Tree.cpp: ";
    // Meant for entries from DomEntries, which contain the file name; without it find gives npos
    // and the offset is meaningless. stoi stops at the first character after the digits.
    return std::stoi(piece.text.substr(piece.text.find(file) + file.size()));
}

// Writes a marker entry and waits for it, so every entry written before has
// arrived in the capture.
void Settle(LogCapture& log) {
    HX_LOG(hx::LogError) << "settled" << std::endl;
    // Leaves this function only: the calling test goes on after a failure.
    ASSERT_TRUE(log.WaitFor("settled")) << "the log writer did not deliver the marker";
}

}  // namespace

// ---- documents -----------------------------------------------------------------

TEST(DomDocument, FromScratchIsTheDeclarationAndAnEmptyRoot) {
    const Ptr<IVlmDomXMLParser> parser = GetDomXmlParser();
    // Without a name the root element is called root.
    const Ptr<IVlmDomXMLNode> document = parser->GetXMLFromScratch(nullptr);
    ASSERT_TRUE(document);
    EXPECT_EQ(kDeclaration + "<root/>", document->XMLToString(true, false));
    EXPECT_EQ(parser, document->GetParser());

    // A long root name is formatted without a fixed-size buffer.
    const std::string name(5000, 'n');
    const Ptr<IVlmDomXMLNode> wide = parser->GetXMLFromScratch(name.c_str());
    ASSERT_TRUE(wide);
    EXPECT_EQ("<" + name + "/>", Plain(wide));
    EXPECT_EQ(1, wide->GetElementCount(("/" + name).c_str()));
}

TEST(DomDocument, FromStringKeepsWhatTheParserBuilt) {
    EXPECT_FALSE(GetDomXmlParser()->GetXMLFromString(nullptr));
    // Text that breaks off still gives a document with the elements read so far, here a with b
    // inside; a null text gives no document.
    const Ptr<IVlmDomXMLNode> partial = ParseDom("<a><b x='1'>t");
    ASSERT_TRUE(partial);
    EXPECT_EQ(1, partial->GetElementCount("/a/b"));
    EXPECT_EQ("1", partial->Get("/a/b/@x", "none"));

    const Ptr<IVlmDomXMLNode> document = ParseDom("<r><e/><e/><f><e/></f></r>");
    for (const char* path : {"/r/e", "//e", "/r/*", "/r/g", "/r/e|/r/f"}) {
        // The count has to agree with GetNodes also for no match (/r/g) and for a union.
        EXPECT_EQ(static_cast<std::int32_t>(document->GetNodes(path).size()), document->GetElementCount(path)) << path;
    }
    EXPECT_EQ(3, document->GetElementCount("//e"));
}

TEST(DomDocument, FromFileReadsDiskAndEmbeddedFilesAndRefusesTheRest) {
    TempDir dir;
    const Ptr<IVlmDomXMLParser> parser = GetDomXmlParser();
    hx_test::WriteFile(dir.file("ok.xml"), "<s><k>v</k></s>");
    hx_test::WriteFile(dir.file("empty.xml"), "");
    mkdir(dir.file("folder.xml").c_str(), 0700);

    const Ptr<IVlmDomXMLNode> document = parser->GetXMLFromFile(dir.file("ok.xml").c_str());
    ASSERT_TRUE(document);
    EXPECT_EQ("v", document->Get("/s/k", ""));
    // The content is not judged: a bitmap gives a document too, while the missing, empty and
    // folder paths below give null.
    EXPECT_TRUE(parser->GetXMLFromFile("assets/StandardFileIcon16x16.bmp")) << "embedded files are served too";

    for (const std::string& path : {dir.file("missing.xml"), dir.file("empty.xml"), dir.file("folder.xml")}) {
        EXPECT_FALSE(parser->GetXMLFromFile(path.c_str())) << path;
    }
    EXPECT_FALSE(parser->GetXMLFromFile(nullptr));
}

TEST(DomDocument, CloneCopiesTheElementIntoADocumentOfItsOwn) {
    Ptr<IVlmDomXMLNode> clone;
    {
        const Ptr<IVlmDomXMLNode> source = ParseDom("<r><e k='v' m=\"w\"><c>t</c><d/></e><z/></r>");
        clone = GetDomXmlParser()->CloneXML(source->GetNode("/r/e"));
        ASSERT_TRUE(clone);
        // In the clone e is the outermost element, so its path starts with /e, not /r/e. The
        // change must not show in the source.
        EXPECT_TRUE(clone->Set("/e/c", "changed"));
        EXPECT_EQ("t", source->Get("/r/e/c", ""));
    }
    // The source document is gone; the clone holds texts of its own.
    EXPECT_EQ("<e k=\"v\" m=\"w\"><c>changed</c><d/></e>", Plain(clone));
    EXPECT_EQ("<root/>", Plain(GetDomXmlParser()->CloneXML(nullptr)));
}

TEST(DomDocument, NodesShareTheDocumentAndReachItsRoot) {
    Ptr<IVlmDomXMLNode> inner;
    {
        const Ptr<IVlmDomXMLNode> document = ParseDom("<r><a><b>x</b></a></r>");
        // document ends with this block, so inner alone keeps the tree alive.
        inner = document->GetNode("/r/a");
    }
    ASSERT_TRUE(inner);
    // Paths start at the node itself: /b is a child of a.
    EXPECT_EQ("x", inner->Get("/b", ""));
    EXPECT_EQ("<a><b>x</b></a>", Plain(inner));
    const Ptr<IVlmDomXMLNode> root = inner->GetRootNode();
    ASSERT_TRUE(root);
    EXPECT_EQ("<r><a><b>x</b></a></r>", Plain(root));
    EXPECT_FALSE(inner->GetNode("/missing"));
}

// ---- quoting -------------------------------------------------------------------

TEST(DomQuoting, EncodeQuotesMarkupAndControlBytesOnly) {
    // Bytes below 0x20 become references with two small hex digits, so 0x0a gives &#x0a;. The five
    // markup characters get their names, and bytes from 0x7f up pass unchanged, which keeps UTF-8
    // sequences whole.
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"\t", "&#x09;"},
        {"\n\x1f", "&#x0a;&#x1f;"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
        {"'>", "&apos;&gt;"},
        {" ~\x7f\x80", " ~\x7f\x80"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.quoted, IVlmDomXMLParser::EncodeXMLQuoting(c.text)) << c.text;
    EXPECT_EQ("", IVlmDomXMLParser::EncodeXMLQuoting(static_cast<const char*>(nullptr)));
    EXPECT_EQ("&amp;", IVlmDomXMLParser::EncodeXMLQuoting(std::string("&")));
}

TEST(DomQuoting, DecodeRunsOnceAndKeepsWhatIsNoCharacter) {
    // One pass, whose output is not read again: &amp;lt; gives &lt; and stops there. A number
    // becomes UTF-8, so 0x20AC, with the bits 0010 000010 101100, gives E2 82 AC. Zero, a
    // surrogate, a value above 0x10FFFF and a number too long for an integer stay as text, and so
    // do references with no semicolon or a capital X.
    const struct {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"&#x41;&#66;", "AB"},
        {"&amp;&lt;&gt;&apos;&quot;", "&<>'\""},
        {"&amp;lt;", "&lt;"},
        {"&#x26;lt;", "&lt;"},
        {"&#x100;", "\xC4\x80"},
        {"&#233;&#xe9;&#xE9;", "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"&#x20AC;", "\xE2\x82\xAC"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#x09;", "\t"},
        // Not characters, or malformed: left as written.
        {"&#xZ;", "&#xZ;"},
        {"&#0;", "&#0;"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"&#;&#x;&#65&#X41;", "&#;&#x;&#65&#X41;"},
        {"&amp &foo; a & b &", "&amp &foo; a & b &"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.decoded, IVlmDomXMLParser::DecodeXMLQuoting(c.text)) << c.text;
    EXPECT_EQ("", IVlmDomXMLParser::DecodeXMLQuoting(static_cast<const char*>(nullptr)));
}

TEST(DomQuoting, EveryValueSetComesBackByteForByte) {
    const Ptr<IVlmDomXMLNode> document = GetDomXmlParser()->GetXMLFromScratch("settings");
    // Values that already look quoted, such as &lt;, must come back as those four characters and
    // not as <. Tab and line ends are here because an XML reader turns a raw carriage return and
    // line feed into one line feed, and a raw tab in an attribute into a blank, unless they are
    // written as references.
    const std::string values[] = {
        "a<b & \"c\"", "&lt;", "a&amp;b", "&#x41;", "\t\r\n\x01", "\xC3\xA9 \xE2\x82\xAC", "]]>", "'", "",
    };
    TempDir dir;
    for (const std::string& value : values) {
        ASSERT_TRUE(document->Set("/settings/k", value.c_str()));
        ASSERT_TRUE(document->Set("/settings/@a", value.c_str()));
        // The default differs from the stored values, so a lost value cannot pass for an empty
        // one.
        EXPECT_EQ(value, document->Get("/settings/k", "default")) << value;
        EXPECT_EQ(value, document->Get("/settings/@a", "default")) << value;
        // Through text again: what was stored is what a reader finds.
        const Ptr<IVlmDomXMLNode> reread = ParseDom(document->XMLToString(true, true).c_str());
        EXPECT_EQ(value, reread->Get("/settings/k", "default")) << value;
        EXPECT_EQ(value, reread->Get("/settings/@a", "default")) << value;
    }
    ASSERT_TRUE(document->Set("/settings/k", "a<b & \"c\""));
    // The empty a is left from the last round of the loop, whose value was the empty string.
    EXPECT_EQ("<settings a=\"\"><k>a&lt;b &amp; &quot;c&quot;</k></settings>", Plain(document));
}

TEST(DomQuoting, XmllintReadsTheValuesThatWereSet) {
    TempDir dir;
    const Ptr<IVlmDomXMLNode> document = GetDomXmlParser()->GetXMLFromScratch("settings");
    const std::string value = "a<b & \"c\"\t'x' > \xC3\xA9";
    ASSERT_TRUE(document->Set("/settings/k", value.c_str()));
    ASSERT_TRUE(document->Set("/settings/k/@a", value.c_str()));
    ASSERT_TRUE(document->XMLToFile(dir.file("s.xml").c_str(), true));
    const std::string file = hx_test::ShellQuote(dir.file("s.xml"));
    // xmllint ends its answer with a line feed. As a separate reader it shows that the quoting is
    // real XML and not merely undone by the matching decoder.
    EXPECT_EQ(value + "\n", hx_test::CommandOutput("xmllint --xpath 'string(/settings/k)' " + file));
    EXPECT_EQ(value + "\n", hx_test::CommandOutput("xmllint --xpath 'string(/settings/k/@a)' " + file));
}

// ---- values ----------------------------------------------------------------------

TEST(DomValues, GetTellsMissingFromEmpty) {
    const Ptr<IVlmDomXMLNode> document = ParseDom("<r><e/><t>x</t><f a='' b='1'/></r>");
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/r/missing", "a&b"}, {"/r/f/@c", "a&b"}, {"/r/e", ""}, {"/r/f/@a", ""}, {"/r/f/@b", "1"}, {"/r/t", "x"},
    };
    // The default is given in quoted form and decoded on its way out, so a&b marks the two paths
    // that select nothing. An existing but empty element or attribute gives the empty string
    // instead.
    for (const auto& c : cases) EXPECT_EQ(c.expected, document->Get(c.path, "a&amp;b")) << c.path;
    EXPECT_EQ("", document->Get("/r/missing", nullptr));
}

// The path access beneath Get: whether a node was selected, from one query.
TEST(DomValues, FindValueTellsWhetherANodeWasSelected) {
    xtree::xml_parser parser;
    ASSERT_TRUE(parser.load("<r><e/><f a='' b='x'/><t>v</t></r>"));
    const struct {
        const char* path;
        bool found;
        const char* value;
    } cases[] = {
        {"/r/e", true, ""}, {"/r/f/@a", true, ""}, {"/r/f/@b", true, "x"}, {"/r/t", true, "v"},
        {"/r/x", false, ""}, {"/r/f/@c", false, ""},
    };
    xtree::CTreeXMLNode root(parser.document());
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so a call that leaves the flag alone
        // fails.
        bool found = !c.found;
        const xtree::BString value = root.FindValue(c.path, found);
        EXPECT_EQ(c.found, found) << c.path;
        EXPECT_EQ(std::string(c.value), std::string(value.getAsCStr() ? value.getAsCStr() : "", value.getLength()))
            << c.path;
        // No attribute node is left behind.
        EXPECT_EQ(0u, parser.document()->children[0]->children[1]->child_count) << c.path;
    }
    bool found = true;
    // The path lacks its leading slash. found goes in as true and must be false afterwards, even
    // though the call throws.
    EXPECT_THROW(root.FindValue("r", found), xtree::BString);
    EXPECT_FALSE(found);
}

TEST(DomValues, NumbersReadTheLeadingDigits) {
    const Ptr<IVlmDomXMLNode> document = ParseDom("<r><e/></r>");
    // Text without digits counts as 0 and not as the default, and numbers beyond 32 bits stop at
    // the nearest limit: 99999999999 gives 2147483647.
    const struct {
        const char* text;
        std::int32_t number;
    } cases[] = {
        {"12abc", 12}, {"abc", 0}, {" -7", -7}, {"+5x", 5}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(document->Set("/r/n", c.text));
        EXPECT_EQ(c.number, document->GetLong("/r/n", 42)) << c.text;
    }
    EXPECT_EQ(42, document->GetLong("/r/missing", 42));
    // For a number an empty element is as good as a missing one, unlike Get, which returns the
    // empty text.
    EXPECT_EQ(42, document->GetLong("/r/e", 42));
    // Written as a subtraction because 2147483648 itself does not fit in a 32-bit int.
    ASSERT_TRUE(document->SetLong("/r/n", -2147483647 - 1));
    EXPECT_EQ("-2147483648", document->Get("/r/n", ""));
}

TEST(DomValues, BinaryValuesAreBase64) {
    const Ptr<IVlmDomXMLNode> document = ParseDom("<r/>");
    // One to six bytes cover the three endings. f is 01100110, split into 011001 and 10 filled up
    // to 100000, which gives Z and g and two padding signs; fo needs one, foo none.
    const struct {
        const char* bytes;
        const char* base64;
    } vectors[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        const std::string bytes = v.bytes;
        ASSERT_TRUE(document->SetBinary("/r/b", bytes.data(), static_cast<long>(bytes.size())));
        EXPECT_EQ(v.base64, document->Get("/r/b", "")) << bytes;
        const std::vector<unsigned char> back = document->GetBinary("/r/b");
        EXPECT_EQ(bytes, std::string(back.begin(), back.end()));
    }
    EXPECT_TRUE(document->GetBinary("/r/missing").empty());
}

// ---- the error boundary --------------------------------------------------------

TEST(DomBoundary, EachOperationLogsWhatThePathThrewFromItsOwnLine) {
    LogCapture log(hx::LogWarning);
    const Ptr<IVlmDomXMLNode> document = ParseDom("<r><e>v</e></r>");
    const Ptr<IVlmDomXMLNode> source = document->GetNode("/r/e");
    ASSERT_TRUE(source);

    // Paths without the leading "/" are refused by the XPath engine.
    EXPECT_EQ("d&", document->Get("get", "d&amp;"));
    EXPECT_TRUE(document->GetNodes("nodes").empty());
    EXPECT_FALSE(document->GetNode("node"));
    EXPECT_FALSE(document->Set("set", "x"));
    EXPECT_FALSE(document->SetNode("setnode", source));
    EXPECT_FALSE(document->AddNode("addnode", source));
    EXPECT_EQ(0, document->GetElementCount("count"));
    Settle(log);

    const std::vector<LogCapture::Piece> entries = DomEntries(log);
    // Seven failed calls give seven entries; GetElementCount adds none besides the one from
    // GetNodes.
    ASSERT_EQ(7u, entries.size()) << log.Text();
    std::set<int> lines;
    for (const LogCapture::Piece& entry : entries) {
        EXPECT_EQ(hx::LogError, entry.level);
        lines.insert(EntryLine(entry));
    }
    EXPECT_NE(std::string::npos,
              entries[0].text.find(": xtree::BString Exception/Error=\"Invalid TreeXPath expression: 'get'\"\n"))
        << entries[0].text;
    // Get, GetNodes, GetNode, Set, SetNode, AddNode; the count comes from GetNodes' line.
    EXPECT_EQ(6u, lines.size());
    EXPECT_EQ(EntryLine(entries[1]), EntryLine(entries[6]));
    EXPECT_EQ("<r><e>v</e></r>", Plain(document));
}

TEST(DomBoundary, TheHandlerNamesWhatWasThrown) {
    LogCapture log(hx::LogWarning);
    struct Derived : xtree::XmlException {
        Derived() : xtree::XmlException(xtree::BString("details")) {}
        xtree::BString getException() const override { return xtree::BString("Derived"); }
    };
    const std::function<void()> bodies[] = {
        [] { throw xtree::BString("no such node"); },
        [] { throw xtree::XmlException(xtree::BString("details")); },
        [] { throw Derived(); },
        [] { throw std::runtime_error("other"); },
        [] { throw 7; },
    };
    for (const auto& body : bodies) EXPECT_FALSE(hx::xml::RunInXmlBoundary(1234, body));
    // A body that returns normally gives true and adds no entry, so five are expected below, not
    // six.
    EXPECT_TRUE(hx::xml::RunInXmlBoundary(1234, [] {}));
    Settle(log);

    const std::vector<LogCapture::Piece> entries = DomEntries(log);
    // The second and third texts agree: for Derived the log shows neither its own name nor
    // details. A runtime_error and an int share the general text.
    const char* messages[] = {
        "xtree::BString Exception/Error=\"no such node\"",
        "xtree::XmlException Exception/Error=\"XmlException\"",
        "xtree::XmlException Exception/Error=\"XmlException\"",
        "xtree::Exception GPF caught!",
        "xtree::Exception GPF caught!",
    };
    ASSERT_EQ(5u, entries.size()) << log.Text();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(hx::LogError, entries[i].level);
        EXPECT_EQ(1234, EntryLine(entries[i]));
        EXPECT_NE(std::string::npos, entries[i].text.find(std::string(" : ") + messages[i] + "\n")) << entries[i].text;
    }
}

TEST(DomBoundary, UnusableNodesFailQuietly) {
    LogCapture log(hx::LogWarning);
    const Ptr<IVlmDomXMLNode> source = ParseDom("<r/>")->GetNode("/r");
    // A document object into which nothing was loaded; the second node below pairs it with a
    // record that stands alone.
    const Ptr<hx::xml::CVlmTreeXml> unloaded(new hx::xml::CVlmTreeXml);
    xtree::t_xml_node_struct* record = xtree::new_node(xtree::kind_element);
    const Ptr<IVlmDomXMLNode> nodes[] = {
        Ptr<IVlmDomXMLNode>(new CVlmDomXMLNode_Tree(nullptr, nullptr, nullptr)),
        Ptr<IVlmDomXMLNode>(new CVlmDomXMLNode_Tree(nullptr, unloaded, record)),
    };
    for (const Ptr<IVlmDomXMLNode>& node : nodes) {
        // The path bad has no leading slash, and on a usable node it would be logged as in the
        // test of the logging lines. The empty log at the end therefore shows that these nodes
        // give up before a path is read.
        EXPECT_EQ("a&b", node->Get("bad", "a&amp;b"));
        EXPECT_EQ(7, node->GetLong("bad", 7));
        EXPECT_TRUE(node->GetNodes("bad").empty());
        EXPECT_EQ(0, node->GetElementCount("bad"));
        EXPECT_FALSE(node->GetNode("bad"));
        EXPECT_FALSE(node->GetRootNode());
        EXPECT_FALSE(node->Set("bad", "x"));
        EXPECT_FALSE(node->SetLong("bad", 1));
        EXPECT_FALSE(node->SetBinary("bad", "x", 1));
        EXPECT_FALSE(node->SetNode("bad", source));
        EXPECT_FALSE(node->AddNode("bad", source));
        EXPECT_FALSE(node->MoveNodeToTop());
        EXPECT_EQ("", node->XMLToString(true, true));
        EXPECT_FALSE(node->XMLToFile("/nonexistent/x.xml", true));
        EXPECT_FALSE(node->GetParser());
    }
    // A usable target refuses an unusable source, also quietly.
    EXPECT_FALSE(source->SetNode("/r", nodes[1]));
    // The test owns record and the node merely points at it. nodes is still in scope, so a node
    // must not touch the record when it is destroyed.
    xtree::free_tree(record);
    Settle(log);
    EXPECT_TRUE(DomEntries(log).empty()) << log.Text();
}

// ---- tree changes --------------------------------------------------------------

TEST(DomTree, SetNodeReplacesNameAttributesAndChildren) {
    const Ptr<IVlmDomXMLNode> document = ParseDom("<r><t y='2'>text<old/></t><u/></r>");
    const Ptr<IVlmDomXMLNode> source = ParseDom("<b x='1' flag><c/></b>");
    // t keeps its place before u but loses its name, the attribute y and both children to a copy
    // of b.
    ASSERT_TRUE(document->SetNode("/r/t", source->GetNode("/b")));
    // An attribute without a value is not copied.
    EXPECT_EQ("<r><b x=\"1\"><c/></b><u/></r>", Plain(document));
    EXPECT_EQ("<b x=\"1\" flag><c/></b>", Plain(source));

    EXPECT_FALSE(document->SetNode("/r/missing", source->GetNode("/b")));
    // The root node of a document is refused as a source, while its element b was accepted above.
    EXPECT_FALSE(document->SetNode("/r/u", source->GetRootNode()));
    EXPECT_FALSE(document->SetNode("/r/u", nullptr));
    EXPECT_EQ("<r><b x=\"1\"><c/></b><u/></r>", Plain(document));
}

TEST(DomTree, SetNodeAndAddNodeCopeWithSourceAndTargetNested) {
    // The source has to be taken as it was before the target changes. In the first case s lies
    // inside t, whose children are thrown away; in the second t lies inside s and becomes a copy
    // of s that still has an empty t. Setting a node to itself changes nothing, and adding one to
    // itself adds a single level.
    const struct {
        const char* text;
        bool set;  // SetNode, else AddNode
        const char* target;
        const char* source;
        const char* expected;
    } cases[] = {
        {"<r><t a='1'><s k='v'><c/></s><o/></t></r>", true, "/r/t", "/r/t/s", "<r><s k=\"v\"><c/></s></r>"},
        {"<r><s k='v'><t/><u/></s></r>", true, "/r/s/t", "/r/s", "<r><s k=\"v\"><s k=\"v\"><t/><u/></s><u/></s></r>"},
        {"<r><s k='v'>x<t/></s></r>", true, "/r/s", "/r/s", "<r><s k=\"v\">x<t/></s></r>"},
        {"<r><t><s/></t></r>", false, "/r/t", "/r/t", "<r><t><s/><t><s/></t></t></r>"},
        {"<r><t><s/></t></r>", false, "/r/t/s", "/r/t", "<r><t><s><t><s/></t></s></t></r>"},
    };
    for (const auto& c : cases) {
        const Ptr<IVlmDomXMLNode> document = ParseDom(c.text);
        const Ptr<IVlmDomXMLNode> source = document->GetNode(c.source);
        ASSERT_TRUE(source) << c.text;
        EXPECT_TRUE(c.set ? document->SetNode(c.target, source) : document->AddNode(c.target, source)) << c.text;
        EXPECT_EQ(c.expected, Plain(document)) << c.text;
    }
}

TEST(DomTree, AddNodeAppendsACopyFromAnotherDocument) {
    const Ptr<IVlmDomXMLNode> document = ParseDom("<r><a/></r>");
    {
        const Ptr<IVlmDomXMLNode> other = ParseDom("<n k='&amp;'>t<m/></n>");
        ASSERT_TRUE(document->AddNode("/r", other->GetNode("/n")));
        EXPECT_FALSE(document->AddNode("/r/missing", other->GetNode("/n")));
    }
    EXPECT_EQ("<r><a/><n k=\"&amp;\">t<m/></n></r>", Plain(document));
    // The source's &amp; is read back as a plain &, and written as &amp; again in the line above.
    EXPECT_EQ("&", document->Get("/r/n/@k", ""));
}

TEST(DomTree, MoveNodeToTopMakesTheRecordTheFirstChild) {
    const Ptr<IVlmDomXMLNode> document = ParseDom("<r><a/><b/><c/></r>");
    EXPECT_TRUE(document->GetNode("/r/c")->MoveNodeToTop());
    EXPECT_EQ("<r><c/><a/><b/></r>", Plain(document));
    // Already first: this succeeds and changes nothing.
    EXPECT_TRUE(document->GetNode("/r/c")->MoveNodeToTop());
    EXPECT_EQ("<r><c/><a/><b/></r>", Plain(document));
    EXPECT_FALSE(document->MoveNodeToTop()) << "the document is its own parent";
}

// ---- writing files ---------------------------------------------------------------

class DomFile : public ::testing::Test {
protected:
    // The names in the folder.
    std::set<std::string> Entries() const {
        // -A lists hidden names as well, so a leftover temporary file would be seen, but leaves
        // out the entries for the folder itself and its parent.
        const std::string listing = hx_test::CommandOutput("ls -A " + hx_test::ShellQuote(mDir.path()));
        std::set<std::string> names;
        std::size_t start = 0;
        // Takes names up to a line feed; ls ends each name with one, so the last is not lost.
        for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
            names.insert(listing.substr(start, end - start));
        }
        return names;
    }

    // The fixture is built anew for each test, so files of one test cannot show up in the listing
    // of another.
    TempDir mDir;
    Ptr<IVlmDomXMLNode> mDocument = ParseDom("<settings><k a='&quot;'>a&amp;b</k><e/></settings>");
};

TEST_F(DomFile, WritesANewPrivateFileInPlaceOfTheOld) {
    const std::string target = mDir.file("settings.xml");
    hx_test::WriteFile(target, "old");
    // An overwrite in place would keep mode 0644; the 0600 checked below fits a new file put in
    // place of the old one.
    chmod(target.c_str(), 0644);
    ASSERT_TRUE(mDocument->XMLToFile(target.c_str(), true));
    EXPECT_EQ(mDocument->XMLToString(true, true), hx_test::ReadFile(target));
    EXPECT_EQ(0600u, hx_test::Mode(target));
    EXPECT_EQ(std::set<std::string>{"settings.xml"}, Entries());
    EXPECT_NO_THROW(hx_test::CommandOutput("xmllint --noout " + hx_test::ShellQuote(target)));

    ASSERT_TRUE(mDocument->XMLToFile(target.c_str(), false));
    EXPECT_EQ(kDeclaration + "<settings><k a=\"&quot;\">a&amp;b</k><e/></settings>", hx_test::ReadFile(target));
    EXPECT_NO_THROW(hx_test::CommandOutput("xmllint --noout " + hx_test::ShellQuote(target)));
}

TEST_F(DomFile, AFailedWriteLeavesWhatWasThere) {
    EXPECT_FALSE(mDocument->XMLToFile(mDir.file("missing/settings.xml").c_str(), true));
    EXPECT_TRUE(Entries().empty());

    const std::string folder = mDir.file("settings.xml");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    // A folder with content cannot be replaced by a file, so the write fails and the folder must
    // survive with what it holds.
    hx_test::WriteFile(folder + "/inside", "kept");
    EXPECT_FALSE(mDocument->XMLToFile(folder.c_str(), true));
    EXPECT_EQ("kept", hx_test::ReadFile(folder + "/inside"));
    EXPECT_EQ(std::set<std::string>{"settings.xml"}, Entries()) << "no temporary file is left";
    EXPECT_FALSE(mDocument->XMLToFile("", true));
}
