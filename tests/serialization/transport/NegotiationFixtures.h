/*
 * Supplies both ends of a test stack, with the layers under test in between. Bytes given to Feed
 * collect in mInput and go up through serve and the read callback, while packets written from
 * above are appended to mWritten. ReadRecorder sits on top and keeps what finally arrives.
 * WireBottom starts no thread and takes no lock, so its callbacks run inside the call that caused
 * them. A test calls Connect first and then ReportConnected, since reads and writes are refused in
 * any other state. The helpers at the end build version lists and their wire form.
 */
#pragma once
// A scripted wire for the negotiation and checksum layers: a bottom
// transport whose peer bytes the test feeds, which serves reads by the read
// rule (at once when the bytes are there and nothing waits, else one
// callback per request in order) and records what is written and read.

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChecksumLayer.h"
#include "NegotiationLayer.h"
#include "StackFixtures.h"

namespace stack_test {

class WireBottom : public sl::TransportStackPolicy<sl::TransportStackPolicyTerminator> {
public:
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) { mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS); }
    ErrorID Connect(const sl::CONNECTION_SETTINGS&) {
        SetLevelState(sl::CONNECTING);
        return hx::NoError;
    }
    ErrorID Listen(const sl::CONNECTION_SETTINGS&, int) {
        SetLevelState(sl::LISTENING);
        return hx::NoError;
    }
    ErrorID Accept(const sl::CONNECTION_SETTINGS&, sl::AcceptHandle) {
        SetLevelState(sl::CONNECTING);
        return hx::NoError;
    }
    ErrorID Close(ErrorID reason) {
        // Counts refused calls too, so a test can see a close that was passed down once too often.
        ++mCloses;
        if (mState == sl::CLOSED || mState == sl::CLOSING) return hx::sl_WrongState;
        mCloseReason = reason;
        // The state changes before the callback, so a Close from inside mClosed is refused and
        // does not recurse. Waiting reads are dropped without a completion.
        SetLevelState(sl::CLOSED);
        mPending.clear();
        mUpper.mClosed(reason);
        return hx::NoError;
    }
    ErrorID Write(sl::SerialScatterGatherPtr& packet) {
        if (mState != sl::CONNECTED) return hx::sl_ConnectionClosed;
        std::string bytes(packet->size(), '\0');
        if (!bytes.empty()) packet->copy(&bytes[0]);
        mWritten += bytes;
        ++mWrites;
        // With mHoldWrites set, the packet is already recorded in mWritten but its finish waits
        // for FinishHeldWrites.
        if (!mHoldWrites) mUpper.mWriteFinished(hx::NoError, packet);
        else mHeld.push_back(packet);
        return hx::NoError;
    }
    ErrorID Read(unsigned long n, sl::SerialScatterGather& packet, bool* done) {
        if (mState != sl::CONNECTED) return hx::sl_ConnectionClosed;
        ++mReads;
        mLargestRead = std::max<unsigned long>(mLargestRead, n);
        // All four conditions matter. A read made inside a read callback finds mServing set and is
        // queued even if its bytes are there, so it cannot overtake the delivery in progress.
        if (done && mPending.empty() && !mServing && mInput.size() >= n) {
            take(n, packet);
            *done = true;
            return hx::NoError;
        }
        if (done) *done = false;
        mPending.push_back(n);
        serve();
        return hx::NoError;
    }
    std::uint32_t GetScheduledBytes() const { return 0; }
    std::uint32_t getReadyReadBytes() const { return static_cast<std::uint32_t>(mInput.size()); }
    void Enumerate(sl::ClassVersionList& own, sl::ClassVersionList&) {
        own.push_back(sl::ClassVersion(sl::ClassVersion::TYPE_LAYER, "TcpIpDirectLayer_w_Select", "$Revision: 1.83 $",
                                       "$Revision: 1.62 "));
        mName = "WireBottom";
    }
    std::ostream& Describe(std::ostream& os) const { return os << "\n WireBottom"; }

    // The connection is made (or fails with error).
    void ReportConnected(ErrorID error) {
        // Set before the report, because a layer may write or read from within its connected
        // callback.
        SetLevelState(error == hx::NoError ? sl::CONNECTED : sl::CLOSED);
        mUpper.mConnected(error);
    }
    void ReportListening(ErrorID error) { mUpper.mListening(error, "127.0.0.1:1"); }
    void ReportAccepted(sl::AcceptHandle handle) { mUpper.mAccepted(hx::NoError, handle); }
    // The peer closes.
    void ReportClosed(ErrorID reason) {
        // Unlike Close, this leaves mCloses and mCloseReason alone, so the peer's close and the
        // stack's own stay distinguishable.
        if (mState == sl::CLOSED) return;
        SetLevelState(sl::CLOSED);
        mPending.clear();
        mUpper.mClosed(reason);
    }
    // Bytes of the peer arrive; waiting reads are served.
    void Feed(const std::string& bytes) {
        // Bytes fed before the connection is made are kept and served to later reads.
        mInput += bytes;
        serve();
    }
    void FinishHeldWrites() {
        std::vector<sl::SerialScatterGatherPtr> held;
        // Swapped out first: a finish callback may write again, and that packet then joins the new
        // mHeld without disturbing this loop.
        held.swap(mHeld);
        for (auto& p : held) mUpper.mWriteFinished(hx::NoError, p);
    }

    LayerCallBacks mUpper;
    std::string mInput;
    std::string mWritten;
    // Bytes handed up so far. Compared with what was fed, it shows whether a layer read past its
    // own data.
    std::size_t mConsumed = 0;
    int mReads = 0;
    int mWrites = 0;
    int mCloses = 0;
    unsigned long mLargestRead = 0;
    ErrorID mCloseReason = hx::NoError;
    bool mHoldWrites = false;

