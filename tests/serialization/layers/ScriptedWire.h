#pragma once
// A scripted wire for the negotiation and checksum layers (tests and fuzz
// targets): a bottom transport whose peer bytes the caller feeds, which
// serves reads by the read rule (at once when the bytes are there and
// nothing waits, else one callback per request in order) and records what is
// written and read. No test framework here, so fuzz targets share it.
// A layer's deadline may close the wire from the timer thread while the test
// thread reads: the pending reads and the input are guarded, and no callback
// runs while the guard is held (the layers take their own locks in them).

#include <algorithm>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "ClassVersion.h"
#include "connection_settings/ConnectionSettings.h"
#include "stack/TransportStackPolicy.h"

namespace stack_test {

using hx::ErrorID;
using sl::LayerCallBacks;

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
        ++mCloses;
        if (mState == sl::CLOSED || mState == sl::CLOSING) return hx::sl_WrongState;
        mCloseReason = reason;
        if (mHoldCloses) {
            // The close is reported when the test calls ReportClosed.
            SetLevelState(sl::CLOSING);
            return hx::NoError;
        }
        SetLevelState(sl::CLOSED);
        dropPending();
        mUpper.mClosed(reason);
        return hx::NoError;
    }
    ErrorID Write(sl::SerialScatterGatherPtr& packet) {
        if (mState != sl::CONNECTED) return hx::sl_ConnectionClosed;
        std::string bytes(packet->size(), '\0');
        if (!bytes.empty()) packet->copy(&bytes[0]);
        mWritten += bytes;
        mPackets.push_back(bytes);
        ++mWrites;
        if (mPeer) mPeer->Feed(bytes);
        if (!mHoldWrites) mUpper.mWriteFinished(hx::NoError, packet);
        else mHeld.push_back(packet);
        return hx::NoError;
    }
    ErrorID Read(unsigned long n, sl::SerialScatterGather& packet, bool* done) {
        if (mState != sl::CONNECTED) return hx::sl_ConnectionClosed;
        ++mReads;
        mLargestRead = std::max<unsigned long>(mLargestRead, n);
        {
            std::lock_guard<std::mutex> guard(mGuard);
            if (done && mPending.empty() && !mServing && mInput.size() >= n) {
                take(n, packet);
                *done = true;
                return hx::NoError;
            }
            if (done) *done = false;
            mPending.push_back(n);
        }
        serve();
        return hx::NoError;
    }
    std::uint32_t GetScheduledBytes() const { return mScheduled; }
    std::uint32_t getReadyReadBytes() const {
        std::lock_guard<std::mutex> guard(mGuard);
        return static_cast<std::uint32_t>(mInput.size());
    }
    void Enumerate(sl::ClassVersionList& own, sl::ClassVersionList&) {
        own.push_back(sl::ClassVersion(sl::ClassVersion::TYPE_LAYER, "TcpIpDirectLayer_w_Select", "$Revision: 1.83 $",
                                       "$Revision: 1.62 "));
        mName = "WireBottom";
    }
    std::ostream& Describe(std::ostream& os) const { return os << "\n WireBottom"; }

    // The connection is made (or fails with error).
    void ReportConnected(ErrorID error) {
        SetLevelState(error == hx::NoError ? sl::CONNECTED : sl::CLOSED);
        mUpper.mConnected(error);
    }
    void ReportListening(ErrorID error) { mUpper.mListening(error, "127.0.0.1:1"); }
    void ReportAccepted(sl::AcceptHandle handle) { mUpper.mAccepted(hx::NoError, handle); }
    // The peer closes.
    void ReportClosed(ErrorID reason) {
        if (mState == sl::CLOSED) return;
        SetLevelState(sl::CLOSED);
        dropPending();
        mUpper.mClosed(reason);
    }
    // Bytes of the peer arrive; waiting reads are served.
    void Feed(const std::string& bytes) {
        {
            std::lock_guard<std::mutex> guard(mGuard);
            mInput += bytes;
        }
        serve();
    }
    void FinishHeldWrites() {
        std::vector<sl::SerialScatterGatherPtr> held;
        held.swap(mHeld);
        for (auto& p : held) mUpper.mWriteFinished(hx::NoError, p);
    }

    LayerCallBacks mUpper;
    std::string mInput;
    std::string mWritten;
    std::size_t mConsumed = 0;
    int mReads = 0;
    int mWrites = 0;
    int mCloses = 0;
    unsigned long mLargestRead = 0;
    ErrorID mCloseReason = hx::NoError;
    bool mHoldWrites = false;
    // Each write's bytes.
    std::vector<std::string> mPackets;
    // Another wire that receives what is written here.
    WireBottom* mPeer = nullptr;
    // What GetScheduledBytes answers.
    std::uint32_t mScheduled = 0;
    // Close moves to CLOSING and leaves the report to ReportClosed.
    bool mHoldCloses = false;

private:
    void dropPending() {
        std::lock_guard<std::mutex> guard(mGuard);
        mPending.clear();
    }
    // With the guard held.
    void take(unsigned long n, sl::SerialScatterGather& packet) {
        if (n) packet.push_back(mInput.data(), static_cast<std::uint32_t>(n));
        mInput.erase(0, n);
        mConsumed += n;
    }
    // Serves waiting reads in order, one callback each; a read that a
    // callback asks for waits its turn in the loop already running.
    void serve() {
        {
            std::lock_guard<std::mutex> guard(mGuard);
            if (mServing) return;
            mServing = true;
        }
        for (;;) {
            sl::SerialScatterGatherPtr packet;
            {
                std::lock_guard<std::mutex> guard(mGuard);
                if (mPending.empty() || mState != sl::CONNECTED || mInput.size() < mPending.front()) {
                    mServing = false;
                    return;
                }
                const unsigned long n = mPending.front();
                mPending.erase(mPending.begin());
                packet = new sl::SerialScatterGather;
                take(n, *packet);
            }
            mUpper.mReadFinished(hx::NoError, packet);
        }
    }

    mutable std::mutex mGuard;
    std::vector<unsigned long> mPending;
    std::vector<sl::SerialScatterGatherPtr> mHeld;
    bool mServing = false;
};

}  // namespace stack_test
