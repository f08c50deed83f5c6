#pragma once
// The built-in functions of XPath predicates, one stateless class each,
// named after the XPath 1.0 core functions. Their value rules follow the
// token types and conversions of TreeXPathToken, not the XPath 1.0 type
// rules; the predicate engine has counted the arguments already. Beside
// each class: its registered name and parameter count (-1: any number).

#include "xml/xpath/TreeXPathFunction.h"

namespace xtree {

HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionCount)  // "count", 1
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionLast)  // "last", 0
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionLocalName)  // "local-name", 0
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionName)  // "name", 0
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionPosition)  // "position", 0
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionConcat)  // "concat", -1
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionContains)  // "contains", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionNormalizeSpace)  // "normalize-space", 1
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionStartsWith)  // "starts-with", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionString)  // "string", 1
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionStringLength)  // "string-length", 1
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionSubstring)  // "substring", 3
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionSubstringAfter)  // "substring-after", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionSubstringBefore)  // "substring-before", 2
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionTranslate)  // "translate", 3
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionCeiling)  // "ceiling", 1
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionFloor)  // "floor", 1
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionRound)  // "round", 1
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionSum)  // "sum", 1
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionBoolean)  // "boolean", 1
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionFalse)  // "false", 0
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionNot)  // "not", 1
HX_XPATH_FUNCTION_CLASS(TreeXPathFunctionTrue)  // "true", 0

}  // namespace xtree
