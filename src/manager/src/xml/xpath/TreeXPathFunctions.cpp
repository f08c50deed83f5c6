/*
 * Computes the built-in functions of XPath predicates. Each constructor passes its name and
 * parameter count to the base class; each execute turns its arguments into one result token,
 * mostly through the helpers at the top, which check a token's type before converting it.
 * Arguments are indexed directly, so the count must have been matched before the call. The context
 * node serves to resolve arguments and to supply names, while the set being filtered matters only
 * to last and position. Unusable arguments or data end the evaluation with an exception.
 */
#include "xml/xpath/TreeXPathFunctions.h"

#include <cmath>
#include <string>

#include "xml/xpath/TreeXPathException.h"

namespace xtree {

namespace {

typedef TreeXPathToken Token;

// The record's name after its first ":"; the empty text for no record or name.
BString LocalPart(const t_xml_node_struct* node, bool local) {
    if (!node || !node->name) return BString::null;
    BString name(node->name);
    // For "x:item" the colon is at 1, so the local part starts at 2 and is "item". With local
    // false the search is skipped and the full name comes back.
    const int colon = local ? name.findPos(":") : -1;
    return colon >= 0 ? name.subString(colon + 1).makeUnique() : name;
}

// The values of args, each checked as a string (which every token passes).
BString StringArg(const TreeXPathFunction& f, const Array<Token>& args, int i, t_xml_node_struct* node) {
    f.validateParm(args[i], Token::type_string);
    return args[i].getValue(node);
}

// The check runs before the conversion, so a token that cannot serve as a double is reported under
// the function's name.
double NumberArg(const TreeXPathFunction& f, const Array<Token>& args, int i) {
    f.validateParm(args[i], Token::type_double);
    return args[i].getValueNumberDouble();
}

// floor and round: a whole base-10 integer is taken as it is; any other
// number goes through rounding.
Token Rounded(const TreeXPathFunction& f, const Array<Token>& args, t_xml_node_struct* node, double (*round)(double)) {
    // Read first even though the integer case below ignores the number: this call is what rejects
    // a non-numeric argument.
    const double number = NumberArg(f, args, 0);
    const BString value = args[0].getValue(node);
    // "7" returns here as the integer 7 without going through double; "7.5" is no base-10 integer
    // and goes on to the rounding function.
    if (value.isValidInt(10)) return Token(value.getAsInt(10));
    return Token(priv_truncateToInt(round(number)));
}

// Halves move away from zero: 2.5 becomes trunc(3.0) = 3, and -2.5 becomes trunc(-3.0) = -3.
// Subtracting for negatives keeps both sides symmetric.
double RoundHalfAway(double x) { return std::trunc(x < 0 ? x - 0.5 : x + 0.5); }

// Truncation moves toward zero, which is already the ceiling of a negative number: -2.3 gives -2.
// For 2.3 it gives 2, which is below x, so 1 is added; a whole 3 stays 3.
double Ceiling(double x) {
    const double t = std::trunc(x);
    return x > t ? t + 1 : t;
}

}  // namespace

TreeXPathFunctionCount::TreeXPathFunctionCount() : TreeXPathFunction("count", 1) {}
Token TreeXPathFunctionCount::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    validateParm(args[0], Token::type_nodeset);
    // The argument is resolved for the context node, so this counts the argument's nodes, not
    // those of the set being filtered.
    return Token(args[0].getValueNodeSet(node).getCount());
}

TreeXPathFunctionLast::TreeXPathFunctionLast() : TreeXPathFunction("last", 0) {}
Token TreeXPathFunctionLast::execute(const TreeXPathNodeSet& nodes, t_xml_node_struct*, const Array<Token>&) {
    // Positions start at 1, so the size of the set is also the position of its final node.
    return Token(nodes.getCount());
}

TreeXPathFunctionLocalName::TreeXPathFunctionLocalName() : TreeXPathFunction("local-name", 0) {}
Token TreeXPathFunctionLocalName::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>&) {
    return Token(LocalPart(node, true));
}

TreeXPathFunctionName::TreeXPathFunctionName() : TreeXPathFunction("name", 0) {}
Token TreeXPathFunctionName::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>&) {
    return Token(LocalPart(node, false));
}

TreeXPathFunctionPosition::TreeXPathFunctionPosition() : TreeXPathFunction("position", 0) {}
Token TreeXPathFunctionPosition::execute(const TreeXPathNodeSet& nodes, t_xml_node_struct* node,
                                         const Array<Token>&) {
    for (int i = 0; i < nodes.getCount(); ++i) {
        // Nodes are compared by pointer, and index 0 is position 1. The scan restarts on each
        // call, so asking for every node of a large set costs quadratic time.
        if (nodes[i] == node) return Token(i + 1);
    }
    return Token(1);
}

