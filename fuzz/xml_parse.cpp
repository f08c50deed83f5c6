// XML text from files and peers: the parser, the writer over what it built,
// a second parse of what was written, and a deep copy of the tree, which
// must write exactly as the original does.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xtree::xml_parser parser;
    parser.load(reinterpret_cast<const char*>(data), size);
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
