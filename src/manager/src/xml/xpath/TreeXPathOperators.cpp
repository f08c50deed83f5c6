/*
 * Works out one predicate operator from its two operand tokens and returns the result as a new
 * token. The operators "and" and "or" go through Logic, the orderings and "!=" through Relation,
 * and "+", "-" and "*" through Calculate, while "=", "div" and "mod" carry their own rules. Where
 * the operand types choose the calculation, double is tested before int and int before the rest,
 * so one such operand decides how both are read. A path operand is still plain text here and is
 * resolved against the current node when its value or node list is asked for. Operands that do not
 * fit end in a TreeXPathException.
 */
#include "xml/xpath/TreeXPathOperators.h"

#include <climits>
#include <cstdint>

#include "xml/AttributeNodes.h"
#include "xml/xpath/TreeXPathException.h"

namespace xtree {

namespace {

typedef TreeXPathToken Token;

// Reads both entries, so args must hold two tokens; evaluateOperators in the predicate engine
// passes exactly two.
bool Either(const Array<Token>& args, Token::type_e type) {
    return args[0].getType() == type || args[1].getType() == type;
}

// An integer result computed in 64 bits: a token of type int when it fits
// into 32 bits, else the exact value as a number.
Token IntegerResult(std::int64_t value) {
    // For example, 2147483647 + 1 arrives as 2147483648, which is above INT_MAX, and becomes a
    // number token instead of wrapping to a negative int.
    if (value >= INT_MIN && value <= INT_MAX) return Token(static_cast<int>(value));
    return Token(static_cast<double>(value));
}

// Because this is noreturn, like ThrowIncompatible below, a function that returns a Token may end
// in such a call.
[[noreturn]] void ThrowDivideByZero() {
    throw TreeXPathException("Divide by zero encountered in TreeXPath expression");
}

[[noreturn]] void ThrowIncompatible(const BString& name) {
    throw TreeXPathException("Incompatible types for TreeXPath operator '" + name + "'");
}

// Equality is missing here because "=" treats paths and booleans differently and has its own code.
enum Comparison { kLess, kLessEqual, kGreater, kGreaterEqual, kNotEqual };

template <class T>
bool Compare(const T& a, const T& b, Comparison how) {
    // With doubles, a NaN on either side makes the four orderings false and kNotEqual true.
    switch (how) {
    case kLess:
        return a < b;
    case kLessEqual:
        return a <= b;
    case kGreater:
        return a > b;
    case kGreaterEqual:
        return a >= b;
    case kNotEqual:
        return a != b;
    }
    return false;
}

// The relational operators: numbers when either side is a double, texts
// when neither is an integer, else integers.
Token Relation(const TreeXPathFunction& op, const Array<Token>& args, t_xml_node_struct* node, Comparison how) {
    op.validateParm(args[0], args[1].getType());
    if (Either(args, Token::type_double)) {
        return Token(Compare(args[0].getValueNumberDouble(), args[1].getValueNumberDouble(), how));
    }
    if (!Either(args, Token::type_int)) {
        // The sign of the text comparison is tested against 0: kLess asks whether compare() < 0,
        // kNotEqual whether it is not 0. Two booleans also come here and compare as the texts
        // "true" and "false"; a path gives the value of its first node.
        return Token(Compare(args[0].getValue(node).compare(args[1].getValue(node)), 0, how));
    }
    // The side that is not an int is converted too: a boolean counts as 1 or 0, and a text is
    // parsed and cut to an int.
    return Token(Compare(args[0].getValueNumberInt(), args[1].getValueNumberInt(), how));
}

enum Arithmetic { kAdd, kSubtract, kMultiply };

Token Calculate(const TreeXPathFunction& op, const Array<Token>& args, t_xml_node_struct* node, Arithmetic how) {
    op.validateParm(args[0], args[1].getType());
    if (Either(args, Token::type_double)) {
        const double a = args[0].getValueNumberDouble();
        const double b = args[1].getValueNumberDouble();
        return Token(how == kAdd ? a + b : how == kSubtract ? a - b : a * b);
    }
    if (Either(args, Token::type_int)) {
        // Both values fit into 32 bits, so no sum, difference or product can overflow 64 bits; the
        // largest product, INT_MIN times INT_MIN, is 2 to the power 62.
        const std::int64_t a = args[0].getValueNumberInt();
        const std::int64_t b = args[1].getValueNumberInt();
        return IntegerResult(how == kAdd ? a + b : how == kSubtract ? a - b : a * b);
    }
    // Without a number on either side only "+" has a meaning, and only if one side is a text: 'a'
    // + 'b' gives "ab". Two booleans or two paths, and "-" or "*" on texts, fall through to the
    // exception.
    if (how == kAdd && Either(args, Token::type_string)) return Token(args[0].getValue(node) + args[1].getValue(node));
    ThrowIncompatible(op.getName());
}

// Both operands checked and converted as booleans; the right one only when
// the left one does not decide.
Token Logic(const TreeXPathFunction& op, const Array<Token>& args, bool decidingLeft) {
    // Both operands are checked before either is converted, so a left side that decides does not
    // hide a right side of the wrong type.
    op.validateParm(args[0], Token::type_bool);
    op.validateParm(args[1], Token::type_bool);
    // decidingLeft is true for "or" and false for "and". A true left side settles "or" here, and
    // the right token is then not converted, a step that throws for a type without a boolean form.
    if (args[0].getValueBool() == decidingLeft) return Token(decidingLeft);
    return Token(args[1].getValueBool());
}

// Whether text is "@" and a name: a path that selects one attribute node.
bool IsAttributeStep(const BString& text) {
    const int n = text.getLength();
    // At least one character must follow the "@". The loop then rejects "@*" and anything with a
    // slash or bracket, since those can select other nodes than one named attribute.
    if (n < 2 || text[0] != '@') return false;
    for (int i = 1; i < n; ++i) {
        const char c = text[i];
        const bool name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == ':' || c == '-' || c == '.';
        if (!name) return false;
    }
    return true;
}

// "=" with a path on one side: the node value of its first node against the
// other side's value; two paths compare as node lists.
Token PathEquals(const Token& path, const Token& other, t_xml_node_struct* node) {
    OnDemandAttributeNodes* onDemand = OnDemandAttributeNodes::active();
    // The shortcut needs a node whose attributes are covered. It is not taken when the other side
    // is a path as well, because that comparison is made on node pointers and so needs the real
    // nodes.
    if (onDemand && other.getType() != Token::type_nodeset && onDemand->covers(node) &&
        IsAttributeStep(path.getValueString())) {
        // The most common predicate, [@name='value'], on an element whose
        // attribute nodes mirror its attributes: read from the attributes
        // themselves, without a nested evaluation or the nodes.
        const BString name = path.getValueString().subString(1);
        // The first attribute of that name decides. A missing name is compared as "", which cannot
        // match, since IsAttributeStep guarantees at least one character after the "@".
        for (std::uint32_t i = 0; i < node->attribute_count; ++i) {
            const t_xml_attribute_struct* attribute = node->attributes[i];
            if (!name.equals(attribute->name ? attribute->name : "")) continue;
            // An attribute node holds no text for an empty value.
            const char* value = attribute->value && *attribute->value ? attribute->value : nullptr;
            return Token(BString(value, BString::create_borrow).equals(other.getValue(node)));
        }
        // An absent attribute gives the same answer as the empty node list further down.
        return Token(false);
    }
    const TreeXPathNodeSet nodes = path.getValueNodeSet(node);
    if (other.getType() == Token::type_nodeset) {
        const TreeXPathNodeSet others = other.getValueNodeSet(node);
        // Two paths are equal if they select the same nodes in the same order: the pointers are
        // compared, not the texts. Two empty lists are therefore equal.
        if (nodes.getCount() != others.getCount()) return Token(false);
        for (int i = 0; i < nodes.getCount(); ++i) {
            if (nodes[i] != others[i]) return Token(false);
        }
        return Token(true);
    }
    if (nodes.getCount() == 0) return Token(false);
    // Later nodes of the list have no influence on the result.
    return Token(TreeXPathFunction::nodeValue(nodes[0]).equals(other.getValue(node)));
}

}  // namespace

TreeXPathOperatorOr::TreeXPathOperatorOr() : TreeXPathFunction("or", 2) {}
// The node set and node stay unused, because Logic works on the operand tokens alone.
Token TreeXPathOperatorOr::execute(const TreeXPathNodeSet&, t_xml_node_struct*, const Array<Token>& args) {
    return Logic(*this, args, true);
}

TreeXPathOperatorAnd::TreeXPathOperatorAnd() : TreeXPathFunction("and", 2) {}
Token TreeXPathOperatorAnd::execute(const TreeXPathNodeSet&, t_xml_node_struct*, const Array<Token>& args) {
    return Logic(*this, args, false);
}

TreeXPathOperatorEqual::TreeXPathOperatorEqual() : TreeXPathFunction("=", 2) {}
Token TreeXPathOperatorEqual::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    validateParm(args[0], args[1].getType());
    // A double on one side makes the comparison numeric for both, so 1 = 1.0 compares 1.0 with 1.0
    // and is true.
    if (Either(args, Token::type_double)) {
        return Token(args[0].getValueNumberDouble() == args[1].getValueNumberDouble());
    }
    if (Either(args, Token::type_int)) return Token(args[0].getValueNumberInt() == args[1].getValueNumberInt());
    if (Either(args, Token::type_bool)) return Token(args[0].getValueBool() == args[1].getValueBool());
    // PathEquals expects the path first. Swapping the operands in the next line is harmless
    // because equality is symmetric; when both are paths, this line takes them.
    if (args[0].getType() == Token::type_nodeset) return PathEquals(args[0], args[1], node);
    if (args[1].getType() == Token::type_nodeset) return PathEquals(args[1], args[0], node);
    return Token(args[0].getValue(node).equals(args[1].getValue(node)));
}

