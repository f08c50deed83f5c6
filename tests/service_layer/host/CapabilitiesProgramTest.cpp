// The capabilities object of a program started as the client starts: its
// configuration from real options (in order, a repeated option twice,
// secret values masked), its monitors on an X server of two screens as
// xdpyinfo reports them, none without a display, and the object gone after
// the service layer's release.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "TempDir.h"
#include "XServer.h"

namespace {

// The lines of text that start with prefix, without it.
std::vector<std::string> ProbeLines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    return lines;
}

// Runs the probe in dir with the display (none when empty) and options.
std::string RunCapabilitiesProbe(const hx_test::TempDir& dir, const std::string& display, const std::string& options) {
    const std::string environment = display.empty() ? "env -u DISPLAY " : "env DISPLAY=" + display + " ";
    return hx_test::CommandOutput("cd " + hx_test::ShellQuote(dir.path()) + " && " + environment +
                                  hx_test::ShellQuote(HX_CAPS_PROBE) + " " + options + " 2>/dev/null");
}

TEST(CapabilitiesProgramTest, TheOptionsAndTheMonitorsOfAStartedProgram) {
    hx_test::XvfbProcess twoScreens("1280x1024x24", "-screen 1 800x600x24");
    hx_test::TempDir dir;
    const std::string output = RunCapabilitiesProbe(
        dir, twoScreens.display(),
        "--enableLog 4 1 --serverList a.xml --password hunter2 --serverList b.xml --enableLog 4 1 f.log admin s3cret");
    EXPECT_EQ(ProbeLines(output, "name "), std::vector<std::string>{"SystemCapabilities"}) << output;
    std::vector<std::string> options;
    for (const std::string& line : ProbeLines(output, "config "))
        if (line.rfind("cCommandLine", 0) != 0 && line.rfind(" ", 0) != 0 && !line.empty()) options.push_back(line);
    EXPECT_EQ(options, (std::vector<std::string>{"enableLog 4 1", "enableLog 4 1 f.log *** ***", "password ***",
                                                 "serverList a.xml", "serverList b.xml"}))
        << output;
    EXPECT_EQ(output.find("hunter2"), std::string::npos);
    EXPECT_EQ(output.find("s3cret"), std::string::npos);

    // The screens as the X tools see them.
    std::vector<std::string> expected;
    std::istringstream info(hx_test::CommandOutput("xdpyinfo -display " + twoScreens.display()));
    for (std::string line; std::getline(info, line);) {
        int width = 0, height = 0;
        if (std::sscanf(line.c_str(), " dimensions: %dx%d pixels", &width, &height) == 2)
            expected.push_back("0 0 " + std::to_string(width) + " " + std::to_string(height));
    }
    EXPECT_EQ(expected, (std::vector<std::string>{"0 0 1280 1024", "0 0 800 600"}));
    EXPECT_EQ(ProbeLines(output, "monitor "), expected) << output;
    EXPECT_EQ(ProbeLines(output, "released").size(), 1u) << output;

    const std::string alone = RunCapabilitiesProbe(dir, "", "--serverList a.xml");
    EXPECT_EQ(ProbeLines(alone, "name ").size(), 1u) << alone;
    EXPECT_TRUE(ProbeLines(alone, "monitor ").empty()) << alone;
    EXPECT_EQ(ProbeLines(alone, "released").size(), 1u) << alone;
}

}  // namespace
