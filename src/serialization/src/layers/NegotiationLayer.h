#pragma once
// sl::NegotiationLayer: makes sure two peers run compatible stacks before any
// service traffic flows. When the layers below report the connection, each
// side sends one NegotiationPacket with three lists of class versions (the
// transport layers' entries, the serial classes, the flagged serial classes),
// then reads the peer's packet list by list and compares each with its own.
// Only when all three agree does it report connected upward and step out of
// the data path; otherwise it logs the reason and closes the layer below with
// the comparison's code, which reaches the layer above as a failed connect.
//
// NegotiationPacket (little-endian): for each of the three lists a count
// byte, then count entries of 18 bytes (ClassVersion's wire form). A count
// above 15 is refused unread (sl_DataContentError, nothing logged); a list of
// more than 15 own entries is refused before anything is sent.
//
// The whole exchange runs under a deadline of the level's maximum time-out,
// checked by a one-second timer that is registered only while an exchange
// runs; when it passes, the connection is closed with sl_TimeOut.
//
// Threads: the handlers run on the thread of the layer below, nested inside
// a read request that completed at once. Locks: the write-finished handler
// holds the control lock while it reads; the refusing closes and the append
// to the peer list take the state lock; success takes the write lock, then
// the state lock.

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "ClassVersion.h"
#include "connection_settings/ConnectionSettings.h"
#include "stack/SerialScatterGather.h"
#include "stack/TransportStackPolicy.h"
#include "time/Clock.h"
#include "time/LayerTimer.h"

namespace sl {

namespace negotiation {

// The most entries a list may carry on the wire.
constexpr std::size_t kMaxEntries = 15;

// The three lists one side sends, in their order on the wire.
struct SendLists {
    ClassVersionList mLayers;   // type bit 0 set
    ClassVersionList mClasses;  // bit 0 clear, bit 3 set, bit 4 clear
    ClassVersionList mFlagged;  // bit 0 clear, bits 3 and 4 set
    const ClassVersionList& At(int index) const { return index == 0 ? mLayers : index == 1 ? mClasses : mFlagged; }
};

// Sorts the own list into the three lists by each record's type; records of
// no list (bit 0 and bit 3 clear, e.g. the checksum layer's type 4) are not
// negotiated.
void SortLists(const ClassVersionList& own, SendLists& lists);

// Appends the NegotiationPacket of lists to packet. sl_ProtocollVersionMismatch
// (logged, packet unchanged) when a list holds more than kMaxEntries records.
hx::ErrorID WritePacket(const SendLists& lists, hx::mem::MemoryAtomList& packet);

// The type a received record gets by the list it came in (0, 1, 2).
ClassVersion::Type ReceivedType(int listIndex);

// Reads count entries from the front of bytes into out (replaced), with the
// type of listIndex. False, with bytes unchanged, when they are not all there.
bool ReadEntries(hx::mem::MemoryAtomList& bytes, std::uint32_t count, int listIndex, ClassVersionList& out);

// Logs the mismatch line for error.
void LogMismatch(hx::ErrorID error);

// Milliseconds between two checks of the exchange's deadline, and the timer
// interval in ticks for it.
constexpr unsigned int kDeadlineCheckMs = 1000;
int DeadlineTicks();

}  // namespace negotiation

template <class Lower>
class NegotiationLayer : public TransportStackPolicy<Lower, false, false> {
    typedef TransportStackPolicy<Lower, false, false> Level;

public:
    NegotiationLayer() {}
    ~NegotiationLayer() { stopDeadline(); }
    NegotiationLayer(const NegotiationLayer&) = delete;
    NegotiationLayer& operator=(const NegotiationLayer&) = delete;

    // Appends the layer's own entry, lets the layers below append theirs,
    // sorts the complete own list into the three send lists and keeps peer
    // as the list that collects the peer's records.
    void Enumerate(ClassVersionList& own, ClassVersionList& peer) {
        own.push_back(ClassVersion(ClassVersion::TYPE_LAYER, "NegotiationLayer", "$Revision: 1.23 $",
                                   "Revision: 1.1.2.12 $"));
        Level::mName = "NegotiationLayer";
        Lower::Enumerate(own, peer);
        negotiation::SortLists(own, mLists);
        mPeerVersions = &peer;
    }

    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
        mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS);
        rewire(Level::mState == CONNECTED);
    }

    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) { return Level::StateRuleConnect(settings); }

    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int backlog) {
        mListenBacklog = backlog;
        return Level::StateRuleListen(settings, backlog);
    }

    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle) {
        return Level::StateRuleAccept(settings, handle);
    }

    hx::ErrorID Close(hx::ErrorID reason) { return Level::StateRuleClose(reason); }

    // Stops the deadline timer, then every report of the layers below.
    void Detach() {
        stopDeadline();
        Lower::Detach();
    }

    // Progress of the exchange: 0 idle, 1 own packet handed down, 2/4/6 a
    // count due, 3/5/7 the entries of a list due (7 also after success).
    std::int32_t GetStep() const { return mStep.load(); }
    const negotiation::SendLists& GetSendLists() const { return mLists; }

