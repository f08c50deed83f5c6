/*
 * Runs XPath expressions over small parsed documents and checks which nodes come back and in what
 * order. Results are compared as label strings: elements by id, text in quotes, comments with "!",
 * processing instructions with "?", attributes with "@". The XPathAxes tests fix the axis,
 * position and predicate rules, some of which differ from standard XPath. The XPathOrder tests
 * cover the position lists and the sort behind document order, then deep and oversized inputs, and
 * finally hold findNodes against a plain step-by-step evaluation.
 */
#include <gtest/gtest.h>

#include <string>

#include "XPathFixture.h"

using namespace xtree;
using xpath_test::Doc;
using xpath_test::ErrorOf;
using xpath_test::Labels;

namespace {

// Elements carry ids; a1 carries k. Below the document a comment comes
// before the top element.
const char* const kFixture =
    "<!--top--><r id='r'><a id='a1' k='1'>t1<b id='b1'/><b id='b2'><c id='c1'/></b><!--k--><?pi x?></a>"
    "<a id='a2'><b id='b3'/>t2</a></r>";

// The fixture with attribute nodes, as a path with "@" sees it.
class AttributeDoc : public Doc {
public:
    // The base class must parse the fixture first, since the attribute nodes are added to the
    // finished tree.
    AttributeDoc() : Doc(kFixture) { xpath_test::AddAttributeNodes(document()); }
};

std::string Ids(const Array<int>& ids) {
    std::string out;
    for (int id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return "(" + out + ")";
}

}  // namespace

// Several rows differ from standard XPath. The parent of the top element selects nothing, and
// following::* and following-sibling::* find nothing from a text node. Each ancestor forms a group
// of its own, so ancestor::*[1] keeps r, a1 and b2 while [2] keeps none. preceding-sibling counts
// in document order: from b2, [1] is 't1', not b1. The name in self::zzz is ignored.
TEST(XPathAxes, EveryAxisInDocumentOrder) {
    Doc doc(kFixture);
    const struct {
        const char* path;
        const char* selected;
    } cases[] = {
        {"/r/a", "a1 a2"},
        {"/r/a/node()", "'t1' b1 b2 !k ?pi b3 't2'"},
        {"/r/descendant::b", "b1 b2 b3"},
        {"/r/descendant::node()", "a1 't1' b1 b2 c1 !k ?pi a2 b3 't2'"},
        {"/r/a/descendant-or-self::*", "a1 b1 b2 c1 a2 b3"},
        {"/r/a/b/parent::*", "a1 a2"},
        {"/r/a/b/c/ancestor::*", "r a1 b2"},
        {"/r/a/b/c/ancestor-or-self::*", "r a1 b2 c1"},
        {"/r/a/b/following-sibling::node()", "b2 !k ?pi 't2'"},
        {"/r/a/b/preceding-sibling::node()", "'t1' b1"},
        {"/r/a/b/c/following::*", "a2 b3"},
        {"/r/a/b/c/following::node()", "!k ?pi a2 b3 't2'"},
        {"/r/a/b[. = 'x' or true()]/following::comment()", "!k"},
        {"/r/a[1]/b/preceding::node()", "!top 't1' b1"},
        {"/r/a/self::zzz", "a1 a2"},
        {"/r/a/text()", "'t1' 't2'"},
        {"/r/a/comment()|/r/a/processing-instruction()", "!k ?pi"},
        // The conventions of this system.
        {"/r/parent::node()", ""},
        {"/r/a/text()/following::*", ""},
        {"/r/a/text()/following-sibling::*", ""},
        {"/r/a/b/c/ancestor::*[1]", "r a1 b2"},
        {"/r/a/b/c/ancestor::*[2]", ""},
        {"/r/a/b[2]/preceding-sibling::node()[1]", "'t1'"},
        {"/r/a/b[1]/following-sibling::*[1]", "b2"},
        {"/r/a[2]/b/preceding::node()", "!top a1 't1' b1 b2 c1 !k ?pi"},
    };
    // Streaming the path names the failing row, which the label strings alone would not.
    for (const auto& c : cases) EXPECT_EQ(doc.Select(c.path), c.selected) << c.path;
}

TEST(XPathAxes, AttributeNodes) {
    AttributeDoc doc;
    const struct {
        const char* path;
        const char* selected;
    } cases[] = {
        {"/r/a/@k", "@k"},
        {"/r/a/@*", "@id @k @id"},
        {"/r/a/attribute::id", "@id @id"},
        {"/r/a/@*[2]", "@k"},
        {"//*", "r a1 b1 b2 c1 a2 b3"},
        {"//text()", "'t1' 'b1' 'c1' 'b2' 'a1' '1' 'b3' 't2' 'a2' 'r'"},
        {"/r/a/b/c/ancestor-or-self::*[@k]", "a1 c1"},
        {"/r/a/b/@id/..", "b1 b2 b3"},
        {"/r/a[1]/b[2]/descendant::node()", "c1 @id 'c1' @id 'b2'"},
    };
    for (const auto& c : cases) EXPECT_EQ(doc.Select(c.path), c.selected) << c.path;
}

TEST(XPathAxes, PositionsCountWithinTheAxisGroup) {
    Doc doc(kFixture);
    EXPECT_EQ(doc.Select("/r/a/b[1]"), "b1 b3");
    // The descendant axis forms one group for the whole walk, while "//b[1]" below counts among
    // the children of each parent and so also finds b3.
    EXPECT_EQ(doc.Select("/r/descendant::b[1]"), "b1");
    EXPECT_EQ(doc.Select("//b[1]"), "b1 b3");
    EXPECT_EQ(doc.Select("/r/a/b[last()]"), "b2 b3");
    // A fractional position is cut to its whole part: 2.7 selects the second child, b1 in a1 and
    // 't2' in a2.
    EXPECT_EQ(doc.Select("/r/a/node()[2.7]"), "b1 't2'");
    EXPECT_EQ(doc.Select("/r/a/node()[0]"), "");
    // Each predicate renumbers what the previous one left, so b2 is first after [2], and nothing
    // is second after [1].
    EXPECT_EQ(doc.Select("/r/a/b[2][1]"), "b2");
    EXPECT_EQ(doc.Select("/r/a/b[1][2]"), "");
    // On the self axis all context nodes share one group, which makes a2 the second.
    EXPECT_EQ(doc.Select("/r/a/self::node()[2]"), "a2");
}

TEST(XPathAxes, NonBooleanPredicateValuesEmptyTheirGroup) {
    Doc doc("<r><a id='a1'><true id='t1'/></a><a id='a2'><x/><true id='t2'/></a></r>");
    // Any non-empty string is true, even "false".
    EXPECT_EQ(doc.Select("/r/a['false']"), "a1 a2");
    // A string that cannot be a boolean empties the group being filtered:
    // per context node on the child axis, the whole step on descendant.
    EXPECT_EQ(doc.Select("/r/a['other']"), "");
    // The names serve as the strings: "true" keeps t1, but the "x" in a2 is no boolean and takes
    // its sibling t2 down with it.
    EXPECT_EQ(doc.Select("/r/a/*[name()]"), "t1");
    EXPECT_EQ(doc.Select("/r/a/descendant::*[name()]"), "");
    // A path keeps the node when it selects something; "/" paths start at the root.
    EXPECT_EQ(doc.Select("/r/a[x]"), "a2");
    // An absolute path does not depend on the node being filtered, so a1 passes although only a2
    // has an x.
    EXPECT_EQ(doc.Select("/r/a[/r/a/x]"), "a1 a2");
    EXPECT_EQ(doc.Select("/r/a[/x]"), "");
}

TEST(XPathOrder, PositionsAndComparison) {
    Doc doc(kFixture);
    EXPECT_EQ(Ids(priv_sortGetIDs(doc.document())), "()");
    EXPECT_EQ(Ids(priv_sortGetIDs(doc.Node("/comment()"))), "(0)");
    EXPECT_EQ(Ids(priv_sortGetIDs(doc.Node("/r"))), "(1)");
    // Each number is a zero-based child index from the document down, counting all node kinds: r
    // is 1 after the comment, a1 is 0, b2 is 2 after 't1' and b1, c1 is 0.
    EXPECT_EQ(Ids(priv_sortGetIDs(doc.Node("/r/a/b/c"))), "(1,0,2,0)");
    EXPECT_EQ(Ids(priv_sortGetIDs(nullptr)), "()");

    const Array<int> a = priv_sortGetIDs(doc.Node("/r/a"));
    const Array<int> c = priv_sortGetIDs(doc.Node("/r/a/b/c"));
    const Array<int> a2 = priv_sortGetIDs(doc.Node("/r/a[2]"));
    // (1,0) is a prefix of (1,0,2,0), and the shorter list sorts first, which puts an ancestor
    // before its descendants.
    EXPECT_EQ(priv_sortCompareIDs(a, c), -1);
    EXPECT_EQ(priv_sortCompareIDs(c, a), 1);
    // The second index decides, 0 against 1, whatever the lengths.
    EXPECT_EQ(priv_sortCompareIDs(c, a2), -1);
    EXPECT_EQ(priv_sortCompareIDs(c, c), 0);
}

TEST(XPathOrder, SortRemovesDuplicatesOnly) {
    AttributeDoc doc;
    t_xml_node_struct* r = doc.Node("/r");
    t_xml_node_struct* c1 = doc.Node("/r/a/b/c");
    t_xml_node_struct* k = doc.Node("/r/a/@k");
    t_xml_node_struct* a2 = doc.Node("/r/a[2]");
    t_xml_node_struct* top = doc.Node("/comment()");
    TreeXPathNodeSet set;
    for (t_xml_node_struct* node : {a2, k, c1, r, c1, top, c1}) set.append(node);
    // An element's attribute nodes follow its descendants and precede its
    // next sibling; top-level nodes keep their own places.
    EXPECT_EQ(Labels(priv_sortDocumentOrder(set)), "!top r c1 @k a2");

    TreeXPathNodeSet one;
    one.append(a2);
    // Equal begin pointers mean that a one-node set comes back on the same storage, not rebuilt.
    EXPECT_EQ(priv_sortDocumentOrder(one).begin(), one.begin());
}

TEST(XPathOrder, DeepDocumentsNeedNoRecursion) {
    const int depth = 50000;
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<d>";
    text += "x";
    for (int i = 0; i < depth; ++i) text += "</d>";
    Doc doc(text);
    const TreeXPathNodeSet all = doc.expression().findNodes("//d");
    ASSERT_EQ(all.getCount(), depth);
    EXPECT_EQ(all[0], doc.Node("/d"));
    // The only text sits in the innermost element, so its parent must be the last d in document
    // order.
    EXPECT_EQ(all[depth - 1], doc.Node("//text()/.."));
    // From the second d down there are 49999 elements plus the one text node, which again makes
    // 50000.
    EXPECT_EQ(doc.expression().findNodes("/d/d/descendant-or-self::node()").getCount(), depth);
}

TEST(XPathOrder, RunawayNodeSetsEndInAnError) {
    std::string text = "<r>";
    for (int i = 0; i < 1200; ++i) text += "<a/>";
    text += "</r>";
    // With 1200 siblings and repeats kept, the first following-sibling step yields 719400 entries
    // and the second would yield 287280400, so the evaluation has to stop with an error instead of
    // growing on.
    Doc doc(text);
    // Each step multiplies the duplicates of the one before.
    EXPECT_EQ(ErrorOf([&] { doc.Select("/r/a/following-sibling::a/following-sibling::a/preceding-sibling::a"); }),
              "TreeXPath node set too large");
}

namespace {

// What findNodes gives when every step runs on the whole result of the one
// before, repetitions included, and only the end result is sorted.
std::string StepByStep(TreeXPathExpression& expression, const char* path) {
    Array<TreeXPathExpression::Path> parsed;
    expression.extractInfo(BString(path), parsed);
    TreeXPathNodeSet collected;
    // Each alternative of a "|" path starts again at the root; their results are only joined in
    // collected.
    for (const TreeXPathExpression::Path& steps : parsed) {
        TreeXPathNodeSet context;
        context.append(expression.getRootNode());
        // The order of steps matters, as each result replaces the context for the next one.
        for (const TreeXPathExpression::xp_path_item& step : steps) context = expression.processPass(context, step);
        for (t_xml_node_struct* node : context) collected.append(node);
    }
    // The sort both orders the nodes and drops the repetitions, giving the form in which findNodes
    // results are compared.
    return Labels(priv_sortDocumentOrder(collected));
}

}  // namespace

TEST(XPathOrder, RepeatedAndNestedDescendantStepsSelectAsStepByStep) {
    // Elements of one name nest, so descendant walks overlap.
    const char* const text =
        "<r id='r'><a id='a1'><a id='a2'><b id='b1'/><a id='a3'><b id='b2'/>x</a></a><b id='b3'/></a>"
        "<!--c--><a id='a4'><b id='b4'><b id='b5'/></b></a></r>";
    // The paths with positions are the delicate ones. On the descendant axis a position counts
    // over the whole step, so dropping a repeated context node too early, or merging two steps,
    // could make [2] or [3] land on another node.
    const char* const paths[] = {
        "//a", "////a", "//a//b", "//a//a//b", "/r//b/..//b", "//b/../..//*", "//a/descendant::b",
        "//b/ancestor::*//b", "//node()", "//*//*", "/r/a/a/..//node()", "//a//b[1]", "//a/descendant::b[2]",
        "/r/a/a/../descendant::node()[3]", "//b/..//b[last()]", "//a//text()", "//a//.//b|//b//b",
        "//a/descendant-or-self::a//b", "/r//a/following-sibling::*//b", "//*[b]//a",
    };
    for (const char* path : paths) {
        Doc doc(text);
        EXPECT_EQ(doc.Select(path), StepByStep(doc.expression(), path)) << path;
    }
    AttributeDoc attributes;
    for (const char* path : {"//@id/..//b", "////@*", "//a//@k/.."}) {
        EXPECT_EQ(attributes.Select(path), StepByStep(attributes.expression(), path)) << path;
    }
}

TEST(XPathOrder, RepeatedDescendantStepsCostNoMoreThanOne) {
    std::string text = "<r>";
    // Each s holds two a elements at different depths, so 250 rounds give the 500 expected below.
    for (int i = 0; i < 250; ++i) text += "<s><a/><b><a/></b><c/></s>";
    text += "</r>";
    Doc doc(text);
    // Step by step, each "//" would multiply the duplicates of the one before.
    const std::string path = std::string(32, '/') + "a";
    // The 32 slashes form 16 descendant steps in a row, which must select just what a single one
    // does.
    const TreeXPathNodeSet repeated = doc.expression().findNodes(path.c_str());
    const TreeXPathNodeSet once = doc.expression().findNodes("//a");
    ASSERT_EQ(once.getCount(), 500);
    ASSERT_EQ(repeated.getCount(), once.getCount());
    // Node pointers are compared one by one, so both identity and order must agree, not just the
    // count.
    for (int i = 0; i < once.getCount(); ++i) ASSERT_EQ(repeated[i], once[i]) << i;
}
