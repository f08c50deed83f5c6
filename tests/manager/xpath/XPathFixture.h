#pragma once
// Test helpers for the XPath engine: a parsed document, attribute nodes as
// path-addressed access makes them, and node sets written as short labels.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "xml/XmlNode.h"
#include "xml/XmlParser.h"
#include "xml/xpath/TreeXPathException.h"
#include "xml/xpath/TreeXPathExpression.h"

namespace xpath_test {

// An element's id attribute, else its name; text as 'value', comments as
// !value, instructions as ?name, attribute nodes as @name, the document as #.
inline std::string Label(const xtree::t_xml_node_struct* node) {
    if (!node) return "~";
    switch (node->kind) {
    case xtree::kind_document:
        return "#";
    case xtree::kind_element:
        for (std::uint32_t i = 0; i < node->attribute_count; ++i) {
            const xtree::t_xml_attribute_struct* a = node->attributes[i];
            if (a->name && std::string(a->name) == "id" && a->value) return a->value;
        }
        return node->name ? node->name : "";
    case xtree::kind_text:
    case xtree::kind_cdata:
        return std::string("'") + (node->value ? node->value : "") + "'";
    case xtree::kind_comment:
        return std::string("!") + (node->value ? node->value : "");
    case xtree::kind_instruction:
        return std::string("?") + (node->name ? node->name : "");
    case xtree::kind_attribute_node:
        return std::string("@") + (node->name ? node->name : "");
    default:
        return "?";
    }
}

inline std::string Labels(const xtree::TreeXPathNodeSet& nodes) {
    std::string out;
    for (const xtree::t_xml_node_struct* node : nodes) out += (out.empty() ? "" : " ") + Label(node);
    return out;
}

// Appends an attribute node (kind 13, one text child with the value) for
// every attribute of every element below top, as the path access does.
inline void AddAttributeNodes(xtree::t_xml_node_struct* top) {
    std::vector<xtree::t_xml_node_struct*> pending;
    for (std::uint32_t i = 0; i < top->child_count; ++i) pending.push_back(top->children[i]);
    while (!pending.empty()) {
        xtree::t_xml_node_struct* node = pending.back();
        pending.pop_back();
        for (std::uint32_t i = 0; i < node->child_count; ++i) pending.push_back(node->children[i]);
        if (node->kind != xtree::kind_element) continue;
        for (std::uint32_t i = 0; i < node->attribute_count; ++i) {
            xtree::xml_node attribute = xtree::xml_node(node).append_child(xtree::kind_element);
            attribute.set_name(node->attributes[i]->name);
            attribute.append_child(xtree::kind_text).set_value(node->attributes[i]->value);
            attribute.record()->kind = xtree::kind_attribute_node;
        }
    }
}

// A parsed document with an expression rooted at its document record.
class Doc {
public:
    explicit Doc(const std::string& text) {
        mParser.load(text.data(), text.size());
        mExpression.setRootNode(mParser.document());
    }

    xtree::t_xml_node_struct* document() const { return mParser.document(); }
    xtree::TreeXPathExpression& expression() { return mExpression; }
    // The labels of what path selects from the document.
    std::string Select(const char* path) { return Labels(mExpression.findNodes(path)); }
    // The first node path selects.
    xtree::t_xml_node_struct* Node(const char* path) { return mExpression.findNode(path); }

private:
    xtree::xml_parser mParser;
    xtree::TreeXPathExpression mExpression;
};

// The message of the TreeXPathException that call throws, or "no error".
inline std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const xtree::TreeXPathException& e) {
        const xtree::BString text = e.getDescription();
        return std::string(text.getAsCStr() ? text.getAsCStr() : "", static_cast<std::size_t>(text.getLength()));
    }
    return "no error";
}

}  // namespace xpath_test
