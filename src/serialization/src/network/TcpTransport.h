#pragma once
// sl::detail::TcpTransport: the plain TCP engine of the two TCP bottom
// transports, the exchangeable sl::TcpIpDirectLayer_ot (which is one) and
// the select-polled static sl::TcpIpDirectLayer_w_Select (which makes one
// per connection). They differ in four points, chosen by the flavor: where
// an unnamed listener listens, whether an accepted socket is also the host
// socket, whether a failed receive is logged, and which multiplexer polls
// the connection (and whether it announces the registration).
//
// Blocking work runs on the worker pool in 20 ms poll() slices that watch
// for a close, so no descriptor is closed while a thread waits on it: the
// connect (bounded by the level's maximum time-out), and the listening
// loop. Once connected, the socket is non-blocking and registered with the
// multiplexer, which calls OnReceive and OnSend on the timer thread; Read
// and Write may receive and send on their callers' threads too. A receive
// poll reads the socket again while bytes come and a Read waits, handing
// up each read's bytes before the next read. Received bytes go
// straight into pooled blocks and are handed up in exactly the portions
// Read asks for; written packets go out with writev() from their own blocks.
//
// Locks (the stack's three, in the order read, write, state): write
// finished is reported under the read and write locks (a Write whose caller
// holds only the write lock sends at once and leaves its reports to the
// next send poll, or to a receive that hands bytes up before it, since a
// layer above may read from inside one), read
// finished under the read lock, connected, listening, accepted and every
// final report under all three. Close takes all three, or, when its caller holds the write or the
// state lock without the read lock, the state lock only; a connection
// registered with the multiplexer is then shut down at its removal, on the
// timer thread, where the final report runs. Exactly one final report ends
// every Connect, Listen and Accept; nothing reaches the layers above after
// it, nor after Detach.
//
// The engine is counted: its owner, the pool jobs that work for it and the
// multiplexer's registration each hold it.

#include <netinet/in.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "network/NetworkLayerInterface.h"
#include "stack/ReportGate.h"
#include "mem/CachingAllocator.h"
#include "mem/MemoryAtomList.h"

namespace sl {

class CONNECTION_SETTINGS;

namespace detail {

class TcpTransport : public NetworkLayerInterface {
public:
    typedef TransportStackPolicy<TransportStackPolicyTerminator, false, false> BottomLevel;

    enum Flavor {
        FLAVOR_OT,      // behind NetworkLayerInterface
        FLAVOR_SELECT   // inside the static select-polled layer
    };

    // How far the socket work has come; what a shutdown closes.
    enum Phase : std::uint32_t {
        PHASE_REGISTERED = 0,  // connected, polled by the multiplexer: a shutdown asks for removal
        PHASE_CONNECTED = 1,   // connected, non-blocking, not polled: the peer socket, then the host socket
        PHASE_TAKEN_OVER = 2,  // an accepted socket taken over: the peer socket, then the host socket
        PHASE_LISTENING = 3,   // the host socket listens
        PHASE_BOUND = 4,       // the host socket is bound
        PHASE_CREATED = 5,     // the host socket exists
        PHASE_IDLE = 6,        // no socket
        PHASE_NEW = 7          // just constructed
    };

    static constexpr int kSendBufferSize = 5192;
    static constexpr int kReceiveBufferSize = 8192;
    // The least free room offered to one receive.
    static constexpr std::uint32_t kReceiveSize = 8192;
    // Receives nested on one path (read-finished callbacks that read again).
    static constexpr int kMaxReceiveDepth = 4;
    // Reads one receive poll of the multiplexer makes at most. The next poll
    // is a tick away, so a poll reads again while bytes come and a Read
    // waits: emptying the socket opens the receive window, and a peer on the
    // same host fills it again at once from its send buffer. The bound keeps
    // one busy peer from holding the timer thread.
    static constexpr int kReadsPerPoll = 4;
    // Slices one writev() sends at most.
    static constexpr int kIovecCount = 16;
    // How long a worker waits in one poll() before it looks for a close.
    static constexpr int kPollSliceMs = 20;
    // The listen() backlog, whatever the backlog given to Listen.
    static constexpr int kListenQueue = 128;

