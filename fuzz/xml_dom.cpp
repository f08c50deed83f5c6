// XML text from files and peers read through the document interfaces:
// loading, reading values and nodes, copying elements into another
// document, writing; and the exact round trip of quoting.
#include "xml/XmlDom.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using hx::smart_ptr::Ptr;
using hx::xml::IVlmDomXMLNode;
using hx::xml::IVlmDomXMLParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Quoting: whatever is encoded decodes to itself, and decoding never grows a text.
    if (IVlmDomXMLParser::DecodeXMLQuoting(IVlmDomXMLParser::EncodeXMLQuoting(bytes)) != bytes) abort();
    if (IVlmDomXMLParser::DecodeXMLQuoting(bytes).size() > size) abort();

    const std::string text(bytes);
    const Ptr<IVlmDomXMLParser> parser = hx::xml::GetDomXmlParser();
    const Ptr<IVlmDomXMLNode> document = parser->GetXMLFromString(text.c_str());
    if (!document) return 0;
    document->Get("/settings/k", "default");
    document->Get("/*/@*", "default");
    document->GetLong("/*/*", 0);
    document->GetBinary("/*/*");
    const hx::xml::DomNodeList elements = document->GetNodes("//*");

    // Copies of the first elements, into a document of their own and back.
    const Ptr<IVlmDomXMLNode> copy = parser->GetXMLFromScratch("r");
    for (std::size_t i = 0; i < elements.size() && i < 4; ++i) {
        copy->AddNode("/r", elements[i]);
        parser->CloneXML(elements[i])->XMLToString(true, true);
    }
    if (!elements.empty()) {
        document->SetNode("/*", elements.back());
        elements.front()->MoveNodeToTop();
    }
    const std::string written = document->XMLToString(true, false);
    parser->GetXMLFromString(written.c_str());

    // A value set comes back byte for byte, also after writing and reading
    // (in a document of plain names: names are written as they are stored).
    const Ptr<IVlmDomXMLNode> values = parser->GetXMLFromScratch("r");
    values->Set("/r/v", text.c_str());
    if (values->Get("/r/v", "") != text.c_str()) abort();
    // The parser makes no record of text that is only spaces (the other
    // whitespace bytes are written as references), so such a value reads
    // back empty.
    const std::string value = text.c_str();
    const bool onlySpaces = value.find_first_not_of(' ') == std::string::npos;
    const Ptr<IVlmDomXMLNode> reread = parser->GetXMLFromString(values->XMLToString(true, true).c_str());
    if (!reread || reread->Get("/r/v", "") != (onlySpaces ? std::string() : value)) abort();
    return 0;
}
