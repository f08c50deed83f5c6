/*
 * Checks reading, writing and copying XML records by path, the walker that visits them, and the
 * wildcard matcher. Most tests parse a literal text into a Doc, act through short-lived
 * CTreeXMLNode handles, and compare a dump or a record count. The counts matter as much as the
 * results: attribute paths put temporary attribute nodes into the tree, and these must be gone
 * when a call returns or throws. Two tests use an outside answer, one a tree whose attributes were
 * made nodes beforehand, the other the system's fnmatch.
 */
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "XmlTreeDump.h"
#include "xml/AttributeNodes.h"
#include "xml/TreeXMLNode.h"
#include "xml/WildcardMatch.h"
#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"
#include "xml/xpath/TreeXPathExpression.h"

using namespace xtree;
using xml_test::Dump;

namespace {

std::string Str(const BString& s) {
    return s.getLength() > 0 ? std::string(s.getAsCStr(), static_cast<std::size_t>(s.getLength())) : std::string();
}

// Records below and including top, and how many a call left behind:
// attribute nodes, or records that still carry its marks.
std::pair<int, int> CountRecords(const t_xml_node_struct* top) {
    int all = 0;
    int attributeNodes = 0;
    // An explicit stack instead of recursion, because one test counts 50000 nested elements. top
    // is read unchecked, so it must not be null.
    std::vector<const t_xml_node_struct*> pending{top};
    while (!pending.empty()) {
        const t_xml_node_struct* node = pending.back();
        pending.pop_back();
        ++all;
        if (node->kind == kind_attribute_node || node->scratch != 0) ++attributeNodes;
        for (std::uint32_t i = 0; i < node->child_count; ++i) pending.push_back(node->children[i]);
    }
    return {all, attributeNodes};
}

// The text a call throws, or "no error".
std::string Thrown(const std::function<void()>& call) {
    // Catches a BString alone. An exception of another type leaves this function and fails the
    // test instead of being compared as text.
    try {
        call();
    } catch (const BString& text) {
        return Str(text);
    }
    return "no error";
}

// Holds the parser and, through it, the records; a node taken from a Doc must not be used after
// the Doc is gone.
class Doc {
public:
    explicit Doc(const char* text) { mParser.load(text); }
    t_xml_node_struct* document() const { return mParser.document(); }
    CTreeXMLNode node() const { return CTreeXMLNode(mParser.document()); }
    // Paths start at the document record. When nothing is selected, the node wraps a null record.
    CTreeXMLNode at(const char* path) const { return CTreeXMLNode(node().FindNode(path)); }
    // The dump of the tree below the document record.
    std::string dump() const { return Dump(document()); }

private:
    xml_parser mParser;
};

const char* const kSettings = "<settings version='1' other='x'><a k='1'>t</a><m>one<c/>two</m><!--n--></settings>";

}  // namespace

TEST(TreeXMLNodeSet, CreatesMissingElements) {
    Doc doc(kSettings);
    doc.node().SetValue("/settings/new", "1");
    // Missing steps are made from left to right, b and then c inside it. The text goes to c alone,
    // so b has none.
    doc.node().SetValue("/settings/b/c", "2");
    EXPECT_EQ(Str(doc.node().FindValue("/settings/new")), "1");
    EXPECT_EQ(Str(doc.node().FindValue("/settings/b/c")), "2");
    EXPECT_EQ(doc.node().FindNode("/settings/b/text()"), nullptr);
    // A last step that is not a plain name is taken literally.
    doc.node().SetValue("/settings/b[2]", "3");
    // The dump indents by two for a level. settings is at 2 and b[2] at 4, so six blanks mark a
    // child of the new element.
    EXPECT_NE(doc.dump().find("element 'b[2]'\n      text ='3'"), std::string::npos) << doc.dump();
}

