#pragma once
// A typed value inside XPath predicates. The value is always held as text;
// the type says what the text stands for (a number, a location path still
// to be evaluated, an operator word ...), and the conversions read the text
// accordingly.

#include "xml/XmlNode.h"
#include "xml/xpath/Array.h"
#include "xml/xpath/BString.h"

namespace xtree {

// A node set: pointers to records of the tree, which the set never owns.
typedef Array<t_xml_node_struct*> TreeXPathNodeSet;

// value truncated toward zero and saturated to the int range; 0 for NaN.
int priv_truncateToInt(double value);

class TreeXPathToken {
public:
    enum type_e {
        type_string = 0,       // a string, quotes removed
        type_int = 1,          // an integer in decimal
        type_double = 2,       // a number
        type_bool = 3,         // "true" or "false"
        type_nodeset = 4,      // a location path, evaluated on demand
        type_operator = 5,     // an operator word or ","; "*" also stands for the path "*"
        type_parenthesis = 6,  // "(" or ")"
        type_function = 7      // the name of a registered function
    };

    // The empty text, type_string.
    TreeXPathToken();
    // The text with the given type.
    explicit TreeXPathToken(const BString& text, type_e type = type_string);
    explicit TreeXPathToken(const char* text, type_e type = type_string);
    // Decimal text, type_int.
    explicit TreeXPathToken(int value);
    // "%.6e" text, type_double.
    explicit TreeXPathToken(double value);
    // "true" or "false", type_bool.
    explicit TreeXPathToken(bool value);

    type_e getType() const { return mType; }
    // A copy of the text, whatever the type.
    BString getValueString() const { return mText; }
    // Conversions; paths, operators, parentheses and function names throw.
    bool getValueBool() const;
    int getValueNumberInt() const;
    double getValueNumberDouble() const;
    // The nodes of the token's path evaluated from node (a path or "*" only).
    TreeXPathNodeSet getValueNodeSet(t_xml_node_struct* node) const;
    // The text, or for a path the own value of its first node from node.
    BString getValue(t_xml_node_struct* node) const;
    // Whether the value can serve as the given type.
    bool isCompatibleWith(type_e type) const;

private:
    // A path, or the operator "*" standing for one.
    bool hasNodeSet() const;

    BString mText;
    type_e mType;
};

}  // namespace xtree
