/*
 * Checks predicates from text to value: how they are split into tokens, how operators and groups
 * are reduced, and what the functions and operators return. Predicates holds a document and an
 * engine; its Value method parses and evaluates a text for a context node and returns either
 * "type:text" or the error message. Most tests are therefore tables of Case rows, run by
 * ExpectValues. Since an error looks like any other expected string, valid and failing input share
 * one table. Removing a function changes the engine for the rest of its test, so such steps come
 * after the checks that need it.
 */
#include <gtest/gtest.h>

#include <string>

#include "StringText.h"
#include "XPathFixture.h"
#include "xml/TreeXMLNode.h"
#include "xml/xpath/TreeXPathOperators.h"
#include "xml/xpath/TreeXPathPredicate.h"

using hx_test::Text;
using namespace xtree;
using xpath_test::Doc;
using xpath_test::ErrorOf;

namespace {

typedef TreeXPathToken Token;

std::string Show(const Token& token) {
    // Indexed by the numeric value of the token type, so the order must match the enumeration.
    static const char* const types[] = {"string",   "int",      "double",      "bool",
                                        "nodeset", "operator", "parenthesis", "function"};
    return std::string(types[token.getType()]) + ":" + Text(token.getValueString());
}

std::string Show(const Array<Token>& tokens) {
    std::string out;
    // The call picks the overload for a single token, and "|" separates the entries.
    for (const Token& t : tokens) out += (out.empty() ? "" : "|") + Show(t);
    return out;
}

// A document and a predicate engine; values are computed for a context
// node alone in its set unless a set is given.
class Predicates {
public:
    // r has six child elements and one text, "t". p:q is the fifth element, the two c elements add
    // up to 3.5, and e is empty; the tables below depend on all of this.
    Predicates() : mDoc("<r><a>x</a><a>y</a><c>1</c><c>2.5</c><p:q/><e/>t</r>") {}

    t_xml_node_struct* node(const char* path) { return mDoc.Node(path); }
    TreeXPathPredicate& engine() { return mEngine; }

    std::string Tokens(const char* text) { return Show(mEngine.parsePredicate(text)); }

    std::string Value(const char* text, const char* at = "/r") {
        t_xml_node_struct* context = node(at);
        TreeXPathNodeSet set;
        // With the context node alone in its set, position() and last() both give 1 in the tables.
        set.append(context);
        return Value(text, set, context);
    }
    std::string Value(const char* text, const TreeXPathNodeSet& set, t_xml_node_struct* context) {
        std::string shown;
        // Parsing and evaluation run inside the same call, so an error from either is reported in
        // the same way.
        const std::string error =
            ErrorOf([&] { shown = Show(mEngine.evaluate(mEngine.parsePredicate(text), set, context)); });
        return error == "no error" ? shown : error;
    }

private:
    Doc mDoc;
    TreeXPathPredicate mEngine;
};

struct Case {
    const char* text;
    // The expected "type:text" of the result, or the full error message.
    const char* value;
};

const char* const kInvalidOperation = "Invalid operation specified in TreeXPath expression";
const char* const kInvalidExpression = "Invalid TreeXPath expression given";
const char* const kDivideByZero = "Divide by zero encountered in TreeXPath expression";

// The count is passed separately because the array arrives as a plain pointer. The failing text is
// printed with each mismatch.
void ExpectValues(Predicates& p, const Case* cases, std::size_t n, const char* at = "/r") {
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(p.Value(cases[i].text, at), cases[i].value) << cases[i].text;
}

}  // namespace

