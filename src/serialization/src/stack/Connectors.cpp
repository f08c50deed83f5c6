#include "stack/Connectors.h"

#include <algorithm>
#include <ostream>

#include "FullLog.h"
#include "threading/ThreadObj.h"
#include "time/Clock.h"

namespace sl {

using hx::delegate::comfort::ComplexMemento;
using hx::smart_ptr::Ptr;
typedef SourceConnector::WriteSignal::Pick Pick;

namespace {

// Every connection of a write event is made by WriteEventType::connect with
// a SinkConnector as the receiving object.
SinkConnector* SinkOf(const ComplexMemento& entry) { return static_cast<SinkConnector*>(entry.memento().object()); }

bool InMask(const hx::BitArray& mask, std::int32_t sinkId) { return sinkId >= 0 && mask.Get(sinkId, 0); }

// The lock of a signal's connection list.
const hx::threading::ReaderWriterLockable& LockOf(const SourceConnector::WriteSignal& signal) {
    return *signal.observer();
}

// A packet that WriteEventType::Hand is emitting, its caller having given
// it up: the slot armed for it (the last of the emission's connections)
// receives the packet itself when no one else holds it by then; once taken,
// the emission ends. One per emission, innermost first on its thread.
struct HandOff {
    explicit HandOff(const SerialScatterGather* p) : packet(p), outer(tInnermost) { tInnermost = this; }
    ~HandOff() { tInnermost = outer; }
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;

    // True, disarming, for the armed slot's call of packet p while the
    // emitter and that call hold its only references.
    static bool Takes(const SourceConnector::PacketPtr& p) {
        HandOff* const h = tInnermost;
        if (!h || !h->armed || h->packet != p.get()) return false;
        h->armed = false;
        if (p->GetRefCount() != 2) return false;
        h->taken = true;
        return true;
    }

