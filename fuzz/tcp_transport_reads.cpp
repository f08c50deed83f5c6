// Feeds peer bytes, in the chunks the input gives, through a connected TCP
// transport and reads them back with the byte counts the input gives, half
// with a done-now flag. Every byte must come out once, in order, whatever
// the chunking and the counts.
//
// Input: a count k, then k 16-bit little-endian read sizes, then the bytes
// the peer sends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "stack/BottomStack.h"
#include "LoopbackSockets.h"
#include "network/TcpIpDirectLayer_w_Select.h"

namespace {

typedef sl::BottomStack<sl::TcpIpDirectLayer_w_Select> Stack;

struct Rig {
    hx::smart_ptr::Ptr<Stack> stack;
    int peer = -1;
    std::deque<char> expected;   // sent and not yet read

    static void OnRead(hx::ErrorID e, sl::SerialScatterGatherPtr& p, void* self) {
        Rig* rig = static_cast<Rig*>(self);
        if (e != hx::NoError || !p) abort();
        rig->Take(*p);
    }
    void Take(const hx::mem::MemoryAtomList& bytes) {
        std::string got(bytes.size(), '\0');
        if (!got.empty()) bytes.copy(&got[0]);
        if (got.size() > expected.size()) abort();
        for (char c : got) {
            if (expected.front() != c) abort();
            expected.pop_front();
        }
    }
    void Send(const std::uint8_t* data, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t s = ::send(peer, data + done, n - done, MSG_NOSIGNAL);
            if (s <= 0) abort();
            done += static_cast<std::size_t>(s);
        }
        expected.insert(expected.end(), data, data + n);
    }
    // Pumps until every sent byte has arrived: then the bytes not yet read
    // are exactly the buffered ones.
    void Settle() {
        sl::TcpIpDirectLayer_w_Select& tcp = stack->GetLayerChain();
        for (long i = 0; i < 10000000 && tcp.getReadyReadBytes() != expected.size(); ++i) tcp.Pump();
        if (tcp.getReadyReadBytes() != expected.size()) abort();
    }
};

Rig* MakeRig() {
    Rig* rig = new Rig;
    sockaddr_in a{};
    const int listener = hx_test::ListenOnLoopback(1, a);
    rig->stack = new Stack;
    sl::TcpIpDirectLayer_w_Select& tcp = rig->stack->GetLayerChain();
    tcp.SetTimerPolling(false);
    sl::CONNECTION_SETTINGS settings;
    settings.network_settings.target_address = "127.0.0.1";
    settings.network_settings.target_port = ntohs(a.sin_port);
    if (rig->stack->Connect(settings) != hx::NoError) abort();
    rig->peer = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    if (!rig->stack->Wait(sl::CONNECTED, 20000, false)) abort();
    sl::LayerCallBacks upper = tcp.GetUpperCallBacks();
    upper.mReadFinished = {&Rig::OnRead, rig};
    upper.HandTo(tcp);
    return rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig* rig = MakeRig();
    sl::TcpIpDirectLayer_w_Select& tcp = rig->stack->GetLayerChain();
    if (size == 0) return 0;
    std::size_t k = data[0];
    std::size_t pos = 1;
    std::deque<unsigned long> counts;
    while (k-- > 0 && pos + 2 <= size) {
        counts.push_back(static_cast<unsigned long>(data[pos] | (data[pos + 1] << 8)));
        pos += 2;
    }
    // The peer's bytes, in three chunks with reads in between.
    const std::size_t payload = size - pos;
    const std::size_t cuts[3] = {payload / 3, payload / 3, payload - 2 * (payload / 3)};
    bool flag = false;
    for (std::size_t chunk = 0; chunk < 3; ++chunk) {
        rig->Send(data + pos, cuts[chunk]);
        pos += cuts[chunk];
        rig->Settle();
        for (std::size_t r = 0; r < counts.size() / 3 + 1 && !counts.empty(); ++r) {
            const unsigned long n = counts.front();
            counts.pop_front();
            sl::SerialScatterGather packet;
            bool done = false;
            if (tcp.Read(n, packet, flag ? &done : nullptr) != hx::NoError) abort();
            if (done)
                rig->Take(packet);
            else if (packet.size() != 0)
                abort();
            flag = !flag;
        }
    }
    // Reads still queued stay queued: they take the next input's bytes, in order.
    return 0;
}
