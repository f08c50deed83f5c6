#pragma once
// sl::SerialDomain: the root of one service channel of the binary object
// model. It numbers its serial objects with 48-bit ids (0 itself, 1 to 65535
// its static objects in snapshot order, r x 65536 a dynamic object with root
// number r and r x 65536 + n its members), writes one object per packet as
// its id (6 bytes, big-endian) and its fields, and hands the packets to the
// sinks connected to its channel. Every new sink first receives a snapshot:
// the domain object itself with everything nested in it. As a sink it reads
// the peer's packets and lets the addressed object read its fields; a remote
// call that arrives runs its handler.
//
// Peer bytes are checked: a packet whose id, reference, class id or fields
// are cut short or do not fit is logged once and dropped, and what it had
// entered in the receive-side map and stacks is taken back.
//
// Every most-derived domain class calls disconnect_all() first in its
// destructor.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "serial/BandwidthController.h"
#include "stack/Connectors.h"
#include "ErrorID.h"
#include "serial/Serial.h"
#include "serial/SerialIdTable.h"
#include "stack/SerialScatterGather.h"
#include "configuration/PropertyStore.h"
#include "delegate/Signal.h"
#include "mem/StatBitArray.h"
#include "threading/ThreadInfo.h"

namespace sl {

class SerialDomain : public Serial, public SourceConnector, public SinkConnector {
public:
    // A small number chosen by each service; stored, not interpreted.
    typedef std::int32_t DomainProperty;
    typedef std::pair<const Serial*, std::uint64_t> NumberingFrame;
    typedef hx::delegate::signal1<SinkConnector*, void, true> SinkSignal;
    typedef hx::smart_ptr::Ptr<SerialScatterGather> PacketPtr;
    using SourceConnector::ThreadInfoPtr;
    using SourceConnector::WriteEventType;
    using SourceConnector::WriteSignal;

    // Bandwidth 0xFFFFFFFF: no bandwidth controller.
    static constexpr std::uint32_t kNoBandwidthLimit = 0xFFFFFFFF;

    // Own transport properties at level 0.
    SerialDomain(DomainProperty property, std::uint32_t bandwidth);
    SerialDomain(DomainProperty property, const hx::smart_ptr::Ptr<TransportProperties>& properties,
                 std::uint32_t bandwidth);
    // Takes no lock, sends nothing and emits no signal.
    ~SerialDomain() override;

    // ---- sending (0, sl_WrongState without a sink, or the packet's error) ----

    // To every connected sink.
    int Send(Serial& object);
    // To the connected sink with that sink id; -1 every sink.
    int Send(Serial& object, int sinkId);
    // To every connected sink whose bit (sink id, 0) is set.
    int Send(Serial& object, const hx::BitArray& mask);
    // The core: builds the packet and hands it (and the packets queued by
    // sends nested in it) to event.
    int Send(Serial& object, SourceConnector::WriteEventType& event);

    // ---- numbering, for the Serialize and Deserialize functions ----

    // Writes a static object, numbering it first when it has no id and a
    // numbering is open; an unnumbered object outside one fails the packet.
    int SerializeStaticObject(const Serial& object, SerialScatterGather& packet);
    // Writes a reference to a dynamic object (7-byte full form when it is
    // new or a snapshot is being written, else the byte 00) and the object.
    int SerializeDynamicObject(const Serial& object, SerialScatterGather& packet);
    // Reads a static object, numbering it when a numbering is open and it
    // has no receive id yet.
    int DeserializeStaticObject(Serial& object, SerialScatterGather& packet);
    // Reads a dynamic-object reference and the object into pointer. The full
    // form creates the object by its class id, which must name a class of
    // type T; the short form needs the object pointer already holds. With
    // ownCreatorsOnly the class id is looked up in this domain's creator
    // table alone, never in the process-wide registry.
    template <class T>
    int DeserializeDynamicObject(hx::smart_ptr::Ptr<T>& pointer, SerialScatterGather& packet,
                                 bool ownCreatorsOnly = false);

