#pragma once
// Fixtures of the multiplexer and dispatch tests: a multiplexed stack over
// the scripted transport, a sink that records what reaches it, a plain
// source, the timer gate of test support under its short name, and an
// independent framer in Python written from the frame table (zlib through
// Python's own module).

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "stack/Connectors.h"
#include "../stack/StackFixtures.h"
#include "TempDir.h"
#include "Threads.h"
#include "TimerGate.h"
#include "layers/UrpMuxerLayer.h"

namespace stack_test {

typedef sl::UrpMuxerLayer<FakeBottom> MuxChain;
typedef sl::BottomStack<MuxChain> MuxStack;

inline FakeBottom& BottomOf(MuxStack& s) { return static_cast<FakeBottom&>(s.GetLayerChain()); }

// The bytes of a list.
inline std::string BytesOf(const hx::mem::MemoryAtomList& list) {
    std::string out(list.size(), '\0');
    if (!out.empty()) list.copy(&out[0]);
    return out;
}

inline std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// A packet of service id with data as its data part and text as its message part.
inline sl::SerialScatterGatherPtr Packet(std::uint16_t serviceId, const std::string& data,
                                         const std::string& text = std::string()) {
    sl::SerialScatterGatherPtr p(new sl::SerialScatterGather);
    p->mServiceId = serviceId;
    if (!data.empty()) p->push_back(data.data(), static_cast<std::uint32_t>(data.size()));
    if (!text.empty()) p->mMessagePart.push_back(text.data(), static_cast<std::uint32_t>(text.size()));
    return p;
}

// A received frame as the layer beneath hands it up.
inline sl::SerialScatterGatherPtr Frame(const std::string& bytes) { return Packet(sl::SerialScatterGather::kNoServiceId, bytes); }

// The service word of id in front of data.
inline std::string Word(std::uint16_t id, const std::string& data = std::string()) {
    return std::string{static_cast<char>(id & 0xFF), static_cast<char>(id >> 8)} + data;
}

// What one sink received.
struct Received {
    std::uint16_t serviceId;
    bool attributeFlag;
    bool snapshot;
    std::string data;
    std::string message;
    std::int32_t origin;
    std::thread::id thread;
};

class RecordingSink : public sl::SinkConnector {
public:
    ~RecordingSink() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr& packet) override {
        Received r{packet->mServiceId, packet->mAttributeFlag, packet->mSnapshot, BytesOf(*packet),
                   BytesOf(packet->mMessagePart), packet->mOriginChannel, std::this_thread::get_id()};
        if (mBefore) mBefore(packet);
        std::lock_guard<std::mutex> g(mMutex);
        mReceived.push_back(r);
        mCv.notify_all();
    }
    int StopReceive(unsigned short serviceId) override {
        ++mStops;
        return sl::SinkConnector::StopReceive(serviceId);
    }
    std::vector<Received> Got() {
        std::lock_guard<std::mutex> g(mMutex);
        return mReceived;
    }
    std::vector<std::string> Data() {
        std::vector<std::string> out;
        for (const Received& r : Got()) out.push_back(r.data);
        return out;
    }
    // Waits (bounded) for n packets.
    bool WaitFor(std::size_t n) {
        std::unique_lock<std::mutex> g(mMutex);
        return mCv.wait_for(g, std::chrono::seconds(20), [&] { return mReceived.size() >= n; });
    }

    // Runs inside WriteEvent before the packet is recorded.
    std::function<void(PacketPtr&)> mBefore;
    std::atomic<int> mStops{0};

private:
    std::mutex mMutex;
    std::condition_variable mCv;
    std::vector<Received> mReceived;
};

// A source with the plain connector operations.
class PlainSource : public sl::SourceConnector {
public:
    void ConnectSink(unsigned short id, sl::SinkConnector& sink) override {
        ConnectSinkToWriteEvent(id, sink, ThreadInfoPtr());
    }
    void ConnectSink(unsigned short id, sl::SinkConnector& sink, const ThreadInfoPtr& thread) override {
        ConnectSinkToWriteEvent(id, sink, thread);
    }
    void DisconnectSink(unsigned short id, sl::SinkConnector& sink) override { DisconnectSinkFromWriteEvent(id, sink); }
    void DisconnectAll(unsigned short id) override { DisconnectAllFromWriteEvent(id); }
};

