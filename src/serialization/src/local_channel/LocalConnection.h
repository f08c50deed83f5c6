#pragma once
// sl::LocalConnection: the endpoint of same-machine channels, one per
// channel access type. Processes of one user exchange packets through a
// System V segment that every endpoint of the type maps; the segment's
// semaphore guards it across processes. The endpoint's channel thread moves
// messages between the segment and the layers (sl::LocalConnectionLayer),
// watches the segment's listener area and carries out the layers' listen,
// connect, accept and close requests, which the layers post as tasks.
//
// The segment (32-bit fields in host byte order):
//
//   0      u32   1, set by the process that created the segment
//   4      u32   1
//   8      u32   message time stamp (GetTickCountComp of the writer)
//   12     u32   message length, bytes from offset 16 on
//   16     ...   message area: at most one message at a time; the slot is
//                occupied while both the stamp and the length are non-zero
//   size - 23552 listener area (below)
//
// A message (codings of AmfCoding.h):
//
//   v0 string    target name: the listener name of the receiving channel
//   v0 string    "localhost"
//   01 FF 01 00  two v0 booleans, true and false
//   v0 numbers   3.0, 9.0, 3.0
//   v0 string    "gLCIncomingMessageHandler"
//   0C           payload marker
//   fixed length payload length, then the fragments back to back
//
// A fragment: v3 integers transaction id (packets the sending channel
// completed before this one), 0, fragment index, last flag (1 on a packet's
// last fragment); v3 string sender name; 0C; fixed length; the next bytes of
// the packet stream. The packet stream is 0B, the message part's length
// field, the message part, 0C, the data part's length field, the data part;
// a fragment boundary never falls inside a part header.
//
// The listener area holds entries back to back: name, 00, optionally
// "::<digits>" 00 twice; a 00 where a name would begin ends the list. Our
// entries are name 00 "::4" 00 "::4" 00. An entry is an emitter (it speaks
// this protocol) when its first field is above 3 and its second, when
// present, is not negative.
//
// Names: a listening channel is (N, "") under its listen name N; a
// connecting channel is (N%<pid>, N); the channel a listener accepts is
// (N, N%<pid>). Each registered name is also held as a ChannelNameLock.
//
// Locks: the segment guard (counted here per thread, so nested holds keep
// the semaphore until the outermost release) is always taken before the
// endpoint's own reader/writer lock; no layer is called under the latter.
// The channel thread holds mPassLock for each pass, so a layer that is
// being destroyed (Detach) waits until no pass uses it.
//
// Everything read from the segment comes from processes that may be
// damaged or hostile: each field is checked against the message end, a
// malformed message is discarded and closes only the channel it spoke for.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "stack/TransportProperties.h"
#include "io/SharedMemory2.h"
#include "mem/MemoryAtomList.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"
#include "threading/ThreadObj.h"

namespace sl {

class ChannelNameLock;
class LocalConnectionLayer;

// One queued outgoing packet.
class LocalConMessage : public hx::smart_ptr::Obj {
public:
    std::string mTarget;
    std::string mSender;
    int mFragmentIndex = 0;
    // Fragments that carried bytes of each part; non-zero once its header is written.
    int mMessagePartStarted = 0;
    int mDataPartStarted = 0;
    // Bytes not written yet.
    hx::mem::MemoryAtomList mMessagePart;
    hx::mem::MemoryAtomList mDataPart;
};

class LocalConnection : public hx::threading::ThreadObj, public hx::threading::ReaderWriterLockable {
public:
    // (local name, peer name).
    typedef std::pair<std::string, std::string> ChannelName;

    // One channel of the endpoint.
    class ChannelDescr : public hx::smart_ptr::Obj {
    public:
        explicit ChannelDescr(LocalConnectionLayer* layer) : mLayer(layer) {}
        // Packet-stream bytes of the incoming packet not complete yet.
        hx::mem::MemoryAtomList mReceiveBuffer;
        int mSentPackets = 0;
        int mExpectedTransaction = 0;
        // Not owned; null once the layer has detached.
        LocalConnectionLayer* mLayer;
    };
    typedef hx::smart_ptr::Ptr<ChannelDescr> ChannelPtr;
    typedef std::map<std::string, std::map<std::string, ChannelPtr>> ChannelTable;
    typedef std::map<ChannelName, LocalConnectionLayer*> TaskTable;
    typedef std::map<std::string, int> ListenerMap;
    typedef std::map<std::uint32_t, hx::smart_ptr::Ptr<LocalConnection>> Registry;

