#pragma once
// Source and sink connectors: how packets get from producers to consumers.
//
// A SourceConnector keeps one write-event signal per 16-bit service id; a
// SinkConnector has a process-wide unique sink id and receives packets in its
// WriteEvent. Connections are made per service id and direction through the
// service's WriteEventType. Every sink receives a packet buffer of its own
// (a copy that shares the bytes, or the emitter's own when it gives it up),
// on its own thread when the connection names one (queued, the emitter never
// waits), otherwise on the emitting thread.
//
// Deliveries hold the reader side of the service's signal lock and run on
// many threads at once; connect, disconnect and disconnect_all take the
// writer side and wait for deliveries on other threads to leave. A sink may
// connect or disconnect from inside its own WriteEvent. Packets already
// queued to a thread-bound sink when it disconnects are still delivered:
// the disconnect waits for them (QueuedDeliveries) after leaving its locks.
//
// Every most-derived sink class calls disconnect_all() first in its
// destructor (the CallBack rule).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "stack/SerialScatterGather.h"
#include "stack/TransportProperties.h"
#include "configuration/PropertyStore.h"
#include "delegate/Signal.h"
#include "mem/BitArray.h"
#include "smart_ptr.h"
#include "threading/Events.h"
#include "threading/Lockable.h"
#include "threading/ThreadInfo.h"

namespace sl {

class SinkConnector;

// Sink ids for the connectors: fresh ids ascend from 0; a released id is
// quarantined for mReuseDelayMs and then handed out again, in release order,
// before any fresh id. Not locked itself: SinkConnector uses the one process
// instance under IdManagerLock().
class ConnectorIdManager {
public:
    typedef std::function<std::uint64_t()> Clock;

    // The ids 0 to 9 ready, 10 the next fresh one; clock gives milliseconds
    // (hx::time::time_ms when empty).
    explicit ConnectorIdManager(Clock clock = Clock());

    std::int32_t Acquire();
    void Release(std::int32_t id);
    // Replaces the millisecond clock (tests).
    void SetClock(Clock clock);

    std::int32_t mNextId;
    std::uint32_t mReuseDelayMs;
    // Free ids, taken from the back.
    std::vector<std::int32_t> mFreeIds;
    // (time after which the id may be reused, id), oldest first.
    std::deque<std::pair<std::uint64_t, std::uint32_t>> mReleasedIds;

private:
    std::uint64_t Now() const;
    Clock mClock;
};

// The threads whose queues may still hold packets for connections that a
// disconnect removed. Wait() returns once each of them has run everything
// queued to it before the call; it returns at once for a thread that is gone
// and skips the calling thread (whose queue runs after the current call).
// Callers wait holding no lock that a sink's WriteEvent may take.
class QueuedDeliveries {
public:
    typedef hx::smart_ptr::Ptr<hx::threading::ThreadInfo> ThreadInfoPtr;

    void Add(const ThreadInfoPtr& thread);
    void Add(const QueuedDeliveries& other);
    void Wait() const;
    bool Empty() const { return mThreads.empty(); }

private:
    std::vector<ThreadInfoPtr> mThreads;
};

class SourceConnector {
public:
    typedef hx::smart_ptr::Ptr<SerialScatterGather> PacketPtr;
    typedef hx::smart_ptr::Ptr<hx::threading::ThreadInfo> ThreadInfoPtr;
    typedef hx::delegate::signal1<PacketPtr, void, true> WriteSignal;
    typedef void (SinkConnector::*Handler)(PacketPtr);

    // The handle through which a source emits on one service. Refers to the
    // source's signal without owning it: not to be used after the source is
    // destroyed.
    class WriteEventType : public hx::smart_ptr::Obj {
    public:
        // Target sink id: every sink.
        static constexpr std::int32_t kAllSinks = -1;
        // Target sink id: the sinks of the mask (or, as a sink id, none).
        static constexpr std::int32_t kMaskSinks = -2;

