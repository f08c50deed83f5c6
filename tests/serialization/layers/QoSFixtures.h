#pragma once
// Fixtures of the QoS tests: messages at a priority level, a base whose
// notifications are recorded, a clock the test moves, a QoS chain with a
// recording top over the scripted wire (ScriptedWire.h), and the
// independent package reader and writer in Python (qos_peer.py).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Command.h"
#include "MuxFixtures.h"
#include "layers/QoSLayer.h"
#include "ScriptedWire.h"
#include "TempDir.h"

namespace qos_test {

using hx::ErrorID;
using stack_test::BytesOf;
using stack_test::Unhex;

// A message of data at level; cancel gives it a second source whose cancel
// flag the test sets.
inline sl::SerialScatterGatherPtr Message(sl::PriorityLevel level, const std::string& data) {
    sl::SerialScatterGatherPtr p(new sl::SerialScatterGather);
    p->mPrioritySource = hx::smart_ptr::Ptr<sl::TransportProperties>(new sl::TransportProperties(level));
    if (!data.empty()) p->push_back(data.data(), static_cast<std::uint32_t>(data.size()));
    return p;
}

inline std::string Pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return s;
}

inline hx::mem::MemoryAtomList List(const std::string& bytes) {
    hx::mem::MemoryAtomList l;
    if (!bytes.empty()) l.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return l;
}

// What the notifications of a base delivered.
struct Notified {
    std::vector<std::pair<ErrorID, std::string>> written;  // error, data left
    std::vector<sl::SerialScatterGatherPtr> writtenPackets;
    std::vector<std::string> read;

    static void OnWritten(ErrorID e, sl::SerialScatterGatherPtr& p, void* self) {
        Notified* n = static_cast<Notified*>(self);
        n->written.emplace_back(e, p ? BytesOf(*p) : std::string());
        n->writtenPackets.push_back(p);
    }
    static void OnRead(ErrorID, sl::SerialScatterGatherPtr& p, void* self) {
        static_cast<Notified*>(self)->read.push_back(BytesOf(*p));
    }
};

// A base with recorded notifications.
struct Base {
    Base() {
        base.mUpperWriteFinished = {&Notified::OnWritten, &notified};
        base.mUpperReadFinished = {&Notified::OnRead, &notified};
        base.mCurrentKey = base.mInitialKey;
    }
    // Packs one package's sub-header block and payload with budget.
    std::pair<std::string, std::string> Assemble(unsigned int budget, std::uint64_t now = 0) {
        hx::mem::MemoryAtomList s, p;
        base.AssembleSendPackage(s, p, budget, now);
        return {BytesOf(s), BytesOf(p)};
    }
    void Queue(const sl::SerialScatterGatherPtr& message) {
        sl::SerialScatterGatherPtr m = message;
        base.Enqueue(m);
    }
    sl::QoSLayerBase base;
    Notified notified;
};

// A clock and send timer moved by the test.
class ManualClock : public sl::QoSClock {
public:
    std::uint64_t NowQs() const override { return now; }
    std::uint64_t NowMs() const override { return now / 1000; }
    std::uint32_t TickQs() const override { return 16000; }
    unsigned int SetTimer(unsigned int o, void (*cb)(void*, const unsigned long long&), void* arg, int iv,
                          const hx::threading::Lockable*, const std::string& n) override {
        ++sets;
        order = o;
        interval = iv;
        name = n;
        if (failTimer) return hx::LayerTimer::INVALID_HANDLE;
        callback = cb;
        argument = arg;
        return 77;
    }
    void KillTimer(unsigned int& id, const hx::threading::Lockable*) override {
        ++kills;
        id = hx::LayerTimer::INVALID_HANDLE;
        callback = nullptr;
    }
    // A deferral is taken only with canDefer; the test then calls the tick
    // when the timer would.
    bool DeferTimer(unsigned int, unsigned int ticks) override {
        deferred = ticks;
        return canDefer;
    }
    void WakeTimer(unsigned int) override { ++wakes; }
    std::uint64_t now = 10000000;
    bool canDefer = false;
    unsigned int deferred = 0;
    int wakes = 0;
    bool failTimer = false;
    int sets = 0;
    int kills = 0;
    unsigned int order = 0;
    int interval = 0;
    std::string name;
    void (*callback)(void*, const unsigned long long&) = nullptr;
    void* argument = nullptr;
};

using stack_test::WireBottom;

