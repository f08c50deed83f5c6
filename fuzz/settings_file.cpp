// Settings files: the bytes as "settings.xml" through Load, then a read of
// every setting the client uses, as text and as flag. The first byte picks
// the file's mode (even: the owner's alone, odd: readable by others, so
// that the password is dropped); the rest is the file.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "unix/Settings.h"
#include "unix/XMLSettingsBackend.h"

namespace {

const char* const kSettingsFuzzKeys[] = {"Username",       "AutoAllowControl", "AutoShowWindows",
                                         "AutoSelfShow",   "WindowContextMode", "EnableZoom",
                                         "SessionPassword", "StartupCommand",  "AutoShareClipboard"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string path = fuzz::WriteInput(data + 1, size - 1, "_settings.xml");
    ::chmod(path.c_str(), (data[0] & 1) ? 0644 : 0600);
    XMLSettingsBackend backend;
    Settings settings(&backend);
    if (backend.Load(path)) {
        for (const char* key : kSettingsFuzzKeys) {
            settings.Get<std::string>(key);
            settings.Get<bool>(key);
        }
        // A loaded document takes a change and keeps its root.
        backend.Store("Username", "fuzz");
    }
    return 0;
}
