#pragma once
// Base of every function and operator that XPath predicates can call: a
// name under which the predicate engine finds it and a parameter count
// (-1 for any number). The objects hold no other state, so one object
// serves every evaluation.

#include "xml/xpath/TreeXPathToken.h"

namespace xtree {

class TreeXPathFunction {
public:
    TreeXPathFunction(const BString& name, int parmCount);
    TreeXPathFunction(const TreeXPathFunction&) = delete;
    TreeXPathFunction& operator=(const TreeXPathFunction&) = delete;
    virtual ~TreeXPathFunction();

    // The value for the context node, given the set being filtered (its
    // order gives the positions) and the arguments in textual order.
    virtual TreeXPathToken execute(const TreeXPathNodeSet& nodes, t_xml_node_struct* node,
                                   const Array<TreeXPathToken>& args) = 0;

    BString getName() const { return mName; }
    // Whether the function goes by name (no copy of the name is made).
    bool isNamed(const BString& name) const { return mName.equals(name); }
    int getParmCount() const { return mParmCount; }
    // Throws "Invalid parameter passed to <name>: '<text>'" unless the token
    // can serve as the given type.
    void validateParm(const TreeXPathToken& token, TreeXPathToken::type_e type) const;

    // The value "=" and "sum" read from a node: a text node's own value,
    // else the value of its first child; empty when there is none.
    static BString nodeValue(const t_xml_node_struct* node);

protected:
    BString mName;
    int mParmCount;
};

// Declares a stateless function or operator class: a constructor that
// names it and its execute.
#define HX_XPATH_FUNCTION_CLASS(Class)                                                     \
    class Class : public TreeXPathFunction {                                               \
    public:                                                                                \
        Class();                                                                           \
        TreeXPathToken execute(const TreeXPathNodeSet& nodes, t_xml_node_struct* node,     \
                               const Array<TreeXPathToken>& args) override;                \
    };

}  // namespace xtree