TEST(TreeXMLNodeSet, Errors) {
    const struct {
        const char* path;
        const char* error;
    } cases[] = {
        {"", "Base node not found #1"},
        {"/x", "Wrong syntax for this type of expression"},
        {"/settings/@", "Wrong syntax for this type of expression"},
        {"/settings/z[2]/c", "Base node not found #2"},
        {"/settings/comment()/c", "Desired base note not of type element"},
        {"settings/new", "Invalid TreeXPath expression: 'settings/new'"},
        {"/settings/", "Invalid TreeXPath expression: '/settings/'"},
        {"/settings/a[@k=(1]/@x", "Invalid TreeXPath expression given"},
    };
    // A fresh document for each path, because a failing SetValue may leave elements it already
    // made.
    for (const auto& c : cases) {
        Doc doc(kSettings);
        EXPECT_EQ(Thrown([&] { doc.node().SetValue(c.path, "v"); }), c.error) << c.path;
        EXPECT_EQ(CountRecords(doc.document()).second, 0) << c.path;
    }
    // Elements made before the failure stay.
    Doc doc(kSettings);
    // The missing step makes an element literally named 'z[2]'. Read as a path, z[2] means the
    // second z, and there is none, so the new element does not satisfy the step and the call
    // fails.
    EXPECT_EQ(Thrown([&] { doc.node().SetValue("/settings/z[2]/c", "v"); }), "Base node not found #2");
    EXPECT_NE(doc.dump().find("element 'z[2]'\n"), std::string::npos) << doc.dump();
}

TEST(TreeXMLNodeSet, TextsAreReplacedAndPutFirst) {
    Doc doc(kSettings);
    doc.node().SetValue("/settings/m", "new");
    EXPECT_EQ(Dump(doc.node().FindNode("/settings/m")), "element 'm'\n  text ='new'\n  element 'c'\n");
    // An empty value takes the text away and leaves no empty text record in its place.
    doc.node().SetValue("/settings/m", "");
    EXPECT_EQ(Dump(doc.node().FindNode("/settings/m")), "element 'm'\n  element 'c'\n");
}

TEST(TreeXMLNodeSet, AttributesMoveToTheEndAndNullDeletes) {
    Doc doc(kSettings);
    const int records = CountRecords(doc.document()).first;
    doc.node().SetValue("/settings/@version", "2");
    EXPECT_NE(doc.dump().find("element 'settings' @'other'='x' @'version'='2'"), std::string::npos) << doc.dump();
    doc.node().SetValue("/settings/@new", "n");
    doc.node().SetValue("/settings/@other", nullptr);
    // The searched text is bounded by the element name and the line end, so other cannot hide
    // before or after the two attributes left.
    EXPECT_NE(doc.dump().find("element 'settings' @'version'='2' @'new'='n'\n"), std::string::npos) << doc.dump();
    EXPECT_EQ(CountRecords(doc.document()).first, records);

    // Deleting an element's last attribute, or one that is not there.
    doc.node().SetValue("/settings/a/@k", nullptr);
    doc.node().SetValue("/settings/a/@none", nullptr);
    EXPECT_NE(doc.dump().find("element 'a'\n"), std::string::npos) << doc.dump();
    EXPECT_EQ(CountRecords(doc.document()), std::make_pair(records, 0));

    // A missing element is made for its attribute.
    doc.node().SetValue("/settings/z/@k", "1");
    EXPECT_NE(doc.dump().find("element 'z' @'k'='1'\n"), std::string::npos) << doc.dump();
}

TEST(TreeXMLNodeSet, AttributeNodesOutsideThePreparedSubtreeAreRemovedToo) {
    Doc doc("<r><s><t><u/></t></s></r>");
    const int records = CountRecords(doc.document()).first;
    CTreeXMLNode u = doc.at("/r/s/t/u");
    // From u the two parent steps lead to t and then s. The attribute sits above the start node,
    // so cleaning up below u alone would leave attribute nodes behind.
    u.SetValue("/../../@x", "1");
    EXPECT_NE(doc.dump().find("element 's' @'x'='1'"), std::string::npos) << doc.dump();
    u.SetValueHelper("/../../../@y", "2");
    EXPECT_NE(doc.dump().find("element 'r' @'y'='2'"), std::string::npos) << doc.dump();
    EXPECT_EQ(CountRecords(doc.document()), std::make_pair(records, 0));
}

