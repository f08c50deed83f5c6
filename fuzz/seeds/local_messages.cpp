// Seeds for local_messages: messages our own writer put into the segment
// (from the time stamp to the message's end), one packet or several, whole
// or cut into fragments.
#include <string>

#include "../FuzzSupport.h"
#include "../LocalChannelFuzz.h"
#include "stack/SerialScatterGather.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    fuzz::LocalChannel channel;
    sl::LocalConnection& endpoint = *channel.endpoint;
    const std::vector<std::vector<std::pair<std::string, std::string>>> messages = {
        {{"", ""}},
        {{"<m/>", "data"}},
        {{"", "one"}, {"x", "two"}, {"", std::string(300, 't')}},
        {{std::string(200, 'm'), std::string(600000, 'd')}},
    };
    int n = 0;
    for (const auto& packets : messages) {
        for (const auto& p : packets) {
            hx::mem::MemoryAtomList message, data;
            message.push_back(p.first.data(), static_cast<std::uint32_t>(p.first.size()));
            data.push_back(p.second.data(), static_cast<std::uint32_t>(p.second.size()));
            endpoint.SendMessage(fuzz::LocalChannel::kLocal, fuzz::LocalChannel::kPeer, message, data, false);
        }
        // Every message the queue makes, the large packet's fragments included.
        for (;;) {
            std::uint32_t* header = reinterpret_cast<std::uint32_t*>(endpoint.GetSegmentBase() + 8);
            header[0] = header[1] = 0;
            endpoint.WriteToSharedMem();
            if (header[1] == 0) break;
            const std::string bytes(reinterpret_cast<const char*>(endpoint.GetSegmentBase() + 8), 8 + header[1]);
            fuzz::WriteSeed(argv[1], "message" + std::to_string(n++), bytes);
        }
    }
    return 0;
}
