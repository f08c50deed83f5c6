// Seeds for listener_area: areas our own registrations wrote, and entries of
// the other forms a scan meets.
#include <string>

#include "../FuzzSupport.h"
#include "../LocalChannelFuzz.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    fuzz::LocalChannel channel;
    sl::LocalConnection& endpoint = *channel.endpoint;
    const char* area = reinterpret_cast<const char*>(endpoint.GetSegmentBase() + endpoint.GetListenerAreaOffset());
    // Copies the area as it stands at the time of the call, so each seed shows the listeners added
    // so far. The scan returns the offset where the entries end, and the added 1 takes in the byte
    // at that offset.
    auto image = [&] {
        sl::LocalConnection::ListenerMap emitters, all;
        const int end = endpoint.GetAMF_Emitters(emitters, all, false);
        return std::string(area, end - endpoint.GetListenerAreaOffset() + 1);
    };
    endpoint.AddListener("viewer");
    fuzz::WriteSeed(argv[1], "one", image());
    endpoint.AddListener("viewer%4711");
    endpoint.AddListener("T");
    fuzz::WriteSeed(argv[1], "three", image());
    static const char forms[] = "A\0::3\0B\0::4\0::-1\0C\0D\0::4\0viewer%9\0::4\0::4\0";
    // The size is passed because the entries contain zero bytes. sizeof also counts the literal's
    // own terminator, so the area ends in two zero bytes.
    fuzz::WriteSeed(argv[1], "forms", std::string(forms, sizeof forms));
    return 0;
}
