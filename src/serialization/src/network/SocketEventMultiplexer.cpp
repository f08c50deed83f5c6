// The socket pollers of the timer thread.

#include "network/SocketEventMultiplexer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "FullLog.h"
#include "LogReports.h"
#include "network/NetworkLayerInterface.h"
#include "threading/ThreadObj.h"
#include "time/LayerTimer.h"

namespace sl {

namespace detail {

const MultiplexerProfile kMultiplexerProfile_ot = {
    "void sl::SocketEventMultiplexer_ot::AddStack(sl::NetworkLayerInterface*)", 46, 58, true};
const MultiplexerProfile kMultiplexerProfile_select = {
    "void sl::SocketEventMultiplexer::AddStack(sl::TcpIpDirectLayer_w_Select*)", 49, 61, false};

namespace {

// Ticks between two polls: every 20 ms, at least every tick.
int PollInterval(const hx::LayerTimer& timer) {
    return std::max(1, static_cast<int>(20000 / std::max<std::uint32_t>(1, timer.GetTickQs())));
}

// How long sleeping polls defer their timers: a minute. The watcher wakes
// them sooner whenever a socket is ready.
unsigned int SleepTicks(const hx::LayerTimer& timer) {
    return std::max(1u, static_cast<unsigned int>(60000000u / std::max<std::uint32_t>(1, timer.GetTickQs())));
}

}  // namespace

// The thread that waits on the sockets while the polls sleep.
class SocketMultiplexerCore::Watcher : public hx::threading::ThreadObj {
public:
    explicit Watcher(SocketMultiplexerCore* core) : mCore(core) {}

protected:
    int OnBeginThread() override {
        mCore->watch();
        return 0;
    }

private:
    SocketMultiplexerCore* mCore;
};

SocketMultiplexerCore::SocketMultiplexerCore(const MultiplexerProfile& profile, bool ownTimers)
    : mProfile(profile),
      mOwnTimers(ownTimers),
      mReceiveTimer(hx::LayerTimer::INVALID_HANDLE),
      mSendTimer(hx::LayerTimer::INVALID_HANDLE) {
    // The watcher waits on its descriptor from the start: the descriptor is
    // the multiplexer's own for as long as it lives. Without it the polls
    // never sleep.
    if (!mOwnTimers) return;
    mWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWakeFd < 0) return;
    mWatcher = new Watcher(this);
    mWatcher->Start();
}

// Nothing destroys the process's multiplexers while timers may run; an
// instance of a benchmark owns no timer. The watcher ends first.
SocketMultiplexerCore::~SocketMultiplexerCore() {
    if (mWatcher) {
        {
            hx::threading::Lock guard(*this);
            mStopping = true;
        }
        kickWatcher();
        mWatcher->FinishThread(static_cast<long>(hx::threading::INFINITE_WAIT));
        mWatcher = nullptr;
    }
    if (mWakeFd >= 0) ::close(mWakeFd);
}

unsigned int SocketMultiplexerCore::GetReceiveTimerId() const {
    hx::threading::Lock guard(*this);
    return mReceiveTimer;
}

unsigned int SocketMultiplexerCore::GetSendTimerId() const {
    hx::threading::Lock guard(*this);
    return mSendTimer;
}

void SocketMultiplexerCore::registerTimersLocked() {
    if (!mOwnTimers) return;
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    const int interval = PollInterval(*timer);
    if (mReceiveTimer == hx::LayerTimer::INVALID_HANDLE)
        mReceiveTimer = timer->SetTimer(hx::LayerTimer::QUEUE_FIRST, 100, &SocketMultiplexerCore::TimedReceive, this,
                                        interval, nullptr,
                                        hx::StackTimerName(mProfile.signature, mProfile.receiveLine));
    if (mSendTimer == hx::LayerTimer::INVALID_HANDLE)
        mSendTimer = timer->SetTimer(hx::LayerTimer::QUEUE_LAST, 1000, &SocketMultiplexerCore::TimedSend, this,
                                     interval, nullptr, hx::StackTimerName(mProfile.signature, mProfile.sendLine));
}

void SocketMultiplexerCore::AddStack(NetworkLayerInterface* layer) {
    if (!layer) return;
    hx::threading::Lock guard(*this);
    mPendingAdditions.emplace(layer, hx::smart_ptr::Ptr<NetworkLayerInterface>(layer));
    registerTimersLocked();
    wakeLocked();
}

void SocketMultiplexerCore::RemoveStack(NetworkLayerInterface* layer) {
    if (!layer) return;
    hx::threading::Lock guard(*this);
    mPendingRemovals.emplace(layer, hx::smart_ptr::Ptr<NetworkLayerInterface>(layer));
    wakeLocked();
}

void SocketMultiplexerCore::RequestPoll() {
    if (mSleeping.load()) kickWatcher();
}

void SocketMultiplexerCore::kickWatcher() {
    const int fd = mWakeFd;
    if (fd < 0) return;
    const std::uint64_t one = 1;
    // A full counter already wakes the watcher.
    (void)!::write(fd, &one, sizeof one);
}

void SocketMultiplexerCore::wakeLocked() {
    if (!mSleeping.exchange(false)) return;
    mWoken.store(true);
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    timer->WakeTimer(mReceiveTimer);
    timer->WakeTimer(mSendTimer);
    // The watcher lets go of the sockets.
    kickWatcher();
}

void SocketMultiplexerCore::sleepIfIdle(bool receiveReady) {
    if (!mOwnTimers) return;
    if (mWoken.exchange(false) || receiveReady || mSendReady) {
        mIdleTicks = 0;
        return;
    }
    if (mIdleTicks < kIdleTicksBeforeSleep) ++mIdleTicks;
    if (mIdleTicks < kIdleTicksBeforeSleep || !mWatcher) return;
    hx::threading::Lock guard(*this);
    if (!mPendingAdditions.empty() || !mPendingRemovals.empty() || mRegistered.empty() ||
        mReceiveTimer == hx::LayerTimer::INVALID_HANDLE)
        return;
    if (!mSleeping.exchange(true)) kickWatcher();
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    timer->DeferTimer(mReceiveTimer, SleepTicks(*timer));
}

void SocketMultiplexerCore::watch() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign(1, pollfd{mWakeFd, POLLIN, 0});
        {
            hx::threading::Lock guard(*this);
            if (mStopping) return;
            // While the polls sleep: each registered transport's socket with
            // the events it waits for.
            if (mSleeping.load()) {
                for (auto& entry : mRegistered) {
                    NetworkLayerInterface* layer = entry.first;
                    const short events = static_cast<short>((layer->HasPendingRead() ? POLLIN : 0) |
                                                            (layer->HasPendingWrite() ? POLLOUT : 0));
                    const int socket = layer->GetPeerSocket();
                    if (events != 0 && socket >= 0) fds.push_back(pollfd{socket, events, 0});
                }
            }
        }
        const int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0 && errno == EINTR) continue;
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(mWakeFd, &count, sizeof count);
        }
        bool ready = false;
        for (std::size_t i = 1; i < fds.size(); ++i) ready = ready || fds[i].revents != 0;
        if (n < 0) {
            // The polls take over again; a slice passes before the next try.
            HX_LOG(hx::LogError) << "an unknown error (" << hx::lastError
                                 << ") while waiting on the sockets; polling on every tick" << std::endl;
            ready = true;
            ::poll(nullptr, 0, 20);
        }
        if (ready) {
            hx::threading::Lock guard(*this);
            wakeLocked();
        }
    }
}

