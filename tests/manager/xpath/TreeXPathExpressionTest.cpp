/*
 * Checks how path texts are split into alternatives and steps, how these select nodes in small
 * documents, and how tokens and the function registry behave. Parse runs extractInfo and lets
 * Describe flatten the result into one string, so a whole parse is compared at once; evaluation
 * goes through a Doc, whose Select returns labels of the chosen nodes. Failures are compared as
 * text through ErrorOf. Tests build their own documents and expressions, but within a test the
 * order counts wherever the root node, the output array or the registry was changed before.
 */
#include <gtest/gtest.h>

#include <string>

#include "StringText.h"
#include "XPathFixture.h"
#include "xml/xpath/TreeXPathFunction.h"

using hx_test::Text;
using namespace xtree;
using xpath_test::Doc;
using xpath_test::ErrorOf;

namespace {

typedef TreeXPathToken Token;

// Alternatives separated by " ; ", steps by blanks, each as axis::test
// with the number of its predicates in brackets; () for an empty path.
std::string Describe(const Array<TreeXPathExpression::Path>& parsed) {
    std::string out;
    for (const TreeXPathExpression::Path& path : parsed) {
        std::string steps;
        for (const TreeXPathExpression::xp_path_item& step : path) {
            steps += (steps.empty() ? "" : " ") + Text(step.axis) + "::" + Text(step.nodeTest);
            // Just the number of predicates is shown. For "/a[b[c]|d]" that is 1, since the inner
            // bracket and the bar both belong to the text of one predicate.
            if (step.predicates.getCount() > 0) steps += "[" + std::to_string(step.predicates.getCount()) + "]";
        }
        // Writing () for an empty alternative keeps it visible and also leaves out non-empty, so
        // the separator test works for the next one: "|/a" gives "() ; child::a".
        out += (out.empty() ? "" : " ; ") + (steps.empty() ? std::string("()") : steps);
    }
    return out;
}

// Uses a fresh array on each call because extractInfo appends to what the array already holds.
// Errors pass through to the caller, where ErrorOf turns them into text.
std::string Parse(const char* text) {
    TreeXPathExpression expression;
    Array<TreeXPathExpression::Path> parsed;
    expression.extractInfo(text, parsed);
    return Describe(parsed);
}

// A function that doubles its integer argument.
class Twice : public TreeXPathFunction {
public:
    explicit Twice(const char* name) : TreeXPathFunction(name, 1) {}
    Token execute(const TreeXPathNodeSet&, t_xml_node_struct*, const Array<Token>& args) override {
        // Must come before the conversion: a string such as 'x' would otherwise turn into 0
        // without any error, and the call would quietly return 0.
        validateParm(args[0], Token::type_int);
        // An int makes a type_int token, and an int as the whole predicate selects by position, so
        // twice(2) asks for the fourth node.
        return Token(2 * args[0].getValueNumberInt());
    }
};

}  // namespace

