// Seeds for xpath_query: paths of every kind the path access meets, alone
// (over the built-in document) and followed by a document our writer made.
#include <fstream>
#include <sstream>
#include <string>

#include "xml/TreeXMLNode.h"
#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"

// Writes two seeds for each path: the path alone, then the path, a newline and a serialized
// settings document. The path at index i gives seeds 2i and 2i+1, so even numbers are the bare
// ones. The document is parsed and written once, before the loop.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // The last path leads into the document below, to the type attribute with the value "string".
    const char* const paths[] = {
        "/r/a/b",
        "//b[1]",
        "/r/a[@k='1']/b/@id",
        "/r/a/b/@id/..",
        "//@*",
        "/r/a[2]/b/preceding::node()",
        "/r/a[count(b) > 1 and not(@e)]/text()",
        "/r/descendant-or-self::node()[position() = last()]",
        "//.|/@",
        "/s/a/@k/text()",
        "////a",
        "/r/a/b[contains(@id, 'b') or starts-with(name(), 'x')]/following-sibling::*",
        "/settings/section[@name='a']/key[@name='k']/@type",
    };
    xtree::xml_parser parser;
    parser.load("<settings><section name=\"a\"><key name=\"k\" type=\"string\">v</key></section></settings>");
    std::ostringstream written;
    // Clears the flags a new stream starts with; the writer's layout depends on them, and cleared
    // flags give the plain form without indentation.
    written.flags(std::ios::fmtflags());
    written << xtree::xml_node(parser.document());
    int n = 0;
    for (const char* path : paths) {
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary) << path;
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary)
            << path << '\n'
            << written.str();
    }
    return 0;
}