    // One packet given to Write: the packet, held until it is reported, and
    // its bytes not yet written (the packet's own blocks, shared, so the
    // packet itself is left as it was).
    class OverlappedData : public hx::smart_ptr::Obj, public hx::mem::CachingAllocator<OverlappedData, 1, 16350> {
    public:
        explicit OverlappedData(const SerialScatterGatherPtr& packet);
        SerialScatterGatherPtr mPacket;
        hx::mem::MemoryAtomList mRest;
    };

    // level holds the state and the stack's lock pointers: the engine itself
    // for FLAVOR_OT, the static layer for FLAVOR_SELECT.
    TcpTransport(Flavor flavor, BottomLevel* level);
    ~TcpTransport() override;

    // Starts a connect to the route's target (g_defaultPort of the flavor
    // when the port is 0) on the pool; the outcome is the connected
    // callback: NoError, the system's error number (ECONNREFUSED, ETIMEDOUT
    // after the level's maximum time-out ...) or the reason of a Close.
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) override;
    // Starts the listening worker on the pool for the route's address and
    // port: backlog below 2 takes one connection as its own, 2 or more
    // announces each as an AcceptHandle. The listening callback carries
    // `--SessionId "<session-id form>"`, or the error and an empty text.
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int backlog) override;
    // Takes over the socket announced under handle by a listener of the same
    // flavor; sl_ConnectionClosed, changing nothing, for an unknown handle.
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle) override;
    hx::ErrorID Close(hx::ErrorID reason) override;
    void ConnectCallBacks(WriteFinishedFn writeFn, void* writeCtx, ReadFinishedFn readFn, void* readCtx,
                          ConnectedFn connectFn, void* connectCtx, ListeningFn listenFn, void* listenCtx,
                          ClosedFn closeFn, void* closeCtx, AcceptedFn acceptFn, void* acceptCtx) override;
    hx::ErrorID Write(SerialScatterGatherPtr& packet) override;
    hx::ErrorID Read(unsigned long n, SerialScatterGather& packet, bool* doneNow) override;
    std::uint32_t GetScheduledBytes() const override;
    std::uint32_t getReadyReadBytes() const override;
    int GetHostSocket() const override;
    int GetPeerSocket() const override;
    void SetPeerSocket(int socket) override;
    bool HasPendingRead() const override;
    bool HasPendingWrite() const override;
    void OnSend() override;
    int OnReceive() override;
    void OnStackRemoved(hx::ErrorID) override;
    void Detach() override;
    bool ReportsUnderWay() const override { return mGate.Inside() != 0; }

    // All eight pairs, as the static layer keeps them.
    void SetCallBacks(const LayerCallBacks& upper);
    LayerCallBacks GetCallBacks() const;
    // With polling off a connection is not registered with a multiplexer;
    // its owner moves the bytes (OnSend, OnReceive), calling again at once,
    // so OnReceive then reads the socket once per call (reading on at once
    // keeps the window wide open, and a pacing sender on the same host, as
    // under BBR, then waits between its segments). Set before Connect.
    void SetTimerPolling(bool on) { mTimerPolling = on; }
    // Phase 7 becomes 6.
    void LayerInit();
    Phase GetPhase() const { return mPhase.load(std::memory_order_acquire); }
    // The diagnostic lines: state, peer, sockets, minimum time-out, errno.
    std::ostream& Dump(std::ostream& os) const;

    // ---- shared statics ----

    // The port used when the settings name none, per flavor; settable for
    // tests.
    static std::atomic<std::uint32_t>& DefaultPort(Flavor flavor);
    // An IPv4 socket address for name and port: null name any, empty name
    // the host's own address (any when it has none), a dotted address
    // itself, eight or fewer hexadecimal digits a session-id form, anything
    // else through the host resolver ("unknown host: " logged and
    // 255.255.255.255 when it fails). protocol is not used.
    static void SetAddress(const char* name, short port, sockaddr_in* out, char* protocol);
    // The session-id form of a dotted address: its four bytes last first,
    // two lower-case hexadecimal digits each ("192.168.0.1" gives
    // "0100a8c0"); "ffffffff" for a text that is not a dotted address, ""
    // for an empty one.
    static std::string SessionIdForm(const std::string& dotted);
    // "a.b.c.d:port" of the peer of socket, or "<unknown peer>".
    static std::string GetPeerName(int socket);
    // NoError for eight letters and digits (with allowEmpty: zero to
    // eight), else sl_WrongID.
    static hx::ErrorID CheckSessionID(const std::string& id, bool allowEmpty);
    // A port the system hands out for binding 127.0.0.1 now; 0 on failure.
    static unsigned short GetFreePort();

