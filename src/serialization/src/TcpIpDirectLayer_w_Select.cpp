/*
 * Runs TCP connections and listeners for the transport layer at the bottom of a stack. The layer
 * hands the work that may wait (connecting, taking over an accepted socket, the listening loop) to
 * pool workers through reference-counted channels, and two timers then poll connected sockets,
 * moving bytes between the kernel and the channel's queues. A channel keeps its state under its
 * own mutex and calls the upper layer with that mutex released, between Enter and Leave. Detach
 * closes this gate and has to come before the layer goes away or starts another connection,
 * because a channel can outlive its layer.
 */
#include "TcpIpDirectLayer_w_Select.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <vector>

#include "ClassVersion.h"
#include "FullLog.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"
#include "time/Clock.h"
#include "time/LayerTimer.h"

namespace sl {

namespace detail {

// What a connection and a listener of the transport share: the lock, the
// level and pairs they report to, and the gate of their reports. Reports
// reach the layer only between Enter and Leave, which Detach closes; the
// layer, the worker pool and the socket multiplexer each hold a reference.
class ChannelBase : public hx::smart_ptr::Obj {
public:
    typedef TransportStackPolicy<TransportStackPolicyTerminator, false, false> Level;

    ChannelBase(Level* level, const LayerCallBacks& upper) : mLevel(level), mUpper(upper) {}

    void SetCallBacks(const LayerCallBacks& upper) {
        std::lock_guard<std::mutex> g(mMutex);
        mUpper = upper;
    }

protected:
    // Report guards: false once detached.
    bool Enter() {
        std::lock_guard<std::mutex> g(mMutex);
        if (mDetached) return false;
        // One entry per pass, not per thread: a read requested inside a callback enters again on
        // the same thread, and Leave then takes out just one of the entries.
        mInFlight.push_back(pthread_self());
        return true;
    }
    void Leave() {
        std::lock_guard<std::mutex> g(mMutex);
        auto it = std::find_if(mInFlight.begin(), mInFlight.end(),
                               [](pthread_t t) { return pthread_equal(t, pthread_self()) != 0; });
        if (it != mInFlight.end()) mInFlight.erase(it);
        mLeft.notify_all();
    }
    // Closes the gate and waits until reports under way on other threads
    // have ended; meanwhile this thread keeps running its queued callbacks,
    // which such a report may wait for. Returns with g held.
    void CloseGate(std::unique_lock<std::mutex>& g) {
        mDetached = true;
        const pthread_t self = pthread_self();
        // This thread's own entries are left out, since a Detach called from within a callback
        // would otherwise wait for itself.
        auto others = [&] {
            return std::count_if(mInFlight.begin(), mInFlight.end(),
                                 [&](pthread_t t) { return pthread_equal(t, self) == 0; });
        };
        while (others() != 0) {
            // The wait is short because a newly queued callback does not signal mLeft; the lock is
            // dropped around SleepEx so that Leave and the callbacks can take it.
            mLeft.wait_for(g, std::chrono::milliseconds(1));
            g.unlock();
            hx::threading::SleepEx(0);
            g.lock();
        }
        // Cleared only once other threads are out, since reports under way still set the level's
        // state through it.
        mLevel = nullptr;
    }

    mutable std::mutex mMutex;
    std::condition_variable mLeft;
    Level* mLevel;  // valid until the gate closes
    LayerCallBacks mUpper;
    bool mDetached = false;
    std::vector<pthread_t> mInFlight;
};

// One TCP connection of the transport: the socket, the received bytes and
// the queued reads and writes.
class TcpSocketChannel : public ChannelBase {
public:
    TcpSocketChannel(Level* level, const LayerCallBacks& upper) : ChannelBase(level, upper) {}
    ~TcpSocketChannel() override { closeSocket(); }

    // The blocking part of a connect, run on a pool worker.
    void RunConnect(std::string address, std::uint32_t port, std::int32_t timeoutMs, bool poll);
    hx::ErrorID Close(hx::ErrorID reason);
    hx::ErrorID Write(SerialScatterGatherPtr& packet);
    hx::ErrorID Read(unsigned long n, SerialScatterGather& packet, bool* done);
    // Takes over a socket accepted by a listener and reports connected.
    void RunAccept(int fd, bool poll);
    std::uint32_t ScheduledBytes() const {
        std::lock_guard<std::mutex> g(mMutex);
        return mScheduledBytes;
    }
    std::uint32_t ReadyBytes() const {
        std::lock_guard<std::mutex> g(mMutex);
        return mIn.size();
    }
    int Socket() const {
        std::lock_guard<std::mutex> g(mMutex);
        return mFd;
    }
    // The socket to poll for reading, or -1.
    int PollSocket() const {
        std::lock_guard<std::mutex> g(mMutex);
        return (mConnected && !mFinished) ? mFd : -1;
    }
    bool WantsSend() const {
        std::lock_guard<std::mutex> g(mMutex);
        // A close counts as work too, so a connection with nothing queued still reaches OnSend,
        // which finishes it.
        return !mWrites.empty() || mClosing;
    }

