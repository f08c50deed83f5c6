#pragma once
// Small layers and helpers for the transport-stack tests: a scripted bottom
// transport, a pass-through layer with the state rule, a handshake layer
// that steps out of the data path once connected, a recorder of the stack's
// signals, a loopback peer and the lock-order check of every test.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackSockets.h"
#include "stack/BottomStack.h"
#include "CallBacks.h"
#include "Threads.h"
#include "threading/ThreadObj.h"
#include "ClassVersion.h"
#include "network/TcpIpDirectLayer_w_Select.h"
#include "stack/TransportStackPolicy.h"
#include "time/LayerTimer.h"

namespace stack_test {

// How long a wait on a peer (a stack's connect or accept across loopback, a
// peer process's line or exit) lasts unless its caller says otherwise: only
// a bound on a hang. A peer that starts Python, or a sanitized program, and
// makes keys with openssl before it answers can take tens of seconds on a
// busy machine.
constexpr int kPeerWaitMs = 120000;

using hx::ErrorID;
using sl::LayerCallBacks;

// Calls and reports of the scripted transport that outlive it.
struct BottomLog {
    std::atomic<int> connects{0};
    std::atomic<int> closes{0};
    std::atomic<int> detaches{0};
    std::atomic<int> timerCalls{0};
    std::atomic<int> callsAfterDetach{0};
};

// A bottom transport driven by the test: it reports what the test tells it
// to, and can keep a timer that reports a read every tick until Detach.
class FakeBottom : public sl::TransportStackPolicy<sl::TransportStackPolicyTerminator> {
public:
    FakeBottom() : mLog(new BottomLog) {}
    ~FakeBottom() { Detach(); }

    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) { mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS); }
    ErrorID Connect(const sl::CONNECTION_SETTINGS&) {
        ++mLog->connects;
        if (mConnectResult != hx::NoError) return mConnectResult;
        SetLevelState(sl::CONNECTING);
        if (mOnConnect) mOnConnect();
        return hx::NoError;
    }
    ErrorID Listen(const sl::CONNECTION_SETTINGS&, int) { return hx::sl_UnknownNetworkProperties; }
    ErrorID Accept(const sl::CONNECTION_SETTINGS&, sl::AcceptHandle) { return hx::sl_UnknownNetworkProperties; }
    ErrorID Close(ErrorID reason) {
        ++mLog->closes;
        mLastReason = reason;
        if (mState == sl::CLOSED || mState == sl::CLOSING) return hx::sl_WrongState;
        SetLevelState(sl::CLOSING);
        // By default the close is reported at once; a test that keeps the
        // stack closing sets a handler of its own.
        if (mOnClose)
            mOnClose(reason);
        else
            ReportClosed(reason);
        return hx::NoError;
    }
    // Writes go to mOnWrite when a test sets it; refused otherwise.
    ErrorID Write(sl::SerialScatterGatherPtr& packet) {
        return mOnWrite ? mOnWrite(packet) : hx::sl_ConnectionClosed;
    }
    ErrorID Read(unsigned long, sl::SerialScatterGather&, bool*) { return hx::sl_ConnectionClosed; }
    std::uint32_t GetScheduledBytes() const { return 0; }
    std::uint32_t getReadyReadBytes() const { return 0; }
    void Enumerate(sl::ClassVersionList&, sl::ClassVersionList&) { mName = "FakeBottom"; }
    std::ostream& Describe(std::ostream& os) const { return os << "\n FakeBottom"; }
    void Detach() {
        if (mTimer != hx::LayerTimer::INVALID_HANDLE)
            hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(mTimer, &mTimerLock);
        mDetached = true;
        ++mLog->detaches;
    }

    // Reports as a transport thread would.
    void ReportConnected(ErrorID error) {
        SetLevelState(error == hx::NoError ? sl::CONNECTED : sl::CLOSED);
        mUpper.mConnected(error);
    }
    void ReportClosed(ErrorID reason) {
        SetLevelState(sl::CLOSED);
        mUpper.mClosed(reason);
    }
    // A timer that reports an empty read every tick until Detach.
    void StartTicking() {
        mTimer = hx::LayerTimer::GetDynamicSingletonPtr()->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &Tick, this, 1,
                                                                   &mTimerLock, "FakeBottom::Tick");
    }

    std::shared_ptr<BottomLog> mLog;
    LayerCallBacks mUpper;
    ErrorID mConnectResult = hx::NoError;
    ErrorID mLastReason = hx::NoError;
    std::function<void()> mOnConnect;
    std::function<void(ErrorID)> mOnClose;
    std::function<ErrorID(sl::SerialScatterGatherPtr&)> mOnWrite;

    // Keeps Close from reporting: the stack stays closing.
    void HoldCloses() {
        mOnClose = [](ErrorID) {};
    }

