/*
 * Answers most platform questions with constants and asks the system only for the host name, the
 * user name and the local address. The functions share no state and Init is empty, so they can be
 * called in any order. GetLocalIPAddress builds on GetHostName, and moduleVersion formats what
 * LoadVersionInformation fills in.
 */
#include "unix/BasicService.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

#include "FullLog.h"
#include "ManagerState.h"

namespace hx {
namespace basic_service {

void Init() {}
bool IsLinux() { return true; }
bool IsForeignPlatform(int) { return false; }
bool IsElevated() { return true; }
bool IsRunningAsService() { return false; }
bool IsRunningAsRemoteSession(int) { return false; }
bool IsCurrentSessionStartSession() { return true; }
unsigned GetStartSession() { return 0; }
unsigned GetCurrentInputSession() { return 0; }
bool IsSessionActive(int) { return true; }
bool CannotSwitchDesktop() { return false; }
bool IsWindowVisible(unsigned) { return true; }
void GetWindowText(unsigned, std::string& text) { text.clear(); }
unsigned VersionMajor() { return 0; }
unsigned VersionMinor() { return 0; }
bool GetTimeZoneInformation(long&, long&, std::string&) { return false; }
void SwitchMonitorOff() {}
void SwitchMonitorOn() {}
bool LoadClipboardWithString(const std::string&) { return false; }

bool LoadClipboardWithUtf8String(const std::string&) {
    HX_LOG(LogError) << "TODO: LoadClipbaordWithUtf8String, implement me!" << std::endl;
    return false;
}

std::string GetLocaleName() { return "en-US"; }

std::pair<std::string, std::map<std::string, std::string>> GetPreparedJumpLink() {
    return std::pair<std::string, std::map<std::string, std::string>>();
}

bool LoadVersionInformation(std::string& name, unsigned& first, unsigned& second, unsigned& third, unsigned& build,
                            unsigned) {
    name = "linux";
    first = second = third = 0;
    // BUILD_NUMBER is a text here; strtoul reads its leading decimal digits and yields 0 when
    // there are none.
    build = static_cast<unsigned>(std::strtoul(BUILD_NUMBER, nullptr, 10));
    return true;
}

std::string GetHostName() {
    char name[256];
    if (::gethostname(name, sizeof name) != 0) return std::string();
    // A truncated name may come back without a terminator, so the last byte is always set.
    name[sizeof name - 1] = '\0';
    return name;
}

std::string GetUserName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system states no limit, so a fixed size is used then.
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry;
    passwd* found = nullptr;
    // A missing entry is no error: the call returns 0 and leaves found null, so both are checked.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::string();
    // The name points into buffer, so it is copied into the returned string before buffer goes
    // away.
    return found->pw_name ? found->pw_name : std::string();
}

std::string GetLocalIPAddress() {
    const std::string host = GetHostName();
    if (host.empty()) return std::string();
    addrinfo hints = {};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::string();
    // Frees the whole result list on each return from here on.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, ::freeaddrinfo);
    char text[INET_ADDRSTRLEN];
    const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) return std::string();
    return text;
}

}  // namespace basic_service

std::ostream& moduleVersion(std::ostream& os) {
    std::string name;
    unsigned first = 0, second = 0, third = 0, build = 0;
    // The last argument is ignored by the function, so 0 serves.
    basic_service::LoadVersionInformation(name, first, second, third, build, 0);
    // Decimal whatever base the report stream is in.
    return os << std::to_string(first) << "." << std::to_string(second) << "." << std::to_string(third) << "."
              << std::to_string(build) << " (" << name << ")";
}

}  // namespace hx
