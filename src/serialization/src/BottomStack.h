#pragma once
// sl::BottomStack<t_layer>: the transport stack object. One object per
// connection owns a whole layer chain (t_layer, fixed at compile time; see
// TransportStackPolicy.h) and shows it through three faces: ControlConnector
// (connect, close, wait, state, signals), SinkConnector (packets written into
// the stack) and SourceConnector (sinks attached per service id).
//
// Lifecycle: Connect and Close return at once; the chain's connected and
// closed reports reach OnConnect and OnClose, which set the state and emit
// mConnectSignal and mCloseSignal with a fresh CountableEvent (mNotifyEvent)
// that counts their deliveries still queued on other threads. A state counts
// as reached (Wait) only once that count is 0, and no new Connect or Close
// starts before it is.
//
// Locks: mControlLock, mWriteLock, mStateLock, always taken in that order.
// Nothing waits for signal deliveries while holding any of them, so a slot on
// another thread may call back into the stack. The destructor closes the
// stack and its children, waits a bounded time for the close report, then
// detaches the bottom transport synchronously (no report reaches a
// destroyed stack) before any field goes.

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "ClassVersion.h"
#include "ConnectionSettings.h"
#include "Connectors.h"
#include "ControlConnector.h"
#include "StackProperties.h"
#include "SerialScatterGather.h"
#include "TransportProperties.h"
#include "TransportStackPolicy.h"
#include "command_line/CommandLineInterface.h"
#include "threading/Events.h"
#include "threading/ThreadObj.h"
#include "time/Clock.h"
#include "time/LayerTimer.h"

namespace sl {

class LocalConnectionLayer;
class TcpIpDirectLayer_w_Select;

// Waits, in steps of stepMs, until event has no outstanding deliveries; the
// calling thread runs its own queued callbacks meanwhile. With
// stopAfterTimeOut the first step that times out ends the wait.
void WaitForDeliveries(hx::smart_ptr::Ptr<hx::threading::CountableEvent> event, unsigned int stepMs,
                       bool stopAfterTimeOut);

template <class t_layer>
class BottomStack : public ControlConnector,
                    public SinkConnector,
                    public SourceConnector,
                    private TransportStackPolicy<t_layer, false, false> {
    typedef TransportStackPolicy<t_layer, false, false> Chain;

public:
    typedef hx::smart_ptr::Ptr<hx::threading::CountableEvent> EventPtr;
    // Layers below the stack.
    static constexpr int kLayerCount = t_layer::kLayerCount;

    BottomStack()
        : mReadTimer(hx::LayerTimer::INVALID_HANDLE),
          mControlLock(this, StackLock::CONTROL),
          mWriteLock(this, StackLock::WRITE),
          mStateLock(this, StackLock::STATE),
          mReceivedBytes(0),
          mReceivedPackets(0),
          mListenBacklog(0),
          mAcceptStarted(false),
          mPropertyParser(0, nullptr, nullptr, false),
          mBandwidthQueryTime(0),
          mOutBandwidth(0),
          mInBandwidth(0),
          mOutBandwidth2(0),
          mInBandwidth2(0),
          mLatency(0) {
        resetCounters();
        Chain::mName = "BottomStack";
        t_layer::Enumerate(mVersions, mPeerVersions);
        LayerCallBacks(&BottomStack::OnWriteFinish, this, &BottomStack::OnReadFinish, this, &BottomStack::OnConnect,
                       this, &BottomStack::OnListen, this, &BottomStack::OnClose, this, &BottomStack::OnAccept, this,
                       &BottomStack::OnGetProperties, this, &BottomStack::OnSetProperties, this)
            .HandTo(static_cast<t_layer&>(*this));
        Chain::SetLevelLocks(&mWriteLock, &mControlLock, &mStateLock);
    }

    ~BottomStack() override {
        disconnect_all();
        Close(hx::sl_UserCancelsConnection);
        std::map<std::uintptr_t, hx::smart_ptr::Ptr<ControlConnector>> children;
        {
            StackGuard state(mStateLock);
            children = mChildStacks;
        }
        // Closed outside the lock: a child's Close may wait for its own deliveries.
        for (auto& child : children) child.second->Close(hx::sl_UserCancelsConnection);
        children.clear();
        if (Chain::mState != CLOSED) WaitForDeliveries(notifyEvent(), 500, true);
        const std::uint64_t deadline = hx::time::time_ms() + 2500;
        while ((Chain::mState != CLOSED || hasChildren()) && hx::time::time_ms() < deadline) {
            hx::threading::SleepEx(0);
            hx::threading::Sleep(1);
        }
        { StackLocks3 barrier(&mControlLock, &mWriteLock, &mStateLock); }
        // From here no timer and no transport report reaches the stack.
        if (mReadTimer != hx::LayerTimer::INVALID_HANDLE)
            hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(mReadTimer, &mWriteLock);
        t_layer::Detach();
    }

    // ---- lifecycle ----

    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) override {
        mLastError = hx::NoError;
        if (Chain::mState != CLOSED) return mLastError = hx::sl_WrongState;
        std::unique_ptr<StackLocks3> locks;
        // Deliveries of the last signal run first; the state is tested again
        // under the locks, so that of two racing calls one wins.
        for (;;) {
            WaitForDeliveries(notifyEvent(), 100, false);
            locks.reset(new StackLocks3(&mControlLock, &mWriteLock, &mStateLock));
            if (Chain::mState != CLOSED) return mLastError = hx::sl_WrongState;
            if (!outstanding()) break;
            locks.reset();
        }
        mConnectionSettings = settings;
        resetCounters();
        // The peer list holds the records of this connection's peer only.
        mPeerVersions.clear();
        Chain::SetLevelState(CONNECTING);
        const hx::ErrorID result = t_layer::Connect(settings);
        // On success the outcome may already have been reported (and its
        // error kept) before the transport's Connect returned.
        if (result != hx::NoError) {
            Chain::SetLevelState(CLOSED);
            mLastError = result;
        }
        return result;
    }