private:
    static void Tick(void* self, const unsigned long long&) {
        FakeBottom* b = static_cast<FakeBottom*>(self);
        ++b->mLog->timerCalls;
        if (b->mDetached) ++b->mLog->callsAfterDetach;
        sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
        b->mUpper.mReadFinished(hx::NoError, packet);
    }

    hx::threading::Lockable mTimerLock;
    unsigned int mTimer = hx::LayerTimer::INVALID_HANDLE;
    bool mDetached = false;
};

// Counts of the events one test layer handled.
struct LayerCounts {
    std::atomic<int> connected{0};
    std::atomic<int> closed{0};
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<ErrorID> lastConnect{hx::NoError};
};

// A layer with the plain state rule that handles connected and closed
// itself and passes everything else through.
template <class Lower>
class RelayLayer : public sl::TransportStackPolicy<Lower> {
    typedef sl::TransportStackPolicy<Lower> Level;

public:
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
        mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS);
        LayerCallBacks down = mUpper;
        down.mConnected = {&RelayLayer::OnConnected, this};
        down.mClosed = {&RelayLayer::OnClosed, this};
        down.HandTo(static_cast<Lower&>(*this));
    }
    ErrorID Connect(const sl::CONNECTION_SETTINGS& settings) { return Level::StateRuleConnect(settings); }
    ErrorID Close(ErrorID reason) { return Level::StateRuleClose(reason); }
    void Enumerate(sl::ClassVersionList& own, sl::ClassVersionList& peer) {
        Level::mName = "RelayLayer";
        Lower::Enumerate(own, peer);
    }

    LayerCounts mCounts;
    LayerCallBacks mUpper;

private:
    static void OnConnected(ErrorID error, void* self) {
        RelayLayer* l = static_cast<RelayLayer*>(self);
        ++l->mCounts.connected;
        l->Level::SetLevelState(error == hx::NoError ? sl::CONNECTED : sl::CLOSED);
        l->mUpper.mConnected(error);
    }
    static void OnClosed(ErrorID error, void* self) {
        RelayLayer* l = static_cast<RelayLayer*>(self);
        ++l->mCounts.closed;
        const bool connecting = l->Level::EndsAConnect();
        l->Level::SetLevelState(sl::CLOSED);
        if (connecting)
            l->mUpper.mConnected(sl::ConnectFailureReason(error));
        else
            l->mUpper.mClosed(error);
    }
};

// A layer that runs a "handshake": it takes the data completions itself
// until it is CONNECTED and hands the upper pairs down after, and takes them
// back when it closes. A close from below while connecting is a failed
// connect.
template <class Lower>
class HandshakeLayer : public sl::TransportStackPolicy<Lower> {
    typedef sl::TransportStackPolicy<Lower> Level;

public:
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
        mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS);
        rewire();
    }
    ErrorID Connect(const sl::CONNECTION_SETTINGS& settings) { return Level::StateRuleConnect(settings); }
    ErrorID Close(ErrorID reason) { return Level::StateRuleClose(reason); }
    void Enumerate(sl::ClassVersionList& own, sl::ClassVersionList& peer) {
        Level::mName = "HandshakeLayer";
        Lower::Enumerate(own, peer);
    }

    LayerCounts mCounts;
    LayerCallBacks mUpper;