TEST(TreeXMLNodeFind, AttributePathsGiveValuesNotNodes) {
    Doc doc(kSettings);
    const int records = CountRecords(doc.document()).first;
    EXPECT_EQ(doc.node().FindNode("/settings/@version"), nullptr);
    EXPECT_EQ(Str(doc.node().FindValue("/settings/@version")), "1");
    const Array<BString> values = doc.node().FindValues("/settings/@*");
    ASSERT_EQ(values.getCount(), 2);
    EXPECT_EQ(Str(values[1]), "x");
    // Two attributes and two elements match. Attribute nodes do not outlive the call and are left
    // out, so settings and then its child a remain.
    const Array<t_xml_node_struct*> nodes = doc.node().FindNodes("/settings/@*|/settings|/settings/a[@k='1']");
    ASSERT_EQ(nodes.getCount(), 2);
    EXPECT_STREQ(nodes[1]->name, "a");

    // The node's own attributes are nodes for FindValue only.
    CTreeXMLNode settings = doc.at("/settings");
    EXPECT_EQ(Str(settings.FindValue("/@other")), "x");
    EXPECT_EQ(settings.FindNodes("/@other").getCount(), 0);
    EXPECT_EQ(settings.FindNode("/@other"), nullptr);
    EXPECT_EQ(Str(settings.FindValue("/a")), "t");
    // No match and an empty value look alike here; the overload with a found flag tells them
    // apart.
    EXPECT_EQ(Str(settings.FindValue("/nothing")), "");

    EXPECT_EQ(Thrown([&] { doc.node().FindNodes("/settings/@*[(1]"); }), "Invalid TreeXPath expression given");
    EXPECT_EQ(Thrown([&] { doc.node().FindValue("/settings/@x|"); }), "no error");
    EXPECT_EQ(CountRecords(doc.document()), std::make_pair(records, 0));
}

TEST(TreeXMLNodeFind, NothingFoundLivesInsideAnAttributeNode) {
    Doc doc("<s><a k=\"v\"/></s>");
    const int records = CountRecords(doc.document()).first;
    // An attribute node has its value as a text child. That text would be released together with
    // the attribute node, so FindNode must answer null rather than hand it out.
    EXPECT_EQ(doc.node().FindNode("/s/a/@k/text()"), nullptr);
    EXPECT_EQ(Str(doc.node().FindValue("/s/a/@k")), "v");
    // Everything returned is read after the call: under AddressSanitizer a
    // released record fails here.
    const Array<t_xml_node_struct*> nodes = doc.node().FindNodes("//.|/@");
    std::string kinds;
    for (const t_xml_node_struct* node : nodes) kinds += xml_test::KindName(node->kind) + std::string(" ");
    EXPECT_EQ(kinds, "document element element ");
    // The document has no text of its own, so what //text() could find is the value of k inside
    // its attribute node.
    EXPECT_EQ(doc.node().FindNodes("//text()|//@k").getCount(), 0);
    EXPECT_EQ(CountRecords(doc.document()), std::make_pair(records, 0));
    // Also after an error.
    EXPECT_EQ(Thrown([&] { doc.node().FindNodes("//@k/text()[(1]"); }), "Invalid TreeXPath expression given");
    EXPECT_EQ(Thrown([&] { doc.node().FindNode("/s/a[@k]/@k/text()[(1]"); }), "Invalid TreeXPath expression given");
    EXPECT_EQ(CountRecords(doc.document()), std::make_pair(records, 0));
}

