#pragma once
// sl::QoSLayer: the layer below the service multiplexer that paces the
// connection. Write queues a packet by its priority level; a send timer on
// the timer thread (every 16 ms, under the send lock) packs one package per
// tick within the budget of the current send size (QoSLayerBase.h has the
// format) and writes it below. While nothing is queued and no speed report
// is owed, the timer sleeps until the next keep-alive is due; a queued
// message or an owed report wakes it. No data goes while the transport still
// holds unwritten bytes or more than 32767 sent bytes are unacknowledged;
// owed speed reports and the keep-alive that opens a measuring window at
// least every 1.5 s still go then.
//
// Receiving: the layer reads a header, then the body, checks both, counts
// the package and hands the completed messages up. A package that fails a
// check closes the layer below with sl_DataContentError; nothing of it is
// delivered and no further read is issued. When nothing arrives for the
// maximum time-out the connection is closed with sl_TimeOut.
//
// The send timer is removed when the layer below reports the close, and by
// Detach and the destructor, so no tick reaches a destroyed stack.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "ClassVersion.h"
#include "FullLog.h"
#include "layers/QoSLayerBase.h"
#include "stack/TransportStackPolicy.h"
#include "time/LayerTimer.h"

namespace sl {

template <class Lower>
class QoSLayer : public TransportStackPolicy<Lower, false, false>, public QoSLayerBase {
    typedef TransportStackPolicy<Lower, false, false> Level;

public:
    // Layers below this one: the number the check errors show.
    static constexpr int kLevel = Lower::kLayerCount;

    QoSLayer() {
        mLayerLevel = kLevel;
        mStateLockSlot = &this->Level::mStateLockPtr;
    }
    ~QoSLayer() { killSendTimer(); }
    QoSLayer(const QoSLayer&) = delete;
    QoSLayer& operator=(const QoSLayer&) = delete;

    void Enumerate(ClassVersionList& own, ClassVersionList& peer) {
        own.push_back(ClassVersion(ClassVersion::TYPE_LAYER, "QoSLayer", "$Revision: 1.114 $", "Revision: 1.106 "));
        Level::mName = "QoSLayer";
        Lower::Enumerate(own, peer);
    }

