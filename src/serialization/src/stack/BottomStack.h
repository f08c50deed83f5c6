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
// Data path: WriteEvent frames a packet through the chain under mWriteLock
// and counts it as scheduled per priority level until the chain reports it
// written (OnWriteFinish). Received packets wait in mReceiveQueue and are
// handed, in arrival order, to the sinks connected on their service id: at
// once on the reading thread, or from a one-tick dispatch timer when that
// thread holds mWriteLock (a sink may write to the stack from its handler).
// A run of deliveries holds mDispatchLock, and its sinks may take their own
// locks and then mWriteLock (a reply sent from a handler): so the holder of
// mWriteLock never takes mDispatchLock. It only queues its packet under
// mReceiveQueueMutex, a leaf, and leaves it to the timer.
// The chain gives a received packet up: when nothing else holds it, the last
// of its sinks receives the packet itself, the others copies.
//
// Locks: mControlLock, mWriteLock, mStateLock, always taken in that order.
// Nothing waits for signal deliveries while holding any of them, so a slot on
// another thread may call back into the stack. A listener's stack locks come
// before its children's (the bottom transport reports an accepted connection
// under the listener's locks, and the child's Accept takes the child's): what
// the children's reports touch in their listener (the child table, the
// session owner, the settings) is therefore guarded by mListenerLock, a leaf
// lock that they take under their own stack locks. The destructor closes the
// stack and its children, waits a bounded time for the close report, then
// detaches the bottom transport synchronously (no report reaches a
// destroyed stack) before any field goes.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "Check.h"
#include "ClassVersion.h"
#include "connection_settings/ConnectionSettings.h"
#include "stack/Connectors.h"
#include "stack/ControlConnector.h"
#include "stack/StackProperties.h"
#include "stack/SerialScatterGather.h"
#include "stack/TransportProperties.h"
#include "stack/TransportStackPolicy.h"
#include "FullLog.h"
#include "command_line/CommandLineInterface.h"
#include "command_line/CommandLineArgument.h"
#include "stack/ScheduledPackets.h"
#include "layers/UrpMuxerFrame.h"
#include "threading/Events.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"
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

// Destructors of stacks that had to wait for their close or their children
// (process-wide; tests read it to tell a wait from none).
extern std::atomic<long> gDestructorWaits;

