// XPath paths from callers and peers, over a small document: every path
// access operation, checking that what it returns belongs to the tree and
// that no attribute node outlives a call. The input is a path, optionally
// followed by a line break and the document to search.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "xml/TreeXMLNode.h"
#include "xml/XmlParser.h"

namespace {

const char* const kDocument =
    "<?pi a='1'?><!--top--><r id='r' k='1'><a id='a1' k='1' e=''>t1<b id='b1'/><b id='b2' x='y'><c/></b>"
    "<!--k--><?pi x?></a><a id='a2'><b id='b3'/>t2</a><s k='v'/></r>";

// The records of the tree; aborts when one is an attribute node.
std::unordered_set<const xtree::t_xml_node_struct*> Records(const xtree::t_xml_node_struct* top) {
    std::unordered_set<const xtree::t_xml_node_struct*> all;
    std::vector<const xtree::t_xml_node_struct*> pending{top};
    while (!pending.empty()) {
        const xtree::t_xml_node_struct* node = pending.back();
        pending.pop_back();
        if (node->kind == xtree::kind_attribute_node || node->scratch != 0) abort();
        all.insert(node);
        for (std::uint32_t i = 0; i < node->child_count; ++i) pending.push_back(node->children[i]);
    }
    return all;
}

// Aborts unless every record found belongs to the tree.
void Check(const xtree::t_xml_node_struct* document, const xtree::Array<xtree::t_xml_node_struct*>& found) {
    const std::unordered_set<const xtree::t_xml_node_struct*> records = Records(document);
    for (const xtree::t_xml_node_struct* node : found) {
        if (!records.count(node)) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string path = input.substr(0, split);
    if (path.size() > 512 || path.find('\0') != std::string::npos) return 0;
    xtree::xml_parser parser;
    if (split == std::string::npos) {
        parser.load(kDocument);
    } else {
        parser.load(input.data() + split + 1, input.size() - split - 1);
    }
    xtree::t_xml_node_struct* document = parser.document();
    // From the document and from an element inside it.
    xtree::t_xml_node_struct* starts[] = {document, nullptr};
    try {
        starts[1] = xtree::CTreeXMLNode(document).FindNode("/*/*");
    } catch (const xtree::BString&) {
    }
    for (xtree::t_xml_node_struct* start : starts) {
        if (!start) continue;
        xtree::CTreeXMLNode node(start);
        try {
            xtree::Array<xtree::t_xml_node_struct*> found;
            if (xtree::t_xml_node_struct* first = node.FindNode(path.c_str())) found.append(first);
            Check(document, found);
        } catch (const xtree::BString&) {
        }
        Records(document);
        try {
            Check(document, node.FindNodes(path.c_str()));
        } catch (const xtree::BString&) {
        }
        Records(document);
        try {
            node.FindValue(path.c_str());
            node.FindValues(path.c_str());
        } catch (const xtree::BString&) {
        }
        Records(document);
        try {
            node.SetValue(path.c_str(), "v");
        } catch (const xtree::BString&) {
        }
        Records(document);
    }
    return 0;
}
