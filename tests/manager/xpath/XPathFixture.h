#pragma once
// Test helpers for the XPath engine: a parsed document, attribute nodes as
// path-addressed access makes them, and node sets written as short labels.

#include <cstdint>
#include <functional>
#include <string>

#include "xml/AttributeNodes.h"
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

// Turns the attributes of every element below top into attribute nodes,
// as the path access does around a path with "@".
inline void AddAttributeNodes(xtree::t_xml_node_struct* top) {
    xtree::CAddAttributeNodes add;
    xtree::xml_node(top).traverse(add);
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
