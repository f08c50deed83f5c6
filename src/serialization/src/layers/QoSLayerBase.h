#pragma once
// sl::QoSLayerBase: the non-template part of every QoS layer (QoSLayer.h):
// nine priority send queues, the packing of queued messages into one QoS
// package, the taking apart of a received package into whole messages, the
// statistics of both directions, the transport property options and the
// profile log.
//
// One QoS package on the wire (little-endian unless said otherwise):
//
//   QoSPacketHeader, 11 bytes
//     0-1  head check: inverted CRC-16/USB over bytes 2-10
//     2-3  block check: inverted CRC-16/USB over the body (0 for no body)
//     4-5  sub-header length
//     6-7  payload length, bits 0-15
//     8    bits 0-5 payload length bits 16-21, bit 6 new measuring window,
//          bit 7 a SpeedReport follows
//     9    bit 0 pending (the sender had more queued than this carries)
//     10   0
//   SpeedReport, 6 bytes, when byte 8 bit 7 is set
//     0-3  echo count (the received total the report answers)
//     4-5  incoming rate, hx::GenericUFloat<11, 5>
//   sub-header block: QoSSubHeader entries, 1 or 3 bytes each
//     0    level << 2 | abort << 1 | last
//     1-2  chunk size, big-endian; absent in an abort entry
//   payload: the chunks of the entries, back to back
//
// A received package is checked whole before anything of it is delivered:
// a level above 8, an entry cut off, chunks beyond the payload or a partial
// message above kMaxPartialMessage refuse it with sl_DataContentError.
//
// Threads: packing runs on the timer thread under the stack's send lock;
// unpacking on the thread that completes reads. The records of sent
// packages and the averages fed by speed reports are shared under the
// stack's state lock (StateLockSlot). Time comes from a QoSClock, which
// tests replace.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "GenericUFloat.h"
#include "stack/SerialScatterGather.h"
#include "stack/TransportStackPolicy.h"
#include "command_line/CommandLineInterface.h"
#include "mem/MemoryAtomList.h"

namespace sl {

namespace qos {

constexpr int kLevels = 9;
constexpr std::uint32_t kHeaderBytes = 11;
constexpr std::uint32_t kSpeedReportBytes = 6;
// Largest chunk of one entry.
constexpr std::uint32_t kMaxChunk = 0xFFFF;
// Largest payload a sender builds and a receiver accepts.
constexpr std::uint32_t kMaxPayload = 0x200000;
// The sub-header length field's limit; the sender stays below it.
constexpr std::uint32_t kMaxSubHeaderBytes = 0xFFFF;
// Largest message a receiver reassembles.
constexpr std::uint32_t kMaxPartialMessage = 16u * 1024u * 1024u;
// A measuring window lasts at most this long (microseconds).
constexpr std::uint64_t kWindowQs = 1500000;
// No data goes while more sent bytes than this are unacknowledged.
constexpr std::int32_t kMaxUnacknowledged = 32767;
// The send-size entry a connection starts (and stays) with.
constexpr std::int32_t kInitialSendSize = 1957;

typedef hx::GenericUFloat<11, 5> Rate;

// The 11-byte header, its fields decoded.
struct QoSPacketHeader {
    std::uint16_t mHeadCheck = 0;
    std::uint16_t mBlockCheck = 0;
    std::uint16_t mSubHeaderLength = 0;
    std::uint32_t mPayloadLength = 0;  // 22 bits
    bool mNewWindow = false;
    bool mSpeedReport = false;
    std::uint8_t mByte9 = 0;  // bit 0: pending

    bool Pending() const { return (mByte9 & 1) != 0; }
    // Bytes that follow the header.
    std::uint32_t BodyLength() const {
        return mPayloadLength + mSubHeaderLength + (mSpeedReport ? kSpeedReportBytes : 0);
    }
    // The wire form, both checks as they are.
    void Write(std::uint8_t out[kHeaderBytes]) const;
    static QoSPacketHeader Read(const std::uint8_t in[kHeaderBytes]);
    // The head check of a header's wire form (over its bytes 2-10).
    static std::uint16_t HeadCheck(const std::uint8_t bytes[kHeaderBytes]);
};

struct SpeedReport {
    std::uint32_t mEchoCount = 0;
    Rate mIncomingRate;

    void Write(std::uint8_t out[kSpeedReportBytes]) const;
    static SpeedReport Read(const std::uint8_t in[kSpeedReportBytes]);
};

// The inverted CRC-16/USB of a body: 0 for no bytes at all.
std::uint16_t BlockCheck(const std::uint8_t* report, const hx::mem::MemoryAtomList& subHeaders,
                         const hx::mem::MemoryAtomList& payload);

// Completes a package: subHeaders (the sub-header block) gets the header and
// the speed report (when report is not null) in front and the payload
// behind; the checks are computed over what it carries.
void FramePackage(hx::mem::MemoryAtomList& subHeaders, hx::mem::MemoryAtomList& payload, bool newWindow,
                  const SpeedReport* report, bool pending);

// The accumulator behind every rate, latency and ratio: both sums decay by
// 119/128 on every update.
struct DecayingAverage {
    std::int32_t mBaseSum = 0;
    std::int32_t mValueSum = 0;
    std::int32_t mSamples = 0;

