// Path-addressed reads over the record tree against libxml2's xmlXPathEval
// on the same documents: a settings key among 50 and 500, an attribute query
// on settings-like documents of 64 KiB and 1 MiB, and every element at 100, 1,000 and
// 10,000 elements, and "//key" beside the same step repeated sixteen times
// and more. Each path is parsed anew per call on both sides.
//
// Pairs and goals (read by scripts/bench --report):
// | case                        | anchor                  | measure | goal |
// | GetKeyOurs/*                | GetKeyLibxml2/*         | time    | -    |
// | AttributeQueryOurs/*        | AttributeQueryLibxml2/* | time    | -    |
// | AllElementsOurs/*           | AllElementsLibxml2/*    | time    | -    |
// | DescendantOurs/*            | DescendantLibxml2/*     | time    | -    |
// | RepeatedDescendantOurs/1000 | DescendantOurs/1000     | time    | -    |

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <map>
#include <memory>
#include <string>

#include "xml/TreeXMLNode.h"
#include "xml/XmlParser.h"

namespace {

const std::size_t kMiB = 1024 * 1024;

// keys elements "key" with short values below <settings>.
std::string KeysDocument(int keys) {
    std::string text = "<settings>";
    for (int i = 0; i < keys; ++i) text += "<key>value " + std::to_string(i) + "</key>";
    return text + "</settings>";
}

// Sections of keys with attributes, as the settings file holds them, up to
// about bytes long.
std::string SettingsDocument(std::size_t bytes) {
    std::string text = "<?xml version=\"1.0\"?>\n<settings>\n";
    for (int section = 0; text.size() < bytes - 256; ++section) {
        text += "\t<section name=\"section" + std::to_string(section) + "\">\n";
        for (int key = 0; key < 20; ++key) {
            const std::string n = std::to_string(key);
            text += "\t\t<key name=\"key" + n + "\" type=\"string\">value " + n + "</key>\n";
        }
        text += "\t</section>\n";
    }
    return text + "</settings>\n";
}

// About elements elements: sections of nine keys.
std::string ElementsDocument(int elements) {
    std::string text = "<settings>";
    for (int n = 1; n < elements;) {
        text += "<section>";
        ++n;
        for (int key = 0; key < 9 && n < elements; ++key, ++n) text += "<key>v</key>";
        text += "</section>";
    }
    return text + "</settings>";
}

const char* const kAttributeQuery = "/settings/section[@name='section40']/key[@name='key7']/@type";

// One document per text, parsed once by each side.
struct Parsed {
    explicit Parsed(const std::string& text) {
        ours.load(text.data(), text.size());
        theirs = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, 0);
    }
    ~Parsed() { xmlFreeDoc(theirs); }
    xtree::xml_parser ours;
    xmlDocPtr theirs;
};

// The documents live until the program ends: parsed once, read by every run.
Parsed& ForKeys(int keys) {
    static std::map<int, std::unique_ptr<Parsed>> documents;
    std::unique_ptr<Parsed>& doc = documents[keys];
    if (!doc) doc.reset(new Parsed(KeysDocument(keys)));
    return *doc;
}

Parsed& ForElements(int elements) {
    static std::map<int, std::unique_ptr<Parsed>> documents;
    std::unique_ptr<Parsed>& doc = documents[elements];
    if (!doc) doc.reset(new Parsed(ElementsDocument(elements)));
    return *doc;
}

Parsed& ForSettings(std::size_t bytes) {
    static std::map<std::size_t, std::unique_ptr<Parsed>> documents;
    std::unique_ptr<Parsed>& doc = documents[bytes];
    if (!doc) doc.reset(new Parsed(SettingsDocument(bytes)));
    return *doc;
}