    // Reads what the socket holds and serves queued reads; a peer close or a
    // socket error ends the connection.
    void OnReceive();
    // Writes queued bytes; finishes a close that Close started.
    void OnSend();
    void Detach();

private:
    struct PendingWrite {
        SerialScatterGatherPtr packet;
        hx::mem::MemoryAtomList rest;
    };

    void serveReads();
    // Ends the connection: fails the queued writes with reason, then the
    // closed callback.
    void finish(hx::ErrorID reason);
    void closeSocket() {
        if (mFd >= 0) ::close(mFd);
        mFd = -1;
    }

    int mFd = -1;
    bool mConnected = false;
    bool mClosing = false;
    bool mFinished = false;
    // Set while a thread runs serveReads, also across the callbacks, where the mutex is free.
    bool mServing = false;
    // The thread that serves while mServing is set: a read it asks for from
    // within a callback completes at once when the bytes are there, since
    // nothing queued can come before it.
    pthread_t mServingThread{};
    hx::ErrorID mCloseReason = hx::NoError;
    hx::mem::MemoryAtomList mIn;
    // Reserved space the next receive fills.
    hx::mem::MemoryAtomList mSpare;
    std::deque<unsigned long> mReads;
    std::deque<PendingWrite> mWrites;
    std::uint32_t mScheduledBytes = 0;
};

namespace {

// The process-wide poller of connected sockets, driven by two timers that
// are registered with the first connection and stay registered.
class SocketEventMultiplexer_ot {
public:
    static SocketEventMultiplexer_ot& Instance() {
        // Never destroyed: its timers may run until the process ends.
        static SocketEventMultiplexer_ot* instance = new SocketEventMultiplexer_ot;
        return *instance;
    }

    void AddStack(const hx::smart_ptr::Ptr<TcpSocketChannel>& channel) {
        std::lock_guard<std::mutex> g(mMutex);
        mChannels.push_back(channel);
        if (!mTimersSet) {
            hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
            // The interval is 20000 divided by the timer's tick value, at least one tick: a tick
            // value of 1000 gives 20 ticks, while 50000 would give 0 and is raised to 1. The inner
            // max avoids a division by 0.
            const int ticks = std::max(1, static_cast<int>(20000 / std::max<std::uint32_t>(1, timer->GetTickQs())));
            timer->SetTimer(hx::LayerTimer::QUEUE_FIRST, 100, &TimedReceive, this, ticks, nullptr,
                            "sl::SocketEventMultiplexer_ot::TimedReceive");
            timer->SetTimer(hx::LayerTimer::QUEUE_LAST, 1000, &TimedSend, this, ticks, nullptr,
                            "sl::SocketEventMultiplexer_ot::TimedSend");
            mTimersSet = true;
        }
    }
    void RemoveStack(const TcpSocketChannel* channel) {
        std::lock_guard<std::mutex> g(mMutex);
        mChannels.erase(std::remove_if(mChannels.begin(), mChannels.end(),
                                       [&](const hx::smart_ptr::Ptr<TcpSocketChannel>& c) { return c.get() == channel; }),
                        mChannels.end());
    }

private:
    // The timers work on a copy, so mMutex is free while channels run callbacks, which may add or
    // remove channels themselves. The copied references also keep the channels alive for the whole
    // pass.
    std::vector<hx::smart_ptr::Ptr<TcpSocketChannel>> Snapshot() {
        std::lock_guard<std::mutex> g(mMutex);
        return mChannels;
    }

    static void TimedReceive(void* self, const unsigned long long&) {
        std::vector<hx::smart_ptr::Ptr<TcpSocketChannel>> channels = static_cast<SocketEventMultiplexer_ot*>(self)->Snapshot();
        if (channels.empty()) return;
        std::vector<pollfd> fds;
        std::vector<TcpSocketChannel*> owners;
        for (auto& c : channels) {
            const int fd = c->PollSocket();
            // Unconnected or finished channels have no socket to poll; fds and owners grow
            // together, so one index fits both.
            if (fd < 0) continue;
            fds.push_back(pollfd{fd, POLLIN, 0});
            owners.push_back(c.get());
        }
        if (fds.empty()) return;
        if (::poll(fds.data(), fds.size(), 0) <= 0) return;
        // revents also carries hang-ups and errors that were not asked for; OnReceive learns of
        // them from readv.
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents != 0) owners[i]->OnReceive();
    }