namespace {

// One line per selected record, as FindNodes and FindValues give them.
std::string Selected(CTreeXMLNode node, const char* path) {
    std::string out;
    for (const t_xml_node_struct* found : node.FindNodes(path)) {
        out += std::string(xml_test::KindName(found->kind)) + ":" + (found->name ? found->name : "") + " ";
    }
    out += "|";
    for (const BString& value : node.FindValues(path)) out += " " + Str(value);
    return out;
}

// The same, with the attributes of every element below top made nodes
// before the path is read, all at once.
std::string SelectedWithAllNodes(t_xml_node_struct* top, const char* path) {
    // The reference answer: a walk makes the attribute nodes up front, and the expression is then
    // evaluated directly instead of through CTreeXMLNode.
    CAddAttributeNodes add;
    xml_node(top).traverse(add);
    std::string out;
    const TreeXPathExpression expression(top);
    for (const t_xml_node_struct* found : expression.findNodes(path)) {
        // FindNodes drops attribute nodes and the texts below them, so the same is done here by
        // hand. The parent is read even for the document record, so it must not be null there.
        const bool attribute = found->kind == kind_attribute_node || found->parent->kind == kind_attribute_node;
        if (attribute) continue;
        out += std::string(xml_test::KindName(found->kind)) + ":" + (found->name ? found->name : "") + " ";
    }
    out += "|";
    for (const BString& value : expression.findValues(path)) out += " " + Str(value);
    CDelAttributeNodes del;
    xml_node(top).traverse(del);
    return out;
}

}  // namespace

TEST(TreeXMLNodeFind, AttributeNodesMadeOnDemandAnswerAsAllAtOnce) {
    // Elements with no attribute, one, and forty.
    std::string text = "<r><z/><one k='1'>t</one><many";
    // Values repeat after seven: a7 is '0', and '5' occurs on a5, a12, a19, a26 and a33, so the
    // value predicates below have something to find.
    for (int i = 0; i < 40; ++i) text += " a" + std::to_string(i) + "='" + std::to_string(i % 7) + "'";
    text += "><z/><one k='2' e=''/>u</many><one k='1'/></r>";
    const char* const paths[] = {
        "/@k",                          // at the start, on the node's own attributes
        "/r/one/@k",                    // at the end
        "/r/many/@*",
        "/r/many/@a39",
        "/r/many/@a3/..",               // ".." after an attribute
        "/r/many/@*/../one",            // in the middle
        "/r/*[@k]",                     // in predicates
        "/r/*[@k='1']",
        "/r/*[@k!='1']",
        "/r/*[@a7='0']/one/@e",
        "//@k",                         // under "//"
        "//*[@k='2']",
        "//@*[2]",
        "//one[@k = /r/one/@k]",
        "/r/*[count(@*) > 1]",
        "/r/many/@*[. = '5']",
        "/r/z/@*",
        "//text()|/@q",                 // attribute values are texts too
        "//.|/@",
        "/r/many/node()[last()]|/@",
        "/r/one[1]/following-sibling::node()[@k]",
        "/r/many/one/ancestor-or-self::*[@a1]",
    };
    for (const char* path : paths) {
        Doc doc(text.c_str());
        // The two arguments may be evaluated in either order on the same tree, so each call has to
        // leave the tree as it found it.
        EXPECT_EQ(Selected(doc.node(), path), SelectedWithAllNodes(doc.document(), path)) << path;
        CTreeXMLNode many = doc.at("/r/many");
        // A leading slash means the start node. From many, /r/one/@k therefore finds nothing,
        // while //@k finds the attribute of the inner one.
        EXPECT_EQ(Selected(many, path), SelectedWithAllNodes(many.record(), path)) << "from many: " << path;
        EXPECT_EQ(CountRecords(doc.document()).second, 0) << path;
    }
}