// The first node's text as libxml2 gives it for a path.
std::size_t TheirValue(xmlDocPtr doc, const char* path) {
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    xmlXPathObjectPtr result = xmlXPathEval(reinterpret_cast<const xmlChar*>(path), context);
    std::size_t length = 0;
    if (result && result->nodesetval && result->nodesetval->nodeNr > 0) {
        xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
        length = text ? xmlStrlen(text) : 0;
        xmlFree(text);
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return length;
}

int TheirCount(xmlDocPtr doc, const char* path) {
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    xmlXPathObjectPtr result = xmlXPathEval(reinterpret_cast<const xmlChar*>(path), context);
    const int count = result && result->nodesetval ? result->nodesetval->nodeNr : 0;
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return count;
}

void GetKeyOurs(benchmark::State& state) {
    Parsed& doc = ForKeys(static_cast<int>(state.range(0)));
    xtree::CTreeXMLNode node(doc.ours.document());
    for (auto _ : state) benchmark::DoNotOptimize(node.FindValue("/settings/key").getLength());
}

void GetKeyLibxml2(benchmark::State& state) {
    Parsed& doc = ForKeys(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(TheirValue(doc.theirs, "/settings/key"));
}

void AttributeQueryOurs(benchmark::State& state) {
    Parsed& doc = ForSettings(static_cast<std::size_t>(state.range(0)));
    xtree::CTreeXMLNode node(doc.ours.document());
    if (node.FindValue(kAttributeQuery).getLength() != 6) state.SkipWithError("query selects nothing");
    for (auto _ : state) benchmark::DoNotOptimize(node.FindValue(kAttributeQuery).getLength());
}

void AttributeQueryLibxml2(benchmark::State& state) {
    Parsed& doc = ForSettings(static_cast<std::size_t>(state.range(0)));
    if (TheirValue(doc.theirs, kAttributeQuery) != 6) state.SkipWithError("query selects nothing");
    for (auto _ : state) benchmark::DoNotOptimize(TheirValue(doc.theirs, kAttributeQuery));
}

void AllElementsOurs(benchmark::State& state) {
    Parsed& doc = ForElements(static_cast<int>(state.range(0)));
    xtree::CTreeXMLNode node(doc.ours.document());
    for (auto _ : state) benchmark::DoNotOptimize(node.FindNodes("//*").getCount());
    state.SetComplexityN(state.range(0));
}

void AllElementsLibxml2(benchmark::State& state) {
    Parsed& doc = ForElements(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(TheirCount(doc.theirs, "//*"));
    state.SetComplexityN(state.range(0));
}

// 32 "/" and a name: sixteen and more descendant steps in a row, which
// select what one "//" selects.
const std::string kRepeatedDescendant = std::string(32, '/') + "key";

void DescendantOurs(benchmark::State& state) {
    Parsed& doc = ForElements(static_cast<int>(state.range(0)));
    xtree::CTreeXMLNode node(doc.ours.document());
    for (auto _ : state) benchmark::DoNotOptimize(node.FindNodes("//key").getCount());
}

void RepeatedDescendantOurs(benchmark::State& state) {
    Parsed& doc = ForElements(static_cast<int>(state.range(0)));
    xtree::CTreeXMLNode node(doc.ours.document());
    if (node.FindNodes(kRepeatedDescendant.c_str()).getCount() != node.FindNodes("//key").getCount()) {
        state.SkipWithError("repeated steps select other nodes");
    }
    for (auto _ : state) benchmark::DoNotOptimize(node.FindNodes(kRepeatedDescendant.c_str()).getCount());
}

void DescendantLibxml2(benchmark::State& state) {
    Parsed& doc = ForElements(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(TheirCount(doc.theirs, "//key"));
}

}  // namespace

BENCHMARK(GetKeyOurs)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetKeyLibxml2)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(AttributeQueryOurs)->Arg(64 * 1024)->Arg(kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(AttributeQueryLibxml2)->Arg(64 * 1024)->Arg(kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(AllElementsOurs)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(AllElementsLibxml2)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(DescendantOurs)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RepeatedDescendantOurs)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(DescendantLibxml2)->Arg(1000)->Unit(benchmark::kMicrosecond);