private:
    // Hands the pairs down: while not connected the data completions and
    // the four connection events come here; once connected the data
    // completions go straight to the layer above.
    void rewire(bool connected) {
        LayerCallBacks down = mUpper;
        if (!connected) {
            down.mWriteFinished = {&NegotiationLayer::OnWriteFinish, this};
            down.mReadFinished = {&NegotiationLayer::OnReadFinish, this};
        }
        down.mConnected = {&NegotiationLayer::OnConnect, this};
        down.mListening = {&NegotiationLayer::OnListen, this};
        down.mClosed = {&NegotiationLayer::OnClose, this};
        down.mAccepted = {&NegotiationLayer::OnAccept, this};
        down.HandTo(static_cast<Lower&>(*this));
    }

    // Closes the layer below with reason unless a close runs already.
    void refuse(hx::ErrorID reason) {
        StackGuard state(Level::mStateLockPtr);
        if (Level::mState == CLOSED || Level::mState == CLOSING) return;
        Level::SetLevelState(CLOSING);
        Lower::Close(reason);
    }

    // Asks the layer below for n bytes; a read that completes at once is
    // handled here in a loop, so a peer's buffered packet costs no recursion.
    void readNext(std::uint32_t n) {
        for (;;) {
            SerialScatterGatherPtr packet(new SerialScatterGather);
            bool done = false;
            const std::int32_t step = mStep;
            if (Lower::Read(n, *packet, &done) != hx::NoError || !done) return;
            // The step moved on only when the bytes asked for were handled.
            if (!handleRead(*packet, step, n)) return;
        }
    }

    // Handles the bytes of one read at step; on success sets *next to the
    // size of the next read and returns true when it must be issued.
    bool handleRead(SerialScatterGather& bytes, std::int32_t step, std::uint32_t& next) {
        if (mStep != step) return false;
        switch (step) {
            case 2:
            case 4:
            case 6: {
                std::uint8_t count = 0;
                if (bytes.size() != 1 || bytes.pop_front(&count, 1) != 1) {
                    refuse(hx::sl_DataContentError);
                    return false;
                }
                if (count > negotiation::kMaxEntries) {
                    refuse(hx::sl_DataContentError);
                    return false;
                }
                mExpected = count;
                mStep = step + 1;
                next = count * ClassVersion::SizeOf();
                return true;
            }
            case 3:
            case 5:
            case 7: {
                const int index = (step - 3) / 2;
                ClassVersionList received;
                if (bytes.size() != mExpected * ClassVersion::SizeOf() ||
                    !negotiation::ReadEntries(bytes, mExpected, index, received)) {
                    refuse(hx::sl_DataContentError);
                    return false;
                }
                hx::ErrorID result;
                {
                    // The own lists change only under this lock (new upper versions).
                    StackGuard state(Level::mStateLockPtr);
                    if (mPeerVersions) mPeerVersions->insert(mPeerVersions->end(), received.begin(), received.end());
                    result = mLists.At(index).Equals(received);
                }
                if (result != hx::NoError) {
                    negotiation::LogMismatch(result);
                    refuse(result);
                    return false;
                }
                if (step == 7) {
                    succeed();
                    return false;
                }
                mStep = step + 1;
                next = 1;
                return true;
            }
            default:
                return false;
        }
    }

    // The upper connected callback runs under both locks, so no close can
    // slip in between the new state and its report; a close that began
    // meanwhile wins and nothing is reported here.
    void succeed() {
        StackGuard write(Level::mWriteLockPtr);
        StackGuard state(Level::mStateLockPtr);
        if (Level::mState != CONNECTING) return;
        rewire(true);
        Level::SetLevelState(CONNECTED);
        mUpper.mConnected(hx::NoError);
    }

    // A level without a positive maximum time-out sets no deadline.
    void startDeadline() {
        StackGuard state(Level::mStateLockPtr);
        if (Level::mMaxTimeOut <= 0) return;
        mDeadline = hx::time::time_ms() + static_cast<std::uint64_t>(Level::mMaxTimeOut);
        if (mDeadlineTimer != hx::LayerTimer::INVALID_HANDLE) return;
        mDeadlineTimer = hx::LayerTimer::GetDynamicSingletonPtr()->SetTimer(
            hx::LayerTimer::QUEUE_MIDDLE, 0, &NegotiationLayer::OnDeadlineTick, this, negotiation::DeadlineTicks(),
            Level::mStateLockPtr, "NegotiationLayer::OnDeadlineTick");
    }

    void stopDeadline() {
        if (mDeadlineTimer != hx::LayerTimer::INVALID_HANDLE)
            hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(mDeadlineTimer, Level::mStateLockPtr);
    }

    // On the timer thread, holding the state lock: ends an exchange that
    // ran past its deadline; removes itself once no exchange runs.
    static void OnDeadlineTick(void* context, const unsigned long long&) {
        NegotiationLayer* self = static_cast<NegotiationLayer*>(context);
        const bool running = self->mStep >= 1 && self->Level::mState == CONNECTING;
        if (!running) {
            hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(self->mDeadlineTimer, self->Level::mStateLockPtr);
            return;
        }
        if (hx::time::time_ms() >= self->mDeadline) self->refuse(hx::sl_TimeOut);
    }

    static void OnConnect(hx::ErrorID error, void* context) {
        NegotiationLayer* self = static_cast<NegotiationLayer*>(context);
        if (error != hx::NoError) {
            OnClose(error, context);
            return;
        }
        SerialScatterGatherPtr packet(new SerialScatterGather);
        hx::ErrorID written;
        {
            StackGuard state(self->Level::mStateLockPtr);
            written = negotiation::WritePacket(self->mLists, *packet);
        }
        if (written != hx::NoError) {
            self->refuse(written);
            return;
        }
        self->mStep = 1;
        self->startDeadline();
        self->Lower::Write(packet);
    }

    static void OnWriteFinish(hx::ErrorID error, SerialScatterGatherPtr&, void* context) {
        NegotiationLayer* self = static_cast<NegotiationLayer*>(context);
        if (error != hx::NoError || self->mStep != 1) return;
        StackGuard control(self->Level::mControlLockPtr);
        self->mStep = 2;
        self->readNext(1);
    }

    static void OnReadFinish(hx::ErrorID error, SerialScatterGatherPtr& packet, void* context) {
        NegotiationLayer* self = static_cast<NegotiationLayer*>(context);
        if (error != hx::NoError || !packet) return;
        std::uint32_t next = 0;
        if (self->handleRead(*packet, self->mStep, next)) self->readNext(next);
    }

    static void OnListen(hx::ErrorID error, const std::string& address, void* context) {
        NegotiationLayer* self = static_cast<NegotiationLayer*>(context);
        if (error != hx::NoError) {
            OnClose(error, context);
            return;
        }
        self->Level::SetLevelState(self->mListenBacklog == 1 ? CONNECTING : ACCEPTING);
        self->mUpper.mListening(hx::NoError, address);
    }

    static void OnAccept(hx::ErrorID error, AcceptHandle handle, void* context) {
        NegotiationLayer* self = static_cast<NegotiationLayer*>(context);
        if (error != hx::NoError) {
            OnClose(error, context);
            return;
        }
        if (self->Level::mState != ACCEPTING) self->Level::SetLevelState(ACCEPTING);
        self->mUpper.mAccepted(hx::NoError, handle);
    }

    static void OnClose(hx::ErrorID error, void* context) {
        NegotiationLayer* self = static_cast<NegotiationLayer*>(context);
        State was;
        {
            StackGuard state(self->Level::mStateLockPtr);
            self->mStep = 0;
            self->rewire(false);
            was = self->Level::mState;
            if (was == CLOSING) was = self->Level::mPreviousState;
            self->Level::SetLevelState(CLOSED);
        }
        switch (was) {
            case CONNECTING:
                self->mUpper.mConnected(ConnectFailureReason(error));
                break;
            case LISTENING:
                self->mUpper.mListening(error, std::string());
                break;
            case ACCEPTING:
                self->mUpper.mAccepted(error, AcceptHandle());
                break;
            default:
                self->mUpper.mClosed(error);
                break;
        }
    }

    // Read by the deadline timer on its own thread.
    std::atomic<std::int32_t> mStep{0};
    int mListenBacklog = 0;
    LayerCallBacks mUpper;
    negotiation::SendLists mLists;
    // Entries of the list being read.
    std::uint32_t mExpected = 0;
    ClassVersionList* mPeerVersions = nullptr;
    unsigned int mDeadlineTimer = hx::LayerTimer::INVALID_HANDLE;
    std::uint64_t mDeadline = 0;
};

}  // namespace sl