    const SerialScatterGather* const packet;
    HandOff* const outer;
    bool armed = false;
    bool taken = false;
    static thread_local HandOff* tInnermost;
};

thread_local HandOff* HandOff::tInnermost = nullptr;

}  // namespace

// ---- ConnectorIdManager ---------------------------------------------------------

ConnectorIdManager::ConnectorIdManager(Clock clock) : mNextId(10), mReuseDelayMs(2000), mClock(std::move(clock)) {
    for (std::int32_t id = 9; id >= 0; --id) mFreeIds.push_back(id);
}

std::uint64_t ConnectorIdManager::Now() const { return mClock ? mClock() : hx::time::time_ms(); }

void ConnectorIdManager::SetClock(Clock clock) { mClock = std::move(clock); }

std::int32_t ConnectorIdManager::Acquire() {
    if (!mReleasedIds.empty() && mReleasedIds.front().first < Now()) {
        const std::int32_t id = static_cast<std::int32_t>(mReleasedIds.front().second);
        mReleasedIds.pop_front();
        return id;
    }
    if (mFreeIds.empty()) {
        for (std::int32_t id = mNextId + 49; id >= mNextId; --id) mFreeIds.push_back(id);
        mNextId += 50;
    }
    const std::int32_t id = mFreeIds.back();
    mFreeIds.pop_back();
    return id;
}

void ConnectorIdManager::Release(std::int32_t id) {
    mReleasedIds.emplace_back(Now() + mReuseDelayMs, static_cast<std::uint32_t>(id));
}

// ---- QueuedDeliveries -------------------------------------------------------------

namespace {

// Runs nothing: its place in a thread's queue marks what was queued before it.
class QueueMark : public hx::threading::ThreadCallBackBase {
public:
    void emit() const override {}
};

// A sink's queued packets normally run within milliseconds; a thread stuck
// for this long is logged and no longer waited for.
constexpr unsigned int kDeliveryWaitMs = 120000;

}  // namespace

void QueuedDeliveries::Add(const ThreadInfoPtr& thread) {
    if (!thread || !thread->threadObj()) return;
    for (const ThreadInfoPtr& known : mThreads)
        if (known.get() == thread.get()) return;
    mThreads.push_back(thread);
}

void QueuedDeliveries::Add(const QueuedDeliveries& other) {
    for (const ThreadInfoPtr& thread : other.mThreads) Add(thread);
}

void QueuedDeliveries::Wait() const {
    const unsigned long self = hx::threading::GetCurrentThreadId();
    for (const ThreadInfoPtr& thread : mThreads) {
        if (pthread_equal(thread->threadId(), self)) continue;
        Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
        done->IncrementTicks(1);
        // A thread that is gone refuses the mark and counts the event down.
        hx::threading::ThreadObj::ScheduleOperation(*thread, Ptr<hx::threading::ThreadCallBackBase>(new QueueMark),
                                                    done);
        if (hx::threading::WaitForObject(done, kDeliveryWaitMs) != hx::threading::EVENT_SIGNALED)
            HX_LOG(hx::LogError) << "packets queued to a disconnected sink's thread were not delivered within "
                                 << kDeliveryWaitMs << " ms" << std::endl;
    }
}

// ---- SourceConnector::WriteEventType --------------------------------------------

void SourceConnector::WriteEventType::operator()(const PacketPtr& packet) const {
    if (mTargetSinkId == kAllSinks && !mMask) {
        (*this)(kAllSinks, packet);
    } else if (mTargetSinkId == kAllSinks || mTargetSinkId == kMaskSinks) {
        if (mMask) (*this)(*mMask, kMaskSinks, packet);
    } else {
        (*this)(mTargetSinkId, packet);
    }
}

void SourceConnector::WriteEventType::Hand(const PacketPtr& packet) const {
    if (!packet || packet->GetRefCount() != 1 || mTargetSinkId != kAllSinks || mMask) {
        (*this)(packet);
        return;
    }
    // A signal never connected has no slot list and nothing to call; the
    // list lives as long as the signal, which the caller keeps.
    const hx::delegate::comfort::SignalObserver* const observer = mSignal->peekObserver();
    if (!observer) return;
    HandOff handOff(packet.get());
    std::size_t visited = 0;
    // The slot that completes the visit of every entry is the last: the
    // others have made their copies by then. An entry skipped as dead or
    // erased, or connected in front of the walk, leaves the count short,
    // and every slot gets a copy. A slot queued to another thread holds a
    // reference, so the last one takes a copy too.
    mSignal->emitSelectedOnKeptSignal(
        [&](const ComplexMemento&) {
            if (handOff.taken) return Pick::Skip;
            handOff.armed = ++visited == observer->EntryCount();
            return Pick::Call;
        },
        packet);
}

void SourceConnector::WriteEventType::operator()(std::int32_t sinkId, const PacketPtr& packet) const {
    if (sinkId == kAllSinks) {
        (*mSignal)(packet);
        return;
    }
    if (sinkId == kMaskSinks) return;
    mSignal->emitSelected(
        [sinkId](const ComplexMemento& entry) {
            return SinkOf(entry)->GetSinkId() == sinkId ? Pick::CallAndStop : Pick::Skip;
        },
        packet);
}

void SourceConnector::WriteEventType::operator()(const hx::BitArray& mask, std::int32_t excludedSinkId,
                                                 const PacketPtr& packet) const {
    if (mask.Height() < 1 || mask.Width() < 1) return;
    mSignal->emitSelected(
        [&mask, excludedSinkId](const ComplexMemento& entry) {
            const std::int32_t id = SinkOf(entry)->GetSinkId();
            return id != excludedSinkId && InMask(mask, id) ? Pick::Call : Pick::Skip;
        },
        packet);
}

void SourceConnector::WriteEventType::operator()(const hx::BitArray& mask, const PacketPtr& packet) const {
    (*this)(mask, kMaskSinks, packet);
}

void SourceConnector::WriteEventType::connect(unsigned short serviceId, SinkConnector* sink, Handler handler,
                                              const ThreadInfoPtr& thread) const {
    hx::threading::WriterLock guard(LockOf(*mSignal));
    sink->StartReceive(serviceId);
    mSignal->connect(sink, handler, thread);
}

void SourceConnector::WriteEventType::connect(unsigned short serviceId, SinkConnector* sink, Handler handler) const {
    connect(serviceId, sink, handler, ThreadInfoPtr());
}

void SourceConnector::WriteEventType::disconnect(unsigned short serviceId, SinkConnector* sink,
                                                 QueuedDeliveries& queued) const {
    hx::threading::WriterLock guard(LockOf(*mSignal));
    // The slots are removed, not killed: calls already queued to a sink's
    // thread share the slot's liveness and still run. The sink's own
    // disconnect_all kills them should it go first.
    std::vector<hx::delegate::SlotMemento> removed;
    mSignal->observer()->Walk([sink, &removed, &queued](const ComplexMemento& entry) {
        if (SinkOf(entry) != sink) return;
        removed.push_back(entry.memento());
        queued.Add(entry.thread());
    });
    for (const hx::delegate::SlotMemento& memento : removed)
        mSignal->disconnect(static_cast<const hx::delegate::SlotKey&>(memento));
    sink->StopReceive(serviceId);
}

void SourceConnector::WriteEventType::disconnect(unsigned short serviceId, SinkConnector* sink) const {
    QueuedDeliveries queued;
    disconnect(serviceId, sink, queued);
    queued.Wait();
}

void SourceConnector::WriteEventType::disconnect_all(unsigned short serviceId) const {
    QueuedDeliveries queued;
    {
        hx::threading::WriterLock guard(LockOf(*mSignal));
        std::vector<SinkConnector*> sinks;
        mSignal->observer()->Walk([&sinks, &queued](const ComplexMemento& entry) {
            sinks.push_back(SinkOf(entry));
            queued.Add(entry.thread());
        });
        for (SinkConnector* sink : sinks) sink->StopReceive(serviceId);
        mSignal->disconnect_all();
    }
    queued.Wait();
}

void SourceConnector::WriteEventType::GetSinkIdMask(hx::BitArray& mask) const {
    mSignal->observer()->Walk([&mask](const ComplexMemento& entry) {
        const std::int32_t id = SinkOf(entry)->GetSinkId();
        if (id < 0) return;
        if (mask.Width() < id + 1 || mask.Height() < 1)
            mask.Resize(hx::Point(std::max(mask.Width(), id + 1), std::max(mask.Height(), 1)), false, nullptr);
        mask.Set(id, 0);
    });
}

int SourceConnector::WriteEventType::GetNumberConnections() const {
    int count = 0;
    mSignal->observer()->Walk([&count](const ComplexMemento&) { ++count; });
    return count;
}

// ---- SourceConnector ------------------------------------------------------------

SourceConnector::SourceConnector() {}

SourceConnector::~SourceConnector() {
    // The events leave the table under the lock and are disconnected after
    // it: a disconnect waits for the emissions under way, whose slots may
    // take the lock (a sink that connects from its handler).
    std::map<std::uint16_t, std::unique_ptr<WriteSignal>> events;
    {
        hx::threading::Lock guard(mLock);
        events.swap(mWriteEvents);
    }
    for (auto& entry : events) entry.second->disconnect_all();
}

void SourceConnector::ConnectSink_wo_Notifying(unsigned short, SinkConnector&) {}

void SourceConnector::Notifying(unsigned short serviceId, SinkConnector& sink) { ConnectSink(serviceId, sink); }

void SourceConnector::ConnectSink_wo_Notifying(unsigned short, SinkConnector&, const ThreadInfoPtr&) {}

void SourceConnector::Notifying(unsigned short serviceId, SinkConnector& sink, const ThreadInfoPtr& thread) {
    ConnectSink(serviceId, sink, thread);
}

SourceConnector::WriteEventType SourceConnector::GetWriteEvent(unsigned short serviceId) {
    hx::threading::Lock guard(mLock);
    std::unique_ptr<WriteSignal>& signal = mWriteEvents[serviceId];
    if (!signal) signal.reset(new WriteSignal);
    return WriteEventType(signal.get());
}

int SourceConnector::HasReceivers(unsigned short serviceId) { return GetWriteEvent(serviceId).GetNumberConnections(); }

void SourceConnector::GetSinkIdMask(unsigned short serviceId, hx::BitArray& mask) const {
    hx::threading::Lock guard(mLock);
    auto it = mWriteEvents.find(serviceId);
    if (it != mWriteEvents.end()) WriteEventType(it->second.get()).GetSinkIdMask(mask);
}

int SourceConnector::GetNumberConnectedSinks() const {
    hx::threading::Lock guard(mLock);
    int count = 0;
    for (const auto& entry : mWriteEvents) count += WriteEventType(entry.second.get()).GetNumberConnections();
    return count;
}

std::ostream& operator<<(std::ostream& os, const SourceConnector& source) {
    hx::threading::Lock guard(source.mLock);
    for (const auto& entry : source.mWriteEvents) {
        const SourceConnector::WriteEventType event(entry.second.get());
        hx::BitArray mask;
        event.GetSinkIdMask(mask);
        const std::uint32_t firstWord = mask.Width() > 0 && mask.Height() > 0 ? mask.Row(0)[0] : 0;
        os << "DomainId: 0x" << std::hex << entry.first << std::dec
           << ", connected slots: " << event.GetNumberConnections() << "(0x" << std::hex << firstWord << std::dec
           << ")\n";
    }
    return os;
}

void SourceConnector::ConnectSinkToWriteEvent(unsigned short serviceId, SinkConnector& sink,
                                              const ThreadInfoPtr& thread) {
    GetWriteEvent(serviceId).connect(serviceId, &sink, &SinkConnector::WriteEventProxy, thread);
}

void SourceConnector::DisconnectSinkFromWriteEvent(unsigned short serviceId, SinkConnector& sink) {
    GetWriteEvent(serviceId).disconnect(serviceId, &sink);
}

void SourceConnector::DisconnectSinkFromWriteEvent(unsigned short serviceId, SinkConnector& sink,
                                                   QueuedDeliveries& queued) {
    GetWriteEvent(serviceId).disconnect(serviceId, &sink, queued);
}

void SourceConnector::DisconnectAllFromWriteEvent(unsigned short serviceId) {
    GetWriteEvent(serviceId).disconnect_all(serviceId);
}

// ---- SinkConnector --------------------------------------------------------------

ConnectorIdManager& SinkConnector::IdManager() {
    static ConnectorIdManager* const manager = new ConnectorIdManager;
    return *manager;
}

hx::threading::Lockable& SinkConnector::IdManagerLock() {
    static hx::threading::Lockable* const lock = new hx::threading::Lockable;
    return *lock;
}

namespace {
std::int32_t AcquireSinkId() {
    hx::threading::Lock guard(SinkConnector::IdManagerLock());
    return SinkConnector::IdManager().Acquire();
}
}  // namespace

SinkConnector::SinkConnector()
    : mReceiveCount(0), mSinkId(AcquireSinkId()), mLocalPropertyStore(new hx::configuration::MapPropertyStore) {}

SinkConnector::~SinkConnector() {
    {
        hx::threading::Lock guard(IdManagerLock());
        IdManager().Release(mSinkId);
    }
    mLocalPropertyStore.reset();
}

int SinkConnector::StopReceive(unsigned short serviceId) {
    int count = mReceiveCount.load(std::memory_order_acquire);
    while (count > 0)
        if (mReceiveCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) return count - 1;
    HX_LOG(hx::LogError) << "stop of service " << serviceId << " without a start refused, sink " << mSinkId
                         << std::endl;
    return -1;
}

void SinkConnector::StartReceive(unsigned short) { mReceiveCount.fetch_add(1, std::memory_order_acq_rel); }

void SinkConnector::WriteEventProxy(PacketPtr packet) {
    if (!packet) return;
    if (HandOff::Takes(packet)) {
        WriteEvent(packet);
        return;
    }
    PacketPtr own(new SerialScatterGather(*packet));
    WriteEvent(own);
}

}  // namespace sl