using hx_test::TimerGate;

// A multiplexed stack over the scripted transport, connected; writes that
// reach the transport are kept (and refused with mRefusal when it is set).
struct ConnectedMux {
    ConnectedMux() : stack(new MuxStack) {
        FakeBottom& bottom = BottomOf(*stack);
        bottom.mOnWrite = [this](sl::SerialScatterGatherPtr& p) {
            std::lock_guard<std::mutex> g(mutex);
            if (refusal != hx::NoError) return refusal;
            written.push_back(p);
            return hx::NoError;
        };
        EXPECT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        bottom.ReportConnected(hx::NoError);
        EXPECT_TRUE(stack->IsConnected());
    }
    FakeBottom& Bottom() { return BottomOf(*stack); }
    // Hands a received frame up as the transport would.
    void Receive(const std::string& bytes) {
        sl::SerialScatterGatherPtr p = Frame(bytes);
        Bottom().mUpper.mReadFinished(hx::NoError, p);
    }
    std::vector<std::string> Frames() {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<std::string> out;
        for (auto& p : written) out.push_back(BytesOf(*p));
        return out;
    }

    hx::smart_ptr::Ptr<MuxStack> stack;
    std::mutex mutex;
    std::vector<sl::SerialScatterGatherPtr> written;
    hx::ErrorID refusal = hx::NoError;
};

// The framer in Python, from the frame table: "frame" writes each
// [service, attribute, snapshot, message hex, data hex, level] as a frame
// (message parts above 35 bytes through one compressobj per level),
// "unframe" reads frames with one decompressobj for level 0.
inline const char* PythonFramerScript() {
    return R"PY(
import sys, json, zlib
def word(sid, attr, snap):
    return ((snap << 15) | (attr << 14) | (sid & 0x3FFF)).to_bytes(2, 'little')
mode = sys.argv[1]
items = json.load(open(sys.argv[2]))
if mode == 'frame':
    streams = {}
    out = []
    for sid, attr, snap, msg, data, level in items:
        msg = bytes.fromhex(msg)
        f = word(sid, attr, snap)
        if msg:
            body = msg
            if len(msg) > 35:
                c = streams.setdefault(level, zlib.compressobj(7, zlib.DEFLATED, 14, 7, 0))
                body = c.compress(msg) + c.flush(zlib.Z_SYNC_FLUSH)
            f += len(body).to_bytes(4, 'little') + len(msg).to_bytes(4, 'little') + body
        out.append((f + bytes.fromhex(data)).hex())
    print(json.dumps(out))
else:
    d = zlib.decompressobj(14)
    out = []
    for h in items:
        b = bytes.fromhex(h)
        w = int.from_bytes(b[:2], 'little')
        sid, rest, msg = w & 0x3FFF, b[2:], b''
        if sid == 0:
            s = int.from_bytes(rest[0:4], 'little')
            n = int.from_bytes(rest[4:8], 'little')
            body, rest = rest[8:8 + s], rest[8 + s:]
            msg = d.decompress(body) if n > 35 else body
            assert len(msg) == n
        out.append([sid, (w >> 14) & 1, (w >> 15) & 1, msg.hex(), rest.hex()])
    print(json.dumps(out))
)PY";
}

// Runs the framer on a JSON document; returns its JSON answer.
inline std::string RunFramer(const std::string& mode, const std::string& json) {
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("framer.py"), PythonFramerScript());
    hx_test::WriteFile(dir.file("in.json"), json);
    std::string out = hx_test::CommandOutput("/usr/bin/python3 " + dir.file("framer.py") + " " + mode + " " +
                                             dir.file("in.json"));
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace stack_test
