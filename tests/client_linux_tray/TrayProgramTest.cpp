// The program velmora as a user starts it, under the tray host: its icon
// docks in trayer, a right click and "Quit" from its menu end the process
// with exit code 0, and LeakSanitizer finds nothing of ours (fontconfig's
// process-long caches aside), with no settings file written.

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "TempDir.h"
#include "TrayHost.h"
#include "gtest/gtest.h"

namespace {

std::string ReadTrayProgramFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls condition for up to seconds.
template <typename Condition>
bool WaitForTrayProgram(Condition condition, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The process's visible windows whose size is at most limit on both sides,
// as "id x y w h" lines (xdotool and xwininfo's view).
std::vector<std::string> TrayProgramWindows(const std::string& display, const std::string& pid, int minimum,
                                            int limit) {
    const std::string list = hx_test::RunCommand(
        "DISPLAY=" + display + " xdotool search --onlyvisible --pid " + pid + " 2>/dev/null | while read w; do "
        "DISPLAY=" + display + " xdotool getwindowgeometry --shell $w | tr '\\n' ' '; echo; done");
    std::vector<std::string> found;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        int w = 0, h = 0;
        const auto wp = line.find("WIDTH="), hp = line.find("HEIGHT=");
        if (wp == std::string::npos || hp == std::string::npos) continue;
        w = std::stoi(line.substr(wp + 6));
        h = std::stoi(line.substr(hp + 7));
        if (w >= minimum && h >= minimum && w <= limit && h <= limit) found.push_back(line);
    }
    return found;
}

int TrayProgramField(const std::string& line, const std::string& name) {
    return std::stoi(line.substr(line.find(name + "=") + name.size() + 1));
}

TEST(TrayProgramTest, QuitFromTheMenuEndsTheProcessWithZeroAndNoLeak) {
    const std::string display = hx_test::UseTrayHost();
    hx_test::TempDir dir;
    // fontconfig keeps caches for the process's life and, not instrumented,
    // synchronises its threads in ways ThreadSanitizer cannot see.
    {
        std::ofstream supp(dir.file("lsan.supp"));
        supp << "leak:libfontconfig.so\n";
        std::ofstream races(dir.file("tsan.supp"));
        races << "race:libfontconfig.so\n";
    }
    const std::string q = hx_test::ShellQuote(dir.path());
    // The program in its own folder (no "settings.xml": the defaults), its
    // id in "pid", its exit code in "rc" once it ends.
    std::thread program([&] {
        hx_test::RunCommand("cd " + q + " && (DISPLAY=" + display +
                            " LSAN_OPTIONS=suppressions=" + q + "/lsan.supp TSAN_OPTIONS=\"$TSAN_OPTIONS\":suppressions=" + q +
                            "/tsan.supp sh -c 'echo $$ > pid; exec " +
                            hx_test::ShellQuote(HX_VELMORA) + "' > out 2> err; echo $? > rc.tmp; mv rc.tmp rc)");
    });
    std::string pid;
    bool quitChosen = false;
    if (WaitForTrayProgram([&] { return !(pid = ReadTrayProgramFile(dir.file("pid"))).empty(); })) {
        while (!pid.empty() && (pid.back() == '\n')) pid.pop_back();
        // The docked icon: a small window of the process (trayer's slot).
        std::vector<std::string> icons;
        if (WaitForTrayProgram([&] { return !(icons = TrayProgramWindows(display, pid, 16, 48)).empty(); })) {
            const std::string& icon = icons.front();
            const int x = TrayProgramField(icon, "X") + TrayProgramField(icon, "WIDTH") / 2;
            const int y = TrayProgramField(icon, "Y") + TrayProgramField(icon, "HEIGHT") / 2;
            const size_t before = TrayProgramWindows(display, pid, 1, 100000).size();
            hx_test::RunCommand("DISPLAY=" + display + " xdotool mousemove --sync " + std::to_string(x) + " " +
                                std::to_string(y) + " click 3");
            // The menu is one more visible window of the process.
            if (WaitForTrayProgram([&] { return TrayProgramWindows(display, pid, 1, 100000).size() > before; })) {
                hx_test::RunCommand("DISPLAY=" + display + " xdotool key --delay 50 Up Return");
                quitChosen = true;
            }
        }
    }
    const bool ended = WaitForTrayProgram([&] { return ::access(dir.file("rc").c_str(), F_OK) == 0; }, 60);
    if (!ended && !pid.empty()) hx_test::RunCommand("kill " + pid);
    program.join();
    const std::string err = ReadTrayProgramFile(dir.file("err"));
    EXPECT_TRUE(quitChosen) << "the icon or its menu never showed up\n" << err;
    ASSERT_TRUE(ended) << "Quit did not end the process";
    EXPECT_EQ(ReadTrayProgramFile(dir.file("rc")), "0\n") << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("-CRITICAL"), std::string::npos) << err;
    EXPECT_NE(::access(dir.file("settings.xml").c_str(), F_OK), 0) << "the settings file was written";
}

}  // namespace
