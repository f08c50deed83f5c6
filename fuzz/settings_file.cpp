// Settings files: the bytes as "settings.xml" through Load, then a read of
// every setting the client uses, as text and as flag. The first byte picks
// the file's mode (even: the owner's alone, odd: readable by others, so
// that the password is dropped); the rest is the file.
//
// A loaded file saved again loads again with the same values; a value that Store takes (the input's last bytes) reads back
// the same after a save and a reload; no save writes a file Load refuses.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "unix/Settings.h"
#include "unix/XMLSettingsBackend.h"

namespace {

const char* const kSettingsFuzzKeys[] = {"Username",       "AutoAllowControl", "AutoShowWindows",
                                         "AutoSelfShow",   "WindowContextMode", "EnableZoom",
                                         "SessionPassword", "StartupCommand",  "AutoShareClipboard"};

// Every key's value, "-" for a key that is not set.
std::vector<std::string> Values(const XMLSettingsBackend& backend) {
    std::vector<std::string> values;
    for (const char* key : kSettingsFuzzKeys) {
        std::string value;
        values.push_back(backend.Fetch(key, value) ? "=" + value : "-");
    }
    return values;
}

// Saves backend, loads the file into a fresh backend and checks its values.
void SaveAndReload(XMLSettingsBackend& backend, const std::string& path) {
    if (!backend.SaveAs(path)) std::abort();
    XMLSettingsBackend again;
    if (!again.Load(path)) std::abort();
    if (Values(again) != Values(backend)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string path = fuzz::WriteInput(data + 1, size - 1, "_settings.xml");
    const std::string saved = fuzz::WriteInput(nullptr, 0, "_saved.xml");
    ::chmod(path.c_str(), (data[0] & 1) ? 0644 : 0600);
    XMLSettingsBackend backend;
    Settings settings(&backend);
    if (backend.Load(path)) {
        for (const char* key : kSettingsFuzzKeys) {
            settings.Get<std::string>(key);
            settings.Get<bool>(key);
        }
        // Saved, loaded and saved again: the same values each time. (The
        // bytes may differ: text between the settings gains indentation.)
        SaveAndReload(backend, saved);
        XMLSettingsBackend reloaded;
        if (!reloaded.Load(saved)) std::abort();
        if (Values(reloaded) != Values(backend)) std::abort();
        SaveAndReload(reloaded, saved);
        // A loaded document takes a change and keeps its root; a value it
        // takes comes back as it was.
        const std::size_t tail = size - 1 < 12 ? size - 1 : 12;
        const std::string value(reinterpret_cast<const char*>(data) + size - tail, tail);
        if (backend.Store("Username", value)) {
            SaveAndReload(backend, saved);
            std::string read;
            if (!backend.Fetch("Username", read) || read != value) std::abort();
        }
    }
    return 0;
}
