/*
 * Tests the platform layer on Linux in two ways. Queries that have no real counterpart here are
 * held to fixed answers, including what they do to their output arguments. Host name, user name
 * and local address are compared with what a Python child process finds on the same machine, then
 * asked again from several threads.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "Threads.h"
#include "unix/BasicService.h"
#include "unix/UserDesktop.h"
#include "unix/UserToken.h"

namespace bs = hx::basic_service;

namespace {

// Runs a snippet in Python and returns what it prints. Quoting keeps a snippet with blanks, quotes
// and line breaks together as one shell argument; the trailing newline that print adds is stripped
// so that the result compares directly.
std::string Python(const std::string& code) {
    std::string out = hx_test::CommandOutput("/usr/bin/python3 -c " + hx_test::ShellQuote(code));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

// Callers branch on these: they are part of the platform's behaviour.
TEST(BasicService, FixedAnswersOfThisPlatform) {
    bs::Init();
    EXPECT_TRUE(bs::IsLinux());
    for (int kind = 0; kind < 10; ++kind) EXPECT_FALSE(bs::IsForeignPlatform(kind));
    EXPECT_TRUE(bs::IsElevated());
    EXPECT_FALSE(bs::IsRunningAsService());
    EXPECT_FALSE(bs::IsRunningAsRemoteSession(1));
    EXPECT_TRUE(bs::IsCurrentSessionStartSession());
    EXPECT_EQ(0u, bs::GetStartSession());
    EXPECT_EQ(0u, bs::GetCurrentInputSession());
    EXPECT_TRUE(bs::IsSessionActive(1));
    EXPECT_FALSE(bs::CannotSwitchDesktop());
    EXPECT_TRUE(bs::IsWindowVisible(7));
    // Starts out filled, to show that the call empties the string instead of leaving it alone.
    std::string text = "old";
    bs::GetWindowText(7, text);
    EXPECT_EQ("", text);
    EXPECT_EQ(0u, bs::VersionMajor());
    EXPECT_EQ(0u, bs::VersionMinor());
    // Here the opposite holds: the call fails and must leave its three outputs as they were.
    long bias = 5, daylight = 6;
    std::string zone = "z";
    EXPECT_FALSE(bs::GetTimeZoneInformation(bias, daylight, zone));
    EXPECT_EQ(5, bias);
    EXPECT_EQ(6, daylight);
    EXPECT_EQ("z", zone);
    bs::SwitchMonitorOff();
    bs::SwitchMonitorOn();
    EXPECT_FALSE(bs::LoadClipboardWithString("x"));
    EXPECT_FALSE(bs::LoadClipboardWithUtf8String("x"));
    EXPECT_EQ("en-US", bs::GetLocaleName());
    const auto link = bs::GetPreparedJumpLink();
    EXPECT_TRUE(link.first.empty());
    EXPECT_TRUE(link.second.empty());

    hx::UserToken token(new hx::OSSpecficUserToken);
    EXPECT_FALSE(token.ImpersonateToken());
    EXPECT_FALSE(hx::UserToken::RevertToSelf());
    EXPECT_FALSE(hx::UserToken::CurrentUser());
    EXPECT_FALSE(hx::UserToken::CredentialUser("u", "p", "d"));

    hx::UserDesktop desktop;
    const hx::UserDesktop copy(desktop);
    EXPECT_FALSE(desktop.SelectInputDesktop());
    EXPECT_FALSE(desktop.SelectCurrentDesktop());
    // The input desktop counts as selected although both attempts to select one return false.
    EXPECT_TRUE(desktop.IsInputDesktopSelected());
    // Not even a copy compares equal to its source.
    EXPECT_FALSE(desktop.Equals(copy));
    std::string name;
    hx::UserDesktop::GetCurrentDesktopName(name);
    EXPECT_EQ("X11 Desktop", name);
}

TEST(BasicService, VersionInformation) {
    std::string name;
    // Preset to 9, so that a zero afterwards proves the call wrote it.
    unsigned first = 9, second = 9, third = 9, build = 9;
    EXPECT_TRUE(bs::LoadVersionInformation(name, first, second, third, build, 0));
    EXPECT_EQ("linux", name);
    EXPECT_EQ(0u, first);
    EXPECT_EQ(0u, second);
    EXPECT_EQ(0u, third);
    EXPECT_EQ(2438u, build);
    std::ostringstream os;
    // The stream is set to hexadecimal on purpose: the build number must still come out as 2438,
    // not 986.
    os << std::hex << hx::moduleVersion;
    EXPECT_EQ("0.0.0.2438 (linux)", os.str());
}

// Compared with Python's answers; asked from many threads at once, the
// answers must not change.
TEST(BasicService, HostAndUserQueries) {
    const std::string host = bs::GetHostName();
    EXPECT_EQ(Python("import socket; print(socket.gethostname())"), host);
    // The name comes from the password database entry of the real user id, not from an environment
    // variable.
    EXPECT_EQ(Python("import os,pwd; print(pwd.getpwuid(os.getuid()).pw_name)"), bs::GetUserName());
    const std::string address = bs::GetLocalIPAddress();
    // Expects the first IPv4 address the host name resolves to, or an empty string when the lookup
    // fails.
    EXPECT_EQ(Python("import socket\n"
                     "try:\n"
                     "    print(socket.getaddrinfo(socket.gethostname(), None, socket.AF_INET, "
                     "socket.SOCK_STREAM)[0][4][0])\n"
                     "except OSError:\n"
                     "    print('')\n"),
              address);

    // One slot per thread, so the threads write without a lock. Each slot ends up with the answer
    // of its thread's last round.
    std::vector<std::string> addresses(8), users(8);
    hx_test::RunConcurrently(8, [&](int i) {
        for (int k = 0; k < 20; ++k) {
            addresses[i] = bs::GetLocalIPAddress();
            users[i] = bs::GetUserName();
        }
    });
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(address, addresses[i]);
        EXPECT_EQ(bs::GetUserName(), users[i]);
    }
}
