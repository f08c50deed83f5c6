/*
 * Holds what the XPath functions share: the argument check that turns an unusable token into an
 * exception, and the rule for reading a node's text.
 */
#include "xml/xpath/TreeXPathFunction.h"

#include "xml/xpath/TreeXPathException.h"

namespace xtree {

TreeXPathFunction::TreeXPathFunction(const BString& name, int parmCount) : mName(name), mParmCount(parmCount) {}

TreeXPathFunction::~TreeXPathFunction() = default;

void TreeXPathFunction::validateParm(const TreeXPathToken& token, TreeXPathToken::type_e type) const {
    if (token.isCompatibleWith(type)) return;
    throw TreeXPathException("Invalid parameter passed to " + mName + ": '" + token.getValueString() + "'");
}

BString TreeXPathFunction::nodeValue(const t_xml_node_struct* node) {
    if (!node) return BString::null;
    if (node->kind == kind_text) return BString(node->value);
    // Only the first child is read, whatever its kind; later children do not count.
    if (node->child_count == 0 || !node->children || !node->children[0]) return BString::null;
    return BString(node->children[0]->value);
}

}  // namespace xtree