    hx::ErrorID Close(hx::ErrorID reason) override {
        mLastError = hx::NoError;
        if (Chain::mState == CLOSED || Chain::mState == CLOSING) return mLastError = hx::sl_WrongState;
        for (;;) {
            // Bounded steps, never under the stack locks: a slot may call back in.
            WaitForDeliveries(notifyEvent(), 100, false);
            StackLocks3 locks(&mControlLock, &mWriteLock, &mStateLock);
            if (Chain::mState == CLOSED || Chain::mState == CLOSING) return mLastError = hx::sl_WrongState;
            if (outstanding()) continue;
            Chain::SetLevelState(CLOSING);
            StackGuard state(Chain::mStateLockPtr);
            t_layer::Close(reason);
            return hx::NoError;
        }
    }

    // Closes the stack and gives up the owner's claim: a stack held by no
    // counted pointer is deleted here, otherwise it lives on until its last
    // reference goes (the owner releases its own right after this call).
    void DeleteThis() override {
        { StackLocks3 barrier(&mControlLock, &mWriteLock, &mStateLock); }
        Close(hx::sl_UserCancelsConnection);
        if (GetRefCount() == 0) delete this;
    }

    bool Wait(State state, unsigned int ms, bool alertable) const override {
        return Wait(std::list<State>(1, state), ms, alertable);
    }

    bool Wait(const std::list<State>& states, unsigned int ms, bool alertable) const override {
        const std::uint64_t deadline = hx::time::time_ms() + ms;
        for (;;) {
            {
                StackGuard guard(mStateLock);
                if (!outstanding()) {
                    for (State s : states)
                        if (s == Chain::mState) return true;
                }
                if (ms != 0xFFFFFFFFu && hx::time::time_ms() >= deadline) return false;
            }
            // The pause runs without the state lock: callbacks that an
            // alertable pause runs may take the stack's locks in order.
            if (alertable)
                hx::threading::SleepEx(1);
            else
                hx::threading::Sleep(1);
        }
    }

