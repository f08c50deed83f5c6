#pragma once
// The built-in functions of XPath predicates, one stateless class each,
// named after the XPath 1.0 core functions. Their value rules follow the
// token types and conversions of TreeXPathToken, not the XPath 1.0 type
// rules; the predicate engine has counted the arguments already.

#include "xml/xpath/TreeXPathFunction.h"

namespace xtree {

// Declares one stateless function class: a constructor that names it and execute.
#define HX_XPATH_DECLARE(Class)                                                                         \
    class Class : public TreeXPathFunction {                                                            \
    public:                                                                                             \
        Class();                                                                                        \
        TreeXPathToken execute(const TreeXPathNodeSet& nodes, t_xml_node_struct* node,                  \
                               const Array<TreeXPathToken>& args) override;                             \
    };

HX_XPATH_DECLARE(TreeXPathFunctionCount)  // "count", 1
HX_XPATH_DECLARE(TreeXPathFunctionLast)  // "last", 0
HX_XPATH_DECLARE(TreeXPathFunctionLocalName)  // "local-name", 0
HX_XPATH_DECLARE(TreeXPathFunctionName)  // "name", 0
HX_XPATH_DECLARE(TreeXPathFunctionPosition)  // "position", 0
HX_XPATH_DECLARE(TreeXPathFunctionConcat)  // "concat", -1
HX_XPATH_DECLARE(TreeXPathFunctionContains)  // "contains", 2
HX_XPATH_DECLARE(TreeXPathFunctionNormalizeSpace)  // "normalize-space", 1
HX_XPATH_DECLARE(TreeXPathFunctionStartsWith)  // "starts-with", 2
HX_XPATH_DECLARE(TreeXPathFunctionString)  // "string", 1
HX_XPATH_DECLARE(TreeXPathFunctionStringLength)  // "string-length", 1
HX_XPATH_DECLARE(TreeXPathFunctionSubstring)  // "substring", 3
HX_XPATH_DECLARE(TreeXPathFunctionSubstringAfter)  // "substring-after", 2
HX_XPATH_DECLARE(TreeXPathFunctionSubstringBefore)  // "substring-before", 2
HX_XPATH_DECLARE(TreeXPathFunctionTranslate)  // "translate", 3
HX_XPATH_DECLARE(TreeXPathFunctionCeiling)  // "ceiling", 1
HX_XPATH_DECLARE(TreeXPathFunctionFloor)  // "floor", 1
HX_XPATH_DECLARE(TreeXPathFunctionRound)  // "round", 1
HX_XPATH_DECLARE(TreeXPathFunctionSum)  // "sum", 1
HX_XPATH_DECLARE(TreeXPathFunctionBoolean)  // "boolean", 1
HX_XPATH_DECLARE(TreeXPathFunctionFalse)  // "false", 0
HX_XPATH_DECLARE(TreeXPathFunctionNot)  // "not", 1
HX_XPATH_DECLARE(TreeXPathFunctionTrue)  // "true", 0

#undef HX_XPATH_DECLARE

}  // namespace xtree