    // Where the segment of an access type lies.
    struct SegmentSettings {
        unsigned key;
        unsigned size;
    };

    static constexpr unsigned kListenerAreaSize = 0x5C00;
    static constexpr unsigned kMessageOffset = 16;
    // Longest local name: the room kept per fragment covers its fields then.
    static constexpr std::size_t kMaxNameLength = 91;
    // Room kept per fragment for its fields and the part headers.
    static constexpr unsigned kFragmentReserve = 128;
    // No fragment is started with this much room or less.
    static constexpr unsigned kLeastFreeRoom = 255;
    // An incoming packet may not grow beyond this.
    static constexpr std::uint32_t kMaxPacketBytes = 64u << 20;
    // A message nobody takes is removed after this long.
    static constexpr std::uint64_t kMessageExpiryMs = 2500;
    // A finishing thread gives up close tasks after the guard was busy this long.
    static constexpr std::uint64_t kCloseGiveUpMs = 5000;
    static const char* const kHandlerName;

    // The endpoint of type, made on first use; null when the type has no
    // segment or the segment cannot be had.
    static hx::smart_ptr::Ptr<LocalConnection> Create(std::uint32_t type);
    // Maps the segment of type; starts the channel thread when startThread
    // (tests drive a threadless endpoint's passes themselves).
    explicit LocalConnection(std::uint32_t type, bool startThread = true);
    // Finishes the thread (it first carries out the close tasks still
    // pending), then lets the segment go.
    ~LocalConnection() override;

    // Empties the registry; endpoints still referenced live on.
    static void Exit();

    // The segment of an access type; the defaults are the fixed segments.
    // A size of 0 means the type has none.
    static SegmentSettings GetSegment(std::uint32_t type);
    static void SetSegment(std::uint32_t type, SegmentSettings segment);
    static void ResetSegments();

    // ---- tasks posted by the layers ----

    // sl_PortNameIsBusy when a listen of the same channel is pending.
    hx::ErrorID Listen(LocalConnectionLayer* layer);
    hx::ErrorID Connect(LocalConnectionLayer* layer);
    hx::ErrorID Accept(LocalConnectionLayer* layer);
    // Withdraws a pending listen or connect (and reports it with reason), or
    // posts a close task for a closing layer.
    hx::ErrorID Close(LocalConnectionLayer* layer, hx::ErrorID reason);
    // Forgets layer: its pending tasks are withdrawn, its channels closed
    // without it; returns once no pass uses it.
    void Detach(LocalConnectionLayer* layer);
    // One task pass; true when tasks were pending at its start.
    bool ProcessPendingTasks();

    // ---- messages ----

    // Queues a packet's two parts (moved out of the lists); with writeNow
    // writes at once when the guard is free.
    hx::ErrorID SendMessage(const std::string& target, const std::string& sender, hx::mem::MemoryAtomList& messagePart,
                            hx::mem::MemoryAtomList& dataPart, bool writeNow);
    // One writing pass and one reading pass.
    void WriteToSharedMem();
    void ReadFromSharedMem();
    // Bytes of every queued packet not written yet.
    unsigned GetPendingBytes(PriorityLevel) const;

    // ---- the channel table ----

    bool Find(ChannelTable::iterator& outer, std::map<std::string, ChannelPtr>::iterator& inner,
              const std::string& local, const std::string& peer);
    // False when the channel existed (it stays as it was).
    bool Insert(const ChannelName& name, const ChannelPtr& channel);
    // (the local name has no channel left, the local name has no "%");
    // (false, false) when the channel was not there.
    std::pair<bool, bool> Erase(const ChannelName& name);
    bool HasChannel(const std::string& local, const std::string& peer) const;
    std::size_t ChannelCount() const;

    // ---- the listener area ----

    // Scans the area into the emitters and all entries (first offset of a
    // name counts); the offset of the terminating 00, or -1 (no guard and
    // not forced, a forced scan without the guard, no terminator).
    int GetAMF_Emitters(ListenerMap& emitters, ListenerMap& all, bool force);
    std::ostream& DumpEmitterArea(std::ostream& os);
    // Rescans and turns changes into accept and connect announcements and
    // closes; the scan's result, or sl_LocalChannelIsBusy.
    int UpdateAMF3Emitter(bool force);
    hx::ErrorID CheckAMF3Emitter(const std::string& name, bool retried);
    hx::ErrorID AddListener(const std::string& name);
    hx::ErrorID RemoveListener(const std::string& name);
    // The segment's name, ":" and name.
    std::string GetGuardName(const std::string& name) const;
    // -1 without "%", else the number after the first "%".
    static int GetChannelId(const std::string& name);
    // The name before the first "%".
    static std::string GetHostName(const std::string& name);
    bool OwnsListener(const std::string& name) const;

