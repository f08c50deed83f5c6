#include "xml/AttributeNodes.h"

namespace xtree {

void add_attribute_nodes(t_xml_node_struct* element) {
    if (!element || element->kind != kind_element) return;
    for (std::uint32_t i = 0; i < element->attribute_count; ++i) {
        const t_xml_attribute_struct* attribute = element->attributes[i];
        // Built as an element, so it gets a children array; kind 13 comes last.
        t_xml_node_struct* node = append_node(element, kind_element, 1);
        if (!node) return;
        // Heap copies: setting a value may release the attribute's own texts.
        set_text(node->name, node->name_in_buffer, attribute->name ? attribute->name : "");
        t_xml_node_struct* text = append_node(node, kind_text, 1);
        if (text && attribute->value && *attribute->value) set_text(text->value, text->value_in_buffer, attribute->value);
        node->kind = kind_attribute_node;
    }
}

void remove_attribute_nodes(t_xml_node_struct* record) {
    if (!record || record->kind == kind_null || !record->children) return;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < record->child_count; ++i) {
        t_xml_node_struct* child = record->children[i];
        if (child && child->kind == kind_attribute_node) {
            child->parent = child;
            free_tree(child);
        } else {
            record->children[kept++] = child;
        }
    }
    record->child_count = kept;
}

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
