#pragma once
// Attribute nodes: while a path with "@" is evaluated, each attribute of an
// element stands in its children list as a record of kind
// kind_attribute_node, placed after the ordinary children, named after the
// attribute and holding one text child with its value. The two walkers
// below add them to a subtree and take them out again.

#include <memory>
#include <vector>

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

// Attribute nodes made on demand, for one call of the path access. While
// an object lives, the XPath engine on its thread calls
// prepare_attribute_nodes before it reads the children of a record, and
// each element strictly below top gets its attribute nodes the first time,
// so only the elements a path visits pay for them. The destructor removes
// every node added, and those of the elements named to note_added, and
// clears its marks. Objects on one thread nest; the innermost is active.
class OnDemandAttributeNodes {
public:
    explicit OnDemandAttributeNodes(t_xml_node_struct* top);
    OnDemandAttributeNodes(const OnDemandAttributeNodes&) = delete;
    OnDemandAttributeNodes& operator=(const OnDemandAttributeNodes&) = delete;
    ~OnDemandAttributeNodes();

    // Adds element's attribute nodes when it lies below top and has none yet.
    void prepare(t_xml_node_struct* element);
    // Whether element is an element below top: one whose attribute nodes
    // stand, or would be made when a path visits it.
    bool covers(t_xml_node_struct* element) {
        return element && element->kind == kind_element &&
               ((element->scratch & scratch_prepared) || inScope(element));
    }
    // Notes an element beside whose children attribute nodes were made
    // some other way; they are removed with the rest.
    void note_added(t_xml_node_struct* element);

    // The active object of this thread, or none.
    static OnDemandAttributeNodes* active();

private:
    // The attribute nodes of one element: children [first, first + count).
    struct Added {
        t_xml_node_struct* element;
        std::uint32_t first;
        std::uint32_t count;
    };

    bool inScope(t_xml_node_struct* element);

    t_xml_node_struct* mTop;
    bool mWholeTree;  // top is the top of its tree: every other record lies below it
    OnDemandAttributeNodes* mOuter;
    std::unique_ptr<blocks::Arena> mArena;
    std::vector<Added> mAdded;
    std::vector<t_xml_node_struct*> mMarked;  // records with scope bits set
    std::vector<t_xml_node_struct*> mNoted;
};

// Lets the active on-demand object, if any, prepare node before its
// children are read.
inline void prepare_attribute_nodes(t_xml_node_struct* node) {
    if (node && node->attribute_count > 0 && node->kind == kind_element &&
        !(node->scratch & (scratch_prepared | scratch_out_of_scope))) {
        if (OnDemandAttributeNodes* on = OnDemandAttributeNodes::active()) on->prepare(node);
    }
}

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