TEST(TreeXMLNodeCopy, EveryKindCopiesFaithfully) {
    const char* const sources[] = {
        "<?pi a=\"1\" b?><!--c--><x e a='1'>t<![CDATA[d]]><![INCLUDE[i]]><y/><!--n--></x>",
        "<!DOCTYPE greeting SYSTEM 'hello.dtd'><greeting/>",
        "<!DOCTYPE r [<!ENTITY e 'v'><!ENTITY % p 'x'><!ELEMENT r ANY><!ATTLIST r a CDATA #IMPLIED>"
        "<!NOTATION n SYSTEM 'x'><!doctype html>]>",
    };
    for (const char* source : sources) {
        for (bool breaks : {false, true}) {
            Doc original(source);
            Doc copy("");
            for (std::uint32_t i = 0; i < original.document()->child_count; ++i) {
                copy.node().AppendTree(xml_node(original.document()->children[i]));
            }
            std::ostringstream expected;
            std::ostringstream written;
            if (!breaks) {
                // A new stream has skipws and dec set. Clearing the flags on both streams selects
                // the form without breaks.
                expected.flags(std::ios::fmtflags());
                written.flags(std::ios::fmtflags());
            }
            expected << xml_node(original.document());
            written << xml_node(copy.document());
            EXPECT_EQ(written.str(), expected.str()) << source;
            // The dump is compared too, because different records can write the same text, for
            // instance two neighbouring texts and one joined text.
            EXPECT_EQ(Dump(copy.document()), original.dump()) << source;
        }
    }
}

TEST(TreeXMLNodeCopy, AppendTreeCopiesEverythingWithItsOwnTexts) {
    Doc target("<t/>");
    std::string expected;
    {
        Doc source("<s a='1' b=''>text<e x='y'><f/></e><!--c--></s>");
        target.at("/t").AppendTree(xml_node(source.at("/s")));
        expected = Dump(source.at("/s").record());
    }
    // The source and its parse buffer are gone.
    EXPECT_EQ(Dump(target.at("/t/s").record()), expected);
    // The document, t, s, its text, e, f and the comment.
    EXPECT_EQ(CountRecords(target.document()).first, 7);

    // A text node takes no children; an empty source gives a null record.
    target.at("/t/s/text()").AppendTree(xml_node(target.at("/t/s").record()));
    target.at("/t").AppendTree(xml_node());
    const std::string t = Dump(target.at("/t").record());
    // The last twelve characters are the end of the copied comment and a null record indented by
    // two, which makes it a direct child of t.
    EXPECT_EQ(t.substr(t.size() - 12), "='c'\n  null\n") << t;

    // A subtree copied into itself is copied as it was.
    target.at("/t/s").AppendTree(xml_node(target.at("/t").record()));
    // t holds seven records by now: itself, the five of s and the null record. They join the five
    // already in s; a copy that followed the growing s would not stop at 12.
    EXPECT_EQ(CountRecords(target.at("/t/s").record()).first, 5 + 7);
}

TEST(TreeXMLNodeCopy, DeepSubtreesCopyWithoutRecursion) {
    const int depth = 50000;
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<d>";
    for (int i = 0; i < depth; ++i) text += "</d>";
    Doc source(text.c_str());
    Doc target("<t/>");
    target.at("/t").AppendTree(xml_node(source.at("/d").record()));
    EXPECT_EQ(CountRecords(target.document()).first, depth + 2);
}

namespace {

// Records the calls of a walk.
class Recorder : public xml_tree_walker {
public:
    explicit Recorder(const char* stopAt = nullptr) : mStopAt(stopAt) {}
    bool begin(xml_node& node) override {
        mLog += "begin " + std::string(node.name()) + ";";
        return true;
    }
    bool for_each(xml_node& node) override {
        mLog += std::to_string(depth()) + node.name() + ";";
        return !mStopAt || std::string(node.name()) != mStopAt;
    }
    bool end(xml_node& node) override {
        mLog += "end " + std::string(node.name()) + ";";
        return true;
    }
    std::string mLog;

private:
    const char* mStopAt;
};

}  // namespace

