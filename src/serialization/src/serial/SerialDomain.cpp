// The serial domain: numbering, sending, sinks, snapshots and receiving.

#include "serial/SerialDomain.h"

#include <ostream>
#include <utility>

#include "FullLog.h"
#include "graphic/Rect.h"
#include "time/Clock.h"

namespace sl {

namespace {

typedef hx::threading::BasicLock<hx::threading::Lockable> DomainLock;

// A root object's id: its member part is 0 (the domain's own id 0 is none).
bool IsRootId(std::uint64_t id) { return id != 0 && (id & 0xFFFF) == 0; }

constexpr std::uint64_t kIdMask = 0xFFFFFFFFFFFFull;

void AppendBigEndian(SerialScatterGather& packet, std::uint64_t value, int bytes) {
    std::uint8_t out[8];
    // Most significant byte first: 0x50001 in six bytes is 00 00 00 05 00 01. The buffer limits
    // bytes to 8.
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
    packet << std::pair<const void*, unsigned int>(out, static_cast<unsigned int>(bytes));
}

// Takes bytes big-endian bytes; false (packet marked malformed) when short.
bool TakeBigEndian(SerialScatterGather& packet, std::uint64_t& value, int bytes) {
    std::uint8_t in[8];
    packet >> std::pair<void*, unsigned int>(in, static_cast<unsigned int>(bytes));
    if (packet.Failed()) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
    return true;
}

}  // namespace

SerialDomain::SerialDomain(DomainProperty property, std::uint32_t bandwidth)
    : SerialDomain(property, hx::smart_ptr::Ptr<TransportProperties>(new TransportProperties(0)), bandwidth) {}

SerialDomain::SerialDomain(DomainProperty property, const hx::smart_ptr::Ptr<TransportProperties>& properties,
                           std::uint32_t bandwidth)
    : Serial(this, properties),
      mSendDepth(0),
      mDomainProperty(property),
      mCallArgumentsPending(false),
      mInvokeOnReceive(false),
      mSnapshotInProgress(false),
      mNextRootId(1),
      mRootIdsInUse(1),
      mChannelId(0xFFFF),
      mSettingsStore(nullptr) {
    mKind = kDomain;
    // Without a limit, or with 0, no controller exists: GetPendingBytes then returns 0 and
    // GetOutgoingBandwidth reports 1000000.
    if (bandwidth != kNoBandwidthLimit && bandwidth != 0) mBandwidthController.reset(new BandwidthController(bandwidth));
}

SerialDomain::~SerialDomain() {
    mAddedSinkConnectorEvent.disconnect_all();
    mRemovedSinkConnectorEvent.disconnect_all();
    // Held objects go before the rest of the domain, which they may still name.
    mHeldObjects.clear();
}

void SerialDomain::HoldObject(const std::string& key, const hx::smart_ptr::Ptr<hx::smart_ptr::Obj>& object) {
    if (object)
        mHeldObjects[key] = object;
    else
        mHeldObjects.erase(key);
}

hx::smart_ptr::Ptr<hx::smart_ptr::Obj> SerialDomain::GetHeldObject(const std::string& key) const {
    const auto found = mHeldObjects.find(key);
    return found == mHeldObjects.end() ? hx::smart_ptr::Ptr<hx::smart_ptr::Obj>() : found->second;
}

std::uint16_t SerialDomain::GetChannelId() {
    std::uint16_t id = mChannelId.load(std::memory_order_relaxed);
    if (id == 0xFFFF) {
        // Worked out on demand because GetClassId belongs to the derived class, which is not built
        // yet in the constructor. The mask keeps 14 bits, 0xC123 giving 0x0123, so a result cannot
        // equal the 0xFFFF that means not set. Threads racing here store the same value, hence the
        // relaxed order.
        id = static_cast<std::uint16_t>(GetClassId() & 0x3FFF);
        mChannelId.store(id, std::memory_order_relaxed);
    }
    return id;
}

hx::threading::Lockable* SerialDomain::GetDomainLock() const {
    return const_cast<hx::threading::Lockable*>(static_cast<const hx::threading::Lockable*>(this));
}

std::pair<std::uint32_t, std::uint32_t> SerialDomain::GetOutgoingBandwidth() const {
    return std::make_pair(mBandwidthController ? mBandwidthController->GetRate() : 1000000u, 1000u);
}

std::uint32_t SerialDomain::GetPendingBytes(PriorityLevel) const {
    // ScheduledBytes also drops expired chunks, so even this const query changes the controller
    // and needs the lock WriteEvent holds when it adds packets.
    DomainLock lock(GetDomainLock());
    return mBandwidthController ? mBandwidthController->ScheduledBytes(hx::time::time_qs()) : 0;
}

void SerialDomain::StartSend() { GetChannelId(); }

void SerialDomain::ResetReceive() {
    GetChannelId();
    // Ids are cleared while the table still leads to the objects; one that kept its id would be
    // passed over by DeserializeStaticObject when the next snapshot numbers objects afresh.
    mReceivedObjects.ForEach([](std::uint64_t, Serial* object) { object->mReceiveId = kNoId; });
    mReceivedObjects.Clear();
}

void SerialDomain::StopSend() {
    GetChannelId();
    DomainLock lock(GetDomainLock());
    // What EraseObj does for each object, with the sent table emptied at
    // the end in one go; an object met again through a stale entry has no
    // ids left by then.
    mSentObjects.ForEach([this](std::uint64_t id, Serial* object) {
        if (object->mKind == kDomain || (object->mReceiveId == kNoId && object->mSendId == kNoId)) return;
        if (object->mReceiveId != kNoId) mReceivedObjects.Erase(object->mReceiveId, object);
        // The root count drops only when the table holds the object under its present send id,
        // either as this very entry or through a lookup; a stale entry alone does not count.
        const bool current = id == object->mSendId || mSentObjects.Find(object->mSendId) == object;
        if (current && IsRootId(object->mSendId)) --mRootIdsInUse;
        object->mReceiveId = kNoId;
        object->mSendId = kNoId;
    });
    mSentObjects.Clear();
}

// ---- numbering ---------------------------------------------------------------

std::uint32_t SerialDomain::GetNextRootObjectId() {
    ++mRootIdsInUse;
    return mNextRootId++;
}

void SerialDomain::ReleaseRootObjectId(std::uint64_t) { --mRootIdsInUse; }

// Hands out the next id of the innermost frame. For root 3 the frame starts at 0x30001 and runs to
// 0x3FFFF; the next value, 0x40000, has a zero member part and yields kNoId. The value 0 is let
// through because a snapshot's sending frame starts there, giving the domain itself id 0.
std::uint64_t SerialDomain::NextNumber(std::vector<NumberingFrame>& frames) {
    if (frames.empty()) return kNoId;
    const std::uint64_t id = frames.back().second;
    // A frame holds at most 65535 ids after its first; the next one would
    // be another root's.
    if (id != 0 && (id & 0xFFFF) == 0) return kNoId;
    ++frames.back().second;
    return id;
}

int SerialDomain::Malformed(SerialScatterGather& packet) {
    packet.mResult = hx::sl_DataContentError;
    return packet.mResult;
}

bool SerialDomain::EraseObj(Serial* object) {
    if (!object || object->mKind == kDomain) return false;
    DomainLock lock(GetDomainLock());
    if (object->mReceiveId == kNoId && object->mSendId == kNoId) return false;
    bool removed = object->mReceiveId != kNoId && mReceivedObjects.Erase(object->mReceiveId, object);
    if (object->mSendId != kNoId && mSentObjects.Erase(object->mSendId, object)) {
        if (IsRootId(object->mSendId)) --mRootIdsInUse;
        removed = true;
    }
    object->mReceiveId = kNoId;
    object->mSendId = kNoId;
    return removed;
}

// Numbers an object on its first write and keeps that id afterwards. The id is not written here,
// because the reader derives it by counting in the same order; reordering or skipping a member on
// one side shifts the ids that follow in the frame.
int SerialDomain::SerializeStaticObject(const Serial& object, SerialScatterGather& packet) {
    Serial& target = const_cast<Serial&>(object);
    if (target.mSendId == kNoId) {
        const std::uint64_t id = NextNumber(mSendNumbering);
        // No frame is open, or the innermost is used up. An object without an id ends here when it
        // is sent on its own, since Send opens a frame only for a snapshot.
        if (id == kNoId) return Malformed(packet);
        target.mSendId = id;
        // Ids below 0x10000 belong to the domain and the members numbered in its own frame. They
        // stay out of the sent table, so StopSend leaves them as they are.
        if (id >= 0x10000) mSentObjects.Assign(id, &target);
    }
    return target.Serialize(packet);
}

int SerialDomain::SerializeDynamicObject(const Serial& object, SerialScatterGather& packet) {
    Serial& target = const_cast<Serial&>(object);
    bool isNew = false;
    if (target.mSendId == kNoId) {
        const std::uint64_t root = GetNextRootObjectId();
        target.mSendId = root * 0x10000;
        mSentObjects.Assign(target.mSendId, &target);
        isNew = true;
    }
    // A snapshot repeats the full form even for objects sent before, because its receiver starts
    // with an empty table.
    const bool full = isNew || mSnapshotInProgress;
    if (full) {
        // The marker, the root number and the class id in one piece.
        const std::uint64_t root = target.mSendId >> 16;
        const std::uint16_t classId = target.GetClassId();
        // Root 5 of class 0x0123 becomes 80 00 00 00 05 01 23; its id is 0x50000 and its members
        // count from 0x50001.
        const std::uint8_t reference[7] = {0x80,
                                           static_cast<std::uint8_t>(root >> 24),
                                           static_cast<std::uint8_t>(root >> 16),
                                           static_cast<std::uint8_t>(root >> 8),
                                           static_cast<std::uint8_t>(root),
                                           static_cast<std::uint8_t>(classId >> 8),
                                           static_cast<std::uint8_t>(classId)};
        packet << std::pair<const void*, unsigned int>(reference, sizeof reference);
        mSendNumbering.emplace_back(&target, target.mSendId + 1);
        mCallArgumentsPending = false;
    } else {
        // The short form carries no id, so ReadDynamicReference reports it with a null result and
        // fullForm false, and the object's fields follow at once.
        const std::uint8_t marker = 0x00;
        packet << std::pair<const void*, unsigned int>(&marker, 1);
    }
    const int result = target.Serialize(packet);
    if (full) mSendNumbering.pop_back();
    return result;
}

// ---- sending -----------------------------------------------------------------

int SerialDomain::Send(Serial& object, SourceConnector::WriteEventType& event) {
    DomainLock lock(GetDomainLock());
    // Only the outermost call needs connections. A nested one, made while another object is being
    // serialised, just queues its packet, which leaves through the outer call's event.
    if (mSendDepth == 0 && event.GetNumberConnections() == 0) return hx::sl_WrongState;

    const bool callArgumentsPending = mCallArgumentsPending;
    mCallArgumentsPending = false;
    const bool snapshot = &object == static_cast<Serial*>(this);
    // Set by the outermost call alone, so dynamic references in packets queued from inside a
    // snapshot take the full form too.
    if (mSendDepth == 0) mSnapshotInProgress = snapshot;
    if (!snapshot && object.mKind == kRemoteCall) mCallArgumentsPending = true;

    PacketPtr packet(new SerialScatterGather(this, snapshot, object.mPacketFlag));
    packet->mPrioritySource = object.mTransportProperties;
    const std::size_t sendNumberingDepth = mSendNumbering.size();
    // A snapshot has no id in front, and WriteEvent takes it for id 0; any other packet starts
    // with the low 48 bits of the object's id.
    if (snapshot)
        mSendNumbering.emplace_back(this, 0);
    else
        AppendBigEndian(*packet, object.mSendId & kIdMask, 6);

    // Everything from here on in the queue belongs to this call.
    const std::size_t queued = mPendingPackets.size();
    // Queued before its fields are written, so that this packet leaves ahead of the packets nested
    // sends add meanwhile.
    mPendingPackets.emplace_back(&object, packet);
    ++mSendDepth;
    SerializeStaticObject(object, *packet);
    --mSendDepth;

    mCallArgumentsPending = callArgumentsPending;
    mSendNumbering.resize(sendNumberingDepth);

    if (packet->Failed()) {
        // Drop this call's packet and the packets its nested sends queued:
        // they must not leave later through another event.
        mPendingPackets.resize(queued);
        return packet->mResult;
    }
    if (mSendDepth > 0) return 0;
    packet = PacketPtr();  // the queue holds it
    while (!mPendingPackets.empty()) {
        // Taken off the queue before Hand runs, so a send made by a sink in response does not meet
        // this packet again.
        const PacketPtr next = std::move(mPendingPackets.front().second);
        mPendingPackets.pop_front();
        // Given up here: the last sink reads the packet itself, and a byte
        // list in it is shared once more instead of twice.
        event.Hand(next);
    }
    return 0;
}

SourceConnector::WriteEventType& SerialDomain::ChannelWriteEvent() {
    if (!mWriteEvent) mWriteEvent.reset(new WriteEventType(GetWriteEvent(GetChannelId())));
    return *mWriteEvent;
}

int SerialDomain::Send(Serial& object) {
    DomainLock lock(GetDomainLock());
    return Send(object, ChannelWriteEvent());
}

int SerialDomain::Send(Serial& object, int sinkId) {
    DomainLock lock(GetDomainLock());
    WriteEventType& event = ChannelWriteEvent();
    // The cached event is aimed for one send and set back below, or later sends would reach only
    // this sink. The lock held throughout keeps other threads from sending while it is aimed.
    event.mTargetSinkId = sinkId;
    event.mMask = nullptr;
    const int result = Send(object, event);
    event.mTargetSinkId = WriteEventType::kAllSinks;
    event.mMask = nullptr;
    return result;
}

int SerialDomain::Send(Serial& object, const hx::BitArray& mask) {
    DomainLock lock(GetDomainLock());
    WriteEventType& event = ChannelWriteEvent();
    event.mTargetSinkId = WriteEventType::kMaskSinks;
    event.mMask = &mask;
    const int result = Send(object, event);
    event.mTargetSinkId = WriteEventType::kAllSinks;
    event.mMask = nullptr;
    return result;
}

// ---- sinks -------------------------------------------------------------------

void SerialDomain::ConnectSink(unsigned short channelId, SinkConnector& sink) {
    // The sink joins the domain's own channel whatever channelId says, which serves only the
    // private snapshot event here; the overload with a thread joins channelId itself.
    ConnectSinkImpl(channelId, sink, ThreadInfoPtr(), GetChannelId());
}

void SerialDomain::ConnectSink(unsigned short channelId, SinkConnector& sink, const ThreadInfoPtr& thread) {
    ConnectSinkImpl(channelId, sink, thread, channelId);
}

void SerialDomain::ConnectSinkImpl(unsigned short channelId, SinkConnector& sink, const ThreadInfoPtr& thread,
                                   unsigned short writeChannel) {
    GetChannelId();
    // The snapshot goes to the new sink alone. A sink on the emitting thread
    // gets it through an event of its own; a thread-bound sink through the
    // channel's event aimed at it, so that the snapshot is queued to its
    // thread ahead of every packet sent after it.
    const bool threadBound = thread && thread->threadObj();
    WriteSignal privateSignal;
    WriteEventType privateEvent(&privateSignal);
    if (!threadBound) privateEvent.connect(channelId, &sink, &SinkConnector::WriteEventProxy, thread);
    {
        // Only the domain's lock: it orders this against every send of the
        // domain, and the sink takes its own lock as it receives, under the
        // write event's emission. Holding the sink's lock here as well would
        // take it before the write event, the other way round.
        DomainLock domainLock(GetDomainLock());
        const std::int32_t sinkId = sink.GetSinkId();
        // Grown before the mask is copied below, so the restored copy has room for this sink as
        // well: id 20 on a width of 16 gives 36.
        if (mSinkMask.Width() <= sinkId) mSinkMask.Resize(hx::Point(sinkId + 16, 1));
        const std::set<SinkConnector*> savedSinks = mConnectedSinks;
        const hx::StatBitArray savedMask = mSinkMask;
        // For the length of the snapshot the new sink is the only one listed, so handlers of the
        // added event and code run by the snapshot see just this sink.
        mConnectedSinks.clear();
        mSinkMask.Reset();
        mConnectedSinks.insert(&sink);
        mSinkMask.Set(sinkId, 0);

        mAddedSinkConnectorEvent(&sink);
        if (threadBound) {
            // A thread-bound sink must be connected first, as the snapshot reaches it through the
            // channel's event. The aim is set on a separate event object, leaving mWriteEvent as
            // it was.
            ConnectSinkToWriteEvent(writeChannel, sink, thread);
            WriteEventType aimed(GetWriteEvent(writeChannel));
            aimed.mTargetSinkId = sinkId;
            Send(*this, aimed);
        } else {
            Send(*this, privateEvent);
            // Joining the channel after the snapshot is enough here: the lock keeps another
            // thread's send from slipping in between.
            ConnectSinkToWriteEvent(writeChannel, sink, thread);
        }

        mConnectedSinks.insert(savedSinks.begin(), savedSinks.end());
        mSinkMask = savedMask;
        mSinkMask.Set(sinkId, 0);
        if (HasReceivers(writeChannel) == 1) StartSend();
        if (!threadBound) privateEvent.disconnect(channelId, &sink);
    }
    privateSignal.disconnect_all();
}

void SerialDomain::DisconnectSink(unsigned short channelId, SinkConnector& sink) {
    if (channelId != GetChannelId()) return;
    QueuedDeliveries queued;
    DisconnectSinkImpl(channelId, sink, queued);
    // Outside the locks: the sink's thread takes the sink's lock to deliver.
    queued.Wait();
}

void SerialDomain::DisconnectSinkImpl(unsigned short channelId, SinkConnector& sink, QueuedDeliveries& queued) {
    // The domain's lock only, as in ConnectSinkImpl.
    DomainLock domainLock(GetDomainLock());
    // Done before the membership check, so even a sink missing from the connected set is taken off
    // the write event. Pending deliveries are gathered in queued, for the caller to wait on once
    // the lock is released.
    DisconnectSinkFromWriteEvent(channelId, sink, queued);
    const auto found = mConnectedSinks.find(&sink);
    if (found == mConnectedSinks.end()) {
        HX_LOG_THIS(hx::LogError, this) << "try to disconnect an not connected service: 0x" << std::hex << channelId
                                        << std::dec << std::endl;
        return;
    }
    mSinkMask.Reset(sink.GetSinkId(), 0);
    mRemovedSinkConnectorEvent(&sink);
    mConnectedSinks.erase(found);
    if (HasReceivers(channelId) == 0) StopSend();
}

void SerialDomain::DisconnectAll(unsigned short channelId) {
    if (channelId != GetChannelId()) return;
    QueuedDeliveries queued;
    {
        // Each pass erases the sink it was given, so the loop ends. One lock spans them all, and
        // the wait comes after it is released.
        DomainLock lock(GetDomainLock());
        while (!mConnectedSinks.empty()) DisconnectSinkImpl(channelId, **mConnectedSinks.begin(), queued);
    }
    queued.Wait();
}

// ---- receiving ---------------------------------------------------------------

void SerialDomain::EnterReceived(std::uint64_t id, Serial* object) {
    // Only a reported insertion is journalled, so the rollback of a malformed packet takes back
    // just what that packet added.
    if (mReceivedObjects.Insert(id, object)) mReceiveJournal.emplace_back(id, object);
    object->mReceiveId = id;
}

void SerialDomain::WriteEvent(PacketPtr& packet) {
    if (!packet) return;
    DomainLock lock(GetDomainLock());
    if (!AcceptIncoming(*packet)) return;
    if (mBandwidthController) mBandwidthController->AddPackage(hx::time::time_qs(), packet->size());
    SerialScatterGather& in = *packet;
    in.mDomain = this;
    const bool snapshot = in.mSnapshot;
    std::uint64_t id = 0;
    const std::vector<NumberingFrame> savedNumbering = mReceiveNumbering;
    mReceiveJournal.clear();
    if (snapshot) {
        mInvokeOnReceive = false;
        ResetReceive();
        mReceiveNumbering.clear();
        EnterReceived(0, this);
        // The domain has just been entered as id 0, so the frame starts at 1. The sender's frame
        // starts at 0 because there SerializeStaticObject numbers the domain itself; both sides
        // thus give the first member id 1.
        mReceiveNumbering.emplace_back(this, 1);
    } else {
        mInvokeOnReceive = true;
        if (!TakeBigEndian(in, id, 6)) {
            mInvokeOnReceive = false;
            HX_LOG_THIS(hx::LogError, this) << "dropped a packet shorter than its object id" << std::endl;
            return;
        }
    }
    Serial* object = mReceivedObjects.Find(id);
    if (!object) {
        mInvokeOnReceive = false;
        mReceiveNumbering = savedNumbering;
        LogDroppedPacket(id, "which the channel does not know");
        return;
    }
    // The flag stays set only while a remote call is read. DeserializeStaticObject then gives no
    // ids to the objects read as part of the call, which keeps them out of the received table.
    if (object->mKind != kRemoteCall) mInvokeOnReceive = false;
    if (object == this)
        Deserialize(in);
    else
        object->Deserialize(in);
    mInvokeOnReceive = false;
    if (snapshot)
        mReceiveNumbering.clear();
    else
        mReceiveNumbering = savedNumbering;

    if (in.Failed()) {
        // Take back what the packet entered; the entries of objects
        // destroyed meanwhile are already gone.
        for (auto it = mReceiveJournal.rbegin(); it != mReceiveJournal.rend(); ++it) {
            if (!mReceivedObjects.Erase(it->first, it->second)) continue;
            if (it->second != this) it->second->mReceiveId = kNoId;
        }
        HX_LOG_THIS(hx::LogError, this) << "dropped a malformed packet for object 0x" << std::hex << id << std::dec
                                        << (snapshot ? " (snapshot)" : "") << std::endl;
    }
    mReceiveJournal.clear();
}

bool SerialDomain::AcceptIncoming(const SerialScatterGather&) { return true; }

void SerialDomain::LogDroppedPacket(std::uint64_t id, const char* because) {
    // Each id is logged once. When kLoggedDropIds ids have been logged, the next new one brings
    // the closing notice and lifts the set past the limit, which silences the rest.
    if (mLoggedDropIds.count(id) || mLoggedDropIds.size() > kLoggedDropIds) return;
    if (mLoggedDropIds.size() == kLoggedDropIds) {
        mLoggedDropIds.insert(id);  // one past the limit: nothing is logged any more
        HX_LOG_THIS(hx::LogWarning, this) << "dropped packets for " << kLoggedDropIds
                                          << " unknown objects; further ones are not logged" << std::endl;
        return;
    }
    mLoggedDropIds.insert(id);
    HX_LOG_THIS(hx::LogWarning, this) << "dropped a packet for object 0x" << std::hex << id << std::dec << ", "
                                      << because << std::endl;
}

int SerialDomain::DeserializeStaticObject(Serial& object, SerialScatterGather& packet) {
    if (packet.Failed()) return packet.mResult;
    // The mirror of SerializeStaticObject: a number is taken only for an object without an id, and
    // not while a remote call is being read. A packet that has already failed returns above and
    // uses up none.
    if (!mInvokeOnReceive && object.mReceiveId == kNoId) {
        const std::uint64_t id = NextNumber(mReceiveNumbering);
        if (id == kNoId) return Malformed(packet);
        EnterReceived(id, &object);
    }
    return object.Deserialize(packet);
}

// A null result has two meanings: the short form, with fullForm false, or a failure, with the
// packet marked. Callers must check the packet first, since fullForm and id may be unset after a
// failure.
Serial* SerialDomain::ReadDynamicReference(SerialScatterGather& packet, bool& fullForm, std::uint64_t& id,
                                           bool ownCreatorsOnly) {
    if (packet.Failed()) return nullptr;
    // The marker says the form: the short form is the marker alone, the full
    // one adds the root number and the class id. Only the bytes of the form
    // found are asked for, so a short reference may end the packet.
    std::uint8_t reference[7];
    if (packet.copy_front(reference, 1u) != 1u) {
        Malformed(packet);
        return nullptr;
    }
    fullForm = (reference[0] & 0x80) != 0;
    if (!fullForm) {
        packet.pop_front(1u);
        return nullptr;
    }
    if (packet.copy_front(reference, sizeof reference) != sizeof reference) {
        Malformed(packet);
        return nullptr;
    }
    packet.pop_front(static_cast<std::uint32_t>(sizeof reference));
    // The bytes 80 00 00 00 05 01 23 give root 5 and class 0x0123, hence id 0x50000. The first
    // byte is widened before its shift because a value of 0x80 or more would reach the sign bit of
    // an int.
    const std::uint64_t root = static_cast<std::uint64_t>(reference[1]) << 24 | reference[2] << 16 |
                               reference[3] << 8 | reference[4];
    const std::uint64_t classId = static_cast<std::uint64_t>(reference[5]) << 8 | reference[6];
    // Root numbers start at 1; 0 would be the domain's own id.
    if (root == 0) {
        Malformed(packet);
        return nullptr;
    }
    id = root << 16;
    Serial* created = nullptr;
    // With ownCreatorsOnly the packet can name just the classes in the domain's own table;
    // otherwise CreateObject falls back on the process-wide registry.
    if (ownCreatorsOnly) {
        const auto own = mClassCreators.find(static_cast<std::uint32_t>(classId));
        if (own != mClassCreators.end()) created = own->second(this);
    } else {
        created = CreateObject(std::make_pair(id, static_cast<std::uint16_t>(classId)), this);
    }
    if (!created) Malformed(packet);
    return created;
}

// Reads the fields in a frame of their own starting at id + 1, matching the full form in
// SerializeDynamicObject; the object itself takes id.
int SerialDomain::ReadNewDynamicObject(Serial& object, std::uint64_t id, SerialScatterGather& packet) {
    EnterReceived(id, &object);
    mReceiveNumbering.emplace_back(&object, id + 1);
    // Cleared so that the new object's members get ids even inside a remote call, where
    // DeserializeStaticObject would otherwise pass them over.
    mInvokeOnReceive = false;
    const int result = object.Deserialize(packet);
    mReceiveNumbering.pop_back();
    return result;
}

std::ostream& operator<<(std::ostream& os, const SerialDomain& domain) {
    // The channel id is read as stored, so it prints 65535 until GetChannelId has run once.
    // Setting std::dec guards against a stream left in hexadecimal.
    os << "Domain: " << domain.GetName() << ", id: " << std::dec << domain.mChannelId.load()
       << ", known serial class creators: " << domain.mClassCreators.size() << "\n"
       << "  incoming cons: " << domain.GetReceiveCount()
       << ", outgoing cons: " << domain.GetNumberConnectedSinks() << "\n";
    return os;
}

}  // namespace sl