private:
    void rewire() {
        LayerCallBacks down = mUpper;
        if (Level::mState != sl::CONNECTED) {
            down.mWriteFinished = {&HandshakeLayer::OnWrite, this};
            down.mReadFinished = {&HandshakeLayer::OnRead, this};
        }
        down.mConnected = {&HandshakeLayer::OnConnected, this};
        down.mClosed = {&HandshakeLayer::OnClosed, this};
        down.HandTo(static_cast<Lower&>(*this));
    }
    static void OnWrite(ErrorID, sl::SerialScatterGatherPtr&, void* self) {
        ++static_cast<HandshakeLayer*>(self)->mCounts.writes;
    }
    static void OnRead(ErrorID, sl::SerialScatterGatherPtr&, void* self) {
        ++static_cast<HandshakeLayer*>(self)->mCounts.reads;
    }
    static void OnConnected(ErrorID error, void* self) {
        HandshakeLayer* l = static_cast<HandshakeLayer*>(self);
        ++l->mCounts.connected;
        l->mCounts.lastConnect = error;
        {
            sl::StackGuard state(l->Level::mStateLockPtr);
            l->Level::SetLevelState(error == hx::NoError ? sl::CONNECTED : sl::CLOSED);
            l->rewire();
        }
        l->mUpper.mConnected(error);
    }
    static void OnClosed(ErrorID error, void* self) {
        HandshakeLayer* l = static_cast<HandshakeLayer*>(self);
        ++l->mCounts.closed;
        bool connecting;
        {
            sl::StackGuard state(l->Level::mStateLockPtr);
            connecting = l->Level::EndsAConnect();
            l->Level::SetLevelState(sl::CLOSED);
            l->rewire();
        }
        if (connecting)
            l->mUpper.mConnected(sl::ConnectFailureReason(error));
        else
            l->mUpper.mClosed(error);
    }
};

// What the stack's connect and close signals delivered, on the emitting
// thread.
class SignalRecorder : public hx::delegate::comfort::CallBack {
public:
    ~SignalRecorder() { disconnect_all(); }

    template <class Stack>
    void Attach(Stack& stack) {
        stack.mConnectSignal.connect(this, &SignalRecorder::OnConnect);
        stack.mCloseSignal.connect(this, &SignalRecorder::OnClose);
    }
    void OnConnect(ErrorID error, sl::ControlConnector*) { push(mConnects, error); }
    void OnClose(ErrorID error, sl::ControlConnector*) { push(mCloses, error); }

    // Waits (bounded) until n connect or close reports have come.
    bool WaitConnects(std::size_t n) { return waitFor(mConnects, n); }
    bool WaitCloses(std::size_t n) { return waitFor(mCloses, n); }
    std::vector<ErrorID> Connects() {
        std::lock_guard<std::mutex> g(mMutex);
        return mConnects;
    }
    std::vector<ErrorID> Closes() {
        std::lock_guard<std::mutex> g(mMutex);
        return mCloses;
    }

private:
    void push(std::vector<ErrorID>& list, ErrorID e) {
        std::lock_guard<std::mutex> g(mMutex);
        list.push_back(e);
        mCv.notify_all();
    }
    bool waitFor(std::vector<ErrorID>& list, std::size_t n) {
        std::unique_lock<std::mutex> g(mMutex);
        return mCv.wait_for(g, std::chrono::milliseconds(kPeerWaitMs), [&] { return list.size() >= n; });
    }

    std::mutex mMutex;
    std::condition_variable mCv;
    std::vector<ErrorID> mConnects;
    std::vector<ErrorID> mCloses;
};

