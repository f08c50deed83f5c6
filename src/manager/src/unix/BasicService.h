#pragma once
// Questions about the machine, the user and the platform. The interface is
// shared with other platforms; here many answers are fixed, and callers
// branch on them. The few that ask the system never fail: they answer with
// an empty text instead.

#include <iosfwd>
#include <map>
#include <string>
#include <utility>

namespace hx {
namespace basic_service {

// Nothing to prepare here.
void Init();
bool IsLinux();
// Any other platform or platform version a caller asks about by kind: false.
bool IsForeignPlatform(int kind);
// Whether the process has the rights it needs: true.
bool IsElevated();
bool IsRunningAsService();
bool IsRunningAsRemoteSession(int session);
bool IsCurrentSessionStartSession();
unsigned GetStartSession();
unsigned GetCurrentInputSession();
bool IsSessionActive(int session);
bool CannotSwitchDesktop();
bool IsWindowVisible(unsigned window);
// Clears text.
void GetWindowText(unsigned window, std::string& text);
unsigned VersionMajor();
unsigned VersionMinor();
// Not available: false, the outputs untouched.
bool GetTimeZoneInformation(long& bias, long& daylightBias, std::string& name);
void SwitchMonitorOff();
void SwitchMonitorOn();
// Not supported here: false (the UTF-8 form logs that).
bool LoadClipboardWithString(const std::string& text);
bool LoadClipboardWithUtf8String(const std::string& text);
// "en-US".
std::string GetLocaleName();
// A link text and its parameters: both empty here.
std::pair<std::string, std::map<std::string, std::string>> GetPreparedJumpLink();
// Version name "linux", numbers 0.0.0 and the build number; true.
bool LoadVersionInformation(std::string& name, unsigned& first, unsigned& second, unsigned& third, unsigned& build,
                            unsigned module);

// The host's name; empty when it cannot be read.
std::string GetHostName();
// The real user's login name; empty without a password-database entry.
std::string GetUserName();
// The first IPv4 address of the host's name, dotted; empty when it does not resolve.
std::string GetLocalIPAddress();

}  // namespace basic_service

// Report manipulator: writes the version as first.second.third.build (name),
// here "0.0.0.2438 (linux)".
std::ostream& moduleVersion(std::ostream& os);

}  // namespace hx