TEST(XPathPredicateParse, TokenLists) {
    Predicates p;
    // A minus directly before a digit at the start is a sign, one between blanks is an operator,
    // and one inside a word belongs to it, so "5-3" is a single nodeset token. text() stays whole
    // as the first token but is split into three after an operator. A name counts as a function
    // only if it is registered: f and g become nodesets, while true is a function even without
    // parentheses.
    const Case cases[] = {
        {"'x (y), z' = a", "string:x (y), z|operator:=|nodeset:a"},
        {"-1 = 0 - 1", "int:-1|operator:=|int:0|operator:-|int:1"},
        {"local-name() = 'q'", "function:local-name|parenthesis:(|parenthesis:)|operator:=|string:q"},
        {"text() = \"a\"", "nodeset:text()|operator:=|string:a"},
        {"'a' = text()", "string:a|operator:=|nodeset:text|parenthesis:(|parenthesis:)"},
        {"@* = 'x'", "nodeset:@*|operator:=|string:x"},
        {"a/*/b = 'x'", "nodeset:a/*/b|operator:=|string:x"},
        {"count(*)", "function:count|parenthesis:(|operator:*|parenthesis:)"},
        {"a!=b and a<=b", "nodeset:a|operator:!=|nodeset:b|operator:and|nodeset:a|operator:<=|nodeset:b"},
        {"2 * 3", "int:2|operator:*|int:3"},
        {"5-3", "nodeset:5-3"},
        {"1.5", "double:1.5"},
        {"true", "function:true"},
        {"f(g(x), 'a')", "nodeset:f|parenthesis:(|nodeset:g|parenthesis:(|nodeset:x|parenthesis:)|operator:,|string:a|"
                         "parenthesis:)"},
        {"   ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(p.Tokens(c.text), c.value) << c.text;

    // The registry decides at parse time.
    p.engine().removeFunction("true");
    // No longer a function name, the same text is now read as a boolean literal.
    EXPECT_EQ(p.Tokens("true"), "bool:true");
}

TEST(XPathPredicateEvaluate, PrecedenceGroupsAndErrors) {
    Predicates p;
    // mod binds tighter than "*": 2 * 7 mod 4 is 2 * 3 = 6, where plain left to right would give
    // 2. Subtraction runs from the left: 10 - 2 - 3 is 8 - 3 = 5. A group may stand on the right
    // of an operator, as in "3 = (1 + 2)", but not at the start, and it must hold an operation, so
    // "1 = (1)" fails.
    const Case cases[] = {
        {"3", "int:3"},
        {"2 * 7 mod 4 = 6", "bool:true"},
        {"10 - 2 - 3 = 5", "bool:true"},
        {"1 + 2 = 3 and 2 > 1", "bool:true"},
        {"a - b", "Incompatible types for TreeXPath operator '-'"},
        {"a-b", "nodeset:a-b"},
        {"-1 = 0 - 1", "bool:true"},
        {"(1 + 2) = 3", kInvalidExpression},
        {"3 = (1 + 2)", "bool:true"},
        {"1 = (1)", kInvalidOperation},
        {"text() = 't'", "bool:true"},
        {"'t' = text()", kInvalidOperation},
        {"true", "function:true"},
        {"true()", "bool:true"},
        {"a mult 2", kInvalidOperation},
        {"a , b", kInvalidOperation},
        {"'x (y), z' = 'x (y), z'", "bool:true"},
        {"   ", kInvalidOperation},
        {"x = (a = b", kInvalidExpression},
        {"1 = 2)", kInvalidExpression},
        {"position() * 2 = 4", kInvalidExpression},
        {"count() = 1", "Invalid number of arguments passed to TreeXPath function 'count'"},
        {"substring('a', 1)", "Invalid number of arguments passed to TreeXPath function 'substring'"},
        {"true() 1 2", "Invalid TreeXPath operator '1'"},
        {"'x' + 1", "Parameters on the left and right side of an operation must be compatible"},
        {"1 = (0 + (0 + (0 + 1)))", "bool:true"},
    };
    ExpectValues(p, cases, sizeof(cases) / sizeof(cases[0]));

    const Array<Token> call = p.engine().parsePredicate("a = b");
    TreeXPathNodeSet set;
    // Sections are given by the index of their first and last token, here 0 and 2 for all of "a =
    // b". With true as the last argument this section is refused.
    EXPECT_EQ(ErrorOf([&] { p.engine().evaluateSection(call, set, p.node("/r"), 0, 2, true); }),
              "Invalid parameters to function given to TreeXPathPredicate::evaluateSection");
    // The token list is never changed by an evaluation.
    const Array<Token> list = p.engine().parsePredicate("1 + 2 = 3");
    p.engine().evaluate(list, set, p.node("/r"));
    // Intermediate results such as 1 + 2 must not replace tokens in the caller's list, so that a
    // list parsed once can be evaluated again, as the next test does.
    EXPECT_EQ(Show(list), "int:1|operator:+|int:2|operator:=|int:3");
}

TEST(XPathPredicateEvaluate, RegistryChangesAfterParsing) {
    Predicates p;
    const Array<Token> before = p.engine().parsePredicate("count(a) = 2");
    // Stays empty on purpose: the argument a is looked up from the context node, so count(a) still
    // finds two nodes.
    TreeXPathNodeSet set;
    EXPECT_EQ(Show(p.engine().evaluate(before, set, p.node("/r"))), "bool:true");
    p.engine().removeFunction("count");
    // The old list still holds count as a function token. Functions are looked up by name at
    // evaluation, so the removal shows up here.
    EXPECT_EQ(ErrorOf([&] { p.engine().evaluate(before, set, p.node("/r")); }),
              "Invalid TreeXPath function specified: 'count'");
    // Parsed anew, count is an ordinary name, so the error is a different one from that for the
    // old list.
    EXPECT_EQ(p.Value("count(a) = 2"), kInvalidOperation);
}

TEST(XPathFunctions, EveryFunction) {
    Predicates p;
    // count('a') passes the type check and fails in the conversion, while count(1) is refused by
    // the check, hence two messages. substring counts from 0, and a length of -1 means up to the
    // end: from 2, "hello" gives "llo". translate applies its pairs one after the other: 'abc'
    // becomes "bbc" by a to b, then "ccc" by b to c. round moves halves away from zero, so -2.5
    // gives -3.
    const Case cases[] = {
        {"count(a)", "int:2"},
        {"count(*)", "int:6"},
        {"count('a')", "Cannot convert value to nodeset"},
        {"count(1)", "Invalid parameter passed to count: '1'"},
        {"last()", "int:1"},
        {"position()", "int:1"},
        {"name()", "string:r"},
        {"local-name()", "string:r"},
        {"concat('a', 'b', 'c')", "string:abc"},
        {"concat()", "string:"},
        {"concat(text(), a, 'q')", "string:tq"},
        {"contains('abc', 'b')", "bool:true"},
        {"contains('abc', '')", "bool:false"},
        {"contains('', 'a')", "bool:false"},
        {"normalize-space('  a  b ')", "string:a  b"},
        {"starts-with('abc', '')", "bool:true"},
        {"starts-with('abc', 'ab')", "bool:true"},
        {"starts-with('a', 'ab')", "bool:false"},
        {"string(1)", "string:1"},
        {"string(text())", "string:t"},
        {"string-length('abcd')", "int:4"},
        {"substring('hello', 1, 3)", "string:ell"},
        {"substring('hello', 2, 0 - 1)", "string:llo"},
        {"substring('hello', 3, 9)", "string:lo"},
        {"substring('hello', 9, 1)", "string:"},
        {"substring('hello', 0 - 2, 2)", "string:he"},
        {"substring('hello', 1, 0 - 2)", "string:"},
        {"substring('hello', 'x', 1)", "Invalid parameter passed to substring: 'x'"},
        {"substring-before('a=b', '=')", "string:a"},
        {"substring-before('ab', 'x')", "string:ab"},
        {"substring-before('ab', '')", "string:ab"},
        {"substring-after('a=b', '=')", "string:b"},
        {"substring-after('ab', 'x')", "string:ab"},
        {"translate('abc', 'ab', 'bc')", "string:ccc"},
        {"translate('a', 'ab', 'bc')", "string:c"},
        {"translate('abc', 'ab', 'x')",
         "The second and third parameters to TreeXPath function 'translate' must be the same length"},
        {"ceiling(2.1)", "int:3"},
        {"ceiling(0 - 2.1)", "int:-2"},
        {"ceiling(2)", "int:2"},
        {"floor(2.9)", "int:2"},
        {"floor(0 - 2.5)", "int:-3"},
        {"floor('7')", "int:7"},
        {"floor('x')", "Invalid parameter passed to floor: 'x'"},
        {"round(2.5)", "int:3"},
        {"round(0 - 2.5)", "int:-3"},
        {"round(2.4)", "int:2"},
        {"round('7')", "int:7"},
        {"sum(c)", "double:3.500000e+00"},
        {"sum(none)", "double:0.000000e+00"},
        {"sum(a)", "Node does not contain a valid numeric data for use with function 'sum'"},
        {"sum(e)", "Node does not contain a valid numeric data for use with function 'sum'"},
        {"boolean('false')", "bool:true"},
        {"boolean('abc')", "bool:false"},
        {"boolean(2)", "bool:true"},
        {"boolean(a)", "Cannot convert value to boolean"},
        {"false()", "bool:false"},
        {"true()", "bool:true"},
        {"not(none)", "bool:true"},
        {"not(a)", "bool:false"},
        {"not(1 = 2)", "bool:true"},
        {"not('x')", "Invalid parameter passed to not: 'x'"},
    };
    ExpectValues(p, cases, sizeof(cases) / sizeof(cases[0]));

    const Case named[] = {{"name()", "string:p:q"}, {"local-name()", "string:q"}};
    // The fifth element is p:q, the only one with a prefix; name() keeps the prefix and
    // local-name() drops it.
    ExpectValues(p, named, 2, "/r/*[5]");
    const Case unnamed[] = {{"name()", "string:"}, {"local-name()", "string:"}};
    // A text node has no name, which gives an empty string and not an error.
    ExpectValues(p, unnamed, 2, "/r/text()");

    TreeXPathNodeSet set;
    // The set mixes elements of different names, because position() and last() depend on the set
    // alone and not on the siblings in the document.
    for (const char* path : {"/r/a[1]", "/r/a[2]", "/r/c[1]"}) set.append(p.node(path));
    EXPECT_EQ(p.Value("position()", set, set[1]), "int:2");
    // r is not in the set; position() then falls back to 1.
    EXPECT_EQ(p.Value("position()", set, p.node("/r")), "int:1");
    EXPECT_EQ(p.Value("last()", set, set[0]), "int:3");
}

TEST(XPathFunctions, EveryOperator) {
    Predicates p;
    // "or" and "and" stop as soon as the left side decides: "true() or a" never converts a, which
    // would throw, as "true() and a" shows. Two strings are compared as text, so '10' < '9' holds,
    // but with a number on one side the comparison is numeric. The remainder takes the sign of the
    // dividend: -7 mod 3 is -1. The "0 + " in the overflow rows is needed because an expression
    // cannot start with a group.
    const Case cases[] = {
        {"true() or a", "bool:true"},
        {"false() and a", "bool:false"},
        {"true() and a", "Cannot convert value to boolean"},
        {"0 or 2", "bool:true"},
        {"'x' or 'y'", "Invalid parameter passed to or: 'x'"},
        {"a = 'x'", "bool:true"},
        {"a = 'y'", "bool:false"},
        {"'x' = a", "bool:true"},
        {"none = 'x'", "bool:false"},
        {"a = 5", "Parameters on the left and right side of an operation must be compatible"},
        {"a = true()", "Cannot convert value to boolean"},
        {"a = a", "bool:true"},
        {"a = c", "bool:false"},
        {"none = nothing", "bool:true"},
        {"1.5 = '1.5'", "bool:true"},
        {"2 = 2.0", "bool:true"},
        {"'nan' = 'nan'", "bool:true"},
        {"'nan' = 1.5", "bool:false"},
        {"'a' = 'a'", "bool:true"},
        {"'10' < '9'", "bool:true"},
        {"'10' < 9", "bool:false"},
        {"'abc' != 'abd'", "bool:true"},
        {"'nan' != 1.5", "bool:true"},
        {"'nan' < 1.5", "bool:false"},
        {"2 >= 2", "bool:true"},
        {"3 <= 2", "bool:false"},
        {"2.5 > 2", "bool:true"},
        {"a != 'x'", "bool:true"},
        {"7 div 2", "double:3.500000e+00"},
        {"6 div 2", "int:3"},
        {"'8.5' div 2", "int:4"},
        {"1 div 0", kDivideByZero},
        {"1.5 div 0", kDivideByZero},
        {"'a' div 'b'", "Incompatible types for TreeXPath operator 'div'"},
        {"'a' + 'b'", "string:ab"},
        {"1 + 'x'", "int:1"},
        {"2 * 3.5", "double:7.000000e+00"},
        // A "*" after a word joins it.
        {"'a' * 'b'", kInvalidOperation},
        {"'a' - 'b'", "Incompatible types for TreeXPath operator '-'"},
        {"7 mod 3", "int:1"},
        {"1 * (0 - 7) mod 3", "int:-1"},
        {"5 mod 0", kDivideByZero},
        {"'a' mod 'b'", "Invalid parameter passed to mod: 'a'"},
        // Integers are computed in 64 bits; results beyond 32 bits are numbers.
        {"0 + (0 - 2147483647 - 1) div (0 - 1)", "double:2.147484e+09"},
        {"0 + (0 - 2147483647 - 1) mod (0 - 1)", "int:0"},
        {"2147483647 + 1", "double:2.147484e+09"},
        {"65536 * 65536", "double:4.294967e+09"},
    };
    ExpectValues(p, cases, sizeof(cases) / sizeof(cases[0]));

    // Operators called directly check their operands themselves.
    TreeXPathOperatorMult mult;
    TreeXPathOperatorEqual equal;
    Array<Token> texts;
    texts.append(Token("a"));
    texts.append(Token("b"));
    Array<Token> mixed;
    // A string that is no number next to an int: through evaluate, such a pair is reported as
    // incompatible sides, while here the operator names the bad operand.
    mixed.append(Token("x"));
    mixed.append(Token(1));
    EXPECT_EQ(ErrorOf([&] { mult.execute(TreeXPathNodeSet(), p.node("/r"), texts); }),
              "Incompatible types for TreeXPath operator '*'");
    EXPECT_EQ(ErrorOf([&] { equal.execute(TreeXPathNodeSet(), p.node("/r"), mixed); }),
              "Invalid parameter passed to =: 'x'");
}

TEST(XPathPredicateEvaluate, HostileExpressionsEndInAnError) {
    Doc doc("<r><a/><a/></r>");
    std::string parentheses = "/r/a[1 = ";
    // Builds 1 = (0 + (0 + ... 1)) with 5000 open groups. Each needs its own nested evaluation, so
    // a fixed bound must end this with an error before the stack runs out.
    for (int i = 0; i < 5000; ++i) parentheses += "(0 + ";
    parentheses += "1";
    for (int i = 0; i < 5000; ++i) parentheses += ")";
    parentheses += "]";
    std::string brackets = "/r";
    // Each "[a" opens a predicate on the a before it, which gives 5000 nested paths instead of
    // groups.
    for (int i = 0; i < 5000; ++i) brackets += "[a";
    for (int i = 0; i < 5000; ++i) brackets += "]";
    const struct {
        std::string path;
        const char* error;
    } cases[] = {
        {parentheses, "TreeXPath expression nested too deeply"},
        {brackets, "TreeXPath expression nested too deeply"},
        {"/r/a[x = (a = b]", kInvalidExpression},
        {"/r/a[((((]", kInvalidExpression},
        {"/r/a[5 mod 0]", kDivideByZero},
        {"/r/a[(0 - 2147483647 - 1) div (0 - 1) = 1]", kInvalidExpression},
    };
    for (const auto& c : cases) {
        // The printed path is cut to 40 characters, since the generated ones are thousands of
        // characters long.
        EXPECT_EQ(ErrorOf([&] { doc.Select(c.path.c_str()); }), c.error) << c.path.substr(0, 40);
        // The node wrapper reports the same failures by throwing a BString, so its callers have to
        // catch that type.
        EXPECT_THROW(CTreeXMLNode(doc.document()).FindNodes(c.path.c_str()), BString) << c.path.substr(0, 40);
    }
    // Nesting within the bound evaluates.
    std::string nested = "/r/a[1 = ";
    // The innermost 1 passes through 60 additions of 0 and stays 1, so the predicate is true for
    // both a elements.
    for (int i = 0; i < 60; ++i) nested += "(0 + ";
    nested += "1";
    for (int i = 0; i < 60; ++i) nested += ")";
    EXPECT_EQ(doc.Select((nested + "]").c_str()), "a a");
    // Paths in predicates nest their evaluation, one level per bracket.
    std::string chain;
    // Seventy a elements, each inside the one before. The path below needs 61 of them: the
    // outermost, and one more level for each of its 60 brackets.
    for (int i = 0; i < 70; ++i) chain += "<a>";
    for (int i = 0; i < 70; ++i) chain += "</a>";
    Doc deep(chain);
    std::string paths = "/a";
    for (int i = 0; i < 60; ++i) paths += "[a";
    for (int i = 0; i < 60; ++i) paths += "]";
    // Only the outermost element is selected; the brackets merely test that the chain below it is
    // deep enough.
    EXPECT_EQ(deep.Select(paths.c_str()), "a");
}