TreeXPathFunctionConcat::TreeXPathFunctionConcat() : TreeXPathFunction("concat", -1) {}
Token TreeXPathFunctionConcat::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    BString joined;
    // Arguments are joined left to right; with none, the result is the empty string.
    for (int i = 0; i < args.getCount(); ++i) joined += StringArg(*this, args, i, node);
    return Token(joined);
}

TreeXPathFunctionContains::TreeXPathFunctionContains() : TreeXPathFunction("contains", 2) {}
Token TreeXPathFunctionContains::execute(const TreeXPathNodeSet&, t_xml_node_struct* node,
                                         const Array<Token>& args) {
    const BString text = StringArg(*this, args, 0, node);
    const BString part = StringArg(*this, args, 1, node);
    // A match at the very start has position 0, so the test must include zero.
    return Token(text.findPos(part) >= 0);
}

TreeXPathFunctionNormalizeSpace::TreeXPathFunctionNormalizeSpace() : TreeXPathFunction("normalize-space", 1) {}
Token TreeXPathFunctionNormalizeSpace::execute(const TreeXPathNodeSet&, t_xml_node_struct* node,
                                               const Array<Token>& args) {
    return Token(StringArg(*this, args, 0, node).trim());
}

TreeXPathFunctionStartsWith::TreeXPathFunctionStartsWith() : TreeXPathFunction("starts-with", 2) {}
Token TreeXPathFunctionStartsWith::execute(const TreeXPathNodeSet&, t_xml_node_struct* node,
                                           const Array<Token>& args) {
    const BString text = StringArg(*this, args, 0, node);
    return Token(text.beginsWith(StringArg(*this, args, 1, node)));
}

TreeXPathFunctionString::TreeXPathFunctionString() : TreeXPathFunction("string", 1) {}
Token TreeXPathFunctionString::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    // No type check is needed, since every token can serve as a string.
    return Token(args[0].getValue(node));
}

TreeXPathFunctionStringLength::TreeXPathFunctionStringLength() : TreeXPathFunction("string-length", 1) {}
Token TreeXPathFunctionStringLength::execute(const TreeXPathNodeSet&, t_xml_node_struct* node,
                                             const Array<Token>& args) {
    return Token(StringArg(*this, args, 0, node).getLength());
}

TreeXPathFunctionSubstring::TreeXPathFunctionSubstring() : TreeXPathFunction("substring", 3) {}
Token TreeXPathFunctionSubstring::execute(const TreeXPathNodeSet&, t_xml_node_struct* node,
                                          const Array<Token>& args) {
    const BString text = StringArg(*this, args, 0, node);
    // Both numbers are checked before either is converted.
    validateParm(args[1], Token::type_int);
    validateParm(args[2], Token::type_int);
    const int start = args[1].getValueNumberInt();
    const int length = args[2].getValueNumberInt();
    // The start is 0-based; a length of -1 takes the rest.
    if (start >= text.getLength() || length < -1) return Token(BString::null);
    // From "abcdef", start 2 and length 3 give "cde". A negative start is raised to 0 while the
    // length stays as given, so -2 and 3 ask for "abc".
    return Token(text.subString(start < 0 ? 0 : start, length));
}

TreeXPathFunctionSubstringAfter::TreeXPathFunctionSubstringAfter() : TreeXPathFunction("substring-after", 2) {}
Token TreeXPathFunctionSubstringAfter::execute(const TreeXPathNodeSet&, t_xml_node_struct* node,
                                               const Array<Token>& args) {
    const BString text = StringArg(*this, args, 0, node);
    const BString separator = StringArg(*this, args, 1, node);
    const int at = text.findPos(separator);
    // Without a match the whole text comes back, as in substring-before.
    if (at < 0) return Token(text);
    // Adding the separator's length skips all of it: in "key=value" the "=" is at 3, so the rest
    // starts at 4 and is "value".
    return Token(text.subString(at + separator.getLength()));
}

TreeXPathFunctionSubstringBefore::TreeXPathFunctionSubstringBefore() : TreeXPathFunction("substring-before", 2) {}
Token TreeXPathFunctionSubstringBefore::execute(const TreeXPathNodeSet&, t_xml_node_struct* node,
                                                const Array<Token>& args) {
    const BString text = StringArg(*this, args, 0, node);
    const int at = text.findPos(StringArg(*this, args, 1, node));
    // For "key=value" and "=" the match is at 3, and the first three characters, "key", are
    // returned.
    return Token(at < 0 ? text : text.left(at));
}