    // Keeps the eight upper pairs and takes all eight events itself.
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
        mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS);
        mUpperWriteFinished = mUpper.mWriteFinished;
        mUpperReadFinished = mUpper.mReadFinished;
        // Property strings travel on towards the stack.
        mNextGetProperties = mUpper.mGetProperties;
        mNextSetProperties = mUpper.mSetProperties;
        LayerCallBacks down;
        down.mWriteFinished = {&QoSLayer::OnWriteFinish, this};
        down.mReadFinished = {&QoSLayer::OnReadFinish, this};
        down.mConnected = {&QoSLayer::OnConnect, this};
        down.mListening = {&QoSLayer::OnListen, this};
        down.mClosed = {&QoSLayer::OnClose, this};
        down.mAccepted = {&QoSLayer::OnAccept, this};
        down.mGetProperties = {&QoSLayerBase::OnGetProperties, static_cast<QoSLayerBase*>(this)};
        down.mSetProperties = {&QoSLayerBase::OnSetProperties, static_cast<QoSLayerBase*>(this)};
        down.HandTo(static_cast<Lower&>(*this));
    }

    template <class Settings>
    hx::ErrorID Connect(const Settings& settings) {
        const hx::ErrorID result = Level::StateRuleConnect(settings);
        if (result != hx::NoError) mReceivePhase = 0;
        return result;
    }
    template <class Settings>
    hx::ErrorID Listen(const Settings& settings, int backlog) {
        mListenBacklog = backlog;
        const hx::ErrorID result = Level::StateRuleListen(settings, backlog);
        if (result != hx::NoError) mReceivePhase = 0;
        return result;
    }
    template <class Settings>
    hx::ErrorID Accept(const Settings& settings, AcceptHandle handle) {
        return Level::StateRuleAccept(settings, handle);
    }
    hx::ErrorID Close(hx::ErrorID reason) { return Level::StateRuleClose(reason); }

    // Queues packet at its priority level; the caller holds the send lock.
    hx::ErrorID Write(SerialScatterGatherPtr& packet) {
        if (Level::mState != CONNECTED || !packet) return hx::sl_WrongState;
        Enqueue(packet);
        return hx::NoError;
    }

    // Removes the send timer, then stops the layers below.
    void Detach() {
        killSendTimer();
        Lower::Detach();
    }

    // The send tick: at most one package (the send lock held). With nothing
    // queued and no report owed it defers the next tick to the one that
    // opens the next measuring window (or ends the time-out), counting the
    // ticks it slept through when it runs again.
    static void SendFromQueue(void* layer, const unsigned long long& now) {
        QoSLayer* self = static_cast<QoSLayer*>(layer);
        if (self->Level::mState != CONNECTED) return;
        self->catchUpDeferredTicks(now);
        const std::pair<unsigned int, int> estimate = self->EstimateNextMaxPacketSize();
        int calls = 0;
        while (self->SendPackageFromQueue(estimate.first, now) && ++calls < estimate.second) {
        }
        if (self->mProfileCountdown > 0) {
            --self->mProfileCountdown;
        } else {
            self->GenerateProfileOutput();
            self->mProfileCountdown = 30;
        }
        if (self->Level::mState == CONNECTED) self->deferWhileIdle(now);
    }

    // (budget, packages) of the next tick: nothing while the transport
    // holds unwritten bytes or too much is unacknowledged.
    std::pair<unsigned int, int> EstimateNextMaxPacketSize() {
        const std::uint32_t scheduled = Lower::GetScheduledBytes();
        std::int32_t outstanding;
        {
            StackGuard state(Level::mStateLockPtr);
            if (mRoundTrip.mSamples > 4) {
                const std::uint32_t roundTrip = static_cast<std::uint32_t>(mRoundTrip.Read(100));
                const std::uint32_t bandwidth = static_cast<std::uint32_t>(mAckBandwidth.Read(977));
                mToleratedOutstanding = static_cast<std::int32_t>(roundTrip * bandwidth / 1000u);
            }
            outstanding = static_cast<std::int32_t>(mSentTotal - mAcknowledgedTotal);
        }
        if (scheduled != 0) return {0, 0};
        if (outstanding > qos::kMaxUnacknowledged) return {0, 0};
        return {static_cast<unsigned int>(mCurrentKey), 1};
    }

    // Builds and writes one package when there is anything to send; true
    // when more was queued than budget.
    bool SendPackageFromQueue(unsigned int budget, std::uint64_t now) {
        bool newWindow = false;
        if (!(mBytesInWindow < mCurrentKey && now <= mWindowStart + qos::kWindowQs)) {
            mWindowStart = now;
            mBytesInWindow = 0;
            newWindow = true;
        }
        if (mTimeOutCountdown == 0) closeForTimeOut();
        --mTimeOutCountdown;
        const std::uint32_t queued = QueuedBytes();
        if (!((queued > 0 && budget > 0) || mReportOwed || newWindow)) return budget < queued;

        SerialScatterGatherPtr package(new SerialScatterGather);
        hx::mem::MemoryAtomList payload;
        const unsigned int cap = std::min<unsigned int>(budget, qos::kMaxPayload);
        if (queued > 0) AssembleSendPackage(*package, payload, cap, now);
        const std::uint32_t carried = package->size() + payload.size();
        qos::SpeedReport report;
        const bool withReport = mReportOwed.exchange(false);
        if (withReport) {
            report.mEchoCount = mEchoToSend;
            report.mIncomingRate = qos::Rate(mIncomingRate);
        }
        // Keep-alives and report-only packages carry no pending bit.
        qos::FramePackage(*package, payload, newWindow, withReport ? &report : nullptr, carried > 0 && carried < queued);
        const std::uint32_t size = package->size();
        mBytesInWindow += static_cast<std::int32_t>(size);
        {
            StackGuard state(Level::mStateLockPtr);
            UpdateOutgoingPackageStat(size, now, newWindow, carried >= queued);
        }
        // A package refused below is dropped; it stays counted.
        Lower::Write(package);
        return budget < queued;
    }

    std::int32_t GetTimeOutCountdown() const { return mTimeOutCountdown; }
    std::int32_t GetListenBacklog() const { return mListenBacklog; }
    std::uint32_t GetConnectCount() const { return mConnectCount; }
    bool IsEstablished() const { return mEstablished; }
    std::uint64_t GetWindowStart() const { return mWindowStart; }

