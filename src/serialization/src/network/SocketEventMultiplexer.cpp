// The socket pollers of the timer thread.

#include "network/SocketEventMultiplexer.h"

#include <algorithm>
#include <utility>

#include "FullLog.h"
#include "LogReports.h"
#include "network/NetworkLayerInterface.h"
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

}  // namespace

SocketMultiplexerCore::SocketMultiplexerCore(const MultiplexerProfile& profile, bool ownTimers)
    : mProfile(profile),
      mOwnTimers(ownTimers),
      mReceiveTimer(hx::LayerTimer::INVALID_HANDLE),
      mSendTimer(hx::LayerTimer::INVALID_HANDLE) {}

// Nothing destroys the process's multiplexers while timers may run; an
// instance of a benchmark owns no timer.
SocketMultiplexerCore::~SocketMultiplexerCore() {}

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
}

void SocketMultiplexerCore::RemoveStack(NetworkLayerInterface* layer) {
    if (!layer) return;
    hx::threading::Lock guard(*this);
    mPendingRemovals.emplace(layer, hx::smart_ptr::Ptr<NetworkLayerInterface>(layer));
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
    static_cast<SocketMultiplexerCore*>(self)->poll(true);
}

void SocketMultiplexerCore::TimedSend(void* self, const unsigned long long&) {
    static_cast<SocketMultiplexerCore*>(self)->poll(false);
}

// Descriptors of any number go to poll(): no fixed-size set limits them.
void SocketMultiplexerCore::poll(bool receive) {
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
    if (mFds.empty()) return;
    if (::poll(mFds.data(), mFds.size(), 0) < 0) {
        if (receive)
            HX_LOG(hx::LogError) << "an unknown error (" << hx::lastError
                                 << ") while retrieving information from socket api..." << std::endl;
        else
            HX_LOG(hx::LogError) << "an unknown error while retrieving information from socket api..." << std::endl;
        return;
    }
    // The second walk asks again: a layer served before may have ended
    // another's wait, or its socket.
    for (std::size_t i = 0; i < mWaiting.size(); ++i) {
        if (mFds[i].revents == 0) continue;
        NetworkLayerInterface* layer = mWaiting[i];
        if (layer->GetPeerSocket() != mFds[i].fd) continue;
        if (receive) {
            if (layer->HasPendingRead()) layer->OnReceive();
        } else {
            if (layer->HasPendingWrite()) layer->OnSend();
        }
    }
}

}  // namespace detail

SocketEventMultiplexer_ot::SocketEventMultiplexer_ot()
    : detail::SocketMultiplexerCore(detail::kMultiplexerProfile_ot, true) {}

SocketEventMultiplexer::SocketEventMultiplexer()
    : detail::SocketMultiplexerCore(detail::kMultiplexerProfile_select, true) {}

}  // namespace sl