    std::uint32_t GetNextRootObjectId();
    void ReleaseRootObjectId(std::uint64_t id);
    // Removes the object's entries from both id maps (only entries that map
    // to it) and clears its ids; true when an entry was removed. False for
    // the domain itself.
    bool EraseObj(Serial* object);

    // ---- connectors ----

    void ConnectSink(unsigned short channelId, SinkConnector& sink) override;
    void ConnectSink(unsigned short channelId, SinkConnector& sink, const ThreadInfoPtr& thread) override;
    // Packets already queued to a thread-bound sink are delivered before
    // these return (unless called on that sink's thread).
    void DisconnectSink(unsigned short channelId, SinkConnector& sink) override;
    void DisconnectAll(unsigned short channelId) override;
    // Receives one packet of the channel.
    void WriteEvent(PacketPtr& packet) override;
    // Asked under the domain lock before a received packet (snapshots
    // included) is read; false drops it unread, and the domain's state stays
    // as it was. A refusing override logs its reason. Accepts everything here.
    virtual bool AcceptIncoming(const SerialScatterGather& packet);
    // Logs, at warning level, that a received packet for object id was
    // dropped (because), the first time per id only; after kLoggedDropIds
    // ids one last line says that further ids go unlogged. A peer that keeps
    // sending to ids the channel does not know cannot flood the log.
    void LogDroppedPacket(std::uint64_t id, const char* because);
    static constexpr std::size_t kLoggedDropIds = 256;

    virtual hx::threading::Lockable* GetDomainLock() const;
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override;
    std::uint32_t GetPendingBytes(PriorityLevel level) const override;

    // Hooks: the first sink connected; before a received snapshot is read
    // (forgets the receive-side ids); the last sink gone (forgets the ids of
    // the dynamic objects).
    virtual void StartSend();
    virtual void ResetReceive();
    virtual void StopSend();

    // The channel id: GetClassId() & 0x3FFF, computed on first use.
    std::uint16_t GetChannelId();

    const hx::threading::ThreadInfo& GetThreadInfo() const { return mThreadInfo; }
    void SetThreadInfo(const hx::threading::ThreadInfo& info) { mThreadInfo = info; }
    hx::configuration::PropertyStoreInterface* GetSettingsStore() const { return mSettingsStore; }
    void SetSettingsStore(hx::configuration::PropertyStoreInterface* store) { mSettingsStore = store; }
    // The domain's own store: its sink connector's local store.
    hx::configuration::MapPropertyStore& GetPropertyStore() { return GetLocalPropertyStore(); }

    // Objects that live as long as the domain, each under a key its owner
    // chooses, so a service can keep per-channel state here without the
    // domain knowing its type. The domain holds one counted reference to
    // each and releases them when it is destroyed. Callers hold the domain
    // lock. Holding null under a key removes the entry.
    void HoldObject(const std::string& key, const hx::smart_ptr::Ptr<hx::smart_ptr::Obj>& object);
    // The object held under key, or null.
    hx::smart_ptr::Ptr<hx::smart_ptr::Obj> GetHeldObject(const std::string& key) const;

    friend std::ostream& operator<<(std::ostream& os, const SerialDomain& domain);

    // ---- state (guarded by the domain lock) ----

