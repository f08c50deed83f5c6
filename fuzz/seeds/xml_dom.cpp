// Seeds for xml_dom: documents written by the document interfaces.
#include "xml/XmlDom.h"

#include <fstream>
#include <string>

using hx::smart_ptr::Ptr;
using hx::xml::IVlmDomXMLNode;

// Writes four seeds: a settings document built path by path and saved with two different flag
// pairs, a server list parsed from text, and a bare string of character references. The parser
// object supplies both documents.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const Ptr<hx::xml::IVlmDomXMLParser> parser = hx::xml::GetDomXmlParser();
    const Ptr<IVlmDomXMLNode> settings = parser->GetXMLFromScratch("settings");
    // Holds markup characters, quotes, a tab and a two-byte UTF-8 letter, so the writer has to
    // escape some and pass others on.
    settings->Set("/settings/k", "a<b & \"c\"\t\xC3\xA9");
    settings->Set("/settings/@version", "1");
    settings->SetLong("/settings/n", -12);
    settings->SetBinary("/settings/b", "foobar", 6);
    // The value is the four characters themselves; its ampersand needs escaping, or a reader would
    // get "<" back.
    settings->Set("/settings/list/entry/name", "&lt;");
    const Ptr<IVlmDomXMLNode> servers =
        parser->GetXMLFromString("<serverdefinitions><serverlistentry name='a' port='443'/>"
                                 "<serverlistentry name='b'><note>x</note></serverlistentry></serverdefinitions>");
    // The last entry mixes valid references with one that has no hex digits and one for character
    // zero, which XML forbids.
    const std::string seeds[] = {
        settings->XMLToString(true, true),
        settings->XMLToString(false, false),
        servers->XMLToString(true, true),
        "&#x41;&#66;&amp;lt;&#x100;&#xZ;&#0;",
    };
    int n = 0;
    for (const std::string& seed : seeds) {
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary) << seed;
    }
    return 0;
}