    void Update(std::int32_t base, std::int32_t value);
    void Reset() { mBaseSum = mValueSum = mSamples = 0; }
    // value sum * factor / base sum, a base below 1 taken as 1 (32-bit).
    std::int32_t Read(std::int32_t factor) const;
};

}  // namespace qos

// Time and the send timer of a QoS layer. The system clock reads hx::time
// and registers with the process's hx::LayerTimer; tests put a clock of
// their own in its place and call the timer callback themselves.
class QoSClock {
public:
    virtual ~QoSClock() {}
    virtual std::uint64_t NowQs() const;
    virtual std::uint64_t NowMs() const;
    // The timer's tick in microseconds.
    virtual std::uint32_t TickQs() const;
    // hx::LayerTimer::SetTimer on the singleton; INVALID_HANDLE on failure.
    virtual unsigned int SetTimer(unsigned int order, void (*callback)(void*, const unsigned long long&),
                                  void* argument, int interval, const hx::threading::Lockable* lock,
                                  const std::string& name);
    virtual void KillTimer(unsigned int& id, const hx::threading::Lockable* lock);
    // hx::LayerTimer::DeferTimer and WakeTimer on the singleton: a clock
    // that cannot defer returns false.
    virtual bool DeferTimer(unsigned int id, unsigned int ticks);
    virtual void WakeTimer(unsigned int id);

    // The clock of every layer that was given no other.
    static QoSClock& System();
};

class QoSLayerBase {
public:
    // One queued message and its enqueue sequence number.
    struct PendingPackage {
        SerialScatterGatherPtr mPacket;
        std::uint64_t mSequence;
    };
    // One measuring window of sent packages.
    struct OutgoingPacket {
        std::uint64_t mLastSendTime;  // milliseconds
        std::uint32_t mRunningTotal;  // sent bytes after the last package
        std::int32_t mBufferSize;
        std::uint8_t mSaturated;
    };
    // Statistics of one send-buffer size.
    struct SendBufferCharacter {
        qos::DecayingAverage mBandwidth;  // base 1024 us units, value acknowledged bytes
        qos::DecayingAverage mLatency;    // base 100 per sample, value milliseconds
        std::int32_t GetBandwidth() const { return mBandwidth.Read(977); }
        std::int32_t GetLatency() const { return mLatency.Read(100); }
        // True when this entry's bandwidth per latency beats other's by more than 24 %.
        bool IsBetter(const SendBufferCharacter& other) const;
    };

    QoSLayerBase();
    ~QoSLayerBase();
    QoSLayerBase(const QoSLayerBase&) = delete;
    QoSLayerBase& operator=(const QoSLayerBase&) = delete;

    // Replaces the clock (null: the system clock); before connecting.
    void SetClock(QoSClock* clock);
    QoSClock& Clock() const { return *mClock; }

    // Appends packet to the queue of its priority level (the send lock held).
    void Enqueue(SerialScatterGatherPtr& packet);
    // Allots up to budget payload bytes from the queues: entries go to
    // subHeaders, chunks to payload; finished or cancelled messages are
    // reported written. Budget 0 changes nothing. now: the tick time (us).
    void AssembleSendPackage(hx::mem::MemoryAtomList& subHeaders, hx::mem::MemoryAtomList& payload,
                             unsigned int budget, std::uint64_t now);
    void AssembleSendPackage(hx::mem::MemoryAtomList& subHeaders, hx::mem::MemoryAtomList& payload,
                             unsigned int budget) {
        AssembleSendPackage(subHeaders, payload, budget, mClock->NowQs());
    }
    // Checks a received package's entries against its payload and, when
    // they are sound, completes messages and reports them read. Otherwise
    // sl_DataContentError, logged, with nothing delivered or changed.
    hx::ErrorID DisassembleReceivedPackage(hx::mem::MemoryAtomList& subHeaders, hx::mem::MemoryAtomList& payload);
    // Records one sent package (the state lock held).
    void UpdateOutgoingPackageStat(unsigned int packageSize, const std::uint64_t& now, bool newWindow,
                                   bool allQueuedSent);
    // A speed report from the peer (the state lock held): the round trip of
    // the window it answers and the newly acknowledged bytes. A report that
    // matches no record is ignored.
    void UpdateSendSpeed(qos::Rate incomingRate, std::uint32_t echoCount, std::uint64_t now);

    static void AddSubHeader(hx::mem::MemoryAtomList& list, unsigned int size, PriorityLevel level, bool abort,
                             bool last);
    // Takes one entry from the front; false, list unchanged, when it is cut off.
    static bool ExtractSubHeader(hx::mem::MemoryAtomList& list, unsigned int& size, PriorityLevel& level,
                                 bool& abort, bool& last);

    // ---- properties and profile ----
    static hx::ErrorID OnSetProperties(std::string& properties, void* context);
    static void OnGetProperties(std::string& properties, void* context);
    std::string StartProfileLog(unsigned int identity, unsigned int connectCount);
    // Profiles started in this process so far.
    static int ProfileCount();
    void GenerateProfileOutput();

