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

    // The polls' timer ids; hx::LayerTimer::INVALID_HANDLE while none.
    unsigned int GetReceiveTimerId() const;
    unsigned int GetSendTimerId() const;
    // Layers in the polled set (read on the polling thread).
    std::size_t GetRegisteredCount() const { return mRegistered.size(); }

private:
    typedef std::map<NetworkLayerInterface*, hx::smart_ptr::Ptr<NetworkLayerInterface>> LayerSet;

    // One poll: the waiting layers' sockets, one poll() call, the ready
    // layers served.
    void poll(bool receive);
    void registerTimersLocked();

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