    std::int32_t mSendDepth;
    std::deque<std::pair<Serial*, PacketPtr>> mPendingPackets;
    DomainProperty mDomainProperty;
    SinkSignal mAddedSinkConnectorEvent;
    SinkSignal mRemovedSinkConnectorEvent;
    bool mCallArgumentsPending;
    bool mInvokeOnReceive;
    bool mSnapshotInProgress;
    std::map<std::uint32_t, Factory> mClassCreators;
    std::vector<NumberingFrame> mSendNumbering;
    std::vector<NumberingFrame> mReceiveNumbering;
    std::set<SinkConnector*> mConnectedSinks;
    hx::StatBitArray mSinkMask;
    std::uint32_t mNextRootId;
    std::uint32_t mRootIdsInUse;
    // 0xFFFF until first use; computed from the constant class id, so
    // threads that compute it at once store the same value.
    std::atomic<std::uint16_t> mChannelId;
    std::unique_ptr<SourceConnector::WriteEventType> mWriteEvent;
    SerialIdTable mReceivedObjects;
    SerialIdTable mSentObjects;
    std::unique_ptr<BandwidthController> mBandwidthController;

private:
    // Disconnects under the domain and sink locks; the caller waits for
    // queued afterwards, outside them.
    void DisconnectSinkImpl(unsigned short channelId, SinkConnector& sink, QueuedDeliveries& queued);
    void ConnectSinkImpl(unsigned short channelId, SinkConnector& sink, const ThreadInfoPtr& thread,
                         unsigned short writeChannel);
    // The write event of the channel, made on first use.
    SourceConnector::WriteEventType& ChannelWriteEvent();
    // Takes the next id of the top frame; kNoId when none is open or the
    // frame's 65535 ids are used up.
    static std::uint64_t NextNumber(std::vector<NumberingFrame>& frames);
    // Enters id -> object unless id is taken, remembering it for a rollback.
    void EnterReceived(std::uint64_t id, Serial* object);
    // Marks the packet malformed; returns its result.
    static int Malformed(SerialScatterGather& packet);
    // Helpers of DeserializeDynamicObject.
    Serial* ReadDynamicReference(SerialScatterGather& packet, bool& fullForm, std::uint64_t& id,
                                 bool ownCreatorsOnly);
    int ReadNewDynamicObject(Serial& object, std::uint64_t id, SerialScatterGather& packet);
    // dynamic_cast<T*>(created), with the adjustment found for the object's
    // most-derived class kept per thread and T: a domain keeps creating
    // objects of the same class for one T, and the runtime's cast walks the
    // class tree comparing type names each time. Within one class the T part
    // always lies at the same distance from the Serial part.
    template <class T>
    static T* CastCreated(Serial* created);

    hx::threading::ThreadInfo mThreadInfo;
    hx::configuration::PropertyStoreInterface* mSettingsStore;
    std::map<std::string, hx::smart_ptr::Ptr<hx::smart_ptr::Obj>> mHeldObjects;
    // Entries the packet being received has made in mReceivedObjects.
    std::vector<std::pair<std::uint64_t, Serial*>> mReceiveJournal;
    // The ids whose dropped packets have been logged.
    std::set<std::uint64_t> mLoggedDropIds;
};

template <class T>
int SerialDomain::DeserializeDynamicObject(hx::smart_ptr::Ptr<T>& pointer, SerialScatterGather& packet,
                                           bool ownCreatorsOnly) {
    bool fullForm = false;
    std::uint64_t id = 0;
    Serial* created = ReadDynamicReference(packet, fullForm, id, ownCreatorsOnly);
    if (packet.Failed()) return packet.mResult;
    if (!fullForm) {
        if (!pointer) return Malformed(packet);
        return pointer->Deserialize(packet);
    }
    T* typed = CastCreated<T>(created);
    if (!typed) {
        // Counted once here, so the wrongly typed object is released again.
        hx::smart_ptr::Ptr<Serial> drop(created);
        return Malformed(packet);
    }
    pointer = hx::smart_ptr::Ptr<T>(typed);
    return ReadNewDynamicObject(*typed, id, packet);
}

template <class T>
T* SerialDomain::CastCreated(Serial* created) {
    struct LastCast {
        const std::type_info* type = nullptr;
        std::ptrdiff_t offset = 0;
    };
    thread_local LastCast last;
    const std::type_info* const type = &typeid(*created);
    char* const base = reinterpret_cast<char*>(created);
    if (type == last.type) return reinterpret_cast<T*>(base + last.offset);
    T* const typed = dynamic_cast<T*>(created);
    if (typed) {
        last.type = type;
        last.offset = reinterpret_cast<char*>(typed) - base;
    }
    return typed;
}

}  // namespace sl
