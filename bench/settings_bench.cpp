// The settings file: Load of settings files of 1 KiB, 100 KiB and 1 MiB
// (open, read, well-formedness check, parse) beside libxml2 opening, reading,
// parsing and freeing the same file, and Get of one key among 100 beside
// libxml2 evaluating the same path and copying the text.
//
// Load's goal is held against libxml2 reading the file (xmlReadFile), the
// same work. libxml2 parsing the same bytes from memory does less: it makes
// no system call, while a load opens, sizes, reads and closes the file, four
// calls of about 3 us each on the benchmark machine's VM, most of a 1 KiB
// load; that pair is kept, report only.
//
// Pairs and goals (read by scripts/bench --report):
// | case        | anchor            | measure | goal   |
// | LoadOurs/*  | LoadLibxml2File/* | time    | <= 1.0 |
// | LoadOurs/*  | LoadLibxml2/*     | time    | -      |
// | GetOurs     | GetLibxml2        | time    | <= 1.0 |

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "unix/Settings.h"
#include "unix/XMLSettingsBackend.h"

namespace {

// A settings document of keys named Key<n> of about bytes bytes, as SaveAs
// writes it.
std::string SettingsText(std::size_t bytes) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<settings>\n";
    for (int key = 0; text.size() + 64 < bytes; ++key)
        text += "\t<Key" + std::to_string(key) + ">value &amp; text " + std::to_string(key) + "</Key" +
                std::to_string(key) + ">\n";
    return text + "</settings>\n";
}

// The files of the run, one per size, removed when the program ends.
struct SettingsFiles {
    ~SettingsFiles() {
        for (const auto& file : paths) std::remove(file.second.c_str());
    }
    std::map<std::size_t, std::string> paths;
};

const std::string& SettingsFile(std::size_t bytes) {
    static SettingsFiles files;
    std::string& path = files.paths[bytes];
    if (path.empty()) {
        path = "/tmp/hx_settings_bench_" + std::to_string(::getpid()) + "_" + std::to_string(bytes) + ".xml";
        std::ofstream(path, std::ios::binary) << SettingsText(bytes);
        // As the client keeps it: readable by its owner alone.
        ::chmod(path.c_str(), 0600);
    }
    return path;
}

void LoadOurs(benchmark::State& state) {
    const std::string& path = SettingsFile(static_cast<std::size_t>(state.range(0)));
    XMLSettingsBackend backend;
    for (auto _ : state) {
        if (!backend.Load(path)) state.SkipWithError("Load failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void LoadLibxml2(benchmark::State& state) {
    const std::string text = SettingsText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "settings.xml", nullptr, 0);
        if (!doc) state.SkipWithError("libxml2 refused the text");
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// 100 keys.
const std::size_t kHundredKeys = 100 * 48;

// libxml2 reading the same file as Load does: open, read, parse, free.
void LoadLibxml2File(benchmark::State& state) {
    const std::string& path = SettingsFile(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, 0);
        if (!doc) state.SkipWithError("libxml2 refused the file");
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void GetOurs(benchmark::State& state) {
    XMLSettingsBackend backend;
    if (!backend.Load(SettingsFile(kHundredKeys))) state.SkipWithError("Load failed");
    Settings settings(&backend);
    for (auto _ : state) benchmark::DoNotOptimize(settings.Get<std::string>("Key57"));
}

void GetLibxml2(benchmark::State& state) {
    const std::string text = SettingsText(kHundredKeys);
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "settings.xml", nullptr, 0);
    for (auto _ : state) {
        xmlXPathContextPtr context = xmlXPathNewContext(doc);
        xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("/settings/Key57"), context);
        std::string value;
        if (result && result->nodesetval && result->nodesetval->nodeNr > 0) {
            xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
            if (content) value = reinterpret_cast<const char*>(content);
            xmlFree(content);
        }
        benchmark::DoNotOptimize(value);
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
    }
    xmlFreeDoc(doc);
}

BENCHMARK(LoadOurs)->Arg(1024)->Arg(100 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadLibxml2)->Arg(1024)->Arg(100 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadLibxml2File)->Arg(1024)->Arg(100 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetOurs);
BENCHMARK(GetLibxml2);

}  // namespace

