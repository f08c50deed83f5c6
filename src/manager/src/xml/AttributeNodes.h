#pragma once
// Attribute nodes: while a path with "@" is evaluated, each attribute of an
// element stands in its children list as a record of kind
// kind_attribute_node, placed after the ordinary children, named after the
// attribute and holding one text child with its value. The two walkers
// below add them to a subtree and take them out again.

#include "xml/XmlTreeWalker.h"

namespace xtree {

namespace blocks {
class Arena;
}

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

// Appends one attribute node per attribute of element, in attribute order,
// with blocks from arena (the heap when none); returns how many. None for
// a record that is no element.
std::uint32_t add_attribute_nodes(t_xml_node_struct* element, blocks::Arena* arena = nullptr);
// Removes and releases every attribute node among record's children.
void remove_attribute_nodes(t_xml_node_struct* record);
// The same, for attribute nodes known to stand at children [first, first +
// count): checked there first, the other children are not read.
void remove_attribute_nodes(t_xml_node_struct* record, std::uint32_t first, std::uint32_t count);

}  // namespace xtree
