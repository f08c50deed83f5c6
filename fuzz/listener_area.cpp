// The listener area as another process left it: the scan, the updates that
// follow it, and registering and removing a name there. Nothing may be read
// or written outside the segment; a scan result is -1 or inside the area;
// registering T and removing it again leaves every other entry as it was
// (the list up to its terminator is unchanged).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "LocalChannelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::LocalChannel channel;
    sl::LocalConnection& endpoint = *channel.endpoint;
    std::uint8_t* area = endpoint.GetSegmentBase() + endpoint.GetListenerAreaOffset();
    const std::size_t room = sl::LocalConnection::kListenerAreaSize;
    std::memset(area, 0, room);
    std::memcpy(area, data, size < room ? size : room);
    sl::LocalConnection::ListenerMap emitters, all;
    const int end = endpoint.GetAMF_Emitters(emitters, all, false);
    if (end != -1 && (end < static_cast<int>(endpoint.GetListenerAreaOffset()) ||
                      end >= static_cast<int>(endpoint.GetSegmentSize())))
        std::abort();
    for (const auto& e : emitters)
        if (all.count(e.first) == 0) std::abort();
    endpoint.UpdateAMF3Emitter(true);
    // The list as the update left it (it may have listed our channel again).
    const int listedEnd = endpoint.GetAMF_Emitters(emitters, all, false);
    const std::string before(reinterpret_cast<const char*>(area), room);
    endpoint.AddListener("T");
    endpoint.RemoveListener("T");
    if (listedEnd != -1) {
        const std::size_t listed = static_cast<std::size_t>(listedEnd) + 1 - endpoint.GetListenerAreaOffset();
        if (std::memcmp(area, before.data(), listed) != 0) std::abort();
    }
    std::ostringstream dump;
    endpoint.DumpEmitterArea(dump);
    channel.Reconnect();
    return 0;
}
