#pragma once
// Attribute nodes: while a path with "@" is evaluated, each attribute of an
// element stands in its children list as a record of kind
// kind_attribute_node, placed after the ordinary children, named after the
// attribute and holding one text child with its value. The two walkers
// below add them to a subtree and take them out again.

#include "xml/XmlTreeWalker.h"

namespace xtree {

// Appends the attribute nodes of every element it visits.
class CAddAttributeNodes : public xml_tree_walker {
public:
    bool for_each(xml_node& node) override;
};

// Removes and releases the attribute nodes below every record it visits.
class CDelAttributeNodes : public xml_tree_walker {
public:
    bool for_each(xml_node& node) override;
};

// Appends one attribute node per attribute of element, in attribute order.
void add_attribute_nodes(t_xml_node_struct* element);
// Removes and releases every attribute node among record's children.
void remove_attribute_nodes(t_xml_node_struct* record);

}  // namespace xtree