    static void TimedSend(void* self, const unsigned long long&) {
        std::vector<hx::smart_ptr::Ptr<TcpSocketChannel>> channels = static_cast<SocketEventMultiplexer_ot*>(self)->Snapshot();
        for (auto& c : channels)
            if (c->WantsSend()) c->OnSend();
    }

    std::mutex mMutex;
    std::vector<hx::smart_ptr::Ptr<TcpSocketChannel>> mChannels;
    bool mTimersSet = false;
};

class JobCallBack : public hx::threading::ThreadCallBackBase {
public:
    explicit JobCallBack(std::function<void()> fn) : mFn(std::move(fn)) {}
    void emit() const override { mFn(); }

private:
    std::function<void()> mFn;
};

}  // namespace

// Cuts the channel off from the layer: reports under way on other threads are waited for, later
// ones are refused, and queued writes are dropped without a callback.
void TcpSocketChannel::Detach() {
    SocketEventMultiplexer_ot::Instance().RemoveStack(this);
    std::unique_lock<std::mutex> g(mMutex);
    CloseGate(g);
    // A worker still connecting owns its socket itself and closes it when Enter fails; here there
    // is only the one the channel has taken over.
    if (!mFinished) {
        mFinished = true;
        if (mFd >= 0 && mConnected) ::shutdown(mFd, SHUT_RDWR);
        closeSocket();
    }
    mWrites.clear();
    mScheduledBytes = 0;
}

void TcpSocketChannel::RunAccept(int fd, bool poll) {
    // Enter fails when the layer was detached before the job ran; the socket then has no other
    // owner and is closed here.
    if (!Enter()) {
        ::close(fd);
        return;
    }
    LayerCallBacks upper;
    bool closedMeanwhile;
    hx::ErrorID reason;
    {
        std::lock_guard<std::mutex> g(mMutex);
        upper = mUpper;
        closedMeanwhile = mClosing;
        reason = mCloseReason;
        // Close may have been called while the job was queued; then mConnected is not reported and
        // the upper layer gets only mClosed with that reason.
        if (mClosing) {
            mFinished = true;
            ::close(fd);
            mLevel->SetLevelState(CLOSED);
        } else {
            mFd = fd;
            mConnected = true;
            mLevel->SetLevelState(CONNECTED);
        }
    }
    if (closedMeanwhile) {
        upper.mClosed(reason);
    } else {
        // Without poll the channel is not given to the timers, and its bytes move only when the
        // layer's Pump calls are made.
        if (poll) SocketEventMultiplexer_ot::Instance().AddStack(hx::smart_ptr::Ptr<TcpSocketChannel>(this));
        upper.mConnected(hx::NoError);
    }
    Leave();
}

// Resolves and connects without holding the mutex across the waits, then reports the outcome: a
// refusal gives sl_ConnectionRefused, while a failed lookup, a timeout or another error gives
// sl_ConnectionClosed.
void TcpSocketChannel::RunConnect(std::string address, std::uint32_t port, std::int32_t timeoutMs, bool poll) {
    hx::ErrorID result = hx::sl_ConnectionClosed;
    int fd = -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) == 0 && found) {
        // Non-blocking, so connect returns with EINPROGRESS instead of waiting and the loop below
        // controls the wait; the socket stays that way for the polled reads.
        fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
            if (rc != 0 && errno == EINPROGRESS) {
                // Waits in short slices so that a Close meanwhile ends the wait.
                const std::uint64_t deadline = hx::time::time_ms() + static_cast<std::uint64_t>(std::max(timeoutMs, 1));
                // Detach ends the wait the same way. A timeout of 0 or less still counts as 1 ms,
                // and the deadline is checked after each 20 ms slice, so the wait can run over by
                // about that much.
                for (;;) {
                    {
                        std::lock_guard<std::mutex> g(mMutex);
                        if (mClosing || mDetached) break;
                    }
                    pollfd p{fd, POLLOUT, 0};
                    const int n = ::poll(&p, 1, 20);
                    if (n > 0) {
                        // Writable means the attempt has ended, not that it succeeded; SO_ERROR
                        // tells which, and is copied into errno so that the refusal check below
                        // sees it.
                        int err = 0;
                        socklen_t len = sizeof(err);
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                        rc = err == 0 ? 0 : -1;
                        errno = err;
                        break;
                    }
                    if (hx::time::time_ms() >= deadline) {
                        errno = ETIMEDOUT;
                        break;
                    }
                }
            }
            if (rc == 0) {
                result = hx::NoError;
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            } else if (errno == ECONNREFUSED) {
                result = hx::sl_ConnectionRefused;
            }
        }
        ::freeaddrinfo(found);
    }

    if (!Enter()) {
        if (fd >= 0) ::close(fd);
        return;
    }
    bool closedMeanwhile = false;
    hx::ErrorID reason = hx::NoError;
    LayerCallBacks upper;
    {
        std::lock_guard<std::mutex> g(mMutex);
        upper = mUpper;
        if (mClosing) {
            // Close came first: the connection ends as a close.
            closedMeanwhile = true;
            reason = mCloseReason;
            mFinished = true;
            if (fd >= 0) ::close(fd);
            mLevel->SetLevelState(CLOSED);
        } else if (result == hx::NoError) {
            mFd = fd;
            mConnected = true;
            mLevel->SetLevelState(CONNECTED);
        } else {
            // A failed attempt ends the channel: a later Close returns sl_WrongState, and the
            // failure is reported through mConnected, not mClosed.
            mFinished = true;
            if (fd >= 0) ::close(fd);
            mLevel->SetLevelState(CLOSED);
        }
    }
    if (closedMeanwhile) {
        upper.mClosed(reason);
    } else {
        if (result == hx::NoError && poll) SocketEventMultiplexer_ot::Instance().AddStack(hx::smart_ptr::Ptr<TcpSocketChannel>(this));
        upper.mConnected(result);
    }
    Leave();
}

