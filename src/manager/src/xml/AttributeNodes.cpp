#include "xml/AttributeNodes.h"

#include <cstring>

#include "xml/XmlBlocks.h"

namespace xtree {

namespace {

// The name of an attribute without one: writable, so that no text setter
// can fault on it, and never released (marked as lying in a buffer).
char g_emptyName[1] = "";

}  // namespace

std::uint32_t add_attribute_nodes(t_xml_node_struct* element, blocks::Arena* arena) {
    if (!element || element->kind != kind_element) return 0;
    const std::uint32_t before = element->child_count;
    for (std::uint32_t i = 0; i < element->attribute_count; ++i) {
        const t_xml_attribute_struct* attribute = element->attributes[i];
        // Built as an element, so it gets a children array; kind 13 comes last.
        t_xml_node_struct* node = blocks::AppendNode(element, kind_element, 1, arena);
        if (!node) break;
        // The node borrows the attribute's texts (marked as not its own):
        // nodes live for one call, during which only setting a value
        // changes attributes, and that copies what it keeps first.
        node->name = attribute->name ? attribute->name : g_emptyName;
        t_xml_node_struct* text = blocks::AppendNode(node, kind_text, 1, arena);
        if (text && attribute->value && *attribute->value) text->value = attribute->value;
        node->kind = kind_attribute_node;
    }
    return element->child_count - before;
}

void remove_attribute_nodes(t_xml_node_struct* record) {
    if (record && record->kind != kind_null) free_children_of_kind(record, kind_attribute_node);
}

void remove_attribute_nodes(t_xml_node_struct* record, std::uint32_t first, std::uint32_t count) {
    if (!record || !record->children || count > record->child_count || first > record->child_count - count) {
        remove_attribute_nodes(record);
        return;
    }
    for (std::uint32_t i = first; i < first + count; ++i) {
        if (!record->children[i] || record->children[i]->kind != kind_attribute_node) {
            remove_attribute_nodes(record);  // moved since: look at every child
            return;
        }
    }
    for (std::uint32_t i = first; i < first + count; ++i) {
        t_xml_node_struct* node = record->children[i];
        node->parent = node;
        free_tree(node);
    }
    std::memmove(record->children + first, record->children + first + count,
                 (record->child_count - first - count) * sizeof(t_xml_node_struct*));
    record->child_count -= count;
}

namespace {

thread_local OnDemandAttributeNodes* t_active = nullptr;

}  // namespace

OnDemandAttributeNodes::OnDemandAttributeNodes(t_xml_node_struct* top)
    : mTop(top), mWholeTree(top && (!top->parent || top->parent == top)), mOuter(t_active),
      mArena(new blocks::Arena()) {
    t_active = this;
}

OnDemandAttributeNodes::~OnDemandAttributeNodes() {
    t_active = mOuter;
    for (const Added& added : mAdded) {
        added.element->scratch &= static_cast<std::uint8_t>(~scratch_prepared);
        remove_attribute_nodes(added.element, added.first, added.count);
    }
    for (t_xml_node_struct* element : mNoted) remove_attribute_nodes(element);
    for (t_xml_node_struct* node : mMarked) {
        node->scratch &= static_cast<std::uint8_t>(~(scratch_in_scope | scratch_out_of_scope));
    }
}

OnDemandAttributeNodes* OnDemandAttributeNodes::active() { return t_active; }

bool OnDemandAttributeNodes::inScope(t_xml_node_struct* element) {
    if (!mTop || element == mTop) return false;
    if (mWholeTree) return true;
    // Up to the top, or to a record whose answer is known; every record on
    // the way shares the answer, so each is walked once per call.
    std::size_t first = mMarked.size();
    bool inside = false;
    for (t_xml_node_struct* node = element;;) {
        if (node == mTop || (node->scratch & scratch_in_scope)) {
            inside = true;
            break;
        }
        if (node->scratch & scratch_out_of_scope) break;
        mMarked.push_back(node);
        t_xml_node_struct* parent = node->parent;
        if (!parent || parent == node) break;
        node = parent;
    }
    const std::uint8_t bit = inside ? scratch_in_scope : scratch_out_of_scope;
    for (std::size_t i = first; i < mMarked.size(); ++i) mMarked[i]->scratch |= bit;
    return inside;
}

void OnDemandAttributeNodes::prepare(t_xml_node_struct* element) {
    if (!element || element->kind != kind_element || (element->scratch & scratch_prepared)) return;
    if (!inScope(element)) return;
    // Room first, so that nothing throws once the nodes stand.
    if (mAdded.size() == mAdded.capacity()) mAdded.reserve(mAdded.size() * 2 + 16);
    const std::uint32_t first = element->child_count;
    const std::uint32_t count = add_attribute_nodes(element, mArena.get());
    element->scratch |= scratch_prepared;
    mAdded.push_back(Added{element, first, count});
}

void OnDemandAttributeNodes::note_added(t_xml_node_struct* element) { mNoted.push_back(element); }

bool CAddAttributeNodes::for_each(xml_node& node) {
    add_attribute_nodes(node.record());
    return true;
}

bool CDelAttributeNodes::for_each(xml_node& node) {
    // Every record is cleaned, not only those that have attributes now: an
    // element may have lost its last attribute while its nodes stood.
    remove_attribute_nodes(node.record());
    return true;
}

}  // namespace xtree
