/*
 * Holds one predicate value as a text and a type, and converts it on demand. Numbers and booleans
 * are stored as text too, so each getter parses the text again according to the type. A path token
 * keeps only its path text and is evaluated against the node passed in, which lets one parsed
 * token serve many nodes. Conversions that have no meaning for the type throw.
 */
#include "xml/xpath/TreeXPathToken.h"

#include <cmath>
#include <climits>

#include "xml/xpath/TreeXPathException.h"
#include "xml/xpath/TreeXPathExpression.h"

namespace xtree {

namespace {

const BString kTrue("true", BString::create_borrow);
const BString kFalse("false", BString::create_borrow);
const BString kStar("*", BString::create_borrow);

[[noreturn]] void ThrowCannotConvert(const char* target) {
    throw TreeXPathException(BString::format("Cannot convert value to %s", target));
}

bool IsNumber(TreeXPathToken::type_e type) {
    return type == TreeXPathToken::type_int || type == TreeXPathToken::type_double;
}

}  // namespace

int priv_truncateToInt(double value) {
    // Casting NaN or a value outside the int range is undefined in C++, so these cases are settled
    // before the cast. 3e9 gives INT_MAX, and -2.7 is cut to -2.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

TreeXPathToken::TreeXPathToken() : mText(BString::null), mType(type_string) {}

TreeXPathToken::TreeXPathToken(const BString& text, type_e type) : mText(text), mType(type) {}

TreeXPathToken::TreeXPathToken(const char* text, type_e type) : mText(text), mType(type) {}

TreeXPathToken::TreeXPathToken(int value) : mText(value), mType(type_int) {}

TreeXPathToken::TreeXPathToken(double value) : mText(value), mType(type_double) {}

// Stores exactly "true" or "false", the spelling that the getters compare with.
TreeXPathToken::TreeXPathToken(bool value) : mText(value ? kTrue : kFalse), mType(type_bool) {}

bool TreeXPathToken::hasNodeSet() const {
    // The parser types a lone "*" as an operator, yet as an argument or operand it means the path
    // that selects all child elements.
    return mType == type_nodeset || (mType == type_operator && mText.equals(kStar));
}

bool TreeXPathToken::getValueBool() const {
    // Any text that is not empty counts as true, even the quoted text 'false'.
    if (mType == type_string) return mText.getLength() > 0;
    if (IsNumber(mType)) return mText.getAsDouble() != 0;
    if (mType == type_bool) return mText.equals(kTrue);
    ThrowCannotConvert("boolean");
}

double TreeXPathToken::getValueNumberDouble() const {
    if (mType == type_string || IsNumber(mType)) return mText.getAsDouble();
    if (mType == type_bool) return mText.equals(kTrue) ? 1.0 : 0.0;
    ThrowCannotConvert("double");
}

int TreeXPathToken::getValueNumberInt() const {
    // Goes through double, so the text "3.9" gives 3 and large values are clamped instead of
    // failing.
    if (mType == type_string || IsNumber(mType)) return priv_truncateToInt(mText.getAsDouble());
    if (mType == type_bool) return mText.equals(kTrue) ? 1 : 0;
    ThrowCannotConvert("integer");
}

TreeXPathNodeSet TreeXPathToken::getValueNodeSet(t_xml_node_struct* node) const {
    if (!hasNodeSet()) ThrowCannotConvert("nodeset");
    // Nested paths get an expression of their own, rooted at the node.
    return TreeXPathExpression::findNestedNodes(node, mText);
}

BString TreeXPathToken::getValue(t_xml_node_struct* node) const {
    if (!hasNodeSet()) return mText;
    TreeXPathNodeSet nodes = getValueNodeSet(node);
    // Only the value of the first node counts; an empty result and a node without a value both
    // give the null string.
    if (nodes.getCount() == 0 || !nodes[0]->value) return BString::null;
    return BString(nodes[0]->value);
}

bool TreeXPathToken::isCompatibleWith(type_e type) const {
    // The relation is not symmetric: every type is accepted where a text is wanted, but a text
    // suits a number only if it parses as one.
    if (type == mType || type == type_string) return true;
    switch (type) {
    case type_int:
    case type_double:
        return mText.isValidDouble();
    case type_bool:
        return IsNumber(mType) || mType == type_nodeset ||
               (mType == type_string && (mText.equals(kTrue) || mText.equals(kFalse)));
    case type_nodeset:
        // A number is missing here, so a number on the left of a path is refused, while a text on
        // the left is accepted.
        return mType == type_string || mType == type_bool || (mType == type_operator && mText.equals(kStar));
    default:
        return false;
    }
}

}  // namespace xtree
