// What a connected stack takes from the transport beneath it: multiplexed
// frames (as the fuzzer gives them, or framed by our own writer so that the
// fuzzer reaches the dispatch behind the frame reader), property strings
// reported from below, the sinks connecting, disconnecting, stopping and
// starting, and the transport closing. The stack is a multiplexer over a
// scripted transport. A sink receives only packets of its own service id,
// nothing leaves the stack through its property signal with a session
// secret as an option, and the stack ends cleanly.
//
// Input: chunks of [kind, u16 length, bytes]; kind 0 a raw frame, 1 a frame
// of our writer (service id from the first two bytes, the rest as data part,
// or for service 0 as message part), 2 a property string, 3 a sink change
// (bytes[0]: sink and change), 4 the transport closes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/serialization/layers/ScriptedWire.h"
#include "stack/BottomStack.h"
#include "FuzzSupport.h"
#include "command_line/CommandLineInterface.h"
#include "layers/UrpMuxerLayer.h"
#include "stack/StackProperties.h"

namespace {

using stack_test::WireBottom;
typedef sl::BottomStack<sl::UrpMuxerLayer<WireBottom>> Stack;

class Sink : public sl::SinkConnector {
public:
    explicit Sink(std::uint16_t id) : mId(id) {}
    ~Sink() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr& packet) override {
        if (!packet || packet->mServiceId != mId) abort();
        ++mPackets;
    }
    const std::uint16_t mId;
    int mPackets = 0;
    bool mConnected = false;
};

// Checks every property text that leaves the stack.
struct Properties : hx::delegate::comfort::CallBack {
    ~Properties() { disconnect_all(); }
    void On(std::string text, sl::ControlConnector*) {
        const hx::commandLineInterface::CommandList commands = sl::ReadOptions(text);
        for (const auto& command : commands)
            for (const char* secret : {"netLayerCryptoKey", "netLayerIV", "pwdDevKey", "pwdSalt"})
                if (command.first == secret) abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hx::smart_ptr::Ptr<Stack> stack(new Stack);
    WireBottom& wire = static_cast<WireBottom&>(stack->GetLayerChain());
    Properties properties;
    stack->mPropertiesSignal.connect(&properties, &Properties::On);
    Sink sinks[] = {Sink(0), Sink(1), Sink(7), Sink(0x3FFF)};
    if (stack->Connect(sl::CONNECTION_SETTINGS()) != hx::NoError) abort();
    wire.ReportConnected(hx::NoError);
    if (!stack->IsConnected()) abort();
    for (Sink& sink : sinks) {
        stack->ConnectSink(sink.mId, sink);
        sink.mConnected = true;
    }

    // The peer's half of the message-part streams.
    sl::UrpCompressionStreams peer;
    std::size_t at = 0;
    while (size - at >= 3 && wire.mState == sl::CONNECTED) {
        const unsigned kind = data[at] % 5;
        const std::size_t n = std::min<std::size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        const std::string bytes(reinterpret_cast<const char*>(data + at + 3), n);
        at += 3 + n;
        if (kind == 0) {
            sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
            fuzz::ToList(data + at - n, n, *packet);
            wire.mUpper.mReadFinished(hx::NoError, packet);
        } else if (kind == 1) {
            if (n < 2) continue;
            sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
            packet->mServiceId = static_cast<std::uint16_t>((data[at - n] | data[at - n + 1] << 8) & 0x3FFF);
            const std::string rest = bytes.substr(2);
            if (packet->mServiceId == 0) {
                if (rest.empty()) continue;
                packet->mMessagePart.push_back(rest.data(), static_cast<std::uint32_t>(rest.size()));
            } else if (!rest.empty()) {
                packet->push_back(rest.data(), static_cast<std::uint32_t>(rest.size()));
            }
            if (sl::WriteUrpFrame(*packet, peer) != hx::NoError) abort();
            packet->mServiceId = sl::SerialScatterGather::kNoServiceId;
            packet->mMessagePart.clear();
            wire.mUpper.mReadFinished(hx::NoError, packet);
        } else if (kind == 2) {
            std::string text = bytes;
            wire.mUpper.mSetProperties(text);
        } else if (kind == 3) {
            if (n < 1) continue;
            Sink& sink = sinks[data[at - n] % 4];
            switch ((data[at - n] >> 2) % 4) {
                case 0:
                    if (!sink.mConnected) stack->ConnectSink(sink.mId, sink);
                    sink.mConnected = true;
                    break;
                case 1:
                    if (sink.mConnected) stack->DisconnectSink(sink.mId, sink);
                    sink.mConnected = false;
                    break;
                case 2: stack->StopReceive(sink.mId); break;
                default: stack->StartReceive(sink.mId); break;
            }
        } else {
            wire.ReportClosed(hx::sl_ConnectionClosed);
        }
    }
    stack->Close(hx::sl_UserCancelsConnection);
    for (Sink& sink : sinks)
        if (sink.mConnected) stack->DisconnectSink(sink.mId, sink);
    stack = hx::smart_ptr::Ptr<Stack>();
    return 0;
}