// The top of a test chain: records every report from below.
template <class Lower>
class RecordingTop : public sl::TransportStackPolicy<Lower> {
public:
    void Wire() {
        sl::LayerCallBacks down;
        down.mWriteFinished = {&RecordingTop::OnWritten, this};
        down.mReadFinished = {&RecordingTop::OnRead, this};
        down.mConnected = {&RecordingTop::OnConnected, this};
        down.mListening = {&RecordingTop::OnListening, this};
        down.mClosed = {&RecordingTop::OnClosed, this};
        down.mAccepted = {&RecordingTop::OnAccepted, this};
        down.mGetProperties = {&RecordingTop::OnGet, this};
        down.mSetProperties = {&RecordingTop::OnSet, this};
        down.HandTo(static_cast<Lower&>(*this));
    }
    std::vector<ErrorID> connects, closes, accepts;
    std::vector<std::pair<ErrorID, std::string>> written;
    std::vector<std::uint16_t> writtenIds;
    std::vector<std::string> read;
    std::vector<std::string> setStrings;

private:
    static void OnWritten(ErrorID e, sl::SerialScatterGatherPtr& p, void* s) {
        RecordingTop* t = static_cast<RecordingTop*>(s);
        t->written.emplace_back(e, p ? BytesOf(*p) : std::string());
        t->writtenIds.push_back(p ? p->mServiceId : 0);
    }
    static void OnRead(ErrorID, sl::SerialScatterGatherPtr& p, void* s) {
        static_cast<RecordingTop*>(s)->read.push_back(BytesOf(*p));
    }
    static void OnConnected(ErrorID e, void* s) { static_cast<RecordingTop*>(s)->connects.push_back(e); }
    static void OnListening(ErrorID, const std::string&, void*) {}
    static void OnClosed(ErrorID e, void* s) { static_cast<RecordingTop*>(s)->closes.push_back(e); }
    static void OnAccepted(ErrorID e, sl::AcceptHandle, void* s) { static_cast<RecordingTop*>(s)->accepts.push_back(e); }
    static void OnGet(std::string& text, void*) { text += " --Top 1"; }
    static ErrorID OnSet(std::string& text, void* s) {
        static_cast<RecordingTop*>(s)->setStrings.push_back(text);
        return hx::NoError;
    }
};

typedef sl::QoSLayer<WireBottom> Qos;
typedef RecordingTop<Qos> Chain;

// A QoS layer over the stream transport with the stack's three locks and a
// manual clock; Connect brings it to CONNECTED.
struct Rig {
    Rig() {
        chain.SetLevelLocks(&write, &control, &state);
        qos().SetClock(&clock);
        chain.Wire();
    }
    Qos& qos() { return chain; }
    WireBottom& bottom() { return chain; }
    void Connect() {
        ASSERT_EQ(qos().Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        bottom().ReportConnected(hx::NoError);
        ASSERT_EQ(qos().mState.load(), sl::CONNECTED);
    }
    // One send tick at the clock's time, as the timer runs it.
    void Tick() {
        sl::StackGuard w(&write);
        Qos::SendFromQueue(&qos(), clock.now);
    }
    ErrorID Write(const sl::SerialScatterGatherPtr& message) {
        sl::StackGuard w(&write);
        sl::SerialScatterGatherPtr m = message;
        return qos().Write(m);
    }
    // Packages written since the last call.
    std::vector<std::string> Sent() {
        std::vector<std::string> out(bottom().mPackets.begin() + static_cast<long>(seen), bottom().mPackets.end());
        seen = bottom().mPackets.size();
        return out;
    }

    sl::StackLock control{this, sl::StackLock::CONTROL};
    sl::StackLock write{this, sl::StackLock::WRITE};
    sl::StackLock state{this, sl::StackLock::STATE};
    ManualClock clock;
    Chain chain;
    std::size_t seen = 0;
};

// Runs qos_peer.py in mode on input (written to a file); returns its output.
inline std::string RunPeer(const std::string& mode, const std::string& input) {
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("in"), input);
    hx_test::CommandOutput("/usr/bin/python3 " + std::string(HX_QOS_PEER) + " " + mode + " " + dir.file("in") + " " +
                           dir.file("out"));
    return hx_test::ReadFile(dir.file("out"));
}

// Our packages in the decoder's input form.
inline std::string HexLines(const std::vector<std::string>& packages) {
    std::string out;
    for (const std::string& p : packages) out += stack_test::ToHex(p) + "\n";
    return out;
}

// The packages the Python writer makes of a JSON list.
inline std::vector<std::string> PeerBuilt(const std::string& json) {
    std::vector<std::string> out;
    const std::string text = RunPeer("build", json);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out.push_back(Unhex(text.substr(at, end - at)));
        at = end + 1;
    }
    return out;
}

}  // namespace qos_test