    bool IsClosed() const override { return Chain::mState == CLOSED; }
    bool IsListening() const override { return Chain::mState == LISTENING; }
    bool IsAccepting() const override { return Chain::mState == ACCEPTING; }
    bool IsConnecting() const override { return Chain::mState == CONNECTING; }
    bool IsConnected() const override { return Chain::mState == CONNECTED; }
    bool IsClosing() const override { return Chain::mState == CLOSING; }

    void SetMinTimeOut(long ms) override {
        Chain::ForEachLevel([ms](auto& level) { level.mMinTimeOut = static_cast<std::int32_t>(ms); });
    }
    void SetMaxTimeOut(long ms) override {
        Chain::ForEachLevel([ms](auto& level) { level.mMaxTimeOut = static_cast<std::int32_t>(ms); });
    }
    long GetMinTimeOut() const override { return Chain::mMinTimeOut; }
    long GetMaxTimeOut() const override { return Chain::mMaxTimeOut; }

    // ---- handlers at the top of the chain ----

    static void OnConnect(hx::ErrorID error, void* context) {
        BottomStack* self = static_cast<BottomStack*>(context);
        if (error != hx::NoError) {
            self->mLastError = error;
            self->Chain::SetLevelState(CLOSED);
        } else {
            self->Chain::SetLevelState(CONNECTED);
        }
        self->emitWithNewEvent(self->mConnectSignal, error);
    }

    static void OnClose(hx::ErrorID error, void* context) {
        BottomStack* self = static_cast<BottomStack*>(context);
        if (error != hx::NoError) self->mLastError = error;
        self->Chain::SetLevelState(CLOSED);
        // The slots of this close follow every delivery of the signal before.
        WaitForDeliveries(self->notifyEvent(), 100, false);
        self->emitWithNewEvent(self->mCloseSignal, error);
    }

    static void OnWriteFinish(hx::ErrorID error, SerialScatterGatherPtr&, void* context) {
        BottomStack* self = static_cast<BottomStack*>(context);
        if (error != hx::NoError) self->mLastError = error;
    }
    static void OnReadFinish(hx::ErrorID, SerialScatterGatherPtr& packet, void* context) {
        BottomStack* self = static_cast<BottomStack*>(context);
        if (!packet) return;
        ++self->mReceivedPackets;
        self->mReceivedBytes += packet->size();
    }
    static void OnListen(hx::ErrorID error, const std::string&, void* context) {
        BottomStack* self = static_cast<BottomStack*>(context);
        if (error != hx::NoError) {
            self->mLastError = error;
            self->Chain::SetLevelState(CLOSED);
        }
        self->mListenSignal(error, static_cast<ControlConnector*>(self));
    }
    static void OnAccept(hx::ErrorID error, AcceptHandle, void* context) {
        BottomStack* self = static_cast<BottomStack*>(context);
        if (error != hx::NoError) self->mLastError = error;
    }
    static void OnGetProperties(std::string&, void*) {}
    static hx::ErrorID OnSetProperties(std::string& properties, void* context) {
        BottomStack* self = static_cast<BottomStack*>(context);
        {
            StackGuard state(self->mStateLock);
            processProperties(properties, self->mConnectionSettings);
        }
        // The session secrets stay inside the stack.
        std::string visible = RemoveSecretProperties(properties);
        self->mPropertiesSignal(visible, static_cast<ControlConnector*>(self));
        return hx::NoError;
    }

    // ---- the rest of the control face ----

