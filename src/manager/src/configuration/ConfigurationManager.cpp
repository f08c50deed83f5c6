#include "configuration/ConfigurationManager.h"

#include <vector>

#include "LogTiming.h"

namespace hx {

namespace {
// The line number the start-up timing label of the configuration manager
// has always shown.
constexpr int kTimingLine = 21;
}  // namespace

RegistryManager_linux::RegistryManager_linux() : mCommandLine(std::vector<std::string>(), nullptr, true) {
    // Fed with the program's own command line, so includes and built-ins apply.
    mCommandLine.SetLocalInput(true);
}

RegistryManager_linux::~RegistryManager_linux() {}

void RegistryManager_linux::Init(const char* text, const char*, const char*, int, const char*, const char*,
                                 const char*) {
    mCommandLine.init(std::string(text ? text : ""));
}

void RegistryManager_linux::Init(int argc, char** argv, const char* a, const char* b, int c, const char* d,
                                 const char* e, const char* f) {
    std::string text;
    for (int i = 0; argv && i < argc; ++i) {
        if (argv[i]) text += argv[i];
        text += ' ';
    }
    Init(text.c_str(), a, b, c, d, e, f);
}

ConfigurationManager::ConfigurationManager() : mRegistryManager(new RegistryManager_linux) {
    AddTimingPoint(START_UP, TimingLabel(__PRETTY_FUNCTION__, kTimingLine));
}

ConfigurationManager::~ConfigurationManager() {
    mRegistryManager->Flush();
    delete mRegistryManager;
}

}  // namespace hx
