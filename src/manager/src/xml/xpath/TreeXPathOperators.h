#pragma once
// The two-operand operators of XPath predicates, one stateless class each.
// Each gets its left and its right operand; results follow the operand
// types (numbers, integers, booleans, texts, paths). Beside each class: its
// registered name and parameter count.

#include "xml/xpath/TreeXPathFunction.h"

namespace xtree {

HX_XPATH_FUNCTION_CLASS(TreeXPathOperatorOr)  // "or", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathOperatorAnd)  // "and", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathOperatorEqual)  // "=", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathOperatorNotEqual)  // "!=", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathOperatorLessEqual)  // "<=", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathOperatorLess)  // "<", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathOperatorGreatEqual)  // ">=", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathOperatorGreat)  // ">", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathOperatorAdd)  // "+", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathOperatorSub)  // "-", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathOperatorMult)  // "*", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathOperatorDiv)  // "div", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathOperatorMod)  // "mod", 2

}  // namespace xtree