protected:
    // ---- what a transport over another stream protocol replaces ----

    // Starts the session on a connected socket (client: after the TCP
    // connect; server: on an accepted one), on a worker thread without the
    // stack's locks; ends in connected(), or failWorker() with the reason.
    virtual void startSession(bool client);
    // The slices one send call takes at most.
    virtual int sliceLimit() const { return kIovecCount; }
    // Sends slices on fd without blocking: the bytes taken, 0 or -1 with
    // errno as for sendmsg() (EAGAIN: try again at the next send poll).
    virtual ssize_t sendSlices(int fd, const iovec* slices, int count);
    // Receives into slices without blocking: as readv() (0: the peer's end,
    // -1 with errno EAGAIN: nothing now).
    virtual ssize_t receiveSlices(int fd, const iovec* slices, int count);
    // Received bytes held by the session itself and not yet handed out;
    // they count as ready although the socket is empty.
    virtual std::uint32_t bufferedInside() const { return 0; }
    // The list of announced connections this transport class shares.
    virtual int acceptList() const { return mFlavor; }
    // The close reason of a listener whose bind() failed.
    virtual hx::ErrorID bindFailure() { return hx::sl_PortNameIsBusy; }

    class LockedScope;

    // Clears what an earlier connection left, for Connect, Listen and Accept.
    void reset();
    State state() const { return mState.load(std::memory_order_acquire); }
    // Sets the state, with the level's copy (inside the gate only).
    void setState(State s);
    void connected();
    // Ends a worker that met an error: the error becomes the close reason
    // unless a Close came first; then the shutdown and its final report.
    void failWorker(hx::ErrorID error);
    bool closeRequested() const { return mCloseRequested.load(std::memory_order_acquire) || mGate.IsClosed(); }
    const StackLock* readLock() const { return mReadLock; }
    const StackLock* writeLock() const { return mWriteLock; }
    const StackLock* stateLock() const { return mStateLock; }
    std::int32_t connectTimeoutMs() const { return mConnectTimeoutMs; }
    void setConnectTimeoutMs(std::int32_t ms) { mConnectTimeoutMs = ms; }
    // Stores a connected socket as the peer socket only (phase 5, so that a
    // failure closes it).
    void adoptPeerSocket(int fd);