TEST(XPathExpressionParse, StepsAndAlternatives) {
    // Slashes and bars split the text only outside brackets, so "/a[@k='x/y']/b" has two steps. A
    // bar right after a slash is read as a name, as in "/|/a". A trailing bar adds nothing, while
    // a leading one adds an empty path if another alternative follows. "/." and "/.." become self
    // and parent steps, but with a predicate, as in "/a/.[1]", the dot stays a plain child name.
    const struct {
        const char* text;
        const char* parsed;
    } cases[] = {
        {"/a//b[@c='1']|/@d", "child::a descendant-or-self::node() child::b[1] ; attribute::d"},
        {"/ a / b", "child::a child::b"},
        {"/a[@k='x/y']/b", "child::a[1] child::b"},
        {"/a[b[c]|d]", "child::a[1]"},
        {"/child::a", "child::a"},
        {"/child::@id", "attribute::id"},
        {"/a[1]x", "child::a[2]"},
        {"/a/.[1]", "child::a child::.[1]"},
        {"/.", "self::node()"},
        {"/..", "parent::node()"},
        {"//b", "descendant-or-self::node() child::b"},
        {"|/a", "() ; child::a"},
        {"/|/a", "child::| child::a"},
        {"/a|", "child::a"},
        {"/a|/b", "child::a ; child::b"},
        {"", ""},
        {"   ", ""},
        {"|", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.parsed) << c.text;
}

// Blanks around a whole step are dropped, but those next to "::" stay in the axis and in the node
// test. The parser accepts such an axis; it fails later, during evaluation.
TEST(XPathExpressionParse, AxisTextIsKeptAsWritten) {
    TreeXPathExpression expression;
    Array<TreeXPathExpression::Path> parsed;
    expression.extractInfo("/child :: a", parsed);
    // Fatal, because the next lines index into the array and need the path to be there.
    ASSERT_EQ(parsed.getCount(), 1);
    EXPECT_EQ(Text(parsed[0][0].axis), "child ");
    EXPECT_EQ(Text(parsed[0][0].nodeTest), " a");

    // Text after a closing bracket is a predicate of its own.
    expression.extractInfo("/a[1]x", parsed);
    // Index 1, since the second extractInfo call appended its path behind the one from "/child ::
    // a".
    const TreeXPathExpression::xp_path_item& step = parsed[1][0];
    ASSERT_EQ(step.predicates.getCount(), 2);
    EXPECT_EQ(step.predicates[0][0].getType(), Token::type_int);
    // An unquoted name is a nodeset token, whereas the 1 in the first predicate is an int.
    EXPECT_EQ(step.predicates[1][0].getType(), Token::type_nodeset);
    EXPECT_EQ(Text(step.predicates[1][0].getValueString()), "x");
}

TEST(XPathExpressionParse, InvalidPathsNameTheWholeExpression) {
    // In turn: no step at all, no leading slash, an empty alternative in the middle, a trailing
    // slash, a second alternative without its slash, and a bare name.
    for (const char* text : {"/", "a/b", "/a||/b", "/a/", "/a|b", "x"}) {
        // The message quotes the full input even if one alternative is at fault: "/a|b" is named
        // as a whole, not just "b".
        EXPECT_EQ(ErrorOf([&] { Parse(text); }), std::string("Invalid TreeXPath expression: '") + text + "'");
    }
}

TEST(XPathExpressionParse, UnknownAxesFailWhenTheStepIsReached) {
    Doc doc("<r><a/></r>");
    EXPECT_EQ(ErrorOf([&] { doc.Select("/child :: a"); }), "Invalid axis specified: 'child '");
    // Axis names are case-sensitive.
    EXPECT_EQ(ErrorOf([&] { doc.Select("/CHILD::r"); }), "Invalid axis specified: 'CHILD'");
    // Also after the context has become empty.
    EXPECT_EQ(ErrorOf([&] { doc.Select("/none/bogus::x"); }), "Invalid axis specified: 'bogus'");
}

TEST(XPathExpressionFind, UnionsAndAbbreviations) {
    Doc doc("<r id='r'><b id='b1'/><a id='a1'><b id='in'/></a><b id='b2'/></r>");
    TreeXPathExpression& e = doc.expression();
    // The empty alternative selects the root node itself, labelled "#", next to the r found by the
    // second one.
    EXPECT_EQ(doc.Select("|/r"), "# r");
    // This is a single path, not a union: a child named "|" and below it r, so nothing matches.
    EXPECT_EQ(doc.Select("/|/r"), "");
    EXPECT_EQ(doc.Select("/r/a|/r/b"), "b1 a1 b2");
    // The result is in document order, whichever alternative comes first.
    EXPECT_EQ(doc.Select("/r/b|/r/a"), "b1 a1 b2");
    // A node found by several alternatives appears once in the union.
    EXPECT_EQ(doc.Select("/r/a/b|/r/a/b|/r/a/b"), "in");
    EXPECT_EQ(doc.Select("/."), "#");
    EXPECT_EQ(doc.Select("/r/a/.."), "r");
    EXPECT_EQ(doc.Select("/r/.."), "");
    // With a predicate the dot is no abbreviation but the name of a child element, and no element
    // is called ".".
    EXPECT_EQ(doc.Select("/r/a/.[1]"), "");

    // "//" never selects the root node itself.
    t_xml_node_struct* r = doc.Node("/r");
    // Absolute paths start at the node set here, so b1 now takes the place of the document node.
    e.setRootNode(doc.Node("/r/b"));
    // The descendant-or-self step does reach b1, but the child step after it looks only at what
    // lies below, and b1 is empty.
    EXPECT_EQ(doc.Select("//b"), "");
    e.setRootNode(r);
    EXPECT_EQ(doc.Select("//b"), "b1 in b2");
    EXPECT_EQ(doc.Select("/."), "r");
}

TEST(XPathExpressionFind, ValuesAreTheTextOfTheFirstChild) {
    Doc doc("<r><a>x<c/>y</a><e/><t>v</t><a>z</a></r>");
    const TreeXPathExpression& e = doc.expression();
    // The four elements in order are a, e, t and a. The first gives "x" rather than "xy", as the
    // text after c is not its first child.
    const Array<BString> values = e.findValues("/r/*");
    ASSERT_EQ(values.getCount(), 4);
    EXPECT_EQ(Text(values[0]), "x");
    EXPECT_TRUE(values[1].equals(BString::null));
    EXPECT_EQ(Text(values[2]), "v");
    // Takes the first match alone, so the "z" of the later a plays no part.
    EXPECT_EQ(Text(e.findValue("/r/a")), "x");
    // A text node has no child to read, so its value here is null. The same null comes back when
    // nothing matches; findNode tells the two cases apart.
    EXPECT_TRUE(e.findValue("/r/a/text()").equals(BString::null));
    EXPECT_TRUE(e.findValue("/r/none").equals(BString::null));
    EXPECT_EQ(e.findNode("/r/none"), nullptr);
    // Values are owned copies, not views of the tree's texts.
    const t_xml_node_struct* text = e.findNode("/r/t/text()");
    ASSERT_NE(text, nullptr);
    // Compares addresses, not characters: equal pointers would mean that the result refers to
    // memory of the tree.
    EXPECT_NE(e.findValue("/r/t").getAsCStr(), text->value);
}

TEST(XPathExpressionFind, TopLevelNodesKeepDistinctPositions) {
    Doc doc("<?pi x?><!--c0--><r/><!--c2-->");
    EXPECT_EQ(doc.Select("/node()"), "?pi !c0 r !c2");
    // r is listed first in the path but comes out between the comments. Sorting the union into
    // document order needs distinct positions for nodes at the top level too.
    EXPECT_EQ(doc.Select("/r|/comment()"), "!c0 r !c2");
}

TEST(XPathExpressionFind, FailureLeavesTheExpressionUsable) {
    Doc doc("<r><a/></r>");
    TreeXPathExpression& e = doc.expression();
    t_xml_node_struct* root = e.getRootNode();
    // Any error will do here; the point is the state left behind. ErrorOf returns "no error" when
    // nothing was thrown.
    EXPECT_NE(ErrorOf([&] { doc.Select("/r/a[(1]"); }), "no error");
    // The root must be the same after a failed evaluation, or the next absolute path would start
    // from the wrong node.
    EXPECT_EQ(e.getRootNode(), root);
    EXPECT_EQ(doc.Select("/r/a"), "a");

    // Without a root node the search ends in an empty set instead of an error.
    TreeXPathExpression unrooted;
    EXPECT_EQ(unrooted.findNodes("/a/following::*").getCount(), 0);
}

TEST(XPathExpressionFind, ContextSetsAreNeverChanged) {
    Doc doc("<r><a/><a/></r>");
    TreeXPathExpression& e = doc.expression();
    Array<TreeXPathExpression::Path> parsed;
    e.extractInfo("/a[2]", parsed);
    TreeXPathNodeSet context;
    context.append(doc.Node("/r"));
    // The copy shares its storage with context. The last check relies on this: a write to either
    // set would have to separate them.
    const TreeXPathNodeSet shared = context;
    // One pass applies axis, node test and predicates of the step. From r it finds both a
    // elements, and [2] keeps one.
    const TreeXPathNodeSet result = e.processPass(context, parsed[0][0]);
    EXPECT_EQ(xpath_test::Labels(result), "a");
    const TreeXPathNodeSet candidates = e.findNodes("/r/a");
    // Runs just the predicates of the same step over nodes already found, and returns the
    // survivors in a new set.
    const TreeXPathNodeSet kept = e.processPredicates(candidates, parsed[0][0]);
    EXPECT_EQ(kept.getCount(), 1);
    EXPECT_EQ(candidates.getCount(), 2);
    EXPECT_EQ(xpath_test::Labels(context), "r");
    // Same start address as before the calls, so neither set was written to or given storage of
    // its own.
    EXPECT_EQ(shared.begin(), context.begin());
}

TEST(XPathExpressionFind, ExceptionsNameTheirClass) {
    const TreeXPathException e("message");
    // Read through the base class to show that the name belongs to the object and not to the type
    // of the reference.
    const XmlException& asXml = e;
    EXPECT_EQ(Text(asXml.getException()), "TreeXPathException");
    EXPECT_EQ(Text(asXml.getDescription()), "message");
    EXPECT_EQ(Text(XmlException("x").getException()), "XmlException");
    EXPECT_EQ(Text(xtree::Exception("x").getException()), "Exception");
}

TEST(XPathToken, Constructors) {
    EXPECT_EQ(Token().getType(), Token::type_string);
    EXPECT_TRUE(Token().getValueString().equals(BString::null));
    // Numbers are stored as text; a double is written in exponent form with six decimals, which
    // sets the precision a token can carry.
    EXPECT_EQ(Text(Token(3.5).getValueString()), "3.500000e+00");
    EXPECT_EQ(Token(3.5).getType(), Token::type_double);
    EXPECT_EQ(Text(Token(-7).getValueString()), "-7");
    EXPECT_EQ(Token(-7).getType(), Token::type_int);
    EXPECT_EQ(Text(Token(false).getValueString()), "false");
    EXPECT_EQ(Token(false).getType(), Token::type_bool);
    // Needs a constructor that takes a character pointer. Without one, the literal would convert
    // to bool in preference to a string class.
    EXPECT_EQ(Token("x").getType(), Token::type_string);
    EXPECT_EQ(Token(BString("a/b"), Token::type_nodeset).getType(), Token::type_nodeset);
}

TEST(XPathToken, Conversions) {
    const struct {
        const char* text;
        Token::type_e type;
        // For a string, being non-empty is enough here, so "abc" is true. A number is true unless
        // it is zero, and a type_bool token only for the text "true" among these rows.
        bool asBool;
        // Cut towards zero and held within 32 bits: -2.7 gives -2, 1e12 gives 2147483647. The
        // lowest int is spelled as a subtraction because 2147483648 by itself does not fit an int.
        int asInt;
        double asDouble;
    } cases[] = {
        {"1.5", Token::type_string, true, 1, 1.5},   {"abc", Token::type_string, true, 0, 0},
        {"", Token::type_string, false, 0, 0},       {"7", Token::type_int, true, 7, 7},
        {"0", Token::type_int, false, 0, 0},         {"2.7", Token::type_double, true, 2, 2.7},
        {"-2.7", Token::type_double, true, -2, -2.7}, {"true", Token::type_bool, true, 1, 1},
        {"false", Token::type_bool, false, 0, 0},    {"yes", Token::type_bool, false, 0, 0},
        {"1e12", Token::type_double, true, 2147483647, 1e12},
        {"-1e12", Token::type_string, true, -2147483647 - 1, -1e12},
    };
    for (const auto& c : cases) {
        const Token t(c.text, c.type);
        EXPECT_EQ(t.getValueBool(), c.asBool) << c.text;
        EXPECT_EQ(t.getValueNumberInt(), c.asInt) << c.text;
        EXPECT_DOUBLE_EQ(t.getValueNumberDouble(), c.asDouble) << c.text;
    }
    // These types refuse every conversion because of their type alone; the text "1" would convert
    // well as a string or a number.
    for (Token::type_e type : {Token::type_nodeset, Token::type_operator, Token::type_parenthesis,
                               Token::type_function}) {
        const Token t("1", type);
        EXPECT_EQ(ErrorOf([&] { t.getValueBool(); }), "Cannot convert value to boolean");
        EXPECT_EQ(ErrorOf([&] { t.getValueNumberDouble(); }), "Cannot convert value to double");
        EXPECT_EQ(ErrorOf([&] { t.getValueNumberInt(); }), "Cannot convert value to integer");
    }
}

TEST(XPathToken, Compatibility) {
    // One character per target type, type_string to type_function.
    const struct {
        const char* text;
        Token::type_e type;
        // A 1 marks a target that is accepted. For the string "12", 11101000 means string, int,
        // double and nodeset, but not bool.
        const char* targets;
    } cases[] = {
        {"abc", Token::type_string, "10001000"},   {"true", Token::type_string, "10011000"},
        {"12", Token::type_string, "11101000"},    {"12", Token::type_int, "11110000"},
        {"x", Token::type_int, "11010000"},        {"1.5", Token::type_double, "11110000"},
        {"true", Token::type_bool, "10011000"},    {"a/b", Token::type_nodeset, "10011000"},
        {"*", Token::type_operator, "10001100"},   {"+", Token::type_operator, "10000100"},
        {"(", Token::type_parenthesis, "10000010"}, {"count", Token::type_function, "10000001"},
    };
    for (const auto& c : cases) {
        std::string got;
        // Relies on the enumerators following each other without gaps from type_string to
        // type_function.
        for (int target = Token::type_string; target <= Token::type_function; ++target) {
            got += Token(c.text, c.type).isCompatibleWith(static_cast<Token::type_e>(target)) ? '1' : '0';
        }
        EXPECT_EQ(got, c.targets) << c.text << " of type " << c.type;
    }
}

TEST(XPathToken, NodeSetsAreEvaluatedFromTheGivenNode) {
    Doc doc("<r><b>1</b><c/><b>2</b></r>");
    t_xml_node_struct* r = doc.Node("/r");
    EXPECT_EQ(xpath_test::Labels(Token("b", Token::type_nodeset).getValueNodeSet(r)), "b b");
    // The leading slash stands for the given node, not for the document, so "/b" and "b" find the
    // same nodes.
    EXPECT_EQ(xpath_test::Labels(Token("/b", Token::type_nodeset).getValueNodeSet(r)), "b b");
    // The parser may classify a lone "*" as an operator, yet it still works as a wildcard path.
    // "+" does not.
    EXPECT_EQ(xpath_test::Labels(Token("*", Token::type_operator).getValueNodeSet(r)), "b c b");
    // The own value of the first node: an element has none, a text has.
    EXPECT_TRUE(Token("b", Token::type_nodeset).getValue(r).equals(BString::null));
    EXPECT_EQ(Text(Token("b/text()", Token::type_nodeset).getValue(r)), "1");
    EXPECT_EQ(Text(Token("b", Token::type_string).getValue(r)), "b");

    const Token boolean(true);
    // Compatibility is no promise that the conversion succeeds: the token passes this test and
    // still throws below.
    EXPECT_TRUE(boolean.isCompatibleWith(Token::type_nodeset));
    EXPECT_EQ(ErrorOf([&] { boolean.getValueNodeSet(r); }), "Cannot convert value to nodeset");
    EXPECT_EQ(ErrorOf([&] { Token("+", Token::type_operator).getValueNodeSet(r); }),
              "Cannot convert value to nodeset");
}

TEST(XPathExpressionFunctions, Registry) {
    TreeXPathExpression expression;
    // A new expression knows no functions, not even the built-in ones, and removing an unknown
    // name does nothing.
    EXPECT_EQ(expression.getFunction("count"), nullptr);
    expression.removeFunction("count");

    Twice twice("twice");
    expression.addFunction(&twice);
    // The registry hands back the address it was given, so the function object has to stay alive
    // while it can be looked up.
    EXPECT_EQ(expression.getFunction("twice"), &twice);
    // Adding the first function also brings in the built-in ones.
    EXPECT_NE(expression.getFunction("count"), nullptr);
    Twice other("count");
    expression.addFunction(&other);
    // A name that is already registered keeps its function; adding another under "count" does not
    // replace it.
    EXPECT_NE(expression.getFunction("count"), &other);

    Doc doc("<r><a/><a/><a/><a/></r>");
    // Each expression has a registry of its own, so the document's expression needs its own
    // registration. Four a elements are there because twice(2) evaluates to 4.
    doc.expression().addFunction(&twice);
    EXPECT_EQ(doc.Select("/r/a[twice(2)]"), "a");
    EXPECT_EQ(ErrorOf([&] { doc.Select("/r/a[twice('x')]"); }), "Invalid parameter passed to twice: 'x'");
    doc.expression().removeFunction("twice");
    EXPECT_EQ(doc.expression().getFunction("twice"), nullptr);
    // Once removed, the name is no longer read as a function, so the predicate fails as an invalid
    // operation.
    EXPECT_EQ(ErrorOf([&] { doc.Select("/r/a[twice(2)]"); }), "Invalid operation specified in TreeXPath expression");
}
