// A segment message written by another process: the bytes from the header's
// time stamp on, read by an endpoint with one connected channel. The reader
// must stay inside the segment, whatever the lengths say, and leave the
// slot free or untouched.
#include <cstdint>
#include <cstring>

#include "LocalChannelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::LocalChannel channel;
    sl::LocalConnection& endpoint = *channel.endpoint;
    std::uint8_t* base = endpoint.GetSegmentBase();
    const std::size_t room = endpoint.GetListenerAreaOffset() - 8;
    std::memset(base + 8, 0, room);
    std::memcpy(base + 8, data, size < room ? size : room);
    // Twice: an unknown sender is retried once.
    endpoint.ReadFromSharedMem();
    endpoint.ReadFromSharedMem();
    endpoint.ProcessPendingTasks();
    channel.Reconnect();
    return 0;
}
