// Parse plus release of XML documents: our in-place scanner against
// libxml2's xmlReadMemory (which builds a tree as well) and expat (which
// builds none: its callbacks do nothing here), on a settings-like document
// of 1 MiB and on deep documents.
//
// Pairs and goals (read by scripts/bench --report):
// | case        | anchor       | measure | goal |
// | Ours/*      | Libxml2/*    | time    | <= 1 |
// | Ours/*      | Expat/*      | time    | <= 1 |
// | OursWrite/0 | Libxml2Write | time    | -    |

#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sstream>
#include <string>

#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"

namespace {

const std::size_t kMiB = 1024 * 1024;

// Sections of keys with attributes and short values, as the settings file
// and the server list hold them.
std::string SettingsDocument() {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<settings>\n";
    for (int section = 0; text.size() < kMiB - 256; ++section) {
        text += "\t<section name=\"section" + std::to_string(section) + "\">\n";
        for (int key = 0; key < 20; ++key) {
            const std::string n = std::to_string(key);
            text += "\t\t<key name=\"key" + n + "\" type=\"string\">value " + n + " &amp; more</key>\n";
        }
        text += "\t\t<server host=\"host.example\" port=\"443\" proxy=\"\" secure=\"yes\"/>\n\t</section>\n";
    }
    text += "</settings>\n";
    return text;
}

// Chains of the given depth under one root, repeated up to about 1 MiB.
std::string DeepDocument(int depth) {
    std::string chain;
    for (int i = 0; i < depth; ++i) chain += "<d>";
    chain += "x";
    for (int i = 0; i < depth; ++i) chain += "</d>";
    std::string text = "<root>";
    do {
        text += chain;
    } while (text.size() < kMiB);
    return text + "</root>";
}

const std::string& Document(int which) {
    static const std::string settings = SettingsDocument();
    static const std::string deep = DeepDocument(1000);
    static const std::string veryDeep = DeepDocument(100000);
    return which == 0 ? settings : which == 1 ? deep : veryDeep;
}

const char* DocumentName(int which) { return which == 0 ? "settings_1MiB" : which == 1 ? "deep_1000" : "deep_100000"; }

void Ours(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    state.SetLabel(DocumentName(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        xtree::xml_parser parser;  // copies the text, parses it in place, releases all
        parser.load(text.data(), text.size());
        benchmark::DoNotOptimize(parser.document());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void Libxml2(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    state.SetLabel(DocumentName(static_cast<int>(state.range(0))));
    // Deeper than 256 levels needs XML_PARSE_HUGE (up to 2048).
    const int options = state.range(0) == 0 ? 0 : XML_PARSE_HUGE;
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, options);
        if (!doc) {
            state.SkipWithError("libxml2 rejected the document");
            break;
        }
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void XMLCALL OnStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL OnEnd(void*, const XML_Char*) {}
void XMLCALL OnText(void*, const XML_Char*, int) {}

void Expat(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    state.SetLabel(DocumentName(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, OnStart, OnEnd);
        XML_SetCharacterDataHandler(parser, OnText);
        if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) {
            state.SkipWithError("expat rejected the document");
            XML_ParserFree(parser);
            break;
        }
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Writing the parsed settings document back as text, beside libxml2's
// dump of its own tree.
void OursWrite(benchmark::State& state) {
    const std::string& text = Document(0);
    xtree::xml_parser parser;
    parser.load(text.data(), text.size());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream os;
        xtree::write_document(os, parser.document(), true, state.range(0) != 0);
        bytes += os.str().size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void Libxml2Write(benchmark::State& state) {
    const std::string& text = Document(0);
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, 0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        xmlChar* out = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &out, &size);
        bytes += static_cast<std::size_t>(size);
        xmlFree(out);
    }
    xmlFreeDoc(doc);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(Ours)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(Libxml2)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Expat)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Libxml2Write)->Unit(benchmark::kMicrosecond);
