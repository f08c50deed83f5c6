#pragma once
// service::applicationsharing::IDesktopSwitching: the sharing side's access
// to the desktops of other sessions (the secure desktop, the start
// session). Nothing on this platform implements it; the host asks it for
// access and polls whether switching is available, and a desktop-switching
// manager asks it for a channel into a session.

#include <cstdint>

namespace sl {
class RPC_Server;
}

namespace service {
namespace applicationsharing {

class IDesktopSwitching {
public:
    // The switching state that means switching is available.
    static constexpr int kSwitchingAvailable = 16;
    // The result of ConnectToSession that means connected.
    static constexpr int kConnected = 16;

    virtual ~IDesktopSwitching() {}

    // Asks the local user for access to the switched desktops; the result
    // is not used.
    virtual int AskForAccess() = 0;
    // Connects to session: fills server and channel; kConnected on success.
    virtual int ConnectToSession(std::int32_t session, sl::RPC_Server*& server, std::int32_t& channel) = 0;
    // kSwitchingAvailable while switching is available.
    virtual int GetSwitchingState() = 0;
};

}  // namespace applicationsharing
}  // namespace service