        explicit WriteEventType(WriteSignal* signal) : mSignal(signal), mTargetSinkId(kAllSinks), mMask(nullptr) {}
        WriteEventType(const WriteEventType& o)
            : hx::smart_ptr::Obj(), mSignal(o.mSignal), mTargetSinkId(o.mTargetSinkId), mMask(o.mMask) {}
        WriteEventType& operator=(const WriteEventType& o) {
            mSignal = o.mSignal;
            mTargetSinkId = o.mTargetSinkId;
            mMask = o.mMask;
            return *this;
        }
        ~WriteEventType() override {}

        // By the target and mask members: -1 without a mask every sink; -1
        // with a mask, or -2, the sinks of the mask; another id that sink.
        void operator()(const PacketPtr& packet) const;
        // Every sink, as the first form with target -1 and no mask, from a
        // caller that gives packet up (holding its only reference): the last
        // connection receives the packet itself instead of a copy when its
        // call runs on this thread after the others have made their copies.
        // Any other target or mask: the first form. The caller keeps the
        // source alive until the call returns (no sink destroys it).
        void Hand(const PacketPtr& packet) const;
        // -1 every sink, -2 none, else the first connection of that sink.
        void operator()(std::int32_t sinkId, const PacketPtr& packet) const;
        // Every sink whose id is in the mask (row 0, below its width) and is
        // not excluded.
        void operator()(const hx::BitArray& mask, std::int32_t excludedSinkId, const PacketPtr& packet) const;
        void operator()(const hx::BitArray& mask, const PacketPtr& packet) const;
        // The completion-event forms deliver nothing and leave the event as it is.
        void operator()(const PacketPtr&, hx::smart_ptr::Ptr<hx::threading::CountableEvent>&) const {}
        void operator()(std::int32_t, const PacketPtr&, hx::smart_ptr::Ptr<hx::threading::CountableEvent>&) const {}
        void operator()(const hx::BitArray&, std::int32_t, const PacketPtr&,
                        hx::smart_ptr::Ptr<hx::threading::CountableEvent>&) const {}

        // Under the writer lock: the sink's StartReceive, then the connection
        // (to run on thread when it names a thread with a thread object).
        void connect(unsigned short serviceId, SinkConnector* sink, Handler handler, const ThreadInfoPtr& thread) const;
        void connect(unsigned short serviceId, SinkConnector* sink, Handler handler) const;
        // Under the writer lock: removes every connection of sink, then the
        // sink's StopReceive; adds the threads of thread-bound connections to
        // queued (packets already queued there are still delivered).
        void disconnect(unsigned short serviceId, SinkConnector* sink, QueuedDeliveries& queued) const;
        // The same, then waits for the packets still queued (after the lock).
        void disconnect(unsigned short serviceId, SinkConnector* sink) const;
        // Under the writer lock: StopReceive on the sink of every connection,
        // in order, then removes them all; then waits for the packets still
        // queued to thread-bound ones.
        void disconnect_all(unsigned short serviceId) const;

        // Widens mask to every connected sink id (one row at least) and sets
        // their bits; bits already set stay set.
        void GetSinkIdMask(hx::BitArray& mask) const;
        // Live connections.
        int GetNumberConnections() const;

        WriteSignal* GetSignal() const { return mSignal; }

        WriteSignal* mSignal;
        // kAllSinks, kMaskSinks or one sink id; reset to kAllSinks after use.
        std::int32_t mTargetSinkId;
        // The mask for kMaskSinks (or with kAllSinks); reset to null after use.
        const hx::BitArray* mMask;
    };

    SourceConnector();
    // Removes every connection of every service without calling StopReceive.
    virtual ~SourceConnector();
    SourceConnector(const SourceConnector&) = delete;
    SourceConnector& operator=(const SourceConnector&) = delete;

    // The whole connection of sink for a service id.
    virtual void ConnectSink(unsigned short serviceId, SinkConnector& sink) = 0;
    // The silent phase of a connection; does nothing by default.
    virtual void ConnectSink_wo_Notifying(unsigned short serviceId, SinkConnector& sink);
    // What a new connection announces; by default the whole ConnectSink.
    virtual void Notifying(unsigned short serviceId, SinkConnector& sink);
    // The same, for sinks that receive on their thread.
    virtual void ConnectSink(unsigned short serviceId, SinkConnector& sink, const ThreadInfoPtr& thread) = 0;
    virtual void ConnectSink_wo_Notifying(unsigned short serviceId, SinkConnector& sink, const ThreadInfoPtr& thread);
    virtual void Notifying(unsigned short serviceId, SinkConnector& sink, const ThreadInfoPtr& thread);
    virtual void DisconnectSink(unsigned short serviceId, SinkConnector& sink) = 0;
    virtual void DisconnectAll(unsigned short serviceId) = 0;