// Records a listener's listen and accept signals on the emitting thread. The
// lists are read through copies taken under the lock, since a further accept
// may arrive on the stack's thread while a test looks at them.
class AcceptRecorder : public hx::delegate::comfort::CallBack {
public:
    ~AcceptRecorder() { disconnect_all(); }
    void OnAccept(ErrorID error, sl::ControlConnector* listener, hx::smart_ptr::Ptr<sl::ControlConnector> child) {
        std::lock_guard<std::mutex> g(mMutex);
        mErrors.push_back(error);
        mListeners.push_back(listener);
        mChildren.push_back(child);
        mCv.notify_all();
    }
    void OnListen(ErrorID error, sl::ControlConnector*) {
        std::lock_guard<std::mutex> g(mMutex);
        mListens.push_back(error);
        mCv.notify_all();
    }
    bool WaitAccepts(std::size_t n) {
        std::unique_lock<std::mutex> g(mMutex);
        return mCv.wait_for(g, std::chrono::milliseconds(kPeerWaitMs), [&] { return mChildren.size() >= n; });
    }
    bool WaitListens(std::size_t n) {
        std::unique_lock<std::mutex> g(mMutex);
        return mCv.wait_for(g, std::chrono::milliseconds(kPeerWaitMs), [&] { return mListens.size() >= n; });
    }
    std::vector<ErrorID> Errors() const { return copyOf(mErrors); }
    std::vector<sl::ControlConnector*> Listeners() const { return copyOf(mListeners); }
    std::vector<hx::smart_ptr::Ptr<sl::ControlConnector>> Children() const { return copyOf(mChildren); }
    std::vector<ErrorID> Listens() const { return copyOf(mListens); }
    void ClearChildren() {
        std::lock_guard<std::mutex> g(mMutex);
        mChildren.clear();
    }

private:
    template <class T>
    std::vector<T> copyOf(const std::vector<T>& list) const {
        std::lock_guard<std::mutex> g(mMutex);
        return list;
    }
    mutable std::mutex mMutex;
    std::condition_variable mCv;
    std::vector<ErrorID> mErrors;
    std::vector<sl::ControlConnector*> mListeners;
    std::vector<hx::smart_ptr::Ptr<sl::ControlConnector>> mChildren;
    std::vector<ErrorID> mListens;
};

// A listening socket on 127.0.0.1 with an ephemeral port; its connections
// get receiveBuffer bytes of receive buffer when it is not 0.
class LoopbackPeer {
public:
    explicit LoopbackPeer(int receiveBuffer = 0) {
        sockaddr_in a{};
        mListen = hx_test::ListenOnLoopback(4, a, SOCK_STREAM | SOCK_CLOEXEC, 0, receiveBuffer > 0 ? receiveBuffer : 0);
        mPort = ntohs(a.sin_port);
    }
    ~LoopbackPeer() {
        CloseAccepted();
        if (mListen >= 0) ::close(mListen);
    }
    // Blocks until the stack's connection arrives.
    bool Accept() {
        mAccepted = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
        return mAccepted >= 0;
    }
    void Send(const std::string& bytes) { ::send(mAccepted, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void CloseAccepted() {
        if (mAccepted >= 0) ::close(mAccepted);
        mAccepted = -1;
    }
    std::uint32_t Port() const { return mPort; }
    int Accepted() const { return mAccepted; }

    // Settings that connect to this peer.
    sl::CONNECTION_SETTINGS Settings() const {
        sl::CONNECTION_SETTINGS s;
        s.network_settings.access = sl::NETWORK_SETTINGS::DIRECT_CONNECTION;
        s.network_settings.target_address = "127.0.0.1";
        s.network_settings.target_port = mPort;
        return s;
    }

private:
    int mListen = -1;
    int mAccepted = -1;
    std::uint32_t mPort = 0;
};

// Every test runs with the lock-order check on and ends with no violation.
// A running thread object whose queue a gate can block.
class Worker {
public:
    Worker() : mThread(new hx::threading::ThreadObj) { mThread->Start(); }
    ~Worker() {
        mGate.Open();
        mThread->FinishThread(0xFFFFFFFF);
    }
    // Blocks the worker's queue until Open.
    void Block() {
        mThread->ScheduleOperation(hx_test::MakeCallBack([this] { mGate.Pass(); }));
    }
    void Open() { mGate.Open(); }
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> Info() { return mThread->GetDescription(); }
    hx::threading::ThreadObj& Thread() { return *mThread; }

private:
    hx::smart_ptr::Ptr<hx::threading::ThreadObj> mThread;
    hx_test::Gate mGate;
};

class StackTest : public ::testing::Test {
protected:
    void SetUp() override {
        sl::StackLock::EnableOrderCheck(true);
        mViolations = sl::StackLock::OrderViolations();
    }
    void TearDown() override {
        EXPECT_EQ(sl::StackLock::OrderViolations(), mViolations) << "stack locks taken out of order";
    }

private:
    long mViolations = 0;
};

// The bytes in lower-case hexadecimal.
inline std::string ToHex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Polls cond every millisecond for at most timeoutMs.
inline bool Eventually(const std::function<bool()>& cond, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace stack_test