// Only starts the close; the closed callback comes later from whichever of OnReceive, OnSend or
// the worker gets there first. A second call, or one after the end, returns sl_WrongState and
// leaves the first reason in place.
hx::ErrorID TcpSocketChannel::Close(hx::ErrorID reason) {
    std::lock_guard<std::mutex> g(mMutex);
    if (mFinished || mClosing || !mLevel) return hx::sl_WrongState;
    mClosing = true;
    mCloseReason = reason;
    mLevel->SetLevelState(CLOSING);
    // The poll (or the connect worker) finishes the close and reports it.
    if (mFd >= 0 && mConnected) ::shutdown(mFd, SHUT_RDWR);
    return hx::NoError;
}

// Only queues: the bytes go out in a later OnSend, which takes them from the front of rest and
// leaves packet whole for the callback. NoError here therefore does not mean that anything was
// sent.
hx::ErrorID TcpSocketChannel::Write(SerialScatterGatherPtr& packet) {
    if (!packet) return hx::sl_DataContentError;
    std::lock_guard<std::mutex> g(mMutex);
    if (!mConnected || mClosing || mFinished) return hx::sl_ConnectionClosed;
    PendingWrite w;
    w.packet = packet;
    packet->copy(w.rest);
    mScheduledBytes += w.rest.size();
    mWrites.push_back(std::move(w));
    return hx::NoError;
}

// Completes at once only if done is given, no earlier read waits and the bytes are there: with 10
// bytes held, a read of 4 is served directly and leaves 6, while a read of 8 after it is queued. A
// queued read may still get its callback before this returns, through the serveReads below.
hx::ErrorID TcpSocketChannel::Read(unsigned long n, SerialScatterGather& packet, bool* done) {
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (!mConnected || mClosing || mFinished) return hx::sl_ConnectionClosed;
        if (done && mReads.empty() && (!mServing || pthread_equal(mServingThread, pthread_self())) &&
            mIn.size() >= n) {
            mIn.pop_front(packet, static_cast<std::uint32_t>(n));
            *done = true;
            return hx::NoError;
        }
        if (done) *done = false;
        mReads.push_back(n);
    }
    // Needed because the bytes may have been there already while the request had to queue; without
    // this pass it would wait for the next receive.
    if (Enter()) {
        serveReads();
        Leave();
    }
    return hx::NoError;
}

// A read queued while another thread serves is not lost: that thread looks at mReads again under
// the mutex after each callback, and clears mServing under the same hold as its last look.
void TcpSocketChannel::serveReads() {
    std::unique_lock<std::mutex> g(mMutex);
    // One thread serves at a time, so the callbacks keep the request order.
    if (mServing) return;
    mServing = true;
    mServingThread = pthread_self();
    // Strict order: a front read of 100 with 60 bytes held stops the loop even if a read of 10
    // waits behind it.
    while (!mReads.empty() && !mFinished && mReads.front() <= mIn.size()) {
        const std::uint32_t n = static_cast<std::uint32_t>(mReads.front());
        mReads.pop_front();
        SerialScatterGatherPtr packet(new SerialScatterGather);
        mIn.pop_front(*packet, n);
        const CallBackPair<ReadFinishedFn> cb = mUpper.mReadFinished;
        g.unlock();
        cb(hx::NoError, packet);
        g.lock();
    }
    mServing = false;
}

