// Seeds for settings_file: documents written by SaveAs (the defaults, escapes,
// a password, a start-up command), each once private and once readable by
// others.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "../FuzzSupport.h"
#include "unix/Settings.h"
#include "unix/XMLSettingsBackend.h"

// Saves the same settings object three times as it gathers changes, through a scratch file in the
// seed folder. Each saved text becomes two seeds that differ only in their first byte, so a full
// run gives settings0 to settings5.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    XMLSettingsBackend backend;
    Settings settings(&backend);
    const std::string scratch = std::string(argv[1]) + "/.scratch.xml";
    int n = 0;
    auto seed = [&] {
        // A failed save adds no seed and leaves n as it is, so the numbers stay without gaps.
        if (!backend.SaveAs(scratch)) return;
        std::ostringstream text;
        text << std::ifstream(scratch, std::ios::binary).rdbuf();
        for (char mode : {'\x00', '\x01'}) fuzz::WriteSeed(argv[1], "settings" + std::to_string(n++), mode + text.str());
    };
    // This call must come before the first Set, as it captures the defaults.
    seed();
    settings.Set<std::string>("Username", "LinuxClient");
    settings.Set("AutoAllowControl", false);
    settings.Set("AutoShowWindows", true);
    settings.Set("AutoSelfShow", false);
    settings.Set<std::string>("WindowContextMode", "OpenGLMode");
    seed();
    settings.Set<std::string>("SessionPassword", " my key & <more> ");
    settings.Set<std::string>("StartupCommand", "argv_echo \"a b\" --id=%ID%");
    settings.Set("EnableZoom", true);
    seed();
    // Removes the scratch file so that it doesn't stay among the seeds.
    std::remove(scratch.c_str());
    return 0;
}