TreeXPathOperatorNotEqual::TreeXPathOperatorNotEqual() : TreeXPathFunction("!=", 2) {}
// Paths take the text branch of Relation, which compares the values of their first nodes; the node
// list comparison of PathEquals is not used.
Token TreeXPathOperatorNotEqual::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    return Relation(*this, args, node, kNotEqual);
}

TreeXPathOperatorLessEqual::TreeXPathOperatorLessEqual() : TreeXPathFunction("<=", 2) {}
Token TreeXPathOperatorLessEqual::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    return Relation(*this, args, node, kLessEqual);
}

TreeXPathOperatorLess::TreeXPathOperatorLess() : TreeXPathFunction("<", 2) {}
Token TreeXPathOperatorLess::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    return Relation(*this, args, node, kLess);
}

TreeXPathOperatorGreatEqual::TreeXPathOperatorGreatEqual() : TreeXPathFunction(">=", 2) {}
Token TreeXPathOperatorGreatEqual::execute(const TreeXPathNodeSet&, t_xml_node_struct* node,
                                           const Array<Token>& args) {
    return Relation(*this, args, node, kGreaterEqual);
}

TreeXPathOperatorGreat::TreeXPathOperatorGreat() : TreeXPathFunction(">", 2) {}
Token TreeXPathOperatorGreat::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    return Relation(*this, args, node, kGreater);
}