void TcpSocketChannel::OnReceive() {
    if (!Enter()) return;
    bool ended = false;
    hx::ErrorID reason = hx::NoError;
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (mFd >= 0 && !mFinished) {
            // Received straight into reserved pooled blocks, without a copy;
            // what a read filled moves on to the received bytes.
            constexpr std::uint32_t kChunk = 65536;
            std::vector<iovec> segments;
            // Bounded per poll, so that one busy socket cannot hold the timer.
            for (int round = 0; round < 16; ++round) {
                // A reservation is used up from its front and renewed whole once
                // less than half is left, so it never splinters into small pieces.
                if (mSpare.size() < kChunk / 2) {
                    // Example: after 40000 of 65536 bytes are used, 25536 remain, below 32768, so
                    // a new reservation replaces the rest; after 30000, 35536 remain and are kept.
                    mSpare.clear();
                    mSpare.push_back(kChunk);
                }
                segments.clear();
                const std::uint32_t segmentBytes = mSpare.get_data_segments(segments, 64).second;
                const ssize_t got = ::readv(mFd, segments.data(), static_cast<int>(segments.size()));
                if (got > 0) {
                    mSpare.pop_front(mIn, static_cast<std::uint32_t>(got));
                    // A short read took all there was: no second call for EAGAIN.
                    if (static_cast<std::uint32_t>(got) < segmentBytes) break;
                    continue;
                }
                // 0 is the peer's orderly close or the effect of our own shutdown; an empty socket
                // or an interrupted call is simply tried again at the next poll.
                ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
                break;
            }
            // Our own close ends with its reason, the peer's with sl_ConnectionClosed.
            reason = mClosing ? mCloseReason : hx::sl_ConnectionClosed;
        }
    }
    // Bytes that came before the end are given to waiting reads first; finish then clears the
    // reads that could not be filled.
    serveReads();
    if (ended) finish(reason);
    Leave();
}

void TcpSocketChannel::OnSend() {
    if (!Enter()) return;
    std::vector<SerialScatterGatherPtr> written;
    bool closing = false;
    hx::ErrorID reason = hx::NoError;
    {
        std::lock_guard<std::mutex> g(mMutex);
        // A close in progress skips sending: what is still queued is failed by finish with the
        // close reason.
        closing = mClosing && !mFinished;
        reason = mCloseReason;
        if (!closing && mFd >= 0 && mConnected && !mFinished) {
            // One call sends the slices of as many queued writes as fit in
            // kSendSlices, so that small packets do not cost a call each.
            constexpr std::size_t kSendSlices = 256;
            std::vector<iovec> segments;
            std::vector<iovec> one;
            while (!mWrites.empty()) {
                segments.clear();
                // Stops at the first write whose slices no longer fit, which keeps the bytes in
                // order; the first write with slices is taken even if it fills the limit alone.
                for (const PendingWrite& w : mWrites) {
                    w.rest.get_data_segments(one, static_cast<int>(kSendSlices));
                    if (!segments.empty() && segments.size() + one.size() > kSendSlices) break;
                    segments.insert(segments.end(), one.begin(), one.end());
                    if (segments.size() >= kSendSlices) break;
                }
                // sent stays 0 when the queued writes hold no bytes at all; the loop below then
                // completes them without a call to the kernel.
                std::size_t sent = 0;
                if (!segments.empty()) {
                    msghdr msg{};
                    msg.msg_iov = segments.data();
                    msg.msg_iovlen = segments.size();
                    const ssize_t result = ::sendmsg(mFd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
                    // A full send buffer or an error ends the round; the rest stays queued, and
                    // writes already completed are still reported below.
                    if (result <= 0) break;
                    sent = static_cast<std::size_t>(result);
                    mScheduledBytes -= static_cast<std::uint32_t>(sent);
                }
                // Writes the call took whole are done; a part-sent one keeps its rest.
                while (!mWrites.empty()) {
                    // Example: 150 bytes sent over writes of 100 and 80 complete the first and
                    // leave 30 of the second.
                    PendingWrite& front = mWrites.front();
                    const std::uint32_t left = front.rest.size();
                    if (sent < left) {
                        if (sent > 0) front.rest.pop_front(static_cast<std::uint32_t>(sent));
                        break;
                    }
                    sent -= left;
                    written.push_back(front.packet);
                    mWrites.pop_front();
                }
            }
        }
        (void)written;
    }
    if (closing) {
        finish(reason);
    } else {
        LayerCallBacks upper;
        {
            std::lock_guard<std::mutex> g(mMutex);
            upper = mUpper;
        }
        for (auto& p : written) upper.mWriteFinished(hx::NoError, p);
    }
    Leave();
}

// Reports the end at most once: OnReceive and OnSend may both notice the same close, and whichever
// sets mFinished first goes on. Queued reads are dropped without a callback of their own; the
// closed callback tells their end.
void TcpSocketChannel::finish(hx::ErrorID reason) {
    std::deque<PendingWrite> failed;
    LayerCallBacks upper;
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (mFinished) return;
        mFinished = true;
        if (mFd >= 0) ::shutdown(mFd, SHUT_RDWR);
        closeSocket();
        failed.swap(mWrites);
        mScheduledBytes = 0;
        mReads.clear();
        if (mLevel) mLevel->SetLevelState(CLOSED);
        upper = mUpper;
    }
    // Gives up the multiplexer's reference; the timer's snapshot or the pump's local pointer keeps
    // the channel alive for the rest of this call.
    SocketEventMultiplexer_ot::Instance().RemoveStack(this);
    for (auto& w : failed) upper.mWriteFinished(reason, w.packet);
    upper.mClosed(reason);
}

