#pragma once
// The process-wide pollers of the socket transports. A transport asks to be
// polled once its connection stands (AddStack) and to be dropped when it
// shuts down (RemoveStack); both requests take effect at the next tick of
// the timer thread, where the receive poll (queue position 0, order 100)
// and the send poll (position 2, order 1000) each test, with one zero-time
// poll() call, the sockets of the transports that wait for input or have
// output queued, and let each ready transport receive (OnReceive) or send
// (OnSend). The first AddStack registers both polls; the tick that leaves no
// transport registered kills them, and the next AddStack registers them
// again.
//
// While nothing is ready the polls do not run every tick: after
// kIdleTicksBeforeSleep ticks in which neither poll found a ready socket
// they defer their timers (the multiplexer sleeps), and a watcher thread
// waits in one blocking poll() on the same sockets, each with the events its
// transport waits for, plus an eventfd. The first ready socket wakes both
// polls at once (hx::LayerTimer::WakeTimer); so do AddStack and RemoveStack.
// A transport that starts to wait (a Read queued, output left queued) calls
// RequestPoll, which makes the watcher take the new set.
//
// sl::SocketEventMultiplexer_ot polls the transports behind
// sl::NetworkLayerInterface and tells each one when it enters the polled set
// (OnStackAdded) and when it has left it (OnStackRemoved).
// sl::SocketEventMultiplexer polls the connections of the select-polled
// static TCP layer and tells them only when they have left. Both take a
// transport out of their sets under their own lock and call it after
// releasing the lock, since the transport's call takes its stack's locks,
// under which transports ask for additions and removals. A transport stays
// referenced by the multiplexer from AddStack until its OnStackRemoved has
// returned.

#include <atomic>
#include <cstddef>
#include <map>
#include <vector>

#include <poll.h>

#include "ISingleton.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace sl {

class NetworkLayerInterface;

namespace detail {

// What tells the two multiplexers apart.
struct MultiplexerProfile {
    // The signature of AddStack and the lines that name the two polls'
    // timers in the timer's profile.
    const char* signature;
    int receiveLine;
    int sendLine;
    // Whether a transport is told that it entered the polled set.
    bool announceAdded;
};

extern const MultiplexerProfile kMultiplexerProfile_ot;
extern const MultiplexerProfile kMultiplexerProfile_select;

class SocketMultiplexerCore : public hx::threading::Lockable {
public:
    // Ticks without a ready socket after which the polls sleep.
    static constexpr int kIdleTicksBeforeSleep = 3;

    // With ownTimers false no timer is registered: the owner calls the polls
    // itself (benchmarks, tests), on one thread.
    SocketMultiplexerCore(const MultiplexerProfile& profile, bool ownTimers);
    ~SocketMultiplexerCore();
    SocketMultiplexerCore(const SocketMultiplexerCore&) = delete;
    SocketMultiplexerCore& operator=(const SocketMultiplexerCore&) = delete;

    // Asks for layer to be polled from the next tick on; registers the polls
    // when they are not registered. Any thread.
    void AddStack(NetworkLayerInterface* layer);
    // Asks for layer to be dropped at the next tick. Any thread, the timer
    // thread inside the layer's own calls included.
    void RemoveStack(NetworkLayerInterface* layer);
    // Applies the requests: additions first, then removals; kills both polls
    // when no layer is left. The polls call it first.
    void ProcessPendingRegistrations();
    // The receive poll and the send poll (timer callbacks; self is the
    // multiplexer, the time is not used).
    static void TimedReceive(void* self, const unsigned long long& time);
    static void TimedSend(void* self, const unsigned long long& time);
    // A registered transport now waits for input or has output queued: a
    // sleeping multiplexer's watcher takes its socket. Any thread, any
    // locks; takes none.
    void RequestPoll();
    // Whether the polls sleep, their sockets watched by the watcher.
    bool IsSleeping() const { return mSleeping.load(); }

    // The polls' timer ids; hx::LayerTimer::INVALID_HANDLE while none.
    unsigned int GetReceiveTimerId() const;
    unsigned int GetSendTimerId() const;
    // Layers in the polled set (read on the polling thread).
    std::size_t GetRegisteredCount() const { return mRegistered.size(); }

private:
    typedef std::map<NetworkLayerInterface*, hx::smart_ptr::Ptr<NetworkLayerInterface>> LayerSet;

    class Watcher;

    // One poll: the waiting layers' sockets, one poll() call, the ready
    // layers served; whether a socket was ready.
    bool poll(bool receive);
    void registerTimersLocked();
    // Ends the sleep: both polls run at the next tick (the lock held).
    void wakeLocked();
    // The receive poll's decision, after kIdleTicksBeforeSleep idle ticks:
    // the polls sleep and the watcher takes over (timer thread).
    void sleepIfIdle(bool receiveReady);
    // The watcher thread's loop.
    void watch();
    void kickWatcher();

    const MultiplexerProfile& mProfile;
    const bool mOwnTimers;
    LayerSet mPendingAdditions;
    LayerSet mPendingRemovals;
    // Changed by ProcessPendingRegistrations only, walked by the polls
    // without the lock: both run on the polling thread.
    LayerSet mRegistered;
    unsigned int mReceiveTimer;
    unsigned int mSendTimer;
    // Scratch of the polls (polling thread only).
    std::vector<pollfd> mFds;
    std::vector<NetworkLayerInterface*> mWaiting;
    // Polling thread only: ticks in a row without a ready socket, and
    // whether the last send poll found one.
    int mIdleTicks = 0;
    bool mSendReady = false;
    // Set (under the lock) when the polls defer their timers; cleared when
    // they are woken.
    std::atomic<bool> mSleeping{false};
    // Set by a wake-up: the receive poll counts its idle ticks anew.
    std::atomic<bool> mWoken{false};
    // The watcher and its wake-up descriptor, made with the multiplexer
    // when it owns its timers.
    hx::smart_ptr::Ptr<Watcher> mWatcher;
    int mWakeFd = -1;
    bool mStopping = false;  // under the lock
};

}  // namespace detail

// The poller of the transports behind sl::NetworkLayerInterface.
class SocketEventMultiplexer_ot : public hx::ISingleton<SocketEventMultiplexer_ot>,
                                  public detail::SocketMultiplexerCore {
public:
    SocketEventMultiplexer_ot();
};

// The poller of the select-polled static TCP layer's connections.
class SocketEventMultiplexer : public hx::ISingleton<SocketEventMultiplexer>, public detail::SocketMultiplexerCore {
public:
    SocketEventMultiplexer();
};

}  // namespace sl