TreeXPathFunctionTranslate::TreeXPathFunctionTranslate() : TreeXPathFunction("translate", 3) {}
Token TreeXPathFunctionTranslate::execute(const TreeXPathNodeSet&, t_xml_node_struct* node,
                                          const Array<Token>& args) {
    const BString text = StringArg(*this, args, 0, node);
    const BString from = StringArg(*this, args, 1, node);
    const BString to = StringArg(*this, args, 2, node);
    // The loop below reads both strings with one index bounded by the length of from, so a shorter
    // to would be read past its end.
    if (from.getLength() != to.getLength()) {
        throw TreeXPathException(
            "The second and third parameters to TreeXPath function 'translate' must be the same length");
    }
    // Works on a private copy that can be edited in place. The empty literal replaces a null
    // pointer, which std::string cannot take as text.
    std::string out(text.getAsCStr() ? text.getAsCStr() : "", static_cast<std::size_t>(text.getLength()));
    // Every pair applies in turn, to what the earlier pairs made of the byte.
    for (char& c : out) {
        for (int i = 0; i < from.getLength(); ++i) {
            // There is no break after a replacement: with from "ab" and to "bc", an "a" becomes
            // "b" at the first pair and then "c" at the second.
            if (c == from[i]) c = to[i];
        }
    }
    // The bytes must be copied, because out is destroyed on return.
    return Token(BString(out.data(), static_cast<int>(out.size()), BString::create_copy));
}

TreeXPathFunctionCeiling::TreeXPathFunctionCeiling() : TreeXPathFunction("ceiling", 1) {}
Token TreeXPathFunctionCeiling::execute(const TreeXPathNodeSet&, t_xml_node_struct*, const Array<Token>& args) {
    // Unlike floor and round, this has no shortcut for integer text; a whole number passes through
    // Ceiling unchanged.
    return Token(priv_truncateToInt(Ceiling(NumberArg(*this, args, 0))));
}

TreeXPathFunctionFloor::TreeXPathFunctionFloor() : TreeXPathFunction("floor", 1) {}
Token TreeXPathFunctionFloor::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    // Floor goes toward negative infinity, so -2.5 gives -3. The lambda captures nothing, which
    // lets it convert to the plain function pointer Rounded takes.
    return Rounded(*this, args, node, [](double x) { return std::floor(x); });
}

TreeXPathFunctionRound::TreeXPathFunctionRound() : TreeXPathFunction("round", 1) {}
Token TreeXPathFunctionRound::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    return Rounded(*this, args, node, RoundHalfAway);
}

TreeXPathFunctionSum::TreeXPathFunctionSum() : TreeXPathFunction("sum", 1) {}
Token TreeXPathFunctionSum::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    validateParm(args[0], Token::type_nodeset);
    double total = 0;
    // Each node counts with the text nodeValue reads from it, so an element contributes its first
    // child's value. An empty set leaves the total at 0.
    for (t_xml_node_struct* n : args[0].getValueNodeSet(node)) {
        const BString value = nodeValue(n);
        // One node without a number stops the whole call, so no partial total is returned.
        if (!value.isValidDouble()) {
            throw TreeXPathException("Node does not contain a valid numeric data for use with function 'sum'");
        }
        total += value.getAsDouble();
    }
    return Token(total);
}

TreeXPathFunctionBoolean::TreeXPathFunctionBoolean() : TreeXPathFunction("boolean", 1) {}
Token TreeXPathFunctionBoolean::execute(const TreeXPathNodeSet&, t_xml_node_struct*, const Array<Token>& args) {
    // A token that cannot serve as a boolean gives false instead of an exception; the check comes
    // first so that getValueBool is not called on it.
    return Token(args[0].isCompatibleWith(Token::type_bool) && args[0].getValueBool());
}

// XPath has no boolean literals, so constants are written as calls; false and true ignore context
// and arguments.
TreeXPathFunctionFalse::TreeXPathFunctionFalse() : TreeXPathFunction("false", 0) {}
Token TreeXPathFunctionFalse::execute(const TreeXPathNodeSet&, t_xml_node_struct*, const Array<Token>&) {
    return Token(false);
}

TreeXPathFunctionNot::TreeXPathFunctionNot() : TreeXPathFunction("not", 1) {}
Token TreeXPathFunctionNot::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    // An argument that cannot serve as a boolean throws here, whereas boolean answers false for
    // it.
    validateParm(args[0], Token::type_bool);
    // A node set needs the context node to be resolved, and getValueBool takes none, so its
    // emptiness decides: no nodes give true, three nodes give false.
    if (args[0].getType() == Token::type_nodeset) return Token(args[0].getValueNodeSet(node).getCount() == 0);
    return Token(!args[0].getValueBool());
}

TreeXPathFunctionTrue::TreeXPathFunctionTrue() : TreeXPathFunction("true", 0) {}
Token TreeXPathFunctionTrue::execute(const TreeXPathNodeSet&, t_xml_node_struct*, const Array<Token>&) {
    return Token(true);
}

}  // namespace xtree