    // The own list becomes versions followed by the layers' entries; the
    // next negotiation sends it. Ordered against a running negotiation by
    // the state lock.
    void SetUpperVersions(const ClassVersionList& versions) override {
        StackGuard state(mStateLock);
        mVersions = versions;
        mUpperVersions = mVersions;
        t_layer::Enumerate(mVersions, mPeerVersions);
    }
    // Listening comes with the listening transports; this stack refuses it.
    hx::ErrorID Listen(const CONNECTION_SETTINGS&, int) override {
        {
            StackGuard state(mStateLock);
            mPeerVersions.clear();
        }
        return mLastError = hx::sl_UnknownNetworkProperties;
    }
    // Over the select()-based TCP transport and the same-machine transport a
    // string handed in here takes the path of one that transport reported:
    // each layer takes its options, the stack its own, and mPropertiesSignal
    // is emitted on the calling thread. Over the network layer both do
    // nothing.
    void SetProperties(std::string& properties) override {
        LayerCallBacks pairs;
        if (bottomCallBacks(pairs)) pairs.mSetProperties(properties);
    }
    void GetProperties(std::string& properties) override {
        LayerCallBacks pairs;
        if (bottomCallBacks(pairs)) pairs.mGetProperties(properties);
    }
    BandwidthRecord GetBandwidth() const override { return BandwidthRecord(); }
    std::int32_t GetLatency() const override { return mLatency; }
    void GetListenAddress(std::string& address) override {
        StackGuard state(mStateLock);
        address = mListenAddress;
    }
    ClassVersion GetPeerVersion(const std::string& className) const override {
        StackGuard state(mStateLock);
        auto it = mPeerVersions.Find(className);
        return it == mPeerVersions.end() ? ClassVersion() : *it;
    }
    PacketCount GetScheduledPackets(PriorityLevel level) const override {
        return sumLevels(level, [this](int l) {
            return PacketCount(static_cast<std::uint32_t>(mScheduledPackets[l].size()),
                               static_cast<std::uint32_t>(mScheduledBytes[l]));
        });
    }
    PacketCount GetSentPackets(PriorityLevel level) const override {
        return sumLevels(level, [this](int l) {
            return PacketCount(static_cast<std::uint32_t>(mSentPackets[l]), static_cast<std::uint32_t>(mSentBytes[l]));
        });
    }
    PacketCount GetReceivedPackets() const override {
        return PacketCount(static_cast<std::uint32_t>(mReceivedPackets), static_cast<std::uint32_t>(mReceivedBytes));
    }
    std::ostream& operator<<(std::ostream& os) const override {
        os << "BottomStack consists of " << kLayerCount << " layers.\n  currently connected with "
           << GetReceiveCount() << " sources and " << GetNumberConnectedSinks() << " sinks.";
        return t_layer::Describe(os);
    }
    SourceConnector* GetTopSourceConnector() override { return this; }
    SinkConnector* GetTopSinkConnector() override { return this; }

    // ---- sink and source faces (the data path comes with the multiplexer) ----

