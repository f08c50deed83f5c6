#pragma once
// The two-operand operators of XPath predicates, one stateless class each.
// Each gets its left and its right operand; results follow the operand
// types (numbers, integers, booleans, texts, paths).

#include "xml/xpath/TreeXPathFunction.h"

namespace xtree {

// Declares one stateless operator class: a constructor that names it and execute.
#define HX_XPATH_DECLARE(Class)                                                                         \
    class Class : public TreeXPathFunction {                                                            \
    public:                                                                                             \
        Class();                                                                                        \
        TreeXPathToken execute(const TreeXPathNodeSet& nodes, t_xml_node_struct* node,                  \
                               const Array<TreeXPathToken>& args) override;                             \
    };

HX_XPATH_DECLARE(TreeXPathOperatorOr)  // "or", 2
HX_XPATH_DECLARE(TreeXPathOperatorAnd)  // "and", 2
HX_XPATH_DECLARE(TreeXPathOperatorEqual)  // "=", 2
HX_XPATH_DECLARE(TreeXPathOperatorNotEqual)  // "!=", 2
HX_XPATH_DECLARE(TreeXPathOperatorLessEqual)  // "<=", 2
HX_XPATH_DECLARE(TreeXPathOperatorLess)  // "<", 2
HX_XPATH_DECLARE(TreeXPathOperatorGreatEqual)  // ">=", 2
HX_XPATH_DECLARE(TreeXPathOperatorGreat)  // ">", 2
HX_XPATH_DECLARE(TreeXPathOperatorAdd)  // "+", 2
HX_XPATH_DECLARE(TreeXPathOperatorSub)  // "-", 2
HX_XPATH_DECLARE(TreeXPathOperatorMult)  // "*", 2
HX_XPATH_DECLARE(TreeXPathOperatorDiv)  // "div", 2
HX_XPATH_DECLARE(TreeXPathOperatorMod)  // "mod", 2

#undef HX_XPATH_DECLARE

}  // namespace xtree