namespace {

// Sockets that listeners accepted and no transport has taken over yet, by
// the number of their AcceptHandle.
class AcceptedSockets {
public:
    // Never deleted, so a listener destroyed late in the process can still drop its sockets here.
    static AcceptedSockets& Instance() {
        static AcceptedSockets* instance = new AcceptedSockets;
        return *instance;
    }
    // From here the list owns the socket until Take or DropOwnedBy removes it; listener serves
    // only as a key for the latter and is not dereferenced.
    void Put(std::uint32_t handle, const void* listener, int fd) {
        std::lock_guard<std::mutex> g(mMutex);
        mSockets[handle] = std::make_pair(listener, fd);
    }
    // The socket of handle, taken out of the list; -1 when unknown.
    int Take(std::uint32_t handle) {
        std::lock_guard<std::mutex> g(mMutex);
        auto it = mSockets.find(handle);
        if (it == mSockets.end()) return -1;
        const int fd = it->second.second;
        mSockets.erase(it);
        return fd;
    }
    // Closes the sockets of a listener that nobody took over.
    void DropOwnedBy(const void* listener) {
        std::lock_guard<std::mutex> g(mMutex);
        for (auto it = mSockets.begin(); it != mSockets.end();) {
            if (it->second.first == listener) {
                ::close(it->second.second);
                it = mSockets.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    std::mutex mMutex;
    std::map<std::uint32_t, std::pair<const void*, int>> mSockets;
};

}  // namespace

// A listening socket and the worker that accepts on it.
class TcpListenChannel : public ChannelBase {
public:
    TcpListenChannel(Level* level, const LayerCallBacks& upper, int fd, std::string address)
        : ChannelBase(level, upper), mFd(fd), mAddress(std::move(address)) {}
    // Needed besides the end of RunListening, which returns early after a Detach and then leaves
    // the listening socket and the accepted ones to this.
    ~TcpListenChannel() override {
        if (mFd >= 0) ::close(mFd);
        AcceptedSockets::Instance().DropOwnedBy(this);
    }

    // The listening loop, run on a pool worker while the transport listens:
    // reports listening, then each accepted socket under a new handle with
    // the stack's control, write and state locks held, until Close.
    void RunListening();
    hx::ErrorID Close(hx::ErrorID reason) {
        std::lock_guard<std::mutex> g(mMutex);
        if (mClosing || !mLevel) return hx::sl_WrongState;
        // The listening loop sees the flag within about 20 ms and closes the socket itself, on its
        // own thread, so no poll is running on it then.
        mClosing = true;
        mCloseReason = reason;
        mLevel->SetLevelState(CLOSING);
        return hx::NoError;
    }
    void Detach() {
        std::unique_lock<std::mutex> g(mMutex);
        CloseGate(g);
        // Set to end the loop: Enter fails from now on, so no closed callback follows, and the
        // socket goes with the last reference.
        mClosing = true;
    }

private:
    int mFd;
    std::string mAddress;
    bool mClosing = false;
    hx::ErrorID mCloseReason = hx::NoError;
};

void TcpListenChannel::RunListening() {
    if (!Enter()) return;
    LayerCallBacks upper;
    {
        std::lock_guard<std::mutex> g(mMutex);
        upper = mUpper;
    }
    upper.mListening(hx::NoError, mAddress);
    Leave();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(mMutex);
            if (mClosing) break;
        }
        pollfd p{mFd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(mFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        const AcceptHandle handle;
        // Registered before the report, because the callback may hand the handle to Accept at
        // once.
        AcceptedSockets::Instance().Put(handle.Value(), this, fd);
        // Detached meanwhile: the socket just put stays in the list until it is taken or the
        // destructor drops it.
        if (!Enter()) break;
        // The lock pointers are read while inside the gate, where mLevel is still valid, and
        // locked only after mMutex is released.
        const StackLock* control;
        const StackLock* write;
        const StackLock* state;
        {
            std::lock_guard<std::mutex> g(mMutex);
            upper = mUpper;
            control = mLevel->mControlLockPtr;
            write = mLevel->mWriteLockPtr;
            state = mLevel->mStateLockPtr;
        }
        {
            StackLocks3 locks(control, write, state);
            upper.mAccepted(hx::NoError, handle);
        }
        Leave();
    }
    if (!Enter()) return;
    hx::ErrorID reason;
    {
        std::lock_guard<std::mutex> g(mMutex);
        upper = mUpper;
        reason = mCloseReason;
        if (mFd >= 0) ::close(mFd);
        mFd = -1;
        mLevel->SetLevelState(CLOSED);
    }
    AcceptedSockets::Instance().DropOwnedBy(this);
    upper.mClosed(reason);
    Leave();
}

}  // namespace detail

using detail::TcpListenChannel;
using detail::TcpSocketChannel;

TcpIpDirectLayer_w_Select::TcpIpDirectLayer_w_Select() : mTimerPolling(true) {}

// The channels point back to this object, so they are cut off before its members go.
TcpIpDirectLayer_w_Select::~TcpIpDirectLayer_w_Select() { Detach(); }

LayerCallBacks TcpIpDirectLayer_w_Select::GetUpperCallBacks() const {
    std::lock_guard<std::mutex> g(mUpperMutex);
    return mUpper;
}

// Kept for channels made later and passed on to the present ones; the layer's mutex is taken
// before the channel's, in this order.
void TcpIpDirectLayer_w_Select::ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
    std::lock_guard<std::mutex> g(mUpperMutex);
    mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS);
    if (mChannel) mChannel->SetCallBacks(mUpper);
    if (mListener) mListener->SetCallBacks(mUpper);
}