    std::uint32_t GetPendingBytes(PriorityLevel level) const override { return GetScheduledPackets(level).second; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(SerialScatterGatherPtr&) override {}
    void ConnectSink(unsigned short serviceId, SinkConnector& sink) override {
        ConnectSinkToWriteEvent(serviceId, sink, ThreadInfoPtr());
    }
    void ConnectSink(unsigned short serviceId, SinkConnector& sink, const ThreadInfoPtr& thread) override {
        ConnectSinkToWriteEvent(serviceId, sink, thread);
    }
    void DisconnectSink(unsigned short serviceId, SinkConnector& sink) override {
        DisconnectSinkFromWriteEvent(serviceId, sink);
    }
    void DisconnectAll(unsigned short serviceId) override { DisconnectAllFromWriteEvent(serviceId); }

    // ---- access for the layers' owners and tests ----

    // The layer chain below the stack.
    t_layer& GetLayerChain() { return *this; }
    const t_layer& GetLayerChain() const { return *this; }
    // Calls f(level) for the stack's own level and every level of the chain.
    template <class F>
    void ForEachLevel(F&& f) {
        Chain::ForEachLevel(f);
    }
    State GetState() const { return Chain::mState; }
    State GetPreviousState() const { return Chain::mPreviousState; }
    const StackLock& GetControlLock() const { return mControlLock; }
    const StackLock& GetWriteLock() const { return mWriteLock; }
    const StackLock& GetStateLock() const { return mStateLock; }
    const CONNECTION_SETTINGS& GetConnectionSettings() const { return mConnectionSettings; }
    EventPtr GetNotifyEvent() const { return notifyEvent(); }
    std::size_t GetChildCount() const {
        StackGuard state(mStateLock);
        return mChildStacks.size();
    }
    unsigned int GetReadTimer() const { return mReadTimer; }
    const ClassVersionList& GetVersions() const { return mVersions; }
    const ClassVersionList& GetUpperVersions() const { return mUpperVersions; }
    // A copy of the peer's records, taken under the state lock.
    ClassVersionList GetPeerVersions() const {
        StackGuard state(mStateLock);
        return mPeerVersions;
    }

private:
    typedef SourceConnector::ThreadInfoPtr ThreadInfoPtr;

    // The pairs the bottom transport reports to, in the chains whose
    // property path starts there.
    bool bottomCallBacks(LayerCallBacks& pairs) const {
        typedef typename BottomTransportOf<t_layer>::type Bottom;
        if constexpr (std::is_same<Bottom, TcpIpDirectLayer_w_Select>::value ||
                      std::is_same<Bottom, LocalConnectionLayer>::value) {
            pairs = static_cast<const Bottom&>(*this).GetUpperCallBacks();
            return true;
        } else {
            return false;
        }
    }

    EventPtr notifyEvent() const {
        std::lock_guard<std::mutex> g(mNotifyMutex);
        return mNotifyEvent;
    }
    // True while deliveries of the last connect or close signal are queued.
    bool outstanding() const {
        EventPtr event = notifyEvent();
        return event && event->GetTicks() != 0;
    }
    bool hasChildren() const {
        StackGuard state(mStateLock);
        return !mChildStacks.empty();
    }

    void emitWithNewEvent(const StateSignal& signal, hx::ErrorID error) {
        EventPtr event(new hx::threading::CountableEvent);
        {
            std::lock_guard<std::mutex> g(mNotifyMutex);
            mNotifyEvent = event;
        }
        signal(event, error, static_cast<ControlConnector*>(this));
    }

    void resetCounters() {
        mReceivedBytes = 0;
        mReceivedPackets = 0;
        for (int l = 0; l < 9; ++l) {
            mSentBytes[l] = 0;
            mScheduledBytes[l] = 0;
            mSentPackets[l] = 0;
        }
        mBandwidthQueryTime = 0;
    }

    template <class F>
    static PacketCount sumLevels(PriorityLevel level, F&& at) {
        if (level >= 0 && level < 9) return at(level);
        PacketCount sum(0, 0);
        if (level != 9) return sum;
        for (int l = 0; l < 9; ++l) {
            const PacketCount c = at(l);
            sum.first += c.first;
            sum.second += c.second;
        }
        return sum;
    }

    CONNECTION_SETTINGS mConnectionSettings;
    unsigned int mReadTimer;
    std::deque<SerialScatterGatherPtr> mReceiveQueue;
    hx::threading::Lockable mReceiveQueueLock;
    StackLock mControlLock;
    StackLock mWriteLock;
    StackLock mStateLock;
    ClassVersionList mVersions;
    ClassVersionList mUpperVersions;
    ClassVersionList mPeerVersions;
    std::string mListenAddress;
    // Replaced by each report on the reporting thread; read by waiters on
    // theirs: the pointer itself is guarded by mNotifyMutex.
    EventPtr mNotifyEvent;
    mutable std::mutex mNotifyMutex;
    std::map<std::uint32_t, std::pair<std::int32_t, hx::smart_ptr::Ptr<TransportProperties>>> mReceivingServices;
    hx::threading::Lockable mReceivingServicesLock;
    // Keyed by the packet's address at full width.
    std::map<std::uintptr_t, std::uint64_t> mScheduledPackets[9];
    // Keyed by the child's address at full width.
    std::map<std::uintptr_t, hx::smart_ptr::Ptr<ControlConnector>> mChildStacks;
    std::uint64_t mReceivedBytes;
    std::uint64_t mReceivedPackets;
    std::uint64_t mSentBytes[9];
    std::uint64_t mScheduledBytes[9];
    std::uint64_t mSentPackets[9];
    std::int32_t mListenBacklog;
    bool mAcceptStarted;
    hx::commandLineInterface mPropertyParser;
    std::uint64_t mBandwidthQueryTime;
    std::int32_t mOutBandwidth;
    std::int32_t mInBandwidth;
    std::int32_t mOutBandwidth2;
    std::int32_t mInBandwidth2;
    std::int32_t mLatency;
};

}  // namespace sl