private:
    // The caller must have checked that n bytes are present. They are appended before the erase
    // that removes them from mInput.
    void take(unsigned long n, sl::SerialScatterGather& packet) {
        if (n) packet.push_back(mInput.data(), static_cast<std::uint32_t>(n));
        mInput.erase(0, n);
        mConsumed += n;
    }
    void serve() {
        // A nested call returns at once and leaves its request to the loop already running. With
        // abcdef waiting and a read of 2 whose callback asks for 4, the outer loop delivers ab and
        // then cdef.
        if (mServing) return;
        mServing = true;
        // The state is checked again each round because a callback may have closed the level.
        while (!mPending.empty() && mState == sl::CONNECTED && mInput.size() >= mPending.front()) {
            const unsigned long n = mPending.front();
            // Removed before the callback, which may append to mPending or clear it.
            mPending.erase(mPending.begin());
            sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
            take(n, *packet);
            mUpper.mReadFinished(hx::NoError, packet);
        }
        mServing = false;
    }

    std::vector<unsigned long> mPending;
    std::vector<sl::SerialScatterGatherPtr> mHeld;
    bool mServing = false;
};

// A top layer that records the packets read and passes all else through.
template <class Lower>
class ReadRecorder : public sl::TransportStackPolicy<Lower> {
public:
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
        LayerCallBacks down(SL_LAYER_CALLBACK_ARGS);
        // Replaces the read pair handed in from above, so packets end here and do not reach the
        // stack.
        down.mReadFinished = {&ReadRecorder::OnRead, this};
        down.HandTo(static_cast<Lower&>(*this));
    }
    std::vector<std::string> Packets() {
        std::lock_guard<std::mutex> g(mMutex);
        return mPackets;
    }

private:
    static void OnRead(ErrorID, sl::SerialScatterGatherPtr& p, void* self) {
        ReadRecorder* r = static_cast<ReadRecorder*>(self);
        std::string bytes(p ? p->size() : 0, '\0');
        if (!bytes.empty()) p->copy(&bytes[0]);
        std::lock_guard<std::mutex> g(r->mMutex);
        r->mPackets.push_back(bytes);
    }
    std::mutex mMutex;
    std::vector<std::string> mPackets;
};

// The wire form of lists written by our own writer.
inline std::string PacketOf(const sl::ClassVersionList& layers, const sl::ClassVersionList& classes = sl::ClassVersionList(),
                            const sl::ClassVersionList& flagged = sl::ClassVersionList()) {
    hx::mem::MemoryAtomList bytes;
    // Each list is one count byte followed by its records, so three empty lists give three zero
    // bytes. The count limits a list to 255 records.
    for (const sl::ClassVersionList* l : {&layers, &classes, &flagged}) {
        const std::uint8_t n = static_cast<std::uint8_t>(l->size());
        bytes.push_back(&n, 1);
        for (const sl::ClassVersion& v : *l) v.Serialize(bytes);
    }
    std::string out(bytes.size(), '\0');
    bytes.copy(&out[0]);
    return out;
}

inline sl::ClassVersionList List(std::initializer_list<sl::ClassVersion> records) {
    sl::ClassVersionList list;
    list.assign(records);
    return list;
}

inline sl::ClassVersion Layer(const char* name, const char* version, const char* compatible) {
    return sl::ClassVersion(sl::ClassVersion::TYPE_LAYER, name, version, compatible);
}

// The layer list of a negotiation layer over the TCP transport.
inline sl::ClassVersionList OwnTcpLayers() {
    // The second record repeats the strings of WireBottom::Enumerate, and the two must change
    // together.
    return List({Layer("NegotiationLayer", "$Revision: 1.23 $", "Revision: 1.1.2.12 $"),
                 Layer("TcpIpDirectLayer_w_Select", "$Revision: 1.83 $", "$Revision: 1.62 ")});
}

}  // namespace stack_test
