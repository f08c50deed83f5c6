// A peer's stream of QoS packages read by the QoS layer's receive loop over
// a transport that serves exactly the bytes asked for. With the first
// input byte odd, the checks of every package are made right first, so
// that the entries and the payload behind them are reached. The layer must
// never ask for more than a package can hold, must stop reading once it has
// refused a package, and cannot deliver more bytes than arrived.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Crc16.h"
#include "connection_settings/ConnectionSettings.h"
#include "layers/QoSLayer.h"

namespace {

// A clock without a timer thread.
class FuzzClock : public sl::QoSClock {
public:
    std::uint64_t NowQs() const override { return 5000000; }
    std::uint64_t NowMs() const override { return 5000; }
    std::uint32_t TickQs() const override { return 16000; }
    unsigned int SetTimer(unsigned int, void (*)(void*, const unsigned long long&), void*, int,
                          const hx::threading::Lockable*, const std::string&) override {
        return 1;
    }
    void KillTimer(unsigned int& id, const hx::threading::Lockable*) override { id = 0xFFFFFFFFu; }
};

class FuzzBottom : public sl::TransportStackPolicy<sl::TransportStackPolicyTerminator> {
public:
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) { mUpper = sl::LayerCallBacks(SL_LAYER_CALLBACK_ARGS); }
    hx::ErrorID Connect(const sl::CONNECTION_SETTINGS&) {
        SetLevelState(sl::CONNECTING);
        return hx::NoError;
    }
    hx::ErrorID Close(hx::ErrorID reason) {
        if (mState == sl::CLOSED || mState == sl::CLOSING) return hx::sl_WrongState;
        refused = reason == hx::sl_DataContentError;
        SetLevelState(sl::CLOSED);
        mUpper.mClosed(reason);
        return hx::NoError;
    }
    hx::ErrorID Write(sl::SerialScatterGatherPtr&) { return hx::NoError; }
    hx::ErrorID Read(unsigned long n, sl::SerialScatterGather& packet, bool* done) {
        if (refused) abort();
        if (n > sl::qos::kMaxPayload + sl::qos::kMaxSubHeaderBytes + sl::qos::kSpeedReportBytes) abort();
        if (mState != sl::CONNECTED) return hx::sl_ConnectionClosed;
        if (input.size() - at >= n) {
            packet.push_back(input.data() + at, static_cast<std::uint32_t>(n));
            at += n;
            *done = true;
            return hx::NoError;
        }
        *done = false;
        return hx::NoError;
    }
    std::uint32_t GetScheduledBytes() const { return 0; }
    std::uint32_t getReadyReadBytes() const { return 0; }
    void Enumerate(sl::ClassVersionList&, sl::ClassVersionList&) {}
    std::ostream& Describe(std::ostream& os) const { return os; }
    void Detach() {}
    void ReportConnected() {
        SetLevelState(sl::CONNECTED);
        mUpper.mConnected(hx::NoError);
    }

    sl::LayerCallBacks mUpper;
    std::string input;
    std::size_t at = 0;
    bool refused = false;
};

typedef sl::QoSLayer<FuzzBottom> Layer;

struct Delivered {
    static void OnRead(hx::ErrorID, sl::SerialScatterGatherPtr& p, void* self) {
        static_cast<Delivered*>(self)->bytes += p->size();
    }
    std::size_t bytes = 0;
};

void put16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

// Makes the checks of each package in s right.
void Repair(std::string& s) {
    std::size_t at = 0;
    while (s.size() - at >= sl::qos::kHeaderBytes) {
        const auto* h = reinterpret_cast<const std::uint8_t*>(s.data() + at);
        const sl::qos::QoSPacketHeader header = sl::qos::QoSPacketHeader::Read(h);
        const std::size_t body = std::min<std::size_t>(header.BodyLength(), s.size() - at - sl::qos::kHeaderBytes);
        hx::Crc16 block(0xFFFF);
        block.crc16_update(s.data() + at + sl::qos::kHeaderBytes, body);
        put16(s, at + 2, body == 0 ? 0 : static_cast<std::uint16_t>(~block.mCrc));
        put16(s, at, sl::qos::QoSPacketHeader::HeadCheck(reinterpret_cast<const std::uint8_t*>(s.data() + at)));
        at += sl::qos::kHeaderBytes + body;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static FuzzClock clock;
    Layer layer;
    layer.SetClock(&clock);
    Delivered delivered;
    sl::LayerCallBacks up;
    up.mReadFinished = {&Delivered::OnRead, &delivered};
    up.HandTo(layer);
    FuzzBottom& bottom = layer;
    bottom.input.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) Repair(bottom.input);
    if (layer.Connect(sl::CONNECTION_SETTINGS()) != hx::NoError) abort();
    bottom.ReportConnected();
    if (delivered.bytes > bottom.at) abort();
    layer.Close(hx::sl_UserCancelsConnection);
    return 0;
}
