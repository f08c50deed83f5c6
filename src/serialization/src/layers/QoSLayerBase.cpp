/*
 * Holds the template-free half of the pacing layer: package framing and checks, planning of what a
 * package carries, reassembly of messages, and speed statistics. Enqueue fills one queue per
 * level; the send tick lets AssembleSendPackage draw from the queues and FramePackage put header
 * and check values in front. On the other side TakeHeader and TakeBody alternate, and TakeBody
 * delivers only after its checks have passed. The two sides meet in a byte total: the receiver
 * echoes it after a new-window mark, and UpdateSendSpeed finds it among the records of
 * UpdateOutgoingPackageStat. Queues belong to the send lock, send statistics to the state lock.
 * ResetForConnect has to run before the first tick, ReturnQueued at the close.
 */
#include "layers/QoSLayerBase.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

#include "Crc16.h"
#include "FullLog.h"
#include "serial/Serial.h"
#include "command_line/CommandLineArgument.h"
#include "time/Clock.h"
#include "time/LayerTimer.h"
#include "layers/UrpMuxerFrame.h"

namespace sl {

namespace qos {

namespace {

// Takes the complement as the last step of a check value; both the head check and the block check
// end with it, so sender and receiver must agree on it.
std::uint16_t inverted(const hx::Crc16& crc) { return static_cast<std::uint16_t>(~crc.mCrc); }

}  // namespace

// Lays the header out with the low byte first. The payload length has 22 bits, spread over bytes
// 6, 7 and the low six bits of byte 8: a length of 70000 (0x11170) gives 0x70, 0x11 and 0x01.
void QoSPacketHeader::Write(std::uint8_t out[kHeaderBytes]) const {
    out[0] = static_cast<std::uint8_t>(mHeadCheck);
    out[1] = static_cast<std::uint8_t>(mHeadCheck >> 8);
    out[2] = static_cast<std::uint8_t>(mBlockCheck);
    out[3] = static_cast<std::uint8_t>(mBlockCheck >> 8);
    out[4] = static_cast<std::uint8_t>(mSubHeaderLength);
    out[5] = static_cast<std::uint8_t>(mSubHeaderLength >> 8);
    out[6] = static_cast<std::uint8_t>(mPayloadLength);
    out[7] = static_cast<std::uint8_t>(mPayloadLength >> 8);
    // The mask keeps a long length from spilling into the two flag bits above it. With a new
    // window and the length 70000 this byte is 0x41, and 0xC1 if a speed report follows too.
    out[8] = static_cast<std::uint8_t>(((mPayloadLength >> 16) & 0x3F) | (mNewWindow ? 0x40 : 0) |
                                       (mSpeedReport ? 0x80 : 0));
    out[9] = mByte9;
    out[10] = 0;
}

// Only splits the bytes into fields and judges nothing; TakeHeader compares the head check
// afterwards. Byte 10 is not kept, yet HeadCheck still covers it, which is why the check has to
// run on the raw bytes.
QoSPacketHeader QoSPacketHeader::Read(const std::uint8_t in[kHeaderBytes]) {
    QoSPacketHeader h;
    h.mHeadCheck = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
    h.mBlockCheck = static_cast<std::uint16_t>(in[2] | (in[3] << 8));
    h.mSubHeaderLength = static_cast<std::uint16_t>(in[4] | (in[5] << 8));
    h.mPayloadLength = static_cast<std::uint32_t>(in[6]) | (static_cast<std::uint32_t>(in[7]) << 8) |
                       (static_cast<std::uint32_t>(in[8] & 0x3F) << 16);
    h.mNewWindow = (in[8] & 0x40) != 0;
    h.mSpeedReport = (in[8] & 0x80) != 0;
    h.mByte9 = in[9];
    return h;
}

// Leaves out the first two bytes because they hold the result itself, so sender and receiver get
// the same value whatever stands there. The block check field is included, so damage to it shows
// here already.
std::uint16_t QoSPacketHeader::HeadCheck(const std::uint8_t bytes[kHeaderBytes]) {
    hx::Crc16 crc(0xFFFF);
    crc.crc16_update(bytes + 2, kHeaderBytes - 2);
    return inverted(crc);
}

// Echo count in four bytes, then the low 16 bits of the rate's packed form, low byte first in
// both. An echo count of 70000 goes out as 0x70, 0x11, 0x01, 0x00.
void SpeedReport::Write(std::uint8_t out[kSpeedReportBytes]) const {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(mEchoCount >> (8 * i));
    const std::uint32_t rate = mIncomingRate.Bits();
    out[4] = static_cast<std::uint8_t>(rate);
    out[5] = static_cast<std::uint8_t>(rate >> 8);
}

SpeedReport SpeedReport::Read(const std::uint8_t in[kSpeedReportBytes]) {
    SpeedReport r;
    // The casts come before the shifts because a byte of 128 or more shifted left by 24 would not
    // fit a signed int.
    r.mEchoCount = static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
                   (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
    r.mIncomingRate = Rate::FromBits(static_cast<std::uint32_t>(in[4] | (in[5] << 8)));
    return r;
}

// Runs over report, entries and payload in the order they have on the wire, since TakeBody
// computes one check over the whole body as it arrived. A body without bytes has the check 0, and
// TakeBody expects the same. The header must not be part of subHeaders yet.
std::uint16_t BlockCheck(const std::uint8_t* report, const hx::mem::MemoryAtomList& subHeaders,
                         const hx::mem::MemoryAtomList& payload) {
    if (!report && subHeaders.empty() && payload.empty()) return 0;
    hx::Crc16 crc(0xFFFF);
    if (report) crc.crc16_update(report, kSpeedReportBytes);
    subHeaders.crc16(crc);
    payload.crc16(crc);
    return inverted(crc);
}

// Turns subHeaders into the complete package: header, optional report, entries, payload. The
// entries must fit the 16-bit length field; AssembleSendPackage sees to that with
// kMaxSubHeaderBytes. The payload is expected within kMaxPayload, as the peer's TakeHeader refuses
// more.
void FramePackage(hx::mem::MemoryAtomList& subHeaders, hx::mem::MemoryAtomList& payload, bool newWindow,
                  const SpeedReport* report, bool pending) {
    std::uint8_t reportBytes[kSpeedReportBytes];
    if (report) report->Write(reportBytes);
    QoSPacketHeader h;
    h.mBlockCheck = BlockCheck(report ? reportBytes : nullptr, subHeaders, payload);
    // Both lengths are taken before anything is put in front, as subHeaders grows by the header
    // and the report below.
    h.mSubHeaderLength = static_cast<std::uint16_t>(subHeaders.size());
    h.mPayloadLength = payload.size();
    h.mNewWindow = newWindow;
    h.mSpeedReport = report != nullptr;
    h.mByte9 = pending ? 1 : 0;
    // Header and report go in front in one piece.
    std::uint8_t head[kHeaderBytes + kSpeedReportBytes];
    // Written twice on purpose: the first pass lays out the bytes that HeadCheck reads, the second
    // adds the result. The two check bytes of the first pass do not matter, since HeadCheck skips
    // them.
    h.Write(head);
    h.mHeadCheck = QoSPacketHeader::HeadCheck(head);
    h.Write(head);
    if (report) std::copy(reportBytes, reportBytes + kSpeedReportBytes, head + kHeaderBytes);
    subHeaders.push_front(head, kHeaderBytes + (report ? kSpeedReportBytes : 0));
    subHeaders.push_back(payload);
}

// Fades both sums to 119/128, about 93 percent, before it adds the new sample, so old samples lose
// weight step by step. With a base of 100 each time the base sum goes 100, 192, 278 and stays
// below about 1422. The product is formed in 64 bits because a sum times 119 may not fit in 32.
void DecayingAverage::Update(std::int32_t base, std::int32_t value) {
    mBaseSum = static_cast<std::int32_t>(static_cast<std::int64_t>(mBaseSum) * 119 / 128 + base);
    mValueSum = static_cast<std::int32_t>(static_cast<std::int64_t>(mValueSum) * 119 / 128 + value);
    ++mSamples;
}

// Returns the weighted mean of value per base, scaled by factor. For round trips, stored with base
// 100 and read with 100, sums of 100 and 40 give 40 ms. For bandwidth the base counts units of
// 1024 microseconds, so the factor 977 (about 1000000 / 1024) yields bytes per second. A base sum
// below 1 counts as 1, which keeps the division defined before the first sample.
std::int32_t DecayingAverage::Read(std::int32_t factor) const {
    const std::int32_t base = mBaseSum < 1 ? 1 : mBaseSum;
    // The product wraps on 32 bits as the statistics always have.
    const std::int32_t product =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(mValueSum) * static_cast<std::uint32_t>(factor));
    return product / base;
}

}  // namespace qos

// ---- clock ----------------------------------------------------------------

std::uint64_t QoSClock::NowQs() const { return hx::time::time_qs(); }
std::uint64_t QoSClock::NowMs() const { return hx::time::time_ms(); }
// Length of a timer tick in microseconds. QoSLayer takes 16000 in its place when this is 0.
std::uint32_t QoSClock::TickQs() const { return hx::LayerTimer::GetDynamicSingletonPtr()->GetTickQs(); }

// The lock given here is the one the callback runs under; for the send tick that is the send lock,
// and KillTimer is given the same one. OnConnect treats INVALID_HANDLE as a failed installation
// and closes.
unsigned int QoSClock::SetTimer(unsigned int order, void (*callback)(void*, const unsigned long long&),
                                void* argument, int interval, const hx::threading::Lockable* lock,
                                const std::string& name) {
    return hx::LayerTimer::GetDynamicSingletonPtr()->SetTimer(hx::LayerTimer::QUEUE_LAST, order, callback, argument,
                                                              interval, lock, name);
}

void QoSClock::KillTimer(unsigned int& id, const hx::threading::Lockable* lock) {
    hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(id, lock);
}

// False means the timer was not put off; deferWhileIdle then takes back its announcement, so that
// no one tries to wake a timer that is not sleeping.
bool QoSClock::DeferTimer(unsigned int id, unsigned int ticks) {
    return hx::LayerTimer::GetDynamicSingletonPtr()->DeferTimer(id, ticks);
}

void QoSClock::WakeTimer(unsigned int id) { hx::LayerTimer::GetDynamicSingletonPtr()->WakeTimer(id); }

// Built on first use and shared by the layers that have no clock of their own. No layer owns it.
QoSClock& QoSClock::System() {
    static QoSClock clock;
    return clock;
}

// ---- the base -------------------------------------------------------------

namespace {

// The process-wide number of profiles started.
std::atomic<int> g_profileCounter{0};

// The send-size keys: 330 * 1.25^k in integers.
constexpr int kSendSizes = 15;

// Both flags are atomic, so they are read without a lock; a cancel that comes
// while a package is being built takes effect in the next one.
bool isCancelled(const SerialScatterGather& packet) {
    // One cancelled source is enough, and a packet without sources never counts as cancelled.
    return (packet.mPrioritySource && packet.mPrioritySource->IsCanceled()) ||
           (packet.mSecondPrioritySource && packet.mSecondPrioritySource->IsCanceled());
}

// Entries (and abort bytes) that one planned piece of n bytes may cost.
std::uint32_t entryCost(std::uint32_t n) { return 3 * (n / qos::kMaxChunk + 1) + 1; }

}  // namespace

// Quality is bandwidth * 1024 / latency, with a latency below 1 taken as 1 to avoid a division by
// zero. The factors 50 and 62 demand a lead of more than 24 percent: against a quality of 100, 124
// is not better (6200 to 6200), while 125 is (6250 to 6200). Of two similar entries neither is
// better than the other, so small swings do not decide.
bool QoSLayerBase::SendBufferCharacter::IsBetter(const SendBufferCharacter& other) const {
    auto quality = [](const SendBufferCharacter& c) {
        std::int32_t latency = c.GetLatency();
        if (latency < 1) latency = 1;
        const std::uint32_t product = static_cast<std::uint32_t>(c.GetBandwidth()) * 1024u;
        return static_cast<std::int32_t>(product / static_cast<std::uint32_t>(latency));
    };
    const std::int32_t mine = static_cast<std::int32_t>(50u * static_cast<std::uint32_t>(quality(*this)));
    const std::int32_t theirs = static_cast<std::int32_t>(62u * static_cast<std::uint32_t>(quality(other)));
    return mine > theirs;
}

// Leaves the object idle: receive phase 0, no send timer and a current key of 0. ResetForConnect
// sets the phase and the key for each connection, so nothing should be sent before it has run.
QoSLayerBase::QoSLayerBase()
    : mSequence(0),
      mLastAssemblyTime(0),
      mSentTotal(0),
      mSentPackages(0),
      mInitialKey(0),
      mCurrentKey(0),
      mAcknowledgedTotal(0),
      mToleratedOutstanding(0x8000),
      mRising(false),
      mFalling(false),
      mLastReportTime(0),
      mReceivePhase(0),
      mNewWindowSeen(false),
      mReportOwed(false),
      mEchoToSend(0),
      mReceivedTotal(0),
      mReceivedWithPending(0),
      mReceivedWithoutPending(0),
      mIncomingRate(0),
      mIncomingReliability(0),
      mReceivedPackageCount(0),
      mStaticBandwidth(false),
      mStaticBandwidthValue(-1),
      mParser(new hx::commandLineInterface(0, nullptr, nullptr, false)),
      mProfileStart(0),
      mTickQs(0),
      mSendTimer(hx::LayerTimer::INVALID_HANDLE),
      mLayerLevel(0),
      mStateLockSlot(nullptr),
      mClock(&QoSClock::System()) {
    for (int l = 0; l < qos::kLevels; ++l) {
        mQueuedBytes[l] = 0;
        mReceivedPayload[l] = 0;
        mProfiledPayload[l] = 0;
    }
    // Each key is 5/4 of the one before, rounded down: 330, 412, 515, 643, 803, 1003, 1253, 1566,
    // 1957 and so on up to 7462. The first key above 1899, here 1957, becomes the send size a
    // connection starts with.
    std::int32_t key = 330;
    for (int i = 0; i < kSendSizes; ++i) {
        // The bare subscript looks idle, but it is what puts a default entry for this key into the
        // table.
        mSendSizes[key];
        if (mInitialKey == 0 && key > 1899) mInitialKey = key;
        key = key * 125 / 100;
    }
    mLastAssemblyTime = mClock->NowQs();
    mTickQs = mClock->TickQs();
    // Declares the options that OnSetProperties looks up; the bandwidth default of -1 matches the
    // fallback used there.
    mParser->addArgument("SetOutBandwidth", "Select bandwidth.\n@para0 1 = dynamic, 0 = static\n@para1 bandwidth in bit per second.\n",
                         hx::CL_UNIQUE, hx::cLArgInteger(0, 1, 0), hx::cLArgInteger(-1));
    mParser->addArgument("SetStaticBandwidth", "Select static bandwidth.\n", hx::CL_UNIQUE, hx::cLArgInteger(-1));
    mParser->addArgument("SetDynamicBandwidth", "Select dynamic bandwidth.\n", hx::CL_UNIQUE);
}

// The send timer must be gone by now, because a tick works on the queues and the clock held here.
// The derived destructor removes it before this one runs.
QoSLayerBase::~QoSLayerBase() {}

// The clock is borrowed and has to outlive its use here; null returns to the system clock. Change
// it only while no send timer is set: a timer id belongs to the clock that gave it out, and
// WakeSendTimer hands the id to the current one.
void QoSLayerBase::SetClock(QoSClock* clock) {
    mClock = clock ? clock : &QoSClock::System();
    mTickQs = mClock->TickQs();
    mLastAssemblyTime = mClock->NowQs();
}

// Counts what no package has claimed yet. AssembleSendPackage already subtracts while it plans, so
// SendPackageFromQueue takes this figure before it assembles.
std::uint32_t QoSLayerBase::QueuedBytes() const {
    std::uint32_t sum = 0;
    for (int l = 0; l < qos::kLevels; ++l) sum += mQueuedBytes[l];
    return sum;
}

// The sequence number runs across the levels, which lets AssembleSendPackage tell which of two
// messages on different levels was queued first. The bytes must be counted before the wake:
// deferWhileIdle announces its sleep and then looks at the byte count, so either it sees the new
// bytes or the wake finds the announcement. The caller holds the send lock.
void QoSLayerBase::Enqueue(SerialScatterGatherPtr& packet) {
    const int level = urp::LevelIndex(packet->GetPriorityLevel());
    mQueues[level].push_back(PendingPackage{packet, mSequence});
    mQueuedBytes[level] += packet->size();
    ++mSequence;
    WakeSendTimer();
}

void QoSLayerBase::WakeSendTimer() {
    // The exchange lets just one of several callers wake the timer, and costs no timer call while
    // the timer is not put off. Enqueue and the receiving side both come through here.
    if (mSendTimerDeferred.exchange(false)) mClock->WakeTimer(mSendTimer.load());
}

namespace {

// Writes one sub-header entry to out; returns its length (1 for an abort, else 3).
std::uint32_t writeEntry(std::uint8_t out[3], unsigned int size, PriorityLevel level, bool abort, bool last) {
    // The level takes the upper six bits, bit 1 marks an abort and bit 0 the end of a message.
    // Level 2 with the last 300 bytes of a message becomes 0x09, 0x01, 0x2C; the size has its high
    // byte first, unlike the fields of the package header. Three bytes are stored even for an
    // abort, though only one counts, so out needs room for three.
    out[0] = static_cast<std::uint8_t>((static_cast<unsigned>(level) << 2) | (abort ? 2u : 0u) | (last ? 1u : 0u));
    out[1] = static_cast<std::uint8_t>(size >> 8);
    out[2] = static_cast<std::uint8_t>(size);
    return abort ? 1 : 3;
}

// Writes a package's entries into a reused buffer, which keeps its size
// between packages; it grows should the plan's estimate fall short.
class EntryWriter {
public:
    EntryWriter(std::vector<std::uint8_t>& buffer, std::uint32_t expected) : mBuffer(buffer) {
        if (mBuffer.size() < expected) mBuffer.resize(expected);
    }
    void Add(unsigned int size, PriorityLevel level, bool abort, bool last) {
        // Asks for three free bytes even for an abort, since writeEntry stores three. The buffer
        // grows before its address is taken, because growing may move it.
        if (mBuffer.size() - mUsed < 3) mBuffer.resize(mUsed + 3);
        mUsed += writeEntry(mBuffer.data() + mUsed, size, level, abort, last);
    }
    const std::uint8_t* Data() const { return mBuffer.data(); }
    std::uint32_t Used() const { return static_cast<std::uint32_t>(mUsed); }

private:
    std::vector<std::uint8_t>& mBuffer;
    std::size_t mUsed = 0;
};

// Writes a package's payload into the run reserved at the end of a list:
// straight through a pointer when the run lies in one atom (the usual
// case), else through an iterator.
class RunWriter {
public:
    RunWriter(hx::mem::MemoryAtomList& list, std::uint32_t n) {
        // With nothing reserved there is no place to write to, so bytes may be put only after a
        // length above 0.
        if (n == 0) return;
        list.push_back(n);
        const hx::mem::MemoryAtom* const last = list.last_atom();
        // When the last atom holds at least n bytes, the run is its tail: with 1500 bytes in the
        // atom and n = 1200 the run begins at byte 300.
        if (last->mLength >= n) {
            mDirect = last->mData + (last->mLength - n);
        } else {
            // Taken after the append, which may have given the list new
            // atoms (a list that shared its atoms); then it shares none,
            // so its previous links lead back to the run's start.
            mTo = list.end();
            mTo -= n;
        }
    }
    // Copies the first n bytes of source.
    void CopyFront(const hx::mem::MemoryAtomList& source, std::uint32_t n) {
        // Walks the atoms of the source without changing it; the caller takes the copied bytes off
        // the message afterwards. A source shorter than n simply ends the copy early.
        for (const hx::mem::MemoryAtom* atom = source.first_atom(); n > 0 && atom; atom = atom->mNext.get()) {
            const std::uint32_t take = std::min(atom->mLength, n);
            if (take > 0) put(atom->mData, take);
            n -= take;
        }
    }

private:
    // Nothing here watches the end of the run: the bytes put in sum must not exceed the length
    // given to the constructor. AssembleSendPackage keeps to that by copying at most what it
    // allotted.
    void put(const char* bytes, std::uint32_t n) {
        if (mDirect) {
            std::memcpy(mDirect, bytes, n);
            mDirect += n;
        } else {
            mTo.write(bytes, n);
        }
    }
    char* mDirect = nullptr;
    hx::mem::MemoryAtomList::iterator mTo;
};

}  // namespace

void QoSLayerBase::AddSubHeader(hx::mem::MemoryAtomList& list, unsigned int size, PriorityLevel level, bool abort,
                                bool last) {
    std::uint8_t entry[3];
    list.push_back(entry, writeEntry(entry, size, level, abort, last));
}

// Looks at the first byte before removing anything, because it decides whether the entry has one
// byte or three. The bytes 0x09, 0x01, 0x2C give level 2, last, size 300. On false the outputs
// keep their values. The level may be as high as 63, so the caller has to check it before using it
// as an index.
bool QoSLayerBase::ExtractSubHeader(hx::mem::MemoryAtomList& list, unsigned int& size, PriorityLevel& level,
                                    bool& abort, bool& last) {
    std::uint8_t entry[3];
    if (list.copy_front(entry, 1) != 1) return false;
    const bool isAbort = (entry[0] & 2) != 0;
    if (isAbort) {
        list.pop_front(1);
        size = 0;
    } else {
        if (list.pop_front(entry, 3) != 3) return false;
        size = (static_cast<unsigned int>(entry[1]) << 8) | entry[2];
    }
    level = entry[0] >> 2;
    abort = isAbort;
    last = (entry[0] & 1) != 0;
    return true;
}

// Works in three phases: plan how many bytes each level may send, move those bytes and write their
// entries, then update the averages. The budget counts message bytes alone; entries come on top.
// The caller holds the send lock, and finished messages are reported upwards from inside this
// call.
void QoSLayerBase::AssembleSendPackage(hx::mem::MemoryAtomList& subHeaders, hx::mem::MemoryAtomList& payload,
                                       unsigned int budget, std::uint64_t now) {
    if (budget == 0) return;
    const Serial::QoSBinding* bindings = Serial::GetQoSBindings();

    // Phase 1: plan on copies of the queue positions.
    std::uint32_t allotted[qos::kLevels] = {};
    // The plan moves these cursors and leaves the queues as they are; of the shared state only
    // mQueuedBytes changes, shrinking as bytes are planned.
    std::size_t position[qos::kLevels] = {};
    std::uint32_t offset[qos::kLevels] = {};
    int firstLevel[qos::kLevels];
    std::uint64_t firstSequence[qos::kLevels];
    for (int g = 0; g < qos::kLevels; ++g) {
        // These start values mean that the group has taken nothing yet: any level passes the test
        // for the first level, and no sequence number is greater than the recorded one, so nothing
        // is held back.
        firstLevel[g] = qos::kLevels;
        firstSequence[g] = std::numeric_limits<std::uint64_t>::max();
    }
    std::uint32_t remaining = budget;
    std::uint32_t previous = budget;
    int shift = 7;
    // Keeps the sub-header block below the 16-bit length field.
    std::uint32_t entryBytes = 0;
    bool full = false;
    for (;;) {
        bool progress = false;
        for (int L = 0; L < qos::kLevels && !full; ++L) {
            const int group = bindings[L].group;
            // A share counts in 128ths in the first round, and each later round halves the
            // divisor. With 1957 bytes left and a share of 64 the first round allows 978; if no
            // other level sends, the second allows 979 * 64 >> 6 = 979, the whole rest. The
            // minimum below caps a quota that exceeds the rest. A quota that rounds to 0, as with
            // 3 * 32 >> 7, gives the level nothing in that round.
            std::uint32_t quota = static_cast<std::uint32_t>(
                (static_cast<std::uint64_t>(remaining) * static_cast<std::uint32_t>(bindings[L].share)) >> shift);
            quota = std::min(quota, remaining);
            bool stop = false;
            std::deque<PendingPackage>& queue = mQueues[L];
            while (position[L] < queue.size() && quota > 0 && mQueuedBytes[L] > 0 && !stop) {
                const PendingPackage& message = queue[position[L]];
                const std::uint32_t size = message.mPacket ? message.mPacket->size() : 0;
                if (size == 0) {
                    ++position[L];
                    continue;
                }
                std::uint32_t n = std::min(quota, size - offset[L]);
                // A piece shorter than kMaxChunk is costed at four bytes: one entry of three and a
                // possible abort. The first piece that does not fit ends the whole plan, other
                // levels included, and what is left waits for a later package.
                if (entryBytes + entryCost(n) > qos::kMaxSubHeaderBytes) {
                    full = true;
                    break;
                }
                entryBytes += entryCost(n);
                std::uint32_t end = offset[L] + n;
                const std::uint64_t seq = message.mSequence;
                bool skipFirst = false;
                if (end == size) {
                    // Here the message would be complete. If it was queued after the message
                    // recorded for a lower-numbered level of its group, and its binding asks for
                    // it, the last byte stays behind, so the receiver cannot complete it from this
                    // package. With 100 bytes, of which 40 are planned, n goes from 60 to 59 and
                    // byte 99 waits. If only that byte was left, n becomes 0 and the level adds
                    // nothing.
                    if (firstLevel[group] < L && seq > firstSequence[group] && bindings[L].hold) {
                        --n;
                        --end;
                        stop = true;
                        skipFirst = true;
                    } else if (mQueuedBytes[0] > 0 && L != 0 && seq > firstSequence[0]) {
                        // The same hold across groups: while level 0 still has bytes waiting, a
                        // message queued after the one recorded for group 0 may not finish either.
                        --n;
                        --end;
                        stop = true;
                    }
                }
                // Remembers the lowest level of the group that was served and the newest of its
                // messages in the plan; the hold tests above compare against this pair.
                if (!skipFirst && L <= firstLevel[group]) {
                    firstLevel[group] = L;
                    firstSequence[group] = seq;
                }
                quota -= n;
                mQueuedBytes[L] -= n;
                allotted[L] += n;
                remaining -= n;
                offset[L] = end;
                // Another round pays off only if some level has bytes left and was not stopped by
                // a hold.
                if (mQueuedBytes[L] > 0 && !stop) progress = true;
                // A message held back ends one byte short of its size, so the cursor stays on it
                // and the next round or package continues at that byte.
                if (end == size) {
                    ++position[L];
                    offset[L] = 0;
                }
            }
        }
        // Ends when the entries are full, the budget is spent, no level can give more, or a whole
        // round took nothing. The last case guards against turning forever when the quotas come to
        // 0.
        if (full || remaining == 0 || !progress || remaining == previous) break;
        previous = remaining;
        shift = std::max(shift - 1, 0);
    }

    // Phase 2: copy exactly the planned bytes behind each other into one
    // reserved run, and the entries into one piece: the block check then
    // runs over a few long slices instead of one or two per message.
    std::uint32_t total = 0;
    // The sum must be known first, because the run is reserved in one go.
    for (int L = 0; L < qos::kLevels; ++L) total += allotted[L];
    RunWriter run(payload, total);
    EntryWriter entries(mSendEntries, entryBytes);
    std::uint32_t packed[qos::kLevels] = {};
    // Entries and payload are written in the same order, by level and then by queue position. The
    // receiver relies on it: entries carry sizes only, and it cuts the payload along them.
    for (int L = 0; L < qos::kLevels; ++L) {
        std::uint32_t left = allotted[L];
        std::deque<PendingPackage>& queue = mQueues[L];
        while (left > 0 && !queue.empty()) {
            SerialScatterGather* const message = queue.front().mPacket.get();
            const std::uint32_t size = message ? message->size() : 0;
            if (size > 0) {
                const std::uint32_t count = std::min(left, size);
                std::uint32_t rest = count;
                // One entry covers at most kMaxChunk bytes, so longer pieces are split. The strict
                // comparison leaves at least one byte for the entry after the loop: exactly two
                // full chunks make two entries, not two and an empty third.
                while (rest > qos::kMaxChunk) {
                    entries.Add(qos::kMaxChunk, L, false, false);
                    rest -= qos::kMaxChunk;
                }
                // The size is what was left of the message before this package, since earlier
                // packages have removed their part. If count reaches it, the message ends here and
                // the receiver may deliver it.
                entries.Add(rest, L, false, count == size);
                run.CopyFront(*message, count);
                message->pop_front(count);
                left -= count;
                packed[L] += count;
            }
            // A message with nothing left goes whether cancelled or not.
            const std::uint32_t still = message ? message->size() : 0;
            // Asked only while bytes are left: a message whose last byte is in this package
            // completes normally even if it was cancelled meanwhile.
            const bool cancelled = still > 0 && isCancelled(*message);
            if (!cancelled && still > 0) break;
            // The plan subtracted only the bytes it packed, so the dropped rest has to go too, or
            // the queue would look busy forever. The minimum keeps the unsigned count from
            // wrapping below 0.
            mQueuedBytes[L] -= std::min(mQueuedBytes[L], still);
            if (cancelled && still > 0) {
                // Tells the receiver to throw away the part it has collected on this level;
                // without it the next message would be appended to that part.
                entries.Add(0, L, true, false);
                message->clear();
            }
            // Taken out of the queue before the callback runs, so a callback that queues another
            // message finds the queue in order. A cancelled message is reported with hx::NoError
            // as well.
            SerialScatterGatherPtr done = std::move(queue.front().mPacket);
            queue.pop_front();
            if (done) mUpperWriteFinished(hx::NoError, done);
            // Usually the last reference: then it goes without an atomic step.
            done.ResetSole();
        }
    }

    std::uint32_t written = 0;
    for (int L = 0; L < qos::kLevels; ++L) written += packed[L];
    // The plan and the queues agree; should they not, no reserved byte goes unwritten.
    if (written < total) payload.pop_back(total - written);
    if (entries.Used() > 0) subHeaders.push_back(entries.Data(), entries.Used());

    // Phase 3: the per-level outgoing averages.
    const std::int32_t dt = static_cast<std::int32_t>(static_cast<std::uint32_t>(now - mLastAssemblyTime) >> 10);
    for (int L = 0; L < qos::kLevels; ++L) mLevelAverages[L].Update(dt, static_cast<std::int32_t>(packed[L]));
    mLastAssemblyTime = now;
}

namespace {

// Adds to a count that only the receiving thread changes while a connection
// reads (other threads only read it), so no read-modify-write is needed.
void addReceived(std::atomic<std::uint32_t>& count, std::uint32_t n) {
    count.store(count.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// One entry read from a sub-header block in memory.
struct Entry {
    unsigned int size;
    // The raw six-bit value, so 0 to 63, until checkEntryBytes has compared it with kLevels.
    int level;
    bool abort;
    bool last;
};

// Reads the entry at bytes[at]; false when it is cut off.
bool ReadEntry(const std::vector<std::uint8_t>& bytes, std::size_t& at, Entry& e) {
    // False stands both for the regular end and for a cut-off entry. checkEntryBytes tells them
    // apart by testing the position first; disassembleChecked runs after that check and may take
    // false as the end.
    if (at >= bytes.size()) return false;
    const std::uint8_t flags = bytes[at];
    e.level = flags >> 2;
    e.abort = (flags & 2) != 0;
    e.last = (flags & 1) != 0;
    if (e.abort) {
        e.size = 0;
        at += 1;
        return true;
    }
    if (bytes.size() - at < 3) return false;
    e.size = (static_cast<unsigned int>(bytes[at + 1]) << 8) | bytes[at + 2];
    at += 3;
    return true;
}

}  // namespace

// Leaves a copy of the entries in mEntryBytes, and disassembleChecked reads them from there. The
// buffer must not change between the two calls.
bool QoSLayerBase::CheckEntries(const hx::mem::MemoryAtomList& subHeaders, std::uint32_t payloadSize) {
    mEntryBytes.resize(subHeaders.size());
    if (!mEntryBytes.empty()) subHeaders.copy(mEntryBytes.data());
    return checkEntryBytes(payloadSize);
}

// Plays the package through on sizes alone, so a refusal leaves the stored partial messages as
// they were. With a payload of 500 bytes, entries of 300 and 250 fail at the second one, as 550
// exceeds 500. Entries that add up to less than the payload pass. The sums have 64 bits and cannot
// wrap.
bool QoSLayerBase::checkEntryBytes(std::uint32_t payloadSize) const {
    std::uint64_t partial[qos::kLevels];
    for (int l = 0; l < qos::kLevels; ++l) partial[l] = mPartial[l] ? mPartial[l]->size() : 0;
    std::uint64_t chunks = 0;
    std::size_t at = 0;
    Entry e;
    while (at < mEntryBytes.size()) {
        if (!ReadEntry(mEntryBytes, at, e)) {
            HX_LOG(hx::LogError) << "sub-header entry cut off at the end of its block" << std::endl;
            return false;
        }
        // The six bits can name levels up to 63, and a level outside the range would index beyond
        // the per-level arrays.
        if (e.level >= qos::kLevels) {
            HX_LOG(hx::LogError) << "sub-header entry of level " << e.level << " (levels 0 to 8)" << std::endl;
            return false;
        }
        if (e.abort) {
            partial[e.level] = 0;
            continue;
        }
        chunks += e.size;
        if (chunks > payloadSize) {
            HX_LOG(hx::LogError) << "sub-header entries of " << chunks << " bytes beyond a payload of " << payloadSize
                                 << std::endl;
            return false;
        }
        partial[e.level] += e.size;
        // Includes what earlier packages brought for the same message, so a sender that never ends
        // a message cannot make it grow without limit. Exactly kMaxPartialMessage bytes still
        // pass.
        if (partial[e.level] > qos::kMaxPartialMessage) {
            HX_LOG(hx::LogError) << "message of level " << e.level << " grows beyond " << qos::kMaxPartialMessage
                                 << " bytes" << std::endl;
            return false;
        }
        // The next entry of this level begins a new message, which counts from 0.
        if (e.last) partial[e.level] = 0;
    }
    return true;
}

// Does for separate lists what TakeBody does for a whole body: check, then deliver. On an error
// the payload is untouched and no callback has run.
hx::ErrorID QoSLayerBase::DisassembleReceivedPackage(hx::mem::MemoryAtomList& subHeaders,
                                                     hx::mem::MemoryAtomList& payload) {
    // Check every entry first, so that a refused package delivers nothing.
    if (!CheckEntries(subHeaders, payload.size())) return hx::sl_DataContentError;
    subHeaders.clear();
    disassembleChecked(payload);
    return hx::NoError;
}

// Requires that checkEntryBytes accepted the contents of mEntryBytes for this payload, as neither
// levels nor sizes are tested again. A message may span entries and packages: 300 bytes of level
// 2, then 100 marked as last, arrive above as one message of 400. Until the last entry the part
// waits in mPartial.
void QoSLayerBase::disassembleChecked(hx::mem::MemoryAtomList& payload) {
    std::uint32_t received[qos::kLevels] = {};
    std::size_t at = 0;
    Entry e;
    while (ReadEntry(mEntryBytes, at, e)) {
        if (e.abort) {
            mPartial[e.level].reset();
            continue;
        }
        received[e.level] += e.size;
        SerialScatterGatherPtr& partial = mPartial[e.level];
        if (!partial) partial = mSpareMessage ? std::move(mSpareMessage) : SerialScatterGatherPtr::AdoptFresh(new SerialScatterGather);
        payload.pop_front(*partial, e.size);
        if (e.last) {
            // Moved out before the callback, so that the level is already empty when the next
            // entry of it comes.
            SerialScatterGatherPtr message = std::move(partial);
            mUpperReadFinished(hx::NoError, message);
            // A message the reader kept no reference to carries the next one.
            if (message && message->GetRefCount() == 1) {
                message->Recycle();
                mSpareMessage = std::move(message);
            }
        }
    }
    // One addition a level for the profile's counts.
    for (int l = 0; l < qos::kLevels; ++l)
        if (received[l] != 0) addReceived(mReceivedPayload[l], received[l]);
}

// Keeps one fixed record for each window-opening package, plus a last record that follows the
// newest package. Sizes 100 (new window), 500 and 60 (new window) give the totals 100, 100, then
// 100, 600, then 100, 660, 660. The peer echoes its total right after a window-opening package,
// here 100 and 660, and both are found. The caller holds the state lock.
void QoSLayerBase::UpdateOutgoingPackageStat(unsigned int packageSize, const std::uint64_t& now, bool newWindow,
                                             bool allQueuedSent) {
    mSentTotal += packageSize;
    ++mSentPackages;
    // Milliseconds, because UpdateSendSpeed subtracts this time from NowMs.
    const std::uint64_t t = now / 1000;
    const std::uint8_t saturated = allQueuedSent ? 0 : 1;
    const OutgoingPacket current{t, mSentTotal, mCurrentKey, saturated};
    if (newWindow && mOutgoing.empty()) {
        mOutgoing.push_back(OutgoingPacket{t, mSentTotal, mCurrentKey, 0});
        mOutgoing.push_back(current);
        return;
    }
    if (!mOutgoing.empty()) mOutgoing.back() = current;
    if (newWindow) mOutgoing.push_back(current);
}

// Needs the state lock. The echoed total identifies the window-opening package that caused the
// report, and its record gives the send time. An echo that matches no record changes nothing. The
// rate the peer reports is not used.
void QoSLayerBase::UpdateSendSpeed(qos::Rate, std::uint32_t echoCount, std::uint64_t now) {
    const auto match = std::find_if(mOutgoing.begin(), mOutgoing.end(),
                                    [echoCount](const OutgoingPacket& r) { return r.mRunningTotal == echoCount; });
    if (match == mOutgoing.end()) {
        HX_LOG(hx::LogVerbose) << "speed report echoes " << echoCount << " bytes, which no sent package ends at"
                               << std::endl;
        return;
    }
    const OutgoingPacket record = *match;
    // Older records go too: the peer owes at most one report at a time and skips windows
    // meanwhile, so their echoes will not come any more.
    mOutgoing.erase(mOutgoing.begin(), match + 1);
    const std::uint32_t roundTrip = static_cast<std::uint32_t>(mClock->NowMs() - record.mLastSendTime);
    mRoundTrip.Update(100, static_cast<std::int32_t>(roundTrip));
    // The first report has no earlier one to measure from, so it yields a round trip only.
    if (mLastReportTime != 0) {
        const std::int32_t interval = static_cast<std::int32_t>(static_cast<std::uint32_t>(now - mLastReportTime) >> 10);
        // Must be taken before mAcknowledgedTotal moves on; the unsigned difference stays right
        // when the totals wrap. Echoes of 100 and 660 that arrive 1024000 microseconds apart give
        // 560 bytes over 1000 units, which Read(977) turns into 547 bytes per second.
        const std::int32_t acknowledged = static_cast<std::int32_t>(echoCount - mAcknowledgedTotal);
        mAckBandwidth.Update(interval, acknowledged);
        // Counts 1000 when the recorded package left nothing queued and 0 when it did, so
        // Read(1000) gives the weighted share of such reports in thousandths.
        mReliability.Update(1000, record.mSaturated ? 0 : 1000);
    }
    mLastReportTime = now;
    mAcknowledgedTotal = echoCount;
}

// Takes the header off data and keeps it in mRxHeader, which TakeBody needs for the lengths and
// the block check. On false the receive loop closes the layer below.
bool QoSLayerBase::TakeHeader(hx::mem::MemoryAtomList& data) {
    std::uint8_t head[qos::kHeaderBytes];
    if (data.pop_front(head, qos::kHeaderBytes) != qos::kHeaderBytes) {
        HX_LOG(hx::LogError) << "package header cut off (layer: " << mLayerLevel << ")" << std::endl;
        return false;
    }
    mRxHeader = qos::QoSPacketHeader::Read(head);
    if (mRxHeader.mNewWindow) mNewWindowSeen = true;
    const std::uint16_t expected = qos::QoSPacketHeader::HeadCheck(head);
    if (expected != mRxHeader.mHeadCheck) {
        HX_LOG(hx::LogError) << "wrong head content, expected crc: 0x" << std::hex << expected
                             << ", received crc: 0x" << mRxHeader.mHeadCheck << std::dec << " (layer: " << mLayerLevel
                             << ")" << std::endl;
        return false;
    }
    // The 22-bit field could announce up to 4194303 bytes, and the receive loop asks the layer
    // below for as many as the header says, so the limit has to be tested before that read.
    if (mRxHeader.mPayloadLength > qos::kMaxPayload) {
        HX_LOG(hx::LogError) << "package announces " << mRxHeader.mPayloadLength << " payload bytes, more than "
                             << qos::kMaxPayload << " (layer: " << mLayerLevel << ")" << std::endl;
        return false;
    }
    return true;
}

// The order matters: size, block check and entries are tested first, then the package is counted,
// its report evaluated, and only then are messages delivered. A false return therefore leaves
// totals, statistics and partial messages unchanged.
bool QoSLayerBase::TakeBody(hx::mem::MemoryAtomList& data) {
    // With the exact size assured, the removals of report and entries below get their full length
    // without a test of their own.
    if (data.size() != mRxHeader.BodyLength()) {
        HX_LOG(hx::LogError) << "package body of " << data.size() << " bytes where " << mRxHeader.BodyLength()
                             << " were announced (layer: " << mLayerLevel << ")" << std::endl;
        return false;
    }
    std::uint16_t expected = 0;
    if (!data.empty()) {
        hx::Crc16 crc(0xFFFF);
        data.crc16(crc);
        expected = static_cast<std::uint16_t>(~crc.mCrc);
    }
    if (expected != mRxHeader.mBlockCheck) {
        HX_LOG(hx::LogError) << "wrong block content, expected crc: 0x" << std::hex << expected
                             << ", received crc: 0x" << mRxHeader.mBlockCheck << std::dec
                             << " (layer: " << mLayerLevel << ")" << std::endl;
        return false;
    }
    // A package with unsound entries counts for nothing.
    std::uint8_t reportBytes[qos::kSpeedReportBytes];
    if (mRxHeader.mSpeedReport) data.pop_front(reportBytes, qos::kSpeedReportBytes);
    // Once report and entries are taken off, data holds the payload alone, so its size is the
    // right bound for the entry check.
    mEntryBytes.resize(mRxHeader.mSubHeaderLength);
    if (!mEntryBytes.empty()) data.pop_front(mEntryBytes.data(), mRxHeader.mSubHeaderLength);
    if (!checkEntryBytes(data.size())) return false;
    // Counts the header too, since the sender's total runs over whole framed packages; otherwise
    // no echo would match a record. It comes before the echo is taken, because the echo must
    // include the package that opened the window.
    addReceived(mReceivedTotal, mRxHeader.BodyLength() + qos::kHeaderBytes);
    addReceived(mRxHeader.Pending() ? mReceivedWithPending : mReceivedWithoutPending, 1);
    if (mNewWindowSeen) {
        // While a report is still owed its echo stays as it is and this window gets none. The echo
        // is stored before the flag is raised, as the send tick takes the flag first and reads the
        // echo after it.
        if (!mReportOwed) {
            mEchoToSend = mReceivedTotal.load();
            mReportOwed = true;
            WakeSendTimer();
        }
        mNewWindowSeen = false;
    }
    if (mRxHeader.mSpeedReport) {
        const qos::SpeedReport report = qos::SpeedReport::Read(reportBytes);
        // The send tick uses the same statistics. The guard ends with this block, so the callbacks
        // run by disassembleChecked are not called under it.
        StackGuard state(stateLock());
        UpdateSendSpeed(report.mIncomingRate, report.mEchoCount, mClock->NowQs());
    }
    disassembleChecked(data);
    // Drops payload bytes that no entry claimed, so that the next header is read into an empty
    // list.
    data.clear();
    return true;
}

// Starts both running totals at 0, as the peer's echoes only make sense if the two ends count from
// the same point. OnConnect calls it before the timer exists. The queues are not touched, as
// ReturnQueued emptied them at the last close, and a static bandwidth setting survives. Phase 1 at
// the end makes the receive loop expect a header.
void QoSLayerBase::ResetForConnect(std::uint64_t nowQs) {
    mReceivedTotal = 0;
    mReportOwed = false;
    mNewWindowSeen = false;
    mEchoToSend = 0;
    mIncomingRate = 0;
    mIncomingReliability = 0;
    mReceivedPackageCount = 0;
    mReceivedWithPending = 0;
    mReceivedWithoutPending = 0;
    for (int l = 0; l < qos::kLevels; ++l) {
        mReceivedPayload[l] = 0;
        mProfiledPayload[l] = 0;
    }
    mRxHeader = qos::QoSPacketHeader();
    mLastReportTime = 0;
    mSentTotal = 0;
    mSentPackages = 0;
    mAcknowledgedTotal = 0;
    mOutgoing.clear();
    mRoundTrip.Reset();
    mAckBandwidth.Reset();
    mReliability.Reset();
    mRising = mFalling = false;
    mCurrentKey = mInitialKey;
    mToleratedOutstanding = 0x8000;
    mLastAssemblyTime = nowQs;
    mReceivePhase = 1;
}

// Gives the queued messages back with the error, emptied, and drops half-received ones without
// delivering them. Each queue is swapped into a local first, so that a callback cannot disturb the
// loop. OnClose takes the send lock for it where the lock order permits.
void QoSLayerBase::ReturnQueued(hx::ErrorID error) {
    for (int l = 0; l < qos::kLevels; ++l) {
        std::deque<PendingPackage> queue;
        queue.swap(mQueues[l]);
        for (PendingPackage& entry : queue) {
            if (!entry.mPacket) continue;
            mQueuedBytes[l] -= std::min(mQueuedBytes[l], entry.mPacket->size());
            entry.mPacket->clear();
            mUpperWriteFinished(error, entry.mPacket);
        }
        mQueuedBytes[l] = 0;
        mPartial[l].reset();
    }
    mSequence = 0;
}

// ---- properties and profile -------------------------------------------------

hx::ErrorID QoSLayerBase::OnSetProperties(std::string& properties, void* context) {
    // The context must be a QoSLayerBase pointer, not one to the derived layer: after a trip
    // through void* no cast adjusts the address. ConnectCallBacks converts it before handing it
    // over.
    QoSLayerBase* self = static_cast<QoSLayerBase*>(context);
    hx::commandLineInterface& parser = *self->mParser;
    parser.init(properties);
    // A missing list, a list too short or an empty slot gives the fallback, so an option without
    // values is still usable.
    auto value = [](hx::CL_CLUSTER* c, std::size_t i, long fallback) {
        return c && c->mValues.size() > i && c->mValues[i].get() ? c->mValues[i]->mIntValue : fallback;
    };
    // The options are applied in this fixed order, whatever their order in the string, and a later
    // one wins: SetOutBandwidth 0 64000 together with SetDynamicBandwidth ends as dynamic, with
    // 64000 still stored. Without a first value SetOutBandwidth means static.
    if (hx::CL_CLUSTER* out = parser.getArgumentList("SetOutBandwidth", 0, nullptr)) {
        if (value(out, 0, 0) != 0) {
            self->mStaticBandwidth = false;
        } else {
            self->mStaticBandwidth = true;
            self->mStaticBandwidthValue = static_cast<std::int32_t>(value(out, 1, -1));
        }
    }
    if (hx::CL_CLUSTER* fixed = parser.getArgumentList("SetStaticBandwidth", 0, nullptr)) {
        self->mStaticBandwidth = true;
        self->mStaticBandwidthValue = static_cast<std::int32_t>(value(fixed, 0, -1));
    }
    if (parser.getArgumentList("SetDynamicBandwidth", 0, nullptr)) self->mStaticBandwidth = false;
    parser.clear();
    return self->mNextSetProperties(properties);
}

// Appends this layer's figures to the string and passes it on. The state lock covers only the
// reading of the averages and is released before the next callback runs.
void QoSLayerBase::OnGetProperties(std::string& properties, void* context) {
    QoSLayerBase* self = static_cast<QoSLayerBase*>(context);
    std::uint32_t bandwidth, reliability, latency;
    {
        StackGuard state(self->stateLock());
        bandwidth = static_cast<std::uint32_t>(self->mAckBandwidth.Read(977));
        reliability = static_cast<std::uint32_t>(self->mReliability.Read(1000));
        // Half the round trip stands for one direction: 40 ms there and back are reported as 20.
        latency = static_cast<std::uint32_t>(self->mRoundTrip.Read(100) / 2);
    }
    std::ostringstream s;
    s << " --SetOutBandwidth " << (self->mStaticBandwidth ? 0 : 1) << ' ' << bandwidth << ' ' << reliability
      << " --SetInBandwidth " << self->mIncomingRate.load() << ' ' << self->mIncomingReliability.load()
      << " --LatencyInMs " << latency;
    properties += s.str();
    self->mNextGetProperties(properties);
}

namespace {

// The order must match the values GenerateProfileOutput writes after the session name; a new
// attribute needs a new value at the same place. The per-level columns follow these fifteen.
const char* const kProfileAttributes[] = {
    "BandwidthIn", "BandwidthInReliability", "BandwidthInProbes", "InSequence", "BandwidthOut",
    "BandwidthOutReliability", "BandwidthOutProbes", "OutSequence", "Latency", "LatencyProbes", "BufferSize",
    "BufferSizeTendency", "NotConfirmedBytes", "PendingSendData", "MaxToleratedOutstandingBytes"};

}  // namespace

int QoSLayerBase::ProfileCount() { return g_profileCounter.load(); }

// Logs the schema while no profile has been started in the process, then names a session with the
// next number, from 1 on. The period of the first profile line starts here. Both arguments are
// ignored.
std::string QoSLayerBase::StartProfileLog(unsigned int, unsigned int) {
    if (g_profileCounter.load() == 0) {
        std::ostringstream schema;
        schema << "<xs:complexType name=\"QoSLayer\">";
        auto attribute = [&schema](const std::string& name, const char* type) {
            schema << "<xs:attribute name=\"" << name << "\" type=\"" << type << "\" use=\"required\"/>";
        };
        for (const char* name : kProfileAttributes)
            attribute(name, std::string(name) == "BufferSizeTendency" ? "xs:string" : "xs:int");
        for (int l = 0; l < qos::kLevels; ++l) {
            attribute("BandwidthOutPrio" + std::to_string(l), "xs:int");
            attribute("LatencyOutPrio" + std::to_string(l), "xs:int");
        }
        for (int l = 0; l < qos::kLevels; ++l) attribute("BandwidthInPrio" + std::to_string(l), "xs:int");
        schema << "</xs:complexType>";
        HX_LOG(hx::LogProfile) << schema.str() << std::endl;
    }
    const int number = ++g_profileCounter;
    const std::string name = "QoSLayerBase_session_" + std::to_string(number);
    HX_LOG(hx::LogProfile) << "<xs:element name=\"" << name << "\" type=\"QoSLayer\"/>" << std::endl;
    mProfileStart = mClock->NowMs();
    return name;
}

// Runs from the send tick. Rates are measured over the time since the last line; if less than a
// millisecond has passed it returns at once, which avoids a division by zero and leaves the bytes
// to the next line.
void QoSLayerBase::GenerateProfileOutput() {
    const std::uint64_t now = mClock->NowMs();
    const std::uint32_t period = static_cast<std::uint32_t>(now - mProfileStart);
    if (period == 0) return;
    std::int32_t bandwidthOut, reliability, bandwidthProbes, latency, latencyProbes;
    std::uint32_t sentTotal, acknowledged;
    {
        // Copies the figures in one go, so that they belong together and the lock is not held
        // while the line is formatted.
        StackGuard state(stateLock());
        bandwidthOut = mAckBandwidth.Read(977);
        reliability = mReliability.Read(1000);
        bandwidthProbes = mAckBandwidth.mSamples;
        latency = mRoundTrip.Read(100);
        latencyProbes = mRoundTrip.mSamples;
        sentTotal = mSentTotal;
        acknowledged = mAcknowledgedTotal;
    }
    std::ostringstream line;
    line << '"' << mProfileName << '"';
    // The incoming rate, reliability and package count are still those stored by the previous
    // call, as the new ones are computed only after the line is out.
    line << ' ' << mIncomingRate.load() * (1.0 / 1024) << ' ' << mIncomingReliability.load() << ' '
         << mReceivedPackageCount.load() << ' ' << mReceivedTotal.load() << ' '
         << static_cast<std::uint32_t>(bandwidthOut) * (1.0 / 1024) << ' ' << static_cast<std::uint32_t>(reliability)
         << ' ' << bandwidthProbes << ' ' << sentTotal << ' ' << static_cast<std::uint32_t>(latency) << ' '
         << latencyProbes << ' ' << mCurrentKey << ' '
         << (mRising ? "upward" : mFalling ? "downward" : "steady") << ' '
         << static_cast<std::int32_t>(sentTotal - acknowledged) << ' ' << QueuedBytes() << ' '
         << mToleratedOutstanding;
    // The constant 0 fills the LatencyOutPrio column that the schema pairs with each outgoing
    // bandwidth.
    for (int l = 0; l < qos::kLevels; ++l) line << ' ' << mLevelAverages[l].Read(976) << ' ' << 0;
    std::uint32_t received = 0;
    for (int l = 0; l < qos::kLevels; ++l) {
        // The counts only grow (modulo 2^32): what came since the last line.
        const std::uint32_t total = mReceivedPayload[l].load(std::memory_order_relaxed);
        const std::uint32_t bytes = total - mProfiledPayload[l].load(std::memory_order_relaxed);
        mProfiledPayload[l].store(total, std::memory_order_relaxed);
        received += bytes;
        // Bytes per second from a period in milliseconds: 48000 bytes in 480 ms give 100000. The
        // product needs 64 bits, as it leaves 32 from about 4.3 million bytes on.
        line << ' ' << static_cast<std::uint32_t>(static_cast<std::uint64_t>(bytes) * 1000 / period);
    }
    HX_LOG(hx::LogProfile) << line.str() << std::endl;
    // Kept for the next profile line, for OnGetProperties and for the speed reports sent to the
    // peer.
    mIncomingRate = static_cast<std::uint32_t>(static_cast<std::uint64_t>(received) * 1000 / period);
    const std::uint32_t with = mReceivedWithPending.load();
    const std::uint32_t count = with + mReceivedWithoutPending.load();
    mReceivedPackageCount = count;
    // Share of packages that came with the pending mark since the connect, in thousandths: 250 of
    // 1000 give 250. Without any package it is 0.
    mIncomingReliability = count == 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(with) * 1000 / count);
    mProfileStart = now;
}

}  // namespace sl
