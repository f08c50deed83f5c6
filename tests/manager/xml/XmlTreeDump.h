#pragma once
// Test helpers: a readable dump of a record tree (one line per record,
// two spaces per level) and a parse of a string with a given option mask.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "xml/XmlNode.h"
#include "xml/XmlParser.h"

namespace xml_test {

inline const char* KindName(xtree::node_kind kind) {
    static const char* const names[] = {"null",    "document",    "element", "text",     "cdata",
                                        "comment", "instruction", "include", "doctype",  "entity",
                                        "attlist", "elementdecl", "notation", "attrnode"};
    return kind >= 0 && kind <= xtree::kind_attribute_node ? names[kind] : "?";
}

// 'text' with quotes, line breaks, tabs and bytes outside 0x20..0x7E
// escaped; ~ for none.
inline std::string Quote(const char* text) {
    if (!text) return "~";
    std::string out = "'";
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\'' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7E) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

// One line per record: kind, name, value and attributes (@name=value).
// Iterative, like the code under test.
inline std::string Dump(const xtree::t_xml_node_struct* top) {
    std::string out;
    std::vector<std::pair<const xtree::t_xml_node_struct*, int>> stack{{top, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node) continue;
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += KindName(node->kind);
        if (node->name) out += " " + Quote(node->name);
        if (node->value) out += " =" + Quote(node->value);
        for (std::uint32_t i = 0; i < node->attribute_count; ++i) {
            const xtree::t_xml_attribute_struct* a = node->attributes[i];
            out += " @" + Quote(a->name);
            if (a->value) out += "=" + Quote(a->value);
        }
        out += '\n';
        for (std::uint32_t i = node->child_count; i > 0; --i) stack.emplace_back(node->children[i - 1], depth + 1);
    }
    return out;
}

// Parses text with the given options and dumps the tree.
inline std::string Parse(const std::string& text, std::uint32_t options = xtree::opt_default) {
    xtree::xml_parser parser;
    parser.set_options(options);
    parser.load(text.data(), text.size());
    return Dump(parser.document());
}

}  // namespace xml_test