hx::ErrorID TcpIpDirectLayer_w_Select::Connect(const CONNECTION_SETTINGS& settings) {
    if (mState != CLOSED) return hx::sl_WrongState;
    // The previous connection reports nothing more.
    Detach();
    std::string address = settings.network_settings.target_address;
    if (address == "localhost") address = "127.0.0.1";
    // Port 0 selects the default port here, unlike in Listen.
    const std::uint32_t port = settings.network_settings.target_port ? settings.network_settings.target_port : g_defaultPort;
    {
        std::lock_guard<std::mutex> g(mUpperMutex);
        mChannel = new TcpSocketChannel(this, mUpper);
    }
    // The state is set before the job starts, or it could overwrite the CONNECTED or CLOSED that
    // the worker sets.
    SetLevelState(CONNECTING);
    hx::smart_ptr::Ptr<TcpSocketChannel> channel = mChannel;
    const std::int32_t timeoutMs = mMaxTimeOut;
    const bool poll = mTimerPolling;
    // The job holds its own channel reference and copies of the values, so it reaches the layer
    // only through the channel's gate.
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(
        hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(
            new detail::JobCallBack([channel, address, port, timeoutMs, poll] {
                channel->RunConnect(address, port, timeoutMs, poll);
            })),
        true);
    return hx::NoError;
}

// Binds and listens right away, so address errors come back as return values; only the accept loop
// runs on a worker. Names other than localhost are not resolved: the address must be dotted IPv4,
// or empty for all interfaces.
hx::ErrorID TcpIpDirectLayer_w_Select::Listen(const CONNECTION_SETTINGS& settings, int backlog) {
    if (mState != CLOSED) return hx::sl_WrongState;
    Detach();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(settings.network_settings.target_port));
    std::string host = settings.network_settings.target_address;
    if (host == "localhost") host = "127.0.0.1";
    if (host.empty()) {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return hx::sl_WrongNetworkSettings;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return hx::sl_InsufficientRessources;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, backlog > 0 ? backlog : 1) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EADDRINUSE ? hx::sl_PortNameIsBusy : hx::sl_WrongNetworkSettings;
    }
    // With port 0 the system picks a free one, so the address is read back for mListening to
    // report the real port.
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    const std::string listenAddress = std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
    {
        std::lock_guard<std::mutex> g(mUpperMutex);
        mListener = new TcpListenChannel(this, mUpper, fd, listenAddress);
    }
    SetLevelState(LISTENING);
    hx::smart_ptr::Ptr<TcpListenChannel> listener = mListener;
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(
        hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(
            new detail::JobCallBack([listener] { listener->RunListening(); })),
        true);
    return hx::NoError;
}