private:
    // The three locks of the stack (own ones when the level has none).
    void captureLocks();

    LayerCallBacks upper() const;
    // One pair of the upper layer's callbacks, copied under the same mutex
    // (the data path's reports need only theirs).
    template <class Pair>
    Pair upperPair(Pair LayerCallBacks::*pair) const {
        std::lock_guard<std::mutex> g(mUpperMutex);
        return mUpper.*pair;
    }
    void queue(void (*job)(TcpTransport*));
    std::uint32_t defaultPort() const;

    // The pool's entry points.
    static void ConnectingWorker(TcpTransport* self);
    static void ConnectedWorker(TcpTransport* self);
    static void ListeningWorker(TcpTransport* self);
    static void ShutDownJob(TcpTransport* self);
    static void SessionWorker(TcpTransport* self);
    void connecting();
    void listening();
    // Under the three locks: closes the sockets by phase, then the final
    // report (in phase 0 only the removal from the multiplexer).
    void ShutDown();
    void finalReport();
    // Sends what is queued, under the write lock inside the gate; with
    // report (the read lock held too) the packets sent whole are reported,
    // those sent before without reports first; else they wait for a send
    // that may report.
    void sendQueued(bool report);
    // Reports, in order, the packets in mSent; under the read and the write
    // lock.
    void reportSent();
    // Takes the write lock to report mSent before a receive hands its bytes
    // up; under the read lock.
    void reportSentBeforeReads();
    // Up to reads passes of receivePass, under the read lock, stopping when
    // the socket is empty or no Read waits; the bytes received.
    int receive(int reads);
    // One read of the socket (with what the session holds itself), then the
    // queued Reads served; false when it found nothing, the peer's end or a
    // failure (then the close).
    bool receivePass(std::uint32_t& received);
    // Serves queued Reads from the received bytes (under the read lock).
    void DeliverFromInQueue();
    // Closes both sockets, each descriptor once.
    void closeSockets(bool shutdownFirst);
    // Makes this flavor's socket multiplexer unless it exists (before any
    // stack lock is taken).
    void makeMultiplexer();
    void registerWithMultiplexer();
    void removeFromMultiplexer();
    // Tells a sleeping multiplexer that this transport waits now.
    void requestPoll();
    hx::ErrorID closeUnder(hx::ErrorID reason, bool allLocks);

    const Flavor mFlavor;
    std::atomic<BottomLevel*> mLevel;
    const StackLock* mReadLock;
    const StackLock* mWriteLock;
    const StackLock* mStateLock;
    StackLock mOwnReadLock;
    StackLock mOwnWriteLock;
    StackLock mOwnStateLock;

    // A thread makes reports and touches the level only inside the gate;
    // Detach closes it.
    ReportGate mGate;

    mutable std::mutex mUpperMutex;
    LayerCallBacks mUpper;

    // Under the state lock.
    hx::ErrorID mCloseReason = hx::NoError;
    bool mFinalReported = false;
    // Seen by the workers between their poll slices.
    std::atomic<bool> mCloseRequested{false};

    std::string mAddress;
    std::uint32_t mPort = 0;
    int mBacklog = 0;
    std::int32_t mConnectTimeoutMs = 180000;
    bool mTimerPolling = true;

    // The two descriptors; changed under mSocketMutex, read without it.
    std::mutex mSocketMutex;
    std::atomic<int> mHostSocket{-1};
    std::atomic<int> mPeerSocket{-1};
    std::atomic<Phase> mPhase{PHASE_NEW};

    // The read path, under the read lock.
    std::deque<std::uint32_t> mPendingReads;
    hx::mem::MemoryAtomList mIn;     // received, not yet handed up
    hx::mem::MemoryAtomList mSpare;  // free room the next receive fills
    std::vector<iovec> mReceiveSegments;  // mSpare's slices, kept for their capacity
    int mReceiveDepth = 0;
    std::atomic<std::uint32_t> mReadyBytes{0};
    std::atomic<std::uint32_t> mPendingReadCount{0};

    // The write path, under the write lock.
    std::deque<hx::smart_ptr::Ptr<OverlappedData>> mSendQueue;
    // Sent whole on a thread that could not report them (see OnSend).
    std::deque<hx::smart_ptr::Ptr<OverlappedData>> mSent;
    // mSent's length, read by the receive path without the write lock.
    std::atomic<std::uint32_t> mSentCount{0};
    bool mSending = false;
    std::vector<iovec> mSendSegments;  // one packet's slices, kept for their capacity
    std::atomic<std::int32_t> mScheduledBytes{0};
    std::atomic<std::uint32_t> mQueuedWrites{0};
};

}  // namespace detail
}  // namespace sl