// Bandwidth and latency of a connection when its properties do not say.
constexpr std::int32_t kDefaultBandwidth = 40000;
constexpr std::int32_t kDefaultLatencyMs = 250;
// Least age in milliseconds of the cached figures before they are read again.
constexpr std::uint64_t kBandwidthRefreshMs = 1000;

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
          mBandwidthQueryTime(0),
          mOutBandwidth(kDefaultBandwidth),
          mInBandwidth(kDefaultBandwidth),
          mOutBandwidth2(0),
          mInBandwidth2(0),
          mLatency(kDefaultLatencyMs) {
        resetCounters();
        Chain::mName = "BottomStack";
        t_layer::Enumerate(mVersions, mPeerVersions);
        LayerCallBacks(&BottomStack::OnWriteFinish, this, &BottomStack::OnReadFinish, this, &BottomStack::OnConnect,
                       this, &BottomStack::OnListen, this, &BottomStack::OnClose, this, &BottomStack::OnAccept, this,
                       &BottomStack::OnGetProperties, this, &BottomStack::OnSetProperties, this)
            .HandTo(static_cast<t_layer&>(*this));
        Chain::SetLevelLocks(&mWriteLock, &mControlLock, &mStateLock);
    }

    // The children's close reports reach the listener's slots while it
    // waits for them; only then are its slots removed.
    ~BottomStack() override {
        Close(hx::sl_UserCancelsConnection);
        std::map<std::uintptr_t, hx::smart_ptr::Ptr<ControlConnector>> children;
        {
            std::lock_guard<std::mutex> listener(mListenerLock);
            children = mChildStacks;
        }
        // Closed outside the lock: a child's Close may wait for its own deliveries.
        for (auto& child : children) child.second->Close(hx::sl_UserCancelsConnection);
        children.clear();
        if (Chain::mState != CLOSED) WaitForDeliveries(notifyEvent(), 500, true);
        const std::uint64_t deadline = hx::time::time_ms() + 2500;
        if (Chain::mState != CLOSED || hasChildren()) ++gDestructorWaits;
        while ((Chain::mState != CLOSED || hasChildren()) && hx::time::time_ms() < deadline) {
            hx::threading::SleepEx(0);
            hx::threading::Sleep(1);
        }
        disconnect_all();
        { StackLocks3 barrier(&mControlLock, &mWriteLock, &mStateLock); }
        // From here no transport report reaches the stack; then no dispatch
        // pass runs or starts, and packets still queued go with the queue.
        t_layer::Detach();
        unsigned int timer;
        {
            hx::threading::Lock dispatch(mDispatchLock);
            std::lock_guard<std::mutex> queue(mReceiveQueueMutex);
            mDispatchStopped = true;
            timer = mReadTimer;
            mReadTimer = hx::LayerTimer::INVALID_HANDLE;
        }
        killDispatchTimer(timer);
    }

    // ---- lifecycle ----

    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) override {
        return start(settings, CONNECTING, 100, [&] { return t_layer::Connect(settings); });
    }

    // Starts the passive side: the outcome comes through OnListen. With
    // backlog 1 the listening connection becomes the connection itself;
    // with any other backlog the stack accepts children (OnAccept).
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int backlog) override {
        return start(settings, LISTENING, 500, [&] {
            mListenBacklog = backlog;
            return t_layer::Listen(settings, backlog);
        });
    }

    // Starts a child on the connection a listener accepted under handle;
    // the outcome comes through mConnectSignal or mCloseSignal.
    virtual hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle) {
        return start(settings, CONNECTING, 100, [&] { return t_layer::Accept(settings, handle); });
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
        std::lock_guard<std::recursive_mutex> report(self->mReportMutex);
        self->emitWithNewEvent(self->mConnectSignal, error);
    }

    static void OnClose(hx::ErrorID error, void* context) {
        BottomStack* self = static_cast<BottomStack*>(context);
        // The transport's close after a failed accept: already reported.
        for (int pending = self->mFailedAcceptCloses.load(); pending > 0;)
            if (self->mFailedAcceptCloses.compare_exchange_weak(pending, pending - 1)) return;
        if (error != hx::NoError) self->mLastError = error;
        self->Chain::SetLevelState(CLOSED);
        // The slots of this close follow every delivery of the signal before.
        WaitForDeliveries(self->notifyEvent(), 100, false);
        std::lock_guard<std::recursive_mutex> report(self->mReportMutex);
        self->emitWithNewEvent(self->mCloseSignal, error);
    }

    // A packet the chain has finished with counts as sent, whatever the
    // error; one the stack does not know changes no counter. A finish of the
    // packet that WriteEvent is writing on this very thread, or of the one it
    // has handed down and not yet counted, is left to that WriteEvent (the
    // latter marked in mInFlightKey).
    static void OnWriteFinish(hx::ErrorID error, SerialScatterGatherPtr& packet, void* context) {
        BottomStack* self = static_cast<BottomStack*>(context);
        if (error != hx::NoError) self->mLastError = error;
        if (!packet) return;
        const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(packet.get());
        if (self->mWriteLock.heldByCaller()) {
            PendingWrite* const pending = self->mPendingWrite;
            if (pending && pending->key == key && !pending->finished) {
                pending->finished = true;
                return;
            }
        }
        std::lock_guard<std::mutex> g(self->mStatisticsLock);
        std::uint64_t length = 0;
        const int level = self->unschedule(*packet, length);
        if (level < 0) {
            std::uintptr_t inFlight = key;
            self->mInFlightKey.compare_exchange_strong(inFlight, key | kFinishedMark, std::memory_order_acq_rel);
            return;
        }
        self->countSent(level, length);
    }

    // Queues a received packet; delivers the queue at once, or from the
    // dispatch timer when the calling thread holds mWriteLock.
    static void OnReadFinish(hx::ErrorID error, SerialScatterGatherPtr& packet, void* context) {
        BottomStack* self = static_cast<BottomStack*>(context);
        if (error != hx::NoError) {
            self->mLastError = error;
            HX_LOG(hx::LogError) << "read has failed with error code: " << error << std::endl;
            return;
        }
        if (!packet) return;
        if (self->mWriteLock.heldByCaller()) {
            // Not mDispatchLock: a run holds it while its sinks write. The
            // timer is named after this function.
            self->queueForTimer(packet, __PRETTY_FUNCTION__);
            return;
        }
        unsigned int finished;
        {
            hx::threading::Lock dispatch(self->mDispatchLock);
            if (self->mDispatchStopped) return;
            if (self->mDispatching) {
                // A read completed by a sink of the run under way on this
                // thread waits for that run, which delivers it after the
                // packets before it.
                self->enqueue(packet);
                return;
            }
            self->mDispatching = true;
            if (self->queuedCount() == 0 && !self->outstanding()) {
                // Nothing waits before it: delivered at once, without the queue.
                self->deliver(packet);
            } else {
                self->enqueue(packet);
                self->awaitNotifications();
            }
            finished = self->dispatchQueued();
        }
        self->killDispatchTimer(finished);
    }

    // The dispatch pass of the timer (the time is not used).
    static void TimedReadEvent(void* context, const unsigned long long&) {
        BottomStack* self = static_cast<BottomStack*>(context);
        self->awaitNotifications();
        unsigned int finished;
        {
            hx::threading::Lock dispatch(self->mDispatchLock);
            if (self->mDispatchStopped || self->mDispatching) return;
            self->mDispatching = true;
            finished = self->dispatchQueued();
        }
        self->killDispatchTimer(finished);
    }
    // The listening report: keeps the address and moves on by the backlog,
    // or closes the stack with the error (logged unless a cancel or a busy
    // port, which callers expect).
    static void OnListen(hx::ErrorID error, const std::string& address, void* context) {
        BottomStack* self = static_cast<BottomStack*>(context);
        if (error != hx::NoError) {
            self->mLastError = error;
            if (error != hx::sl_UserCancelsConnection && error != hx::sl_PortNameIsBusy)
                HX_LOG(hx::LogError) << "listening has failed, error: " << error << std::endl;
            self->Chain::SetLevelState(CLOSED);
        } else {
            StackGuard state(self->mStateLock);
            self->mListenAddress = address;
            self->Chain::SetLevelState(self->mListenBacklog == 1 ? CONNECTING : ACCEPTING);
        }
        self->mListenSignal(error, static_cast<ControlConnector*>(self));
    }

    // The accept report: an error closes the listener and reaches its users
    // with no child; a connection gets a child stack of this chain, the
    // first in role 4 (the session owner's registration), later ones in
    // role 5. The child is in mChildStacks (held by a counted pointer from
    // its creation) before its Accept runs, so that a report it makes at
    // once finds it; a child whose Accept fails is let go at once.
    static void OnAccept(hx::ErrorID error, AcceptHandle handle, void* context) {
        BottomStack* self = static_cast<BottomStack*>(context);
        if (error != hx::NoError) {
            self->mLastError = error;
            if (error != hx::sl_UserCancelsConnection)
                HX_LOG(hx::LogError) << "accepting has failed, error: " << error << std::endl;
            self->Chain::SetLevelState(CLOSED);
            self->closeBottomAfterFailedAccept(error);
            self->mAcceptSignal(error, static_cast<ControlConnector*>(self), hx::smart_ptr::Ptr<ControlConnector>());
            return;
        }
        // The worker that the child's Accept starts is woken when this
        // report returns, after the child's and the listener's locks have
        // been released: woken at once, it would run into them (and into
        // the pool's wake lock) and sleep again. Nothing here waits for it.
        hx::threading::DeferredReleases wakeAfterUnlock;
        StackLocks3 locks(&self->mControlLock, &self->mWriteLock, &self->mStateLock);
        hx::smart_ptr::Ptr<BottomStack> child(new BottomStack);
        const bool owner = !self->mAcceptStarted;
        self->mAcceptStarted = true;
        child->mConnectSignal.connect(self, &BottomStack::OnNewStackConnect);
        child->mCloseSignal.connect(self, &BottomStack::OnNewStackClose);
        child->mPropertiesSignal.connect(self, &BottomStack::OnSetPropertiesListener);
        const std::uintptr_t key = childKey(child.get());
        CONNECTION_SETTINGS settings;
        {
            std::lock_guard<std::mutex> listener(self->mListenerLock);
            settings = self->mConnectionSettings;
            self->mChildStacks[key] = hx::smart_ptr::Ptr<ControlConnector>(child.get());
            if (owner) self->mSessionOwner = key;
        }
        settings.role = owner ? 4 : 5;
        // Under the listener's locks: the child's locks come after them.
        const hx::ErrorID result = child->Accept(settings, handle);
        if (result == hx::NoError) return;
        HX_LOG(hx::LogError) << "accepting has failed, error: " << result << std::endl;
        if (owner) self->mAcceptStarted = false;
        {
            std::lock_guard<std::mutex> listener(self->mListenerLock);
            if (owner && self->mSessionOwner == key) self->mSessionOwner = 0;
            self->mChildStacks.erase(key);
        }
        self->disconnectChild(*child);
    }

    // ---- the children's reports (on the child's reporting thread) ----

    // A connected child gets the upper versions, then is announced with a
    // fresh notify event that holds back its dispatch and close report until
    // every queued delivery of the announcement has run. A child whose
    // handshake failed is let go at once. The child's reports run under the
    // child's stack locks: the listener's stack locks are not taken here.
    void OnNewStackConnect(hx::ErrorID error, ControlConnector* connector) {
        BottomStack* child = static_cast<BottomStack*>(connector);
        hx::smart_ptr::Ptr<ControlConnector> announced;
        ClassVersionList versions;
        {
            std::lock_guard<std::mutex> listener(mListenerLock);
            auto it = mChildStacks.find(childKey(connector));
            if (it == mChildStacks.end()) return;
            if (error != hx::NoError) {
                mLastError = error;
            } else {
                announced = it->second;
                versions = mChildVersions;
            }
        }
        if (error != hx::NoError) {
            // The slots go before mListenerLock is taken again: a disconnect
            // takes the signal's writer side, whose emissions take
            // mListenerLock in the slots, so the leaf lock is never held
            // around it. The child lives on until its release has run (that
            // waits for this report).
            disconnectChild(*child);
            std::lock_guard<std::mutex> listener(mListenerLock);
            auto it = mChildStacks.find(childKey(connector));
            if (it != mChildStacks.end()) releaseChild(it);
            return;
        }
        child->SetUpperVersions(versions);
        EventPtr event(new hx::threading::CountableEvent);
        // The child lives on while announced holds it.
        NotifyEmission emission(*child, event);
        mAcceptSignal(event, hx::NoError, static_cast<ControlConnector*>(this), announced);
    }

    // A closed child leaves the map at once; its release runs on the pool.
    void OnNewStackClose(hx::ErrorID error, ControlConnector* connector) {
        std::lock_guard<std::mutex> listener(mListenerLock);
        auto it = mChildStacks.find(childKey(connector));
        if (it == mChildStacks.end()) return;
        if (error != hx::NoError) mLastError = error;
        releaseChild(it);
    }

    // A child's password data become the listener's only from the session
    // owner's child (role 4): a peer on a later child cannot change how the
    // next ones are checked. The string that leaves a child carries no
    // secrets, so the fields are taken from the child's own settings, which
    // the child's property handling has just written.
    void OnSetPropertiesListener(std::string, ControlConnector* connector) {
        BottomStack* child = static_cast<BottomStack*>(connector);
        {
            std::lock_guard<std::mutex> listener(mListenerLock);
            if (mSessionOwner == 0 || mSessionOwner != childKey(connector)) return;
        }
        std::vector<std::uint8_t> key, salt;
        bool required;
        {
            std::lock_guard<std::mutex> own(child->mListenerLock);
            key = child->mConnectionSettings.pwdDevKey;
            salt = child->mConnectionSettings.pwdSalt;
            required = child->mConnectionSettings.passwordRequired;
        }
        std::lock_guard<std::mutex> listener(mListenerLock);
        mConnectionSettings.pwdDevKey.swap(key);
        mConnectionSettings.pwdSalt.swap(salt);
        mConnectionSettings.passwordRequired = required;
        std::fill(key.begin(), key.end(), 0);
    }

    // The release task on a pool worker: waits until no thread is inside a
    // locked operation of the child or its report's emission (the one that
    // reported its close, say), then drops the listener's reference.
    typedef std::pair<std::uintptr_t, hx::smart_ptr::Ptr<ControlConnector>> ChildEntry;
    static void OnNewStackDelete(ChildEntry entry) {
        BottomStack* child = static_cast<BottomStack*>(entry.second.get());
        if (child) {
            StackLocks3 barrier(&child->mControlLock, &child->mWriteLock, &child->mStateLock);
            // The report that let the child go may still be calling its other slots.
            std::lock_guard<std::recursive_mutex> report(child->mReportMutex);
        }
        entry.second = hx::smart_ptr::Ptr<ControlConnector>();
    }
    static void OnGetProperties(std::string&, void*) {}
    static hx::ErrorID OnSetProperties(std::string& properties, void* context) {
        BottomStack* self = static_cast<BottomStack*>(context);
        {
            StackGuard state(self->mStateLock);
            std::lock_guard<std::mutex> listener(self->mListenerLock);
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
        {
            std::lock_guard<std::mutex> listener(mListenerLock);
            mChildVersions = mVersions;
        }
        t_layer::Enumerate(mVersions, mPeerVersions);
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
    // The bandwidth figures, read again from the properties when the cache
    // is more than a second old (and first after construction or a connect).
    BandwidthRecord GetBandwidth() const override {
        std::lock_guard<std::mutex> g(mBandwidthLock);
        refreshBandwidthLocked();
        BandwidthRecord record;
        record.mOutBandwidth = mOutBandwidth;
        record.mOutBandwidth2 = mOutBandwidth2;
        record.mInBandwidth = mInBandwidth;
        record.mInBandwidth2 = mInBandwidth2;
        return record;
    }
    std::int32_t GetLatency() const override {
        std::lock_guard<std::mutex> g(mBandwidthLock);
        refreshBandwidthLocked();
        return mLatency;
    }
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
        std::lock_guard<std::mutex> g(mStatisticsLock);
        return sumLevels(level, [this](int l) {
            return PacketCount(static_cast<std::uint32_t>(mScheduledEntries[l]),
                               static_cast<std::uint32_t>(mScheduledBytes[l]));
        });
    }
    PacketCount GetSentPackets(PriorityLevel level) const override {
        std::lock_guard<std::mutex> g(mStatisticsLock);
        return sumLevels(level, [this](int l) {
            return PacketCount(static_cast<std::uint32_t>(mSentPackets[l] + mWriterSent.Packets(l)),
                               static_cast<std::uint32_t>(mSentBytes[l] + mWriterSent.Bytes(l)));
        });
    }
    PacketCount GetReceivedPackets() const override {
        return PacketCount(static_cast<std::uint32_t>(mReceivedPackets), static_cast<std::uint32_t>(mReceivedBytes));
    }
    std::ostream& operator<<(std::ostream& os) const override {
        os << "BottomStack consists of " << kLayerCount << " layers.\n  currently connected with "
           << GetReceiveCount() << " sources and " << GetNumberConnectedSinks() << " sinks.\n";
        return t_layer::Describe(os);
    }
    SourceConnector* GetTopSourceConnector() override { return this; }
    SinkConnector* GetTopSinkConnector() override { return this; }

    // ---- sink face: the writer and the services it sends for ----

    std::uint32_t GetPendingBytes(PriorityLevel level) const override { return GetScheduledPackets(level).second; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override {
        const BandwidthRecord record = GetBandwidth();
        return {static_cast<std::uint32_t>(record.mOutBandwidth), static_cast<std::uint32_t>(record.mOutBandwidth2)};
    }

    // Sends packet through the chain: a closed stack drops it untouched. The
    // packet takes its service's transport properties as second priority
    // source, is framed in place and counted at its level: as sent when the
    // chain finished it before Write returned, else as scheduled until the
    // chain reports it written (OnWriteFinish). A write the chain refuses
    // records its error and is not counted.
    //
    // A packet the top layer can frame without the connection's state is
    // framed before the write lock (FrameAhead), so that writers contend for
    // the hand-off alone; it is counted at its unframed size, as before.
    //
    // The packet is counted after the chain's Write: until then it is this
    // writer's mPendingWrite, and mInFlightKey for finishes on other threads.
    // A packet the chain finished on this thread is counted under mWriteLock
    // alone (mWriterSent); any other takes mStatisticsLock once. A write
    // nested in another one's Write (a layer writing to the stack) is
    // counted as scheduled before it goes down.
    void WriteEvent(SerialScatterGatherPtr& packet) override {
        if (!packet || Chain::mState != CONNECTED) return;
        const std::uint32_t length = packet->size();
        const bool framed = t_layer::FrameAhead(*packet);
        // The level is read before the lock as well, and read again under
        // it only when the service source changes it: the packet's fields
        // are in this core's cache before the writers' lock is taken.
        const PriorityLevel level = packet->GetPriorityLevel();
        StackGuard write(mWriteLock);
        PendingWrite pending;
        pending.key = reinterpret_cast<std::uintptr_t>(packet.get());
        pending.length = length;
        pending.level = urp::LevelIndex(takeServiceSource(*packet) ? packet->GetPriorityLevel() : level);
        // The receiver inflates every XML call message at level 0.
        HX_CHECK(packet->mServiceId != 0 || pending.level == 0, "mServiceId != 0 || level == 0");
        const bool outermost = mPendingWrite == nullptr;
        PendingScope scope(*this, outermost ? &pending : nullptr);
        if (!outermost) {
            std::lock_guard<std::mutex> g(mStatisticsLock);
            schedule(pending);
        }
        const hx::ErrorID result = framed ? t_layer::WriteFramed(packet) : t_layer::Write(packet);
        if (result != hx::NoError) mLastError = result;
        if (outermost) {
            if (pending.finished) {
                // A finish on another thread from now on would be a second
                // one: the scope's end takes the key away unmarked.
                mWriterSent.Add(pending.level, pending.length);
                return;
            }
            std::lock_guard<std::mutex> g(mStatisticsLock);
            const bool finishedElsewhere =
                mInFlightKey.load(std::memory_order_acquire) == (pending.key | kFinishedMark);
            mInFlightKey.store(0, std::memory_order_release);
            if (finishedElsewhere)
                countSent(pending.level, pending.length);
            else if (result == hx::NoError)
                schedule(pending);
        } else if (result != hx::NoError) {
            std::lock_guard<std::mutex> g(mStatisticsLock);
            std::uint64_t taken = 0;
            unschedule(*packet, taken);
        }
    }

    // Registers a service sent for: its first start gives it transport
    // properties at level 0.
    void StartReceive(unsigned short serviceId) override {
        std::lock_guard<std::mutex> services(mStatisticsLock);
        auto it = mReceivingServices.find(serviceId);
        if (it != mReceivingServices.end())
            ++it->second.first;
        else {
            mReceivingServices.emplace(serviceId, std::make_pair(1, hx::smart_ptr::Ptr<TransportProperties>(
                                                                        new TransportProperties)));
            mServicesVersion.fetch_add(1, std::memory_order_release);
        }
        SinkConnector::StartReceive(serviceId);
    }
    // Undoes one start; the last stop erases the service.
    int StopReceive(unsigned short serviceId) override {
        const int left = SinkConnector::StopReceive(serviceId);
        if (left < 0) return left;
        std::lock_guard<std::mutex> services(mStatisticsLock);
        auto it = mReceivingServices.find(serviceId);
        if (it == mReceivingServices.end()) {
            HX_LOG_THIS(hx::LogError, this) << "removed unknown service: " << serviceId << ", have still "
                                            << mReceivingServices.size() << " elements within the queue." << std::endl;
        } else if (--it->second.first <= 0) {
            mReceivingServices.erase(it);
            mServicesVersion.fetch_add(1, std::memory_order_release);
        }
        return left;
    }
    // Start count of a service; 0 when it has no entry.
    int GetServiceCount(unsigned short serviceId) const {
        std::lock_guard<std::mutex> services(mStatisticsLock);
        const auto it = mReceivingServices.find(serviceId);
        return it == mReceivingServices.end() ? 0 : it->second.first;
    }

    // ---- source face: sinks attach per service id ----

    // Connecting a sink sends nothing to the peer and calls only the sink's
    // StartReceive; sinks without a thread receive on the dispatching thread.
    void ConnectSink(unsigned short serviceId, SinkConnector& sink) override {
        ConnectSink_wo_Notifying(serviceId, sink);
        Notifying(serviceId, sink);
    }
    void ConnectSink_wo_Notifying(unsigned short serviceId, SinkConnector& sink) override {
        ConnectSinkToWriteEvent(serviceId, sink, ThreadInfoPtr());
    }
    void Notifying(unsigned short, SinkConnector&) override {}
    void ConnectSink(unsigned short serviceId, SinkConnector& sink, const ThreadInfoPtr& thread) override {
        ConnectSink_wo_Notifying(serviceId, sink, thread);
        Notifying(serviceId, sink, thread);
    }
    void ConnectSink_wo_Notifying(unsigned short serviceId, SinkConnector& sink, const ThreadInfoPtr& thread) override {
        ConnectSinkToWriteEvent(serviceId, sink, thread);
    }
    void Notifying(unsigned short, SinkConnector&, const ThreadInfoPtr&) override {}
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
        std::lock_guard<std::mutex> listener(mListenerLock);
        return mChildStacks.size();
    }
    unsigned int GetReadTimer() const {
        std::lock_guard<std::mutex> queue(mReceiveQueueMutex);
        return mReadTimer;
    }
    // The name the dispatch timer was last registered with.
    std::string GetReadTimerName() const {
        std::lock_guard<std::mutex> queue(mReceiveQueueMutex);
        return mReadTimerName;
    }
    std::size_t GetReceiveQueueLength() const { return queuedCount(); }
    // Replaces the millisecond clock of the bandwidth cache (tests); empty
    // for hx::time::time_ms.
    void SetBandwidthClock(std::function<std::uint64_t()> clock) {
        std::lock_guard<std::mutex> g(mBandwidthLock);
        mBandwidthClock = std::move(clock);
    }
    const ClassVersionList& GetVersions() const { return mVersions; }
    const ClassVersionList& GetUpperVersions() const { return mUpperVersions; }
    // A copy of the peer's records, taken under the state lock.
    ClassVersionList GetPeerVersions() const {
        StackGuard state(mStateLock);
        return mPeerVersions;
    }

private:
    typedef SourceConnector::ThreadInfoPtr ThreadInfoPtr;

    // Packets are aligned heap objects: a key's low bit is free for a mark.
    static constexpr std::uintptr_t kFinishedMark = 1;

    // Sent counters per level that only the holder of mWriteLock changes (a
    // load and a store, no read-modify-write) and any thread reads.
    struct WriterCounters {
        // A level's two counters side by side: one line to fetch.
        struct Level {
            std::atomic<std::uint64_t> bytes;
            std::atomic<std::uint64_t> packets;
        };
        Level levels[urp::kLevels];

        void Add(int level, std::uint64_t length) {
            Level& l = levels[level];
            l.bytes.store(l.bytes.load(std::memory_order_relaxed) + length, std::memory_order_relaxed);
            l.packets.store(l.packets.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }
        std::uint64_t Bytes(int level) const { return levels[level].bytes.load(std::memory_order_relaxed); }
        std::uint64_t Packets(int level) const { return levels[level].packets.load(std::memory_order_relaxed); }
        void Reset() {
            for (Level& l : levels) {
                l.bytes.store(0, std::memory_order_relaxed);
                l.packets.store(0, std::memory_order_relaxed);
            }
        }
    };

    // A packet WriteEvent is writing: its key, level and length, and whether
    // the chain finished it on the writing thread.
    struct PendingWrite {
        std::uintptr_t key = 0;
        int level = 0;
        std::uint64_t length = 0;
        bool finished = false;
    };
    // Makes a write the stack's outermost one (under mWriteLock) for the
    // length of a scope, also when the chain's Write throws.
    class PendingScope {
    public:
        PendingScope(BottomStack& stack, PendingWrite* pending) : mStack(stack), mPending(pending) {
            if (!mPending) return;
            mStack.mPendingWrite = mPending;
            mStack.mInFlightKey.store(mPending->key, std::memory_order_release);
        }
        ~PendingScope() {
            if (!mPending) return;
            mStack.mPendingWrite = nullptr;
            mStack.mInFlightKey.store(0, std::memory_order_release);
        }
        PendingScope(const PendingScope&) = delete;
        PendingScope& operator=(const PendingScope&) = delete;

    private:
        BottomStack& mStack;
        PendingWrite* const mPending;
    };

    // Connect, Listen and Accept: on a closed stack only; deliveries of the
    // last signal run first (in steps of stepMs) and the state is tested
    // again under the locks, so that of two racing calls one wins. On
    // success the outcome may already have been reported (and its error
    // kept) before the chain's call returned.
    template <class Call>
    hx::ErrorID start(const CONNECTION_SETTINGS& settings, State state, unsigned int stepMs, Call&& call) {
        mLastError = hx::NoError;
        if (Chain::mState != CLOSED) return mLastError = hx::sl_WrongState;
        std::unique_ptr<StackLocks3> locks;
        for (;;) {
            WaitForDeliveries(notifyEvent(), stepMs, false);
            locks.reset(new StackLocks3(&mControlLock, &mWriteLock, &mStateLock));
            if (Chain::mState != CLOSED) return mLastError = hx::sl_WrongState;
            if (!outstanding()) break;
            locks.reset();
        }
        {
            std::lock_guard<std::mutex> listener(mListenerLock);
            mConnectionSettings = settings;
        }
        resetCounters();
        // The peer list holds the records of this connection's peer only.
        mPeerVersions.clear();
        Chain::SetLevelState(state);
        const hx::ErrorID result = call();
        if (result != hx::NoError) {
            Chain::SetLevelState(CLOSED);
            mLastError = result;
        }
        return result;
    }

    static std::uintptr_t childKey(const ControlConnector* child) {
        return reinterpret_cast<std::uintptr_t>(static_cast<const BottomStack*>(child));
    }
    // Removes the listener's three slots from a child it lets go.
    void disconnectChild(BottomStack& child) {
        child.mConnectSignal.disconnect(this, &BottomStack::OnNewStackConnect);
        child.mCloseSignal.disconnect(this, &BottomStack::OnNewStackClose);
        child.mPropertiesSignal.disconnect(this, &BottomStack::OnSetPropertiesListener);
    }
    // Under mListenerLock: queues the release of the child at it and erases it.
    void releaseChild(typename std::map<std::uintptr_t, hx::smart_ptr::Ptr<ControlConnector>>::iterator it) {
        hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(&BottomStack::OnNewStackDelete,
                                                                      ChildEntry(it->first, it->second));
        if (mSessionOwner == it->first) mSessionOwner = 0;
        mChildStacks.erase(it);
    }

    // A failed accept may have arisen above the bottom transport, which then
    // still listens (the levels between have closed their own state): close
    // it too, so that its port is given up. The close it reports is not
    // passed on; the accept report has told the users already.
    void closeBottomAfterFailedAccept(hx::ErrorID error) {
        typedef typename BottomTransportOf<t_layer>::type Bottom;
        // Counted, not flagged: a second failed accept whose close is refused
        // (the transport is still closing) leaves the first one's report
        // to be swallowed when it comes.
        ++mFailedAcceptCloses;
        if (static_cast<Bottom&>(*this).Close(error) != hx::NoError) --mFailedAcceptCloses;
    }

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
    // Once a look under the lock finds none queued and no emission under
    // way, the answer stays false until the next report (the count of an
    // event rises only while it is emitted): the dispatch of every packet
    // asks, and then reads a flag instead of taking the lock.
    bool outstanding() const {
        if (mNotifyQuiet.load(std::memory_order_acquire)) return false;
        std::lock_guard<std::mutex> g(mNotifyMutex);
        const bool queued = mNotifyEvent && mNotifyEvent->GetTicks() != 0;
        if (!queued && mNotifyEmissions == 0) mNotifyQuiet.store(true, std::memory_order_release);
        return queued;
    }

    // Makes event the stack's notify event for the emission that follows,
    // which counts as under way for as long as the object lives.
    class NotifyEmission {
    public:
        NotifyEmission(BottomStack& stack, const EventPtr& event) : mStack(stack) {
            std::lock_guard<std::mutex> g(mStack.mNotifyMutex);
            mStack.mNotifyEvent = event;
            ++mStack.mNotifyEmissions;
            mStack.mNotifyQuiet.store(false, std::memory_order_release);
        }
        ~NotifyEmission() {
            std::lock_guard<std::mutex> g(mStack.mNotifyMutex);
            --mStack.mNotifyEmissions;
        }
        NotifyEmission(const NotifyEmission&) = delete;
        NotifyEmission& operator=(const NotifyEmission&) = delete;

    private:
        BottomStack& mStack;
    };
    bool hasChildren() const {
        std::lock_guard<std::mutex> listener(mListenerLock);
        return !mChildStacks.empty();
    }

    void emitWithNewEvent(const StateSignal& signal, hx::ErrorID error) {
        EventPtr event(new hx::threading::CountableEvent);
        NotifyEmission emission(*this, event);
        signal(event, error, static_cast<ControlConnector*>(this));
    }

    void resetCounters() {
        mReceivedBytes = 0;
        mReceivedPackets = 0;
        {
            std::lock_guard<std::mutex> g(mStatisticsLock);
            for (int l = 0; l < urp::kLevels; ++l) {
                mSentBytes[l] = 0;
                mScheduledBytes[l] = 0;
                mSentPackets[l] = 0;
            }
        }
        mWriterSent.Reset();
        mBandwidthQueryTime = 0;
    }

    // Takes packet's scheduled entry out (under mStatisticsLock): its level,
    // or -1 when it has none. Its own level is looked at first; a priority
    // changed since the write is found at the level it was counted at.
    int unschedule(const SerialScatterGather& packet, std::uint64_t& length) {
        const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(&packet);
        int level = -1;
        if (!mScheduledPackets.Take(
                key, [&packet] { return urp::LevelIndex(packet.GetPriorityLevel()); }, level, length))
            return -1;
        mScheduledBytes[level] -= length;
        --mScheduledEntries[level];
        return level;
    }

    // Under mStatisticsLock: counts pending as scheduled at its level.
    void schedule(const PendingWrite& pending) {
        if (mScheduledPackets.Add(pending.key, pending.level, pending.length)) ++mScheduledEntries[pending.level];
        mScheduledBytes[pending.level] += pending.length;
    }
    // Under mStatisticsLock: one packet of length bytes sent at level.
    void countSent(int level, std::uint64_t length) {
        mSentBytes[level] += length;
        ++mSentPackets[level];
    }

    // Under mWriteLock: gives packet its service's transport properties as
    // second source (none for a service no source started); true when that
    // changed the packet's source. The last answer is kept while the service
    // table is unchanged, so a run of packets of one service looks the table
    // up once.
    bool takeServiceSource(SerialScatterGather& packet) {
        const std::uint64_t version = mServicesVersion.load(std::memory_order_acquire);
        if (version != mCachedServicesVersion || packet.mServiceId != mCachedServiceId) {
            std::lock_guard<std::mutex> g(mStatisticsLock);
            const auto it = mReceivingServices.find(packet.mServiceId);
            mCachedServiceSource = it != mReceivingServices.end() ? it->second.second : nullptr;
            mCachedServiceId = packet.mServiceId;
            mCachedServicesVersion = mServicesVersion.load(std::memory_order_relaxed);
        }
        if (packet.mSecondPrioritySource == mCachedServiceSource) return false;
        packet.mSecondPrioritySource = mCachedServiceSource;
        return true;
    }

    // Waits until no delivery of the last connect or close signal is queued
    // on another thread (running this thread's queue meanwhile); a stack
    // being destroyed stops waiting.
    void awaitNotifications() {
        while (!mDispatchStopped && outstanding()) {
            EventPtr event = notifyEvent();
            if (event) hx::threading::WaitForObjectEx(event, 50);
        }
    }

    // In a run (under mDispatchLock): counts packet and hands it to the
    // sinks of its service. The signal of the last service delivered to is
    // kept: a source's signals live as long as the source.
    void deliver(const SerialScatterGatherPtr& packet) {
        // The dispatch is the counters' only writer (under mDispatchLock):
        // a plain load and store, no locked read-modify-write per packet.
        mReceivedPackets.store(mReceivedPackets.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        mReceivedBytes.store(mReceivedBytes.load(std::memory_order_relaxed) + packet->size(), std::memory_order_relaxed);
        packet->mOriginChannel = GetSinkId();
        if (!mDispatchSignal || packet->mServiceId != mDispatchService) {
            mDispatchSignal = GetWriteEvent(packet->mServiceId).GetSignal();
            mDispatchService = packet->mServiceId;
        }
        WriteEventType(mDispatchSignal).Hand(packet);
    }

    void enqueue(const SerialScatterGatherPtr& packet) {
        std::lock_guard<std::mutex> queue(mReceiveQueueMutex);
        mReceiveQueue.push_back(packet);
        mQueuedCount.store(mReceiveQueue.size());
    }
    // A snapshot, as the queue's length under its lock would be one: a
    // packet may be queued the moment after either.
    std::size_t queuedCount() const { return mQueuedCount.load(); }

    // A packet read by the holder of mWriteLock: queued for the dispatch
    // timer, which is started unless it runs already (its name made from
    // the reading function's signature).
    void queueForTimer(const SerialScatterGatherPtr& packet, const char* function) {
        std::lock_guard<std::mutex> queue(mReceiveQueueMutex);
        if (mDispatchStopped) return;
        mReceiveQueue.push_back(packet);
        mQueuedCount.store(mReceiveQueue.size());
        if (mReadTimer != hx::LayerTimer::INVALID_HANDLE) return;
        hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
        const int ticks = static_cast<int>(20000 / timer->GetTickQs());
        mReadTimerName = hx::StackTimerName(function, 1426);
        mReadTimer = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &BottomStack::TimedReadEvent, this, ticks,
                                     nullptr, mReadTimerName);
    }

    // The rest of a run that the caller started (mDispatching set) under
    // mDispatchLock: every queued packet, in order, to the sinks of its
    // service, each outside mReceiveQueueMutex. The run ends when it finds
    // the queue empty; it returns the dispatch timer, now no longer the
    // stack's, for the caller to kill after releasing mDispatchLock.
    unsigned int dispatchQueued() {
        for (;;) {
            // Nothing queued and no dispatch timer: the run ends without the
            // queue's lock. Only queueForTimer queues a packet outside the
            // run, and it reads the timer after queueing: one that comes
            // after these two reads finds no timer and starts one, which
            // delivers the packet once this run has ended.
            if (mQueuedCount.load() == 0 && mReadTimer.load() == hx::LayerTimer::INVALID_HANDLE) {
                mDispatching = false;
                return hx::LayerTimer::INVALID_HANDLE;
            }
            SerialScatterGatherPtr packet;
            {
                std::lock_guard<std::mutex> queue(mReceiveQueueMutex);
                if (mReceiveQueue.empty()) {
                    mDispatching = false;
                    const unsigned int timer = mReadTimer;
                    mReadTimer = hx::LayerTimer::INVALID_HANDLE;
                    return timer;
                }
                packet = std::move(mReceiveQueue.front());
                mReceiveQueue.pop_front();
                mQueuedCount.store(mReceiveQueue.size());
            }
            deliver(packet);
        }
    }

    // Kills a dispatch timer outside mDispatchLock: the timer thread may be
    // waiting for that lock in a pass of the same timer.
    static void killDispatchTimer(unsigned int timer) {
        if (timer != hx::LayerTimer::INVALID_HANDLE) hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(timer, nullptr);
    }

    // Reads the properties again when the cache is old (under mBandwidthLock).
    void refreshBandwidthLocked() const {
        const std::uint64_t now = mBandwidthClock ? mBandwidthClock() : hx::time::time_ms();
        if (now <= mBandwidthQueryTime + kBandwidthRefreshMs) return;
        std::string properties;
        const_cast<BottomStack*>(this)->GetProperties(properties);
        hx::commandLineInterface& parser = propertyParser();
        parser.clear();
        parser.init(properties);
        const auto value = [&parser](const char* option, std::size_t index, std::int32_t fallback, bool& found) {
            hx::CL_CLUSTER* occurrence = parser.getArgumentList(option, 0, nullptr);
            found = occurrence != nullptr;
            if (!occurrence || occurrence->mValues.size() <= index || !occurrence->mValues[index].get())
                return fallback;
            return static_cast<std::int32_t>(occurrence->mValues[index]->mIntValue);
        };
        bool found = false;
        mOutBandwidth = value("SetOutBandwidth", 1, kDefaultBandwidth, found);
        mOutBandwidth2 = found ? value("SetOutBandwidth", 2, 0, found) : 0;
        mInBandwidth = value("SetInBandwidth", 0, kDefaultBandwidth, found);
        mInBandwidth2 = found ? value("SetInBandwidth", 1, 0, found) : 0;
        mLatency = value("LatencyInMs", 0, kDefaultLatencyMs, found);
        parser.clear();
        mBandwidthQueryTime = now;
    }

    // The parser of the bandwidth and latency properties (under
    // mBandwidthLock), made at the first read: a stack that is never asked,
    // as an accepted child often is not, does not pay for it.
    hx::commandLineInterface& propertyParser() const {
        if (!mPropertyParser) {
            mPropertyParser.reset(new hx::commandLineInterface(0, nullptr, nullptr, false));
            mPropertyParser->addArgument("SetOutBandwidth", "mode, outgoing bandwidth and its reliability",
                                         hx::CL_UNIQUE, hx::cLArgInteger(0), hx::cLArgInteger(kDefaultBandwidth),
                                         hx::cLArgInteger(0));
            mPropertyParser->addArgument("SetInBandwidth", "incoming bandwidth and its reliability", hx::CL_UNIQUE,
                                         hx::cLArgInteger(kDefaultBandwidth), hx::cLArgInteger(0));
            mPropertyParser->addArgument("LatencyInMs", "latency in milliseconds", hx::CL_UNIQUE,
                                         hx::cLArgInteger(kDefaultLatencyMs));
        }
        return *mPropertyParser;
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
    // Under mReceiveQueueMutex: the dispatch timer and the packets waiting.
    // A leaf lock: only the timer's registration is taken under it. The
    // timer id and the queue's length (mQueuedCount) are changed under it
    // and read without it where a snapshot will do: a run that finds the
    // queue empty and no timer ends without taking the lock.
    std::atomic<unsigned int> mReadTimer;
    std::deque<SerialScatterGatherPtr> mReceiveQueue;
    std::atomic<std::size_t> mQueuedCount{0};
    mutable std::mutex mReceiveQueueMutex;
    // Held by a run of deliveries (recursive: a sink may complete a read).
    hx::threading::Lockable mDispatchLock;
    StackLock mControlLock;
    // Writer threads hand the write lock's line from core to core on every
    // packet: it starts a line of its own, which the fields every write
    // changes fill (the counters of level 0, the default, among them), so
    // that one line moves from one writer's core to the next.
    //
    // Under mWriteLock: the outermost write under way on the lock's holder.
    alignas(64) StackLock mWriteLock;
    PendingWrite* mPendingWrite = nullptr;
    // The key of the outermost write under way (0: none), stored by the
    // writer; a finish of that packet on another thread before the writer
    // counted it adds kFinishedMark (under mStatisticsLock), and the writer
    // then counts it as sent.
    std::atomic<std::uintptr_t> mInFlightKey{0};
    // The packets finished on their writer's thread inside its Write, per
    // level; counted under mWriteLock, read by anyone.
    WriterCounters mWriterSent;
    alignas(64) StackLock mStateLock;
    ClassVersionList mVersions;
    ClassVersionList mUpperVersions;
    ClassVersionList mPeerVersions;
    std::string mListenAddress;
    // Replaced by each report on the reporting thread; read by waiters on
    // theirs: the pointer itself is guarded by mNotifyMutex.
    EventPtr mNotifyEvent;
    mutable std::mutex mNotifyMutex;
    // Under mNotifyMutex: emissions with a notify event of this stack under way.
    int mNotifyEmissions = 0;
    // Set by outstanding() under mNotifyMutex when the notify event has no
    // deliveries queued and no emission is under way; cleared by the next
    // report. Read without the lock.
    mutable std::atomic<bool> mNotifyQuiet{true};
    // Held while the connect or close signal is emitted: a child's release
    // waits for the emission that let it go to finish.
    std::recursive_mutex mReportMutex;
    // Start count and transport properties per service, under mStatisticsLock.
    std::map<std::uint32_t, std::pair<std::int32_t, hx::smart_ptr::Ptr<TransportProperties>>> mReceivingServices;
    // Keyed by the packet's address at full width; mScheduledEntries counts
    // its entries per level.
    ScheduledPackets mScheduledPackets;
    // Under mWriteLock: the last service lookup, its table version (0: none
    // yet), service and answer. Read by every write, changed only when the
    // service or the table changes: on a line of their own, which the
    // writers' cores share.
    alignas(64) std::uint64_t mCachedServicesVersion = 0;
    std::uint16_t mCachedServiceId = 0;
    hx::smart_ptr::Ptr<TransportProperties> mCachedServiceSource;
    // Raised under mStatisticsLock whenever a service entry is made or erased.
    std::atomic<std::uint64_t> mServicesVersion{1};
    std::uint32_t mScheduledEntries[urp::kLevels] = {};
    // A leaf lock (no stack lock is taken and no signal emitted under it):
    // guards mChildStacks, mSessionOwner, mChildVersions and the changes of
    // mConnectionSettings, which the children's reports reach under their
    // own stack locks.
    mutable std::mutex mListenerLock;
    // Keyed by the child's address at full width.
    std::map<std::uintptr_t, hx::smart_ptr::Ptr<ControlConnector>> mChildStacks;
    // The upper versions a connected child is given.
    ClassVersionList mChildVersions;
    // Written by the dispatch under mDispatchLock, read by any thread;
    // set to 0 only by the constructor and a start on a closed stack, when
    // no read is delivered.
    std::atomic<std::uint64_t> mReceivedBytes;
    std::atomic<std::uint64_t> mReceivedPackets;
    // The other send counters, mScheduledPackets and mReceivingServices, under
    // mStatisticsLock: the writer, the chain's completions and the sinks'
    // starts and stops may run on different threads. A writer takes it with
    // mWriteLock held.
    std::uint64_t mSentBytes[urp::kLevels];
    std::uint64_t mScheduledBytes[urp::kLevels];
    std::uint64_t mSentPackets[urp::kLevels];
    mutable std::mutex mStatisticsLock;
    // Under mDispatchLock: a run is under way (on the lock's holder).
    bool mDispatching = false;
    // Under mDispatchLock: the signal of the service last delivered to.
    std::uint16_t mDispatchService = 0;
    WriteSignal* mDispatchSignal = nullptr;
    std::string mReadTimerName;
    // Set under both dispatch locks when the stack is being destroyed.
    std::atomic<bool> mDispatchStopped{false};
    // The bottom transport's closes after failed accepts whose reports are
    // still to come (and to be swallowed).
    std::atomic<int> mFailedAcceptCloses{0};
    std::int32_t mListenBacklog;
    // Under the listener's stack locks: a child has taken role 4; under
    // mListenerLock: which one (0: none now, e.g. after it closed).
    bool mAcceptStarted;
    std::uintptr_t mSessionOwner = 0;
    // The bandwidth cache: refreshed by any reader under mBandwidthLock;
    // mBandwidthQueryTime is also zeroed by a connect.
    mutable std::mutex mBandwidthLock;
    mutable std::unique_ptr<hx::commandLineInterface> mPropertyParser;
    mutable std::atomic<std::uint64_t> mBandwidthQueryTime;
    std::function<std::uint64_t()> mBandwidthClock;
    mutable std::int32_t mOutBandwidth;
    mutable std::int32_t mInBandwidth;
    mutable std::int32_t mOutBandwidth2;
    mutable std::int32_t mInBandwidth2;
    mutable std::int32_t mLatency;
};

}  // namespace sl