TreeXPathOperatorAdd::TreeXPathOperatorAdd() : TreeXPathFunction("+", 2) {}
Token TreeXPathOperatorAdd::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    return Calculate(*this, args, node, kAdd);
}

TreeXPathOperatorSub::TreeXPathOperatorSub() : TreeXPathFunction("-", 2) {}
Token TreeXPathOperatorSub::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    return Calculate(*this, args, node, kSubtract);
}

TreeXPathOperatorMult::TreeXPathOperatorMult() : TreeXPathFunction("*", 2) {}
Token TreeXPathOperatorMult::execute(const TreeXPathNodeSet&, t_xml_node_struct* node, const Array<Token>& args) {
    return Calculate(*this, args, node, kMultiply);
}

TreeXPathOperatorDiv::TreeXPathOperatorDiv() : TreeXPathFunction("div", 2) {}
Token TreeXPathOperatorDiv::execute(const TreeXPathNodeSet&, t_xml_node_struct*, const Array<Token>& args) {
    validateParm(args[0], args[1].getType());
    if (Either(args, Token::type_double)) {
        const double divisor = args[1].getValueNumberDouble();
        // Tested before dividing, since a double division by zero would quietly give infinity or
        // NaN. A divisor of -0.0 equals 0 and throws too.
        if (divisor == 0) ThrowDivideByZero();
        return Token(args[0].getValueNumberDouble() / divisor);
    }
    if (Either(args, Token::type_int)) {
        // 64 bits keep INT_MIN div -1 defined: the quotient 2147483648 does not fit into an int,
        // and IntegerResult returns it as a number.
        const std::int64_t a = args[0].getValueNumberInt();
        const std::int64_t b = args[1].getValueNumberInt();
        if (b == 0) ThrowDivideByZero();
        // The multiple test uses the truncated integers; other quotients
        // are taken of the operands as numbers.
        if (a % b == 0) return IntegerResult(a / b);
        // So 6 div 3 is the integer 2 from the line above, while 7 div 2 leaves a remainder and
        // becomes 3.5 here.
        return Token(args[0].getValueNumberDouble() / args[1].getValueNumberDouble());
    }
    // Reached when neither side is a number, for instance with two texts or two paths.
    ThrowIncompatible(mName);
}

TreeXPathOperatorMod::TreeXPathOperatorMod() : TreeXPathFunction("mod", 2) {}
Token TreeXPathOperatorMod::execute(const TreeXPathNodeSet&, t_xml_node_struct*, const Array<Token>& args) {
    validateParm(args[0], Token::type_int);
    validateParm(args[1], Token::type_int);
    // Fractions are cut off first, so 7.5 mod 2 is 7 % 2 = 1. The result takes the sign of the
    // left operand, as in C++: -7 mod 3 is -1. In 64 bits INT_MIN % -1 is defined and gives 0.
    const std::int64_t a = args[0].getValueNumberInt();
    const std::int64_t b = args[1].getValueNumberInt();
    if (b == 0) ThrowDivideByZero();
    return IntegerResult(a % b);
}

}  // namespace xtree