    // True when the entries of subHeaders are sound: levels 0 to 8, none cut
    // off, chunks within payloadSize, no message above kMaxPartialMessage.
    bool CheckEntries(const hx::mem::MemoryAtomList& subHeaders, std::uint32_t payloadSize);
    // Sum of the nine queued-byte counts.
    std::uint32_t QueuedBytes() const;

    // ---- send side ----
    std::deque<PendingPackage> mQueues[qos::kLevels];
    std::uint32_t mQueuedBytes[qos::kLevels];
    std::uint64_t mSequence;
    qos::DecayingAverage mLevelAverages[qos::kLevels];
    std::uint64_t mLastAssemblyTime;
    std::uint32_t mSentTotal;
    std::uint32_t mSentPackages;
    std::deque<OutgoingPacket> mOutgoing;
    std::map<std::int32_t, SendBufferCharacter> mSendSizes;
    std::int32_t mInitialKey;
    std::int32_t mCurrentKey;  // 0 until a connect sets it
    std::uint32_t mAcknowledgedTotal;
    qos::DecayingAverage mRoundTrip;
    qos::DecayingAverage mAckBandwidth;
    qos::DecayingAverage mReliability;
    std::int32_t mToleratedOutstanding;
    bool mRising;
    bool mFalling;
    std::uint64_t mLastReportTime;
    CallBackPair<WriteFinishedFn> mUpperWriteFinished;

    // ---- receive side ----
    SerialScatterGatherPtr mPartial[qos::kLevels];
    // Payload bytes received at each level since the connect, changed only
    // by the receiving thread; the profile keeps the counts it last showed.
    std::atomic<std::uint32_t> mReceivedPayload[qos::kLevels];
    std::atomic<std::uint32_t> mProfiledPayload[qos::kLevels];
    std::atomic<int> mReceivePhase;  // 0 none, 1 header expected, 2 body expected
    qos::QoSPacketHeader mRxHeader;
    bool mNewWindowSeen;
    std::atomic<bool> mReportOwed;
    std::atomic<std::uint32_t> mEchoToSend;
    std::atomic<std::uint32_t> mReceivedTotal;
    std::atomic<std::uint32_t> mReceivedWithPending;
    std::atomic<std::uint32_t> mReceivedWithoutPending;
    std::atomic<std::uint32_t> mIncomingRate;
    std::atomic<std::uint32_t> mIncomingReliability;
    std::atomic<std::uint32_t> mReceivedPackageCount;
    CallBackPair<ReadFinishedFn> mUpperReadFinished;

    // ---- properties and profile ----
    bool mStaticBandwidth;
    std::int32_t mStaticBandwidthValue;
    std::unique_ptr<hx::commandLineInterface> mParser;
    CallBackPair<GetPropertiesFn> mNextGetProperties;
    CallBackPair<SetPropertiesFn> mNextSetProperties;
    std::string mProfileName;
    std::uint64_t mProfileStart;

    // ---- timer ----
    std::uint32_t mTickQs;
    std::atomic<unsigned int> mSendTimer;
    // The send timer deferred its next tick while the layer had nothing to
    // send; whoever gives it something (a queued message, an owed speed
    // report) wakes it. Set before the tick looks at the work a last time.
    std::atomic<bool> mSendTimerDeferred{false};
    // Wakes the deferred send timer; any thread.
    void WakeSendTimer();

protected:
    // The receive steps of a package, for the layer's read loop. TakeHeader
    // pops the 11 header bytes of data and checks them (logging a mismatch);
    // TakeBody checks the body in data and, when it is sound, counts it and
    // delivers its messages. Both false: close the connection.
    bool TakeHeader(hx::mem::MemoryAtomList& data);
    bool TakeBody(hx::mem::MemoryAtomList& data);
    // Clears what a connection measured (connect, Part of the layer).
    void ResetForConnect(std::uint64_t nowQs);
    // Returns every queued message through the write-finished pair with
    // error and an empty data part, level 0 first, oldest first; drops the
    // partial messages and the sequence.
    void ReturnQueued(hx::ErrorID error);

    // The number of layers below the QoS layer (shown in check errors).
    int mLayerLevel;
    // Where the stack's state lock pointer lives (set by the layer).
    const StackLock* const* mStateLockSlot;

private:
    // CheckEntries over the block in mEntryBytes.
    bool checkEntryBytes(std::uint32_t payloadSize) const;
    // Unpacks the entries CheckEntries has just passed (in mEntryBytes).
    void disassembleChecked(hx::mem::MemoryAtomList& payload);
    const StackLock* stateLock() const { return mStateLockSlot ? *mStateLockSlot : nullptr; }

    QoSClock* mClock;
    // The sub-header block of the package being received.
    std::vector<std::uint8_t> mEntryBytes;
    // A delivered message packet that came back unreferenced, for the next.
    SerialScatterGatherPtr mSpareMessage;
    // The sub-header block of the package being assembled.
    std::vector<std::uint8_t> mSendEntries;
};

}  // namespace sl
