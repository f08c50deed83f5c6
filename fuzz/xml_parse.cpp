// XML text from files and peers: the parser, the writer over what it built,
// a second parse of what was written, and a deep copy of the tree, which
// must write exactly as the original does. Every name, value and text the
// parser hands on is a slice of the input at its own offset (a parameter
// entity's name only behind the '%' joined to it).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "xml/TreeXMLNode.h"
#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"

namespace {

// Every top-level record, plain (no line breaks).
std::string Written(const xtree::t_xml_node_struct* document) {
    std::ostringstream out;
    out.flags(std::ios::fmtflags());
    out << xtree::xml_node(const_cast<xtree::t_xml_node_struct*>(document));
    return out.str();
}

// Aborts unless text (when in the buffer) is the input's bytes at its offset.
void CheckSlice(const char* text, bool inBuffer, const char* buffer, const uint8_t* data, size_t size) {
    if (!text || !inBuffer) return;
    if (text < buffer || text > buffer + size) abort();
    size_t at = static_cast<size_t>(text - buffer);
    size_t length = std::strlen(text);
    if (at + length > size) abort();
    if (length > 0 && text[0] == '%' && data[at] != '%') {
        ++at;
        --length;
    }
    if (std::memcmp(buffer + at, data + at, length) != 0) abort();
}

void CheckSlices(const xtree::t_xml_node_struct* document, const char* buffer, const uint8_t* data, size_t size) {
    std::vector<const xtree::t_xml_node_struct*> stack{document};
    while (!stack.empty()) {
        const xtree::t_xml_node_struct* node = stack.back();
        stack.pop_back();
        CheckSlice(node->name, node->name_in_buffer, buffer, data, size);
        CheckSlice(node->value, node->value_in_buffer, buffer, data, size);
        for (std::uint32_t i = 0; i < node->attribute_count; ++i) {
            const xtree::t_xml_attribute_struct* attribute = node->attributes[i];
            CheckSlice(attribute->name, attribute->name_in_buffer, buffer, data, size);
            CheckSlice(attribute->value, attribute->value_in_buffer, buffer, data, size);
        }
        for (std::uint32_t i = 0; i < node->child_count; ++i) stack.push_back(node->children[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xtree::xml_parser parser;
    parser.load(reinterpret_cast<const char*>(data), size);
    CheckSlices(parser.document(), parser.buffer(), data, size);
    const std::string once = Written(parser.document());

    // Indented documents as the settings file is written.
    std::ostringstream indented;
    xtree::write_document(indented, parser.document(), true, true);

    xtree::xml_parser again;
    again.load(once.data(), once.size());
    Written(again.document());

    xtree::xml_parser copy;
    copy.load("", 0);
    xtree::CTreeXMLNode target(copy.document());
    for (std::uint32_t i = 0; i < parser.document()->child_count; ++i) {
        target.AppendTree(xtree::xml_node(parser.document()->children[i]));
    }
    if (Written(copy.document()) != once) abort();
    return 0;
}