hx::ErrorID TcpIpDirectLayer_w_Select::Accept(const CONNECTION_SETTINGS&, AcceptHandle handle) {
    if (mState != CLOSED) return hx::sl_WrongState;
    // Taken only after the state check, so a wrong-state call leaves the handle usable; once
    // taken, the socket belongs to this call and then to the job.
    const int fd = detail::AcceptedSockets::Instance().Take(handle.Value());
    if (fd < 0) return hx::sl_ConnectionClosed;
    Detach();
    {
        std::lock_guard<std::mutex> g(mUpperMutex);
        mChannel = new TcpSocketChannel(this, mUpper);
    }
    SetLevelState(CONNECTING);
    hx::smart_ptr::Ptr<TcpSocketChannel> channel = mChannel;
    const bool poll = mTimerPolling;
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(
        hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(
            new detail::JobCallBack([channel, fd, poll] { channel->RunAccept(fd, poll); })),
        true);
    return hx::NoError;
}

hx::ErrorID TcpIpDirectLayer_w_Select::Close(hx::ErrorID reason) {
    if (mState == CLOSED || mState == CLOSING) return hx::sl_WrongState;
    // The state, not just the pointer, chooses the listener, because mListener stays set after the
    // layer has moved on to a connection.
    if (mListener && (mState == LISTENING || mState == ACCEPTING)) return mListener->Close(reason);
    if (!mChannel) return hx::sl_WrongState;
    return mChannel->Close(reason);
}

hx::ErrorID TcpIpDirectLayer_w_Select::Write(SerialScatterGatherPtr& packet) {
    if (!mChannel) return hx::sl_ConnectionClosed;
    return mChannel->Write(packet);
}

hx::ErrorID TcpIpDirectLayer_w_Select::Read(unsigned long n, SerialScatterGather& packet, bool* done) {
    if (mState != CONNECTED || !mChannel) return hx::sl_ConnectionClosed;
    return mChannel->Read(n, packet, done);
}

std::uint32_t TcpIpDirectLayer_w_Select::GetScheduledBytes() const { return mChannel ? mChannel->ScheduledBytes() : 0; }

std::uint32_t TcpIpDirectLayer_w_Select::getReadyReadBytes() const { return mChannel ? mChannel->ReadyBytes() : 0; }

void TcpIpDirectLayer_w_Select::Enumerate(ClassVersionList& own, ClassVersionList&) {
    own.push_back(ClassVersion(ClassVersion::TYPE_LAYER, "TcpIpDirectLayer_w_Select", "$Revision: 1.83 $",
                               "$Revision: 1.62 "));
    mName = "TcpIpDirectLayer_w_Select";
}

std::ostream& TcpIpDirectLayer_w_Select::Describe(std::ostream& os) const {
    os << "\n IsClosed() == " << (mState == CLOSED) << "\n IsConnecting() == " << (mState == CONNECTING)
       << "\n IsConnected() == " << (mState == CONNECTED) << "\n IsClosing() == " << (mState == CLOSING)
       << "\n socket: " << (mChannel ? mChannel->Socket() : -1) << "\n hx::Min time out: " << mMinTimeOut;
    return os;
}

// The pointers stay set, so the byte counters and Describe still work on the detached channel.
void TcpIpDirectLayer_w_Select::Detach() {
    if (mChannel) mChannel->Detach();
    if (mListener) mListener->Detach();
}

void TcpIpDirectLayer_w_Select::PumpSend() {
    // The local reference keeps the channel alive if a callback starts a new connection and
    // replaces mChannel.
    hx::smart_ptr::Ptr<TcpSocketChannel> channel = mChannel;
    if (channel) channel->OnSend();
}

void TcpIpDirectLayer_w_Select::PumpReceive() {
    hx::smart_ptr::Ptr<TcpSocketChannel> channel = mChannel;
    if (channel) channel->OnReceive();
}

void TcpIpDirectLayer_w_Select::Pump() {
    PumpSend();
    PumpReceive();
}

}  // namespace sl
