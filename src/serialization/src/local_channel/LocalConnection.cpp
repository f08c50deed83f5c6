// The same-machine endpoint: creation and registry, the counted segment
// guard, the channel thread and the task pass. The segment messages are in
// LocalConnectionMessages.cpp, the listener area in
// LocalConnectionListeners.cpp.

#include "local_channel/LocalConnection.h"

#include <mutex>

#include "local_channel/ChannelNameLock.h"
#include "connection_settings/ConnectionSettings.h"
#include "FullLog.h"
#include "local_channel/LocalConnectionGuard.h"
#include "local_channel/LocalConnectionLayer.h"
#include "time/Clock.h"

namespace sl {

LocalConnection::Registry LocalConnection::gLocalConnectionInstances;
hx::threading::Lockable LocalConnection::gLocalConnectionLock;
std::atomic<std::uint32_t> LocalConnection::gNotAcquired[8];
std::atomic<std::uint32_t> LocalConnection::gControlFlow[8];
const char* const LocalConnection::kHandlerName = "gLCIncomingMessageHandler";

namespace {

constexpr unsigned kTypes = CONNECTION_SETTINGS::NUMBER_CHANNEL_ACCESS_TYPES;

std::mutex gSegmentMutex;

LocalConnection::SegmentSettings defaultSegment(std::uint32_t type) {
    switch (type) {
    case CONNECTION_SETTINGS::LOCAL_PLAYER_CONNECTION:
        return {hx::io::SharedMemory2::kPlayerKey, hx::io::SharedMemory2::kPlayerSize};
    case CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION:
    case CONNECTION_SETTINGS::GLOBAL_IPC_CONNECTION:
        return {hx::io::SharedMemory2::kLinkKey, hx::io::SharedMemory2::kLinkSize};
    // A size of 0 fails the constructor's size check, so Create returns null for these types.
    default:
        return {0, 0};
    }
}

LocalConnection::SegmentSettings* segmentTable() {
    static LocalConnection::SegmentSettings table[kTypes] = {defaultSegment(0), defaultSegment(1), defaultSegment(2),
                                                         defaultSegment(3), defaultSegment(4), defaultSegment(5)};
    return table;
}

// The smallest segment that leaves room for a message beside the listener area.
constexpr unsigned kLeastSegmentSize = LocalConnection::kListenerAreaSize + LocalConnection::kMessageOffset + 1024;

}  // namespace

// ---- registry and segments ----

LocalConnection::SegmentSettings LocalConnection::GetSegment(std::uint32_t type) {
    std::lock_guard<std::mutex> g(gSegmentMutex);
    return type < kTypes ? segmentTable()[type] : SegmentSettings{0, 0};
}

void LocalConnection::SetSegment(std::uint32_t type, SegmentSettings segment) {
    std::lock_guard<std::mutex> g(gSegmentMutex);
    if (type < kTypes) segmentTable()[type] = segment;
}

void LocalConnection::ResetSegments() {
    std::lock_guard<std::mutex> g(gSegmentMutex);
    for (unsigned t = 0; t < kTypes; ++t) segmentTable()[t] = defaultSegment(t);
}

hx::smart_ptr::Ptr<LocalConnection> LocalConnection::Create(std::uint32_t type) {
    // The lock is held while the endpoint is built, so two callers cannot each make one for the
    // same type. A failed attempt leaves a null entry in the map, and the next call simply tries
    // again.
    hx::threading::Lock guard(gLocalConnectionLock);
    hx::smart_ptr::Ptr<LocalConnection>& entry = gLocalConnectionInstances[type];
    if (!entry) {
        hx::smart_ptr::Ptr<LocalConnection> fresh(new LocalConnection(type));
        if (!fresh->HasSegment()) return hx::smart_ptr::Ptr<LocalConnection>();
        entry = fresh;
    }
    return entry;
}

void LocalConnection::Exit() {
    Registry released;
    {
        hx::threading::Lock guard(gLocalConnectionLock);
        released.swap(gLocalConnectionInstances);
    }
    // The references go outside the lock: the last one destroys an endpoint,
    // which waits for its channel thread.
}

LocalConnection::LocalConnection(std::uint32_t type, bool startThread)
    : mHandlerName(kHandlerName), mAccessType(type), mGuardOwner(hx::threading::NoThreadId()) {
    const SegmentSettings segment = GetSegment(type);
    // The least size is 23552 + 16 + 1024 = 24592 bytes. On this return and the next, mSegmentBase
    // stays null, which is how Create learns through HasSegment that the endpoint is unusable.
    if (segment.size < kLeastSegmentSize) return;
    mSharedMemory = hx::io::SharedMemory2::Create(segment.key, segment.size, 6);
    if (!mSharedMemory) return;
    mSegmentBase = static_cast<std::uint8_t*>(mSharedMemory->GetAddr());
    mSegmentSize = mSharedMemory->GetSize();
    // Counted from the size the mapping reports, not the size asked for: a segment of 65536 bytes
    // puts the listener area at 41984.
    mListenerAreaOffset = mSegmentSize - kListenerAreaSize;
    if (startThread) {
        // The thread starts last because its body uses the segment fields set above. The flag
        // tells the destructor whether there is a thread to finish.
        mThreadStarted = true;
        Start();
    }
}

LocalConnection::~LocalConnection() {
    // The thread carries out the close tasks still pending before it ends.
    if (mThreadStarted) FinishThread(500);
    mOwnListeners.clear();
    mSharedMemory = hx::smart_ptr::Ptr<hx::io::SharedMemory2>();
}

// ---- the counted guard ----

bool LocalConnection::AcquireSegment(unsigned ms) {
    if (!mSharedMemory) return false;
    const hx::threading::ThreadId self = hx::threading::CurrentThreadId();
    // Reading the owner without holding the semaphore is enough here: only this thread ever stores
    // its own id, so a match proves that it already holds the guard. Any other value, even one
    // just changing, leads to the semaphore.
    if (pthread_equal(mGuardOwner.load(), self)) {
        ++mGuardDepth;
        return true;
    }
    if (!mSharedMemory->TryAcquire(ms)) return false;
    mGuardDepth = 1;
    mGuardOwner.store(self);
    return true;
}

void LocalConnection::ReleaseSegment() {
    if (!pthread_equal(mGuardOwner.load(), hx::threading::CurrentThreadId())) return;
    if (--mGuardDepth > 0) return;
    // The owner is cleared before the semaphore is given back. In the other order, a thread of
    // this process could take the guard and store its id in between, and this store would then
    // wipe it out.
    mGuardOwner.store(hx::threading::NoThreadId());
    mSharedMemory->Release();
}

// ---- the thread ----

int LocalConnection::OnBeginThread() {
    std::uint64_t lastRefresh = 0;
    for (;;) {
        bool busy;
        {
            // Held for the whole pass but not during the wait below, which is when a Detach from
            // another thread gets its turn.
            std::lock_guard<std::recursive_mutex> pass(mPassLock);
            mInPass = true;
            busy = ProcessPendingTasks();
            // Reading goes before writing because the segment holds one message at a time: taking
            // the waiting one can free the slot for this same pass.
            ReadFromSharedMem();
            WriteToSharedMem();
            const std::uint64_t now = hx::time::time_ms();
            if (now > lastRefresh + 50) {
                UpdateAMF3Emitter(true);
                lastRefresh = now;
            }
            // The pass's copies of the task tables are gone by now, so the noted pointers have
            // served their purpose. If they were kept, a new layer allocated at an old address
            // would be taken for a detached one.
            mDetachedInPass.clear();
            mInPass = false;
        }
        WaitEx(EmptyEventList(), 1);
        if (IsFinishRequested()) {
            // A task posted during this pass's later steps still runs.
            if (!busy && !hasPendingTasks()) return 0;
            if (mBusySince != 0 && hx::time::time_ms() - mBusySince > kCloseGiveUpMs) giveUpCloses();
        }
    }
}

bool LocalConnection::isDetached(LocalConnectionLayer* layer) const {
    // Null counts as detached because Detach leaves close tasks in place with a null layer.
    return layer == nullptr || mDetachedInPass.count(layer) != 0;
}

// ---- tasks ----

hx::ErrorID LocalConnection::Listen(LocalConnectionLayer* layer) {
    hx::threading::WriterLock w(this);
    // The first pending listen for a name pair stays; a second one is refused without replacing
    // it.
    return mPendingListens.insert(std::make_pair(layer->GetChannelName(), layer)).second ? hx::NoError
                                                                                         : hx::sl_PortNameIsBusy;
}

hx::ErrorID LocalConnection::Connect(LocalConnectionLayer* layer) {
    hx::threading::WriterLock w(this);
    mPendingConnects.insert(std::make_pair(layer->GetChannelName(), layer));
    return hx::NoError;
}

hx::ErrorID LocalConnection::Accept(LocalConnectionLayer* layer) { return Connect(layer); }

hx::ErrorID LocalConnection::Close(LocalConnectionLayer* layer, hx::ErrorID reason) {
    const ChannelName name = layer->GetChannelName();
    // The layer's state tells which table its request is in. Each case gives the writer lock back
    // before it calls the layer, since the layer may call back into the endpoint. A closing layer
    // gets no callback here: its task waits for a pass.
    switch (layer->mState.load()) {
    case LISTENING:
        {
            hx::threading::WriterLock w(this);
            mPendingListens.erase(name);
        }
        layer->OnListen(reason);
        break;
    case ACCEPTING:
        {
            hx::threading::WriterLock w(this);
            mPendingConnects.erase(name);
        }
        layer->OnAccept(reason, "undefined", -1);
        break;
    case CONNECTING:
        {
            hx::threading::WriterLock w(this);
            mPendingConnects.erase(name);
        }
        layer->OnConnect(reason, "undefined", -1);
        break;
    case CLOSING: {
        hx::threading::WriterLock w(this);
        mPendingCloses.insert(std::make_pair(name, layer));
        break;
    }
    default:
        break;
    }
    return hx::NoError;
}

void LocalConnection::Detach(LocalConnectionLayer* layer) {
    // The mutex is recursive because a layer may be destroyed inside a callback that the pass
    // itself makes. Only then is mInPass true here, and the pointer is noted so that the running
    // pass skips it in the tables it has already swapped out. Another thread waits here until the
    // pass is over.
    std::lock_guard<std::recursive_mutex> pass(mPassLock);
    if (mInPass) mDetachedInPass.insert(layer);
    hx::threading::WriterLock w(this);
    for (TaskTable* table : {&mPendingListens, &mPendingConnects}) {
        for (auto it = table->begin(); it != table->end();) it = it->second == layer ? table->erase(it) : std::next(it);
    }
    // Close tasks are kept, unlike listens and connects, because the channel and its listener
    // entries must still be removed. Only the layer pointer is dropped.
    for (auto& task : mPendingCloses)
        if (task.second == layer) task.second = nullptr;
    // Its channels are still closed, without it: the entries leave the segment.
    for (auto& local : mChannels) {
        for (auto& peer : local.second) {
            if (peer.second->mLayer != layer) continue;
            peer.second->mLayer = nullptr;
            // When a close of this name pair is already pending, the insert changes nothing, and
            // that task's layer was set to null above.
            mPendingCloses.insert(std::make_pair(ChannelName(local.first, peer.first), nullptr));
        }
    }
}

bool LocalConnection::hasPendingTasks() const {
    hx::threading::ReaderLock r(this);
    return !mPendingListens.empty() || !mPendingConnects.empty() || !mPendingCloses.empty();
}

bool LocalConnection::ProcessPendingTasks() {
    if (!hasPendingTasks()) return false;
    Guard guard(*this, 1000);
    // With the guard busy for a second, listens and connects fail now so that their layers are not
    // left waiting. Closes stay in mPendingCloses and are tried again by the next pass.
    if (!guard.Taken()) {
        TaskTable listens, connects;
        {
            hx::threading::WriterLock w(this);
            listens.swap(mPendingListens);
            connects.swap(mPendingConnects);
        }
        // The low bit is set so that the time can never be 0, which stands for "not busy".
        if (mBusySince == 0) mBusySince = hx::time::time_ms() | 1;
        for (TaskTable* table : {&listens, &connects})
            for (auto& task : *table)
                if (!isDetached(task.second)) Close(task.second, hx::sl_LocalChannelIsBusy);
        return true;
    }
    mBusySince = 0;
    TaskTable listens, connects, closes;
    {
        hx::threading::WriterLock w(this);
        // The tables are emptied into local ones so that the callbacks below can post new tasks,
        // which run in the next pass, without disturbing these loops.
        listens.swap(mPendingListens);
        connects.swap(mPendingConnects);
        closes.swap(mPendingCloses);
    }
    std::set<ChannelName> settled;

    for (auto& task : listens) {
        if (isDetached(task.second)) continue;
        const std::string& local = task.first.first;
        hx::ErrorID result = hx::NoError;
        if (OwnsListener(local)) {
            result = hx::sl_PortNameIsBusy;
        } else {
            ChannelPtr channel(new ChannelDescr(task.second));
            result = AddListener(local);
            if (result == hx::NoError) Insert(task.first, channel);
        }
        if (!isDetached(task.second)) task.second->OnListen(result);
    }

    for (auto& task : connects) {
        if (isDetached(task.second)) continue;
        // Rescans first so that a receiver listed since the last refresh is found below. The
        // rescan can itself close channels and reach layers, hence the second check for a detached
        // layer.
        UpdateAMF3Emitter(false);
        if (isDetached(task.second)) continue;
        const std::string& local = task.first.first;
        const std::string& peer = task.first.second;
        hx::ErrorID result = hx::NoError;
        ChannelPtr channel;
        bool listed;
        {
            hx::threading::ReaderLock r(this);
            listed = mAmf3Emitters.count(peer) != 0;
        }
        if (!listed) {
            HX_LOG(hx::LogError) << "connection is not possible , missing receiver ... " << peer
                                 << " sl_ConnectionRefused!" << std::endl;
            result = hx::sl_ConnectionRefused;
        } else {
            channel = ChannelPtr(new ChannelDescr(task.second));
            result = AddListener(local);
        }
        if (isDetached(task.second)) continue;
        // One channel per name pair: a second connector of this process to
        // the same name would receive the first one's packets.
        if (result == hx::NoError && !Insert(task.first, channel)) result = hx::sl_PortNameIsBusy;
        if (result != hx::NoError)
            Close(task.second, result);
        else
            task.second->OnConnect(hx::NoError, peer, -1);
        settled.insert(task.first);
    }

    for (auto& task : closes) {
        // Closing the accepted channel (N, N%12) also removes the entry of its peer N%12, because
        // the local name has no "%". Closing the connector's side (N%12, N) leaves N listed. N's
        // own entry goes only with the last channel under N, and a listening channel (N, "") has
        // no peer entry to remove.
        const std::pair<bool, bool> gone = Erase(task.first);
        if (gone.first) RemoveListener(task.first.first);
        if (gone.second && !task.first.second.empty()) RemoveListener(task.first.second);
        LocalConnectionLayer* layer = task.second;
        if (!isDetached(layer) && (layer->mState == CLOSING || layer->mPreviousState == CLOSING)) layer->ShutDown();
        // Packets still queued for the channel go: their writes were reported.
        dropQueued(task.first.second, task.first.first);
        settled.insert(task.first);
    }
    {
        hx::threading::WriterLock w(this);
        for (const ChannelName& name : settled) mAnnouncedConnections.erase(name);
    }
    // Still under the guard, so the scan sees the area exactly as the tasks above left it.
    UpdateAMF3Emitter(false);
    return true;
}

void LocalConnection::giveUpCloses() {
    TaskTable closes;
    {
        hx::threading::WriterLock w(this);
        closes.swap(mPendingCloses);
    }
    HX_LOG(hx::LogError) << "segment " << mSharedMemory->GetName()
                         << " stays locked, closing channels without it: " << closes.size() << std::endl;
    // Does only the part of a close that needs no segment: the channel table, the layer and the
    // queue. RemoveListener is left out because the guard could not be had.
    for (auto& task : closes) {
        Erase(task.first);
        LocalConnectionLayer* layer = task.second;
        if (!isDetached(layer) && (layer->mState == CLOSING || layer->mPreviousState == CLOSING)) layer->ShutDown();
        dropQueued(task.first.second, task.first.first);
    }
}

void LocalConnection::dropQueued(const std::string& target, const std::string& sender) {
    hx::threading::WriterLock w(this);
    mOutgoingMessages.remove_if([&](const hx::smart_ptr::Ptr<LocalConMessage>& m) {
        return m->mTarget == target && m->mSender == sender;
    });
}

// ---- the channel table ----

bool LocalConnection::Find(ChannelTable::iterator& outer, std::map<std::string, ChannelPtr>::iterator& inner,
                           const std::string& local, const std::string& peer) {
    // Takes no lock: the caller must hold the endpoint's lock for the call and for as long as it
    // uses the iterators. When the local name is missing, inner is not set.
    outer = mChannels.find(local);
    if (outer == mChannels.end()) return false;
    inner = outer->second.find(peer);
    return inner != outer->second.end();
}

bool LocalConnection::Insert(const ChannelName& name, const ChannelPtr& channel) {
    hx::threading::WriterLock w(this);
    return mChannels[name.first].insert(std::make_pair(name.second, channel)).second;
}

std::pair<bool, bool> LocalConnection::Erase(const ChannelName& name) {
    hx::threading::WriterLock w(this);
    ChannelTable::iterator outer;
    std::map<std::string, ChannelPtr>::iterator inner;
    if (!Find(outer, inner, name.first, name.second)) return std::make_pair(false, false);
    outer->second.erase(inner);
    const bool last = outer->second.empty();
    // Dropping the emptied inner map makes the next Insert under this local name start afresh.
    if (last) mChannels.erase(outer);
    return std::make_pair(last, name.first.find('%') == std::string::npos);
}

bool LocalConnection::HasChannel(const std::string& local, const std::string& peer) const {
    hx::threading::ReaderLock r(this);
    auto outer = mChannels.find(local);
    return outer != mChannels.end() && outer->second.count(peer) != 0;
}

std::size_t LocalConnection::ChannelCount() const {
    hx::threading::ReaderLock r(this);
    std::size_t n = 0;
    for (const auto& local : mChannels) n += local.second.size();
    return n;
}

}  // namespace sl