void SocketMultiplexerCore::ProcessPendingRegistrations() {
    LayerSet added;
    LayerSet removed;
    {
        hx::threading::Lock guard(*this);
        if (mPendingAdditions.empty() && mPendingRemovals.empty() && !mRegistered.empty()) return;
        for (auto& entry : mPendingAdditions) mRegistered.insert(entry);
        added.swap(mPendingAdditions);
        for (auto& entry : mPendingRemovals) mRegistered.erase(entry.first);
        removed.swap(mPendingRemovals);
        if (mRegistered.empty() && mOwnTimers) {
            mSleeping.store(false);
            hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
            if (mReceiveTimer != hx::LayerTimer::INVALID_HANDLE) timer->KillTimer(mReceiveTimer, nullptr);
            if (mSendTimer != hx::LayerTimer::INVALID_HANDLE) timer->KillTimer(mSendTimer, nullptr);
        }
    }
    // Outside the lock: the layers take their stack's locks here.
    if (mProfile.announceAdded)
        for (auto& entry : added) entry.first->OnStackAdded(hx::NoError);
    for (auto& entry : removed) entry.first->OnStackRemoved(hx::NoError);
}

void SocketMultiplexerCore::TimedReceive(void* self, const unsigned long long&) {
    SocketMultiplexerCore* m = static_cast<SocketMultiplexerCore*>(self);
    m->sleepIfIdle(m->poll(true));
}

