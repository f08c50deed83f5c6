#pragma once
// The one peer that remote capturing serves and trusts: the process of the
// same user on the same machine, reached over one channel. The layer that
// sets up that channel and has verified the peer binds it here; until then
// no peer is trusted. Calls made inside this process (no requesting channel)
// are always our own.

#include <cstdint>

namespace service_layer {

class RemoteCapturingPeer {
public:
    static constexpr std::int32_t kNoChannel = -2;
    static constexpr std::int64_t kNoProcess = -1;

    // Trusts channel as the local same-user peer, whose process id is
    // processId.
    static void Bind(std::int32_t channel, std::int64_t processId);
    // Trusts no peer.
    static void Unbind();
    // The bound channel, kNoChannel when none.
    static std::int32_t GetChannel();
    // The bound peer's process id, kNoProcess when none.
    static std::int64_t GetProcessId();
    // True for a call from this process and for one over the bound channel.
    static bool Accepts(std::int32_t requestingChannel);
    // Accepts for the channel of the innermost dispatched call.
    static bool AcceptsCurrentCaller();
};

}  // namespace service_layer
