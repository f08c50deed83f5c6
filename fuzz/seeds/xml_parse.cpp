// Seeds for xml_parse: documents built through the path access and written
// by our writer, plainly and indented.
#include <fstream>
#include <sstream>
#include <string>

#include "xml/TreeXMLNode.h"
#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* const sources[] = {
        "<settings version=\"1\"><section name=\"a\"><key name=\"k\" type=\"string\">v</key></section></settings>",
        "<?xml-stylesheet href=\"s.xsl?v=2\"?><r><a>1</a><!--c--><![CDATA[x<y]]><b flag/></r>",
        "<!DOCTYPE greeting SYSTEM 'hello.dtd'><greeting a='&quot;'>hi &amp; bye</greeting>",
        "<!DOCTYPE r [<!ENTITY e 'v'><!ELEMENT r ANY><!ATTLIST r a CDATA #IMPLIED><!NOTATION n SYSTEM 'x'>]><r/>",
        "<a><b><c><d>deep</d></c></b><e/>tail</a>",
    };
    int n = 0;
    for (const char* source : sources) {
        xtree::xml_parser parser;
        parser.load(source);
        try {
            xtree::CTreeXMLNode(parser.document()).SetValue("/*/@added", "1");
        } catch (const xtree::BString&) {
            // A document without a top element stays as parsed.
        }
        for (bool breaks : {false, true}) {
            std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
            if (!breaks) out.flags(std::ios::fmtflags());
            out << xtree::xml_node(parser.document());
        }
    }
    return 0;
}
