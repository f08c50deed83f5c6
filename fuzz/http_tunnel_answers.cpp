// The gateway's answers as the HTTP tunnel reads them: the bytes as a
// connect answer, checked against C's strtoul, and as one transfer answer
// taken in pieces through libcurl's write callback by a connected tunnel
// with waiting Reads. An answer with a status other than 200 delivers
// nothing; a 200 serves the Reads strictly in order and in their sizes and
// keeps the rest for later ones.
//
// Input: byte 0 the piece length (1 + b % 7) and, in its top bit, a status
// other than 200; byte 1 the number of waiting Reads (b % 8); then one byte
// per Read giving its size; the rest is the answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "network/HTTPTunnelLayer.h"

namespace {

struct Reads {
    std::vector<std::uint32_t> sizes;
    bool nullPacket = false;
    static void OnRead(hx::ErrorID e, sl::SerialScatterGatherPtr& p, void* self) {
        Reads* r = static_cast<Reads*>(self);
        if (e != hx::NoError || !p) {
            r->nullPacket = true;
            return;
        }
        r->sizes.push_back(p->size());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::size_t step = 1 + data[0] % 7;
    const long status = (data[0] & 0x80) ? 404 : 200;
    const std::size_t count = data[1] % 8;
    if (size < 2 + count) return 0;
    std::vector<std::uint32_t> asked(data + 2, data + 2 + count);
    const std::size_t at = 2 + count;
    const std::string answer(reinterpret_cast<const char*>(data + at), size - at);

    // The connect answer beside the reference.
    std::uint32_t id = 77;
    const bool open = sl::HTTPTunnelLayer::ParseConnectAnswer(answer.data(), answer.size(), &id);
    if (open != (answer.size() >= 2 && answer[0] == 'O' && answer[1] == 'K')) abort();
    if (open) {
        const std::string text = answer.size() > 3 ? answer.substr(3, 11) : std::string();
        const unsigned long reference = std::strtoul(text.c_str(), nullptr, 0);
        if (id != (reference > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<std::uint32_t>(reference))) abort();
    } else if (id != 77) {
        abort();
    }

    // One transfer answer for a connected tunnel.
    hx::smart_ptr::Ptr<sl::HTTPTunnelLayer> tunnel(new sl::HTTPTunnelLayer);
    Reads reads;
    tunnel->ConnectCallBacks(nullptr, nullptr, &Reads::OnRead, &reads, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr);
    tunnel->SetLevelState(sl::CONNECTED);
    for (std::uint32_t n : asked) {
        sl::SerialScatterGather unused;
        if (tunnel->Read(n, unused, nullptr) != hx::NoError) abort();
    }
    for (std::size_t from = 0; from < answer.size(); from += step) {
        const std::size_t n = std::min(step, answer.size() - from);
        std::string piece = answer.substr(from, n);
        if (sl::HTTPTunnelLayer::write_data(&piece[0], 1, n, tunnel.get()) != n) abort();
    }
    const bool taken = tunnel->TakeTransferAnswer(status);
    if (taken != (status == 200)) abort();
    if (reads.nullPacket) abort();
    std::size_t served = 0, total = 0;
    for (std::size_t i = 0; taken && i < asked.size(); ++i) {
        if (total + asked[i] > answer.size()) break;
        total += asked[i];
        ++served;
    }
    if (reads.sizes.size() != served) abort();
    for (std::size_t i = 0; i < served; ++i)
        if (reads.sizes[i] != asked[i]) abort();
    if (tunnel->getReadyReadBytes() != (taken ? answer.size() - total : 0)) abort();
    tunnel->Detach();
    return 0;
}