TEST(TreeWalker, TraverseVisitsDescendantsInOrder) {
    Doc doc("<r><a><b/></a><c/></r>");
    xml_node r(doc.at("/r").record());
    Recorder all;
    EXPECT_TRUE(r.traverse(all));
    // begin and end get r itself, for_each its descendants, parents before children; the number is
    // the depth below r.
    EXPECT_EQ(all.mLog, "begin r;1a;2b;1c;end r;");
    EXPECT_EQ(all.depth(), 0);

    Recorder stopped("b");
    EXPECT_FALSE(r.traverse(stopped));
    EXPECT_EQ(stopped.mLog, "begin r;1a;2b;");

    // begin and end belong to depth 0 only.
    Recorder inner;
    // push raises the depth to 1 beforehand, so the children of r are at 2 and begin and end are
    // skipped.
    inner.push();
    EXPECT_TRUE(r.traverse(inner));
    EXPECT_EQ(inner.mLog, "2a;3b;2c;");

    Recorder empty;
    EXPECT_TRUE(xml_node().traverse(empty));
    EXPECT_EQ(empty.mLog, "begin ;end ;");
}

TEST(TreeWalker, AttributeNodesComeAndGo) {
    Doc doc("<r x='1'><a k='v' e=''/>t</r>");
    const std::string before = doc.dump();
    CAddAttributeNodes add;
    xml_node(doc.document()).traverse(add);
    // Attribute nodes are added behind the existing children, here after the text t. An empty
    // value still gets a text record, and the attribute list itself stays as it was.
    EXPECT_EQ(Dump(doc.at("/r").record()),
              "element 'r' @'x'='1'\n  element 'a' @'k'='v' @'e'=''\n    attrnode 'k'\n      text ='v'\n"
              "    attrnode 'e'\n      text\n  text ='t'\n  attrnode 'x'\n    text ='1'\n");
    CDelAttributeNodes del;
    xml_node(doc.document()).traverse(del);
    EXPECT_EQ(doc.dump(), before);
}

TEST(Wildcard, Table) {
    // Rules fixed by the table: a ] right after [ is an ordinary member, so is a leading -, and an
    // unclosed set does not match. A backward range is no range: [c-a] accepts c, - and a, but not
    // b. Case counts.
    const struct {
        const char* pattern;
        const char* name;
        int match;
    } cases[] = {
        {"*", "abc", 1},     {"???", "abc", 1},    {"a*", "abc", 1},    {"a?c", "abc", 1},   {"[a-c]bc", "abc", 1},
        {"[!x]bc", "abc", 1}, {"*c", "abc", 1},    {"a[]]c", "a]c", 1}, {"[c-a]x", "cx", 1}, {"[c-a]x", "-x", 1},
        {"[c-a]x", "ax", 1}, {"[c-a]x", "bx", 0}, {"[-z]", "-", 1},    {"[-z]", "z", 1},    {"[-z]", "y", 0},
        {"A*", "abc", 0},    {"", "", 1},          {"", "a", 0},        {"*", "", 1},        {"**", "", 1},
        {"?", "", 0},        {"[ab", "a", 0},      {"*[ab", "xa", 0},   {"*?", "a", 1},      {"*??", "a", 0},
        {"a*b*c", "axxbyyc", 1}, {"a*b*c", "axxbyy", 0}, {"[!a]", "a", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Wildcard, AgreesWithFnmatch) {
    // Backward ranges and unclosed sets are left to the table above; each piece here is complete
    // by itself.
    const char* const pieces[] = {"a", "b", "c", "*", "?", "[ab]", "[!a]", "[a-c]", "[]a]"};
    std::mt19937 rng(7);
    for (int i = 0; i < 4000; ++i) {
        std::string pattern;
        // rng() % 5 is 0 to 4 and the loop includes 0, giving one to five pieces; the name below
        // has none to five characters.
        for (int n = static_cast<int>(rng() % 5); n >= 0; --n) pattern += pieces[rng() % 9];
        std::string name;
        for (int n = static_cast<int>(rng() % 6); n > 0; --n) name += static_cast<char>("abc]"[rng() % 4]);
        // fnmatch returns 0 for a match and wildcard_match 1, hence the conversion. FNM_NOESCAPE
        // makes a backslash an ordinary character.
        const int expected = fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) == 0 ? 1 : 0;
        ASSERT_EQ(wildcard_match(pattern.c_str(), name.c_str()), expected) << pattern << " " << name;
    }
}