private:
    // The ticks until the next one that has work without a message: the
    // one after the measuring window's end (its keep-alive) or the one the
    // time-out ends in; with nothing queued and no report owed the timer
    // sleeps until then, unless Enqueue or an owed report wakes it.
    void deferWhileIdle(std::uint64_t now) {
        const std::uint32_t tick = Clock().TickQs() ? Clock().TickQs() : 16000;
        const std::uint64_t windowEnd = mWindowStart + qos::kWindowQs;
        const std::int32_t timeOut = mTimeOutCountdown.load();
        if (now >= windowEnd || timeOut <= 0) return;
        const std::uint64_t toWindow = (windowEnd - now) / tick + 1;
        const std::uint64_t ticks = std::min<std::uint64_t>(toWindow, static_cast<std::uint64_t>(timeOut) + 1);
        if (ticks < 2) return;
        // Announced before the last look at the work, so that work that
        // comes meanwhile wakes the timer (WakeSendTimer) or is seen here.
        mSendTimerDeferred.store(true);
        if (QueuedBytes() != 0 || mReportOwed.load() ||
            !Clock().DeferTimer(mSendTimer.load(), static_cast<unsigned int>(ticks))) {
            mSendTimerDeferred.store(false);
            return;
        }
        mDeferredAt = now;
    }

    // After a deferred tick: the ticks slept through count down the
    // time-out (to 0 at most, which ends it in this tick) and the profile.
    void catchUpDeferredTicks(std::uint64_t now) {
        mSendTimerDeferred.store(false);
        if (mDeferredAt == 0) return;
        const std::uint32_t tick = Clock().TickQs() ? Clock().TickQs() : 16000;
        const std::uint64_t elapsed = now > mDeferredAt ? (now - mDeferredAt + tick / 2) / tick : 0;
        mDeferredAt = 0;
        if (elapsed < 2) return;
        const std::int32_t skipped = static_cast<std::int32_t>(std::min<std::uint64_t>(elapsed - 1, 0x7FFFFFFF));
        std::int32_t left = mTimeOutCountdown.load();
        // A read that restarts the time-out meanwhile wins.
        while (left > 0 && !mTimeOutCountdown.compare_exchange_weak(left, std::max(0, left - skipped))) {
        }
        mProfileCountdown = std::max(0, mProfileCountdown - skipped);
    }

    void killSendTimer() {
        mSendTimerDeferred.store(false);
        unsigned int id = mSendTimer.exchange(hx::LayerTimer::INVALID_HANDLE);
        if (id != hx::LayerTimer::INVALID_HANDLE) Clock().KillTimer(id, Level::mWriteLockPtr);
    }

    void closeForTimeOut() {
        HX_LOG(hx::LogError) << "closed connection due to an time-out after " << Level::mMaxTimeOut << "ms."
                             << std::endl;
        Level::StateRuleClose(hx::sl_TimeOut);
    }

    // Closes the layer below for damaged data; this layer's state follows
    // with the closed report.
    void closeBelow() {
        StackGuard state(Level::mStateLockPtr);
        Lower::Close(hx::sl_DataContentError);
    }

    // Reads header and body until a read does not complete at once.
    void receive(SerialScatterGather& data) {
        for (;;) {
            const int phase = mReceivePhase;
            if (phase == 1) {
                if (!TakeHeader(data)) {
                    closeBelow();
                    return;
                }
                mReceivePhase = 2;
                const std::uint32_t body = mRxHeader.BodyLength();
                if (body > 0) {
                    bool done = false;
                    if (Lower::Read(body, data, &done) != hx::NoError || !done) return;
                }
            } else if (phase == 2) {
                if (!TakeBody(data)) {
                    closeBelow();
                    return;
                }
                mReceivePhase = 1;
                bool done = false;
                if (Lower::Read(qos::kHeaderBytes, data, &done) != hx::NoError || !done) return;
                if (Level::mState != CONNECTED) return;
            } else {
                return;
            }
        }
    }

    static void OnReadFinish(hx::ErrorID error, SerialScatterGatherPtr& packet, void* context) {
        QoSLayer* self = static_cast<QoSLayer*>(context);
        self->mTimeOutCountdown = self->Level::mMaxTimeOut / 16;
        if (error != hx::NoError || self->Level::mState != CONNECTED || !packet) return;
        self->receive(*packet);
    }

    static void OnWriteFinish(hx::ErrorID, SerialScatterGatherPtr&, void*) {}

    static void OnConnect(hx::ErrorID error, void* context) {
        QoSLayer* self = static_cast<QoSLayer*>(context);
        if (error != hx::NoError) {
            self->mReceivePhase = 0;
            self->mEstablished = false;
            self->Level::SetLevelState(CLOSED);
            self->mUpper.mConnected(error);
            return;
        }
        self->mTimeOutCountdown = self->Level::mMaxTimeOut / 16;
        const std::uint64_t now = self->Clock().NowQs();
        // Reset before the timer can tick.
        self->ResetForConnect(now);
        self->mBytesInWindow = 0;
        self->mWindowStart = 0;
        self->mDeferredAt = 0;
        self->mProfileCountdown = 0;
        const std::uint32_t tick = self->mTickQs ? self->mTickQs : 16000;
        const int interval = static_cast<int>(16000 / tick) > 0 ? static_cast<int>(16000 / tick) : 1;
        self->mTimerName =
            hx::StackTimerName("void sl::QoSLayer<LowerLayer>::OnConnect(hx::ErrorID, void*)", 1692);
        const unsigned int id = self->Clock().SetTimer(1000 + kLevel, &QoSLayer::SendFromQueue, self, interval,
                                                       self->Level::mWriteLockPtr, self->mTimerName);
        if (id == hx::LayerTimer::INVALID_HANDLE) {
            HX_LOG(hx::LogError) << "failed to install an timer object." << std::endl;
            self->mReceivePhase = 0;
            self->Level::StateRuleClose(hx::sl_InsufficientRessources);
            return;
        }
        self->mSendTimer = id;
        ++self->mConnectCount;
        self->mProfileName = self->StartProfileLog(0, self->mConnectCount);
        {
            StackGuard state(self->Level::mStateLockPtr);
            self->Level::SetLevelState(CONNECTED);
            self->mEstablished = true;
        }
        self->mUpper.mConnected(hx::NoError);
        SerialScatterGatherPtr first(new SerialScatterGather);
        bool done = false;
        if (self->Lower::Read(qos::kHeaderBytes, *first, &done) == hx::NoError && done) {
            OnReadFinish(hx::NoError, first, self);
        }
    }

    static void OnListen(hx::ErrorID error, const std::string& address, void* context) {
        QoSLayer* self = static_cast<QoSLayer*>(context);
        if (error != hx::NoError) {
            self->mReceivePhase = 0;
            self->Level::SetLevelState(CLOSED);
        } else {
            self->Level::SetLevelState(self->mListenBacklog == 1 ? CONNECTING : ACCEPTING);
        }
        self->mUpper.mListening(error, address);
    }

    static void OnAccept(hx::ErrorID error, AcceptHandle handle, void* context) {
        QoSLayer* self = static_cast<QoSLayer*>(context);
        if (error != hx::NoError) {
            self->mReceivePhase = 0;
            self->Level::SetLevelState(CLOSED);
        }
        self->mUpper.mAccepted(error, handle);
    }

    static void OnClose(hx::ErrorID error, void* context) {
        QoSLayer* self = static_cast<QoSLayer*>(context);
        self->killSendTimer();
        const State state = self->Level::mState;
        const State previous = self->Level::mPreviousState;
        self->mReceivePhase = 0;
        if (state == CLOSING && previous == CONNECTING) {
            self->mEstablished = false;
            self->Level::SetLevelState(CLOSED);
            self->mUpper.mConnected(ConnectFailureReason(error));
            return;
        }
        if (state == CLOSING && previous == ACCEPTING) {
            self->Level::SetLevelState(CLOSED);
            self->mUpper.mAccepted(ConnectFailureReason(error), AcceptHandle::m_invalidHandle);
            return;
        }
        self->Level::SetLevelState(CLOSED);
        self->mEstablished = false;
        {
            // The queues belong to the send lock. A close reported at once
            // inside a close that holds the state lock alone cannot take it
            // in order; nothing writes then, as that thread holds the state.
            const StackLock* write = self->Level::mWriteLockPtr;
            const StackLock* stateLock = self->Level::mStateLockPtr;
            const bool inOrder = !stateLock || !stateLock->heldByCaller() || (write && write->heldByCaller());
            StackGuard send(inOrder ? write : nullptr);
            self->ReturnQueued(error);
        }
        self->mUpper.mClosed(error);
    }

    LayerCallBacks mUpper;
    std::atomic<std::int32_t> mTimeOutCountdown{0};
    std::int32_t mProfileCountdown = 0;
    std::int32_t mListenBacklog = 0;
    std::int32_t mBytesInWindow = 0;
    std::uint64_t mWindowStart = 0;
    // The tick time of the tick that deferred the next one; 0 when none did.
    std::uint64_t mDeferredAt = 0;
    std::uint32_t mConnectCount = 0;
    bool mEstablished = false;
    std::string mTimerName;
};

}  // namespace sl