    // ---- the segment guard ----

    // Counted per thread: a nested take succeeds at once, only the
    // outermost release gives the semaphore back.
    bool AcquireSegment(unsigned ms);
    void ReleaseSegment();

    bool HasSegment() const { return mSegmentBase != nullptr; }
    std::uint8_t* GetSegmentBase() const { return mSegmentBase; }
    unsigned GetSegmentSize() const { return mSegmentSize; }
    unsigned GetListenerAreaOffset() const { return mListenerAreaOffset; }
    std::uint32_t GetAccessType() const { return mAccessType; }
    const hx::smart_ptr::Ptr<hx::io::SharedMemory2>& GetSharedMemory() const { return mSharedMemory; }

    // The thread body.
    int OnBeginThread() override;

    static Registry gLocalConnectionInstances;
    static hx::threading::Lockable gLocalConnectionLock;
    // Per access type; kept for diagnostics, never changed here.
    static std::atomic<std::uint32_t> gNotAcquired[8];
    static std::atomic<std::uint32_t> gControlFlow[8];

private:
    class Guard;
    struct ReadPass;

    // A layer noted for a call after the locks are given back.
    struct Announcement {
        enum Kind { ACCEPT, CONNECT } kind;
        LocalConnectionLayer* layer;
        std::string host;
        std::string name;
    };

    void readMessage(ReadPass& pass);
    bool readFragments(ReadPass& pass, const std::uint8_t* p, const std::uint8_t* payloadEnd);
    bool completePacket(ReadPass& pass, ChannelDescr& channel, const ChannelName& name);
    void clearSlot();
    void writeMessage();
    // Fails a listen or connect task that did not run, as Close does.
    void failTask(LocalConnectionLayer* layer, hx::ErrorID reason);
    // Ends the close tasks locally after the guard stayed busy too long.
    void giveUpCloses();
    bool isDetached(LocalConnectionLayer* layer) const;
    bool hasPendingTasks() const;
    // One entry of the listener area: its offset in the segment and its size.
    struct ListedEntry {
        std::string name;
        unsigned offset;
        unsigned size;
    };
    // Scans the area; entries (when given) gets every entry in order,
    // names listed twice included.
    int scanLocked(ListenerMap& emitters, ListenerMap& all, std::vector<ListedEntry>* entries);
    void dropQueued(const std::string& target, const std::string& sender);

    std::list<hx::smart_ptr::Ptr<LocalConMessage>> mOutgoingMessages;
    ChannelTable mChannels;
    std::uint8_t* mSegmentBase = nullptr;
    TaskTable mPendingListens;
    std::map<ChannelName, std::uint32_t> mAnnouncedConnections;
    TaskTable mPendingConnects;
    TaskTable mPendingCloses;
    std::map<std::string, std::unique_ptr<ChannelNameLock>> mOwnListeners;
    // The names of mOwnListeners whose entry this endpoint wrote.
    std::set<std::string> mWrittenListeners;
    std::string mLastMessageName;
    std::string mUnknownSender;
    std::uint32_t mLastMessageStamp = 0xFFFFFFFFu;
    std::uint64_t mMessageExpiry = ~0ull;
    std::string mHandlerName;
    ListenerMap mAmf3Emitters;
    ListenerMap mSegmentListeners;
    hx::smart_ptr::Ptr<hx::io::SharedMemory2> mSharedMemory;
    unsigned mListenerAreaOffset = 0;
    unsigned mSegmentSize = 0;
    std::uint32_t mAccessType;

    bool mThreadStarted = false;
    // The thread holding the guard and how deep; the depth is touched by
    // that thread only.
    std::atomic<hx::threading::ThreadId> mGuardOwner;
    int mGuardDepth = 0;
    // Held by the channel thread for each pass.
    std::recursive_mutex mPassLock;
    // Layers detached during the current pass (their local copies go stale).
    std::set<LocalConnectionLayer*> mDetachedInPass;
    // The last uptime stamp and when it was read (writer's memory).
    std::uint32_t mStamp = 0;
    std::uint64_t mStampReadAt = 0;
    // Set by the channel thread while it runs a pass.
    bool mInPass = false;
    // When a task pass first found the guard busy (0: it was not).
    std::uint64_t mBusySince = 0;
};

}  // namespace sl