    // The service's write event (target -1, no mask); makes its signal on
    // first use.
    WriteEventType GetWriteEvent(unsigned short serviceId);
    // Live connections of the service (makes its signal when it had none).
    int HasReceivers(unsigned short serviceId);
    // Sets the bits of the service's connected sinks in mask; a service
    // without a signal leaves it untouched.
    void GetSinkIdMask(unsigned short serviceId, hx::BitArray& mask) const;
    // Connections over all services; a sink on two services counts twice.
    int GetNumberConnectedSinks() const;

    // One line per service: "DomainId: 0x5a3, connected slots: 2(0x5)".
    friend std::ostream& operator<<(std::ostream& os, const SourceConnector& source);

protected:
    // The plain connector operations the pure slots are made of.
    void ConnectSinkToWriteEvent(unsigned short serviceId, SinkConnector& sink, const ThreadInfoPtr& thread);
    // Waits for the packets still queued to the sink (QueuedDeliveries).
    void DisconnectSinkFromWriteEvent(unsigned short serviceId, SinkConnector& sink);
    // Leaves the wait to the caller, who may hold locks a sink needs.
    void DisconnectSinkFromWriteEvent(unsigned short serviceId, SinkConnector& sink, QueuedDeliveries& queued);
    void DisconnectAllFromWriteEvent(unsigned short serviceId);

private:
    std::map<std::uint16_t, std::unique_ptr<WriteSignal>> mWriteEvents;
    hx::threading::Lockable mLock;
};

class SinkConnector : public hx::delegate::comfort::CallBack, public hx::threading::Lockable {
public:
    typedef hx::smart_ptr::Ptr<SerialScatterGather> PacketPtr;

    SinkConnector();
    virtual ~SinkConnector();
    SinkConnector(const SinkConnector&) = delete;
    SinkConnector& operator=(const SinkConnector&) = delete;

    // Bytes still scheduled at a priority level.
    virtual std::uint32_t GetPendingBytes(PriorityLevel level) const = 0;
    // The outgoing bandwidth as the implementing class defines it.
    virtual std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const = 0;
    // Receives one packet of its own.
    virtual void WriteEvent(PacketPtr& packet) = 0;
    // One connection fewer; returns the receive count left. A stop without a
    // start to undo is refused with an error line and returns -1; the count
    // never goes below 0.
    virtual int StopReceive(unsigned short serviceId);
    // One connection more.
    virtual void StartReceive(unsigned short serviceId);

    // The handler of every connection: passes a copy of packet (sharing its
    // bytes) to WriteEvent, or the packet itself when WriteEventType::Hand
    // gives it to this connection.
    void WriteEventProxy(PacketPtr packet);

    std::int32_t GetSinkId() const { return mSinkId; }
    int GetReceiveCount() const { return mReceiveCount.load(std::memory_order_acquire); }
    hx::configuration::MapPropertyStore& GetLocalPropertyStore() { return *mLocalPropertyStore; }
    const hx::configuration::MapPropertyStore& GetLocalPropertyStore() const { return *mLocalPropertyStore; }

    // The process's sink-id manager and the lock that guards it.
    static ConnectorIdManager& IdManager();
    static hx::threading::Lockable& IdManagerLock();

private:
    std::atomic<int> mReceiveCount;
    const std::int32_t mSinkId;
    std::unique_ptr<hx::configuration::MapPropertyStore> mLocalPropertyStore;
};

// Both ends in one object; the pure slots stay pure.
class SourceSinkConnector : public SourceConnector, public SinkConnector {
public:
    SourceSinkConnector() {}
    ~SourceSinkConnector() override {}
};

}  // namespace sl