// In the tick in which the receive poll fell asleep the send poll follows
// it, unless it found a socket ready; then it wakes both.
void SocketMultiplexerCore::TimedSend(void* self, const unsigned long long&) {
    SocketMultiplexerCore* m = static_cast<SocketMultiplexerCore*>(self);
    m->mSendReady = m->poll(false);
    if (!m->mOwnTimers || !m->mSleeping.load()) return;
    hx::threading::Lock guard(*m);
    if (m->mSendReady) {
        m->wakeLocked();
        return;
    }
    if (!m->mSleeping.load() || m->mSendTimer == hx::LayerTimer::INVALID_HANDLE) return;
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    timer->DeferTimer(m->mSendTimer, SleepTicks(*timer));
}

// Descriptors of any number go to poll(): no fixed-size set limits them.
bool SocketMultiplexerCore::poll(bool receive) {
    ProcessPendingRegistrations();
    mFds.clear();
    mWaiting.clear();
    for (auto& entry : mRegistered) {
        NetworkLayerInterface* layer = entry.first;
        if (!(receive ? layer->HasPendingRead() : layer->HasPendingWrite())) continue;
        const int socket = layer->GetPeerSocket();
        if (socket < 0) continue;
        mFds.push_back(pollfd{socket, static_cast<short>(receive ? POLLIN : POLLOUT), 0});
        mWaiting.push_back(layer);
    }
    if (mFds.empty()) return false;
    if (::poll(mFds.data(), mFds.size(), 0) < 0) {
        if (receive)
            HX_LOG(hx::LogError) << "an unknown error (" << hx::lastError
                                 << ") while retrieving information from socket api..." << std::endl;
        else
            HX_LOG(hx::LogError) << "an unknown error while retrieving information from socket api..." << std::endl;
        // Tried again at the next tick.
        return true;
    }
    bool ready = false;
    // The second walk asks again: a layer served before may have ended
    // another's wait, or its socket.
    for (std::size_t i = 0; i < mWaiting.size(); ++i) {
        if (mFds[i].revents == 0) continue;
        ready = true;
        NetworkLayerInterface* layer = mWaiting[i];
        if (layer->GetPeerSocket() != mFds[i].fd) continue;
        if (receive) {
            if (layer->HasPendingRead()) layer->OnReceive();
        } else {
            if (layer->HasPendingWrite()) layer->OnSend();
        }
    }
    return ready;
}

}  // namespace detail

SocketEventMultiplexer_ot::SocketEventMultiplexer_ot()
    : detail::SocketMultiplexerCore(detail::kMultiplexerProfile_ot, true) {}

SocketEventMultiplexer::SocketEventMultiplexer()
    : detail::SocketMultiplexerCore(detail::kMultiplexerProfile_select, true) {}

}  // namespace sl
