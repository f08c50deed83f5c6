// The plain TCP engine of the TCP bottom transports.

#include "network/TcpTransport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "connection_settings/ConnectionSettings.h"
#include "FullLog.h"
#include "network/HostResolver.h"
#include "LogReports.h"
#include "network/SocketEventMultiplexer.h"
#include "network/TcpIpDirectLayer_ot.h"
#include "network/TcpIpDirectLayer_w_Select.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"
#include "time/Clock.h"
#include "unix/BasicService.h"

namespace sl {
namespace detail {

namespace {

// Most free room one receive is given, whatever a Read asks for: a count
// that a peer's length field may have set sizes no allocation.
constexpr std::uint32_t kMaxReceiveRoom = 16 * hx::mem::kMemoryBlockBytes;

class JobCallBack : public hx::threading::ThreadCallBackBase {
public:
    explicit JobCallBack(std::function<void()> fn) : mFn(std::move(fn)) {}
    void emit() const override { mFn(); }

private:
    std::function<void()> mFn;
};

// Connections a listener announced and no transport has taken over yet, by
// handle, one list per flavor: a handle of one transport class is unknown
// to the other.
class AcceptedSockets {
public:
    static AcceptedSockets& Of(int flavor) {
        // Never destroyed: workers may use them until the process ends.
        static AcceptedSockets* const lists[3] = {new AcceptedSockets, new AcceptedSockets, new AcceptedSockets};
        return *lists[flavor];
    }
    void Put(AcceptHandle handle, const void* listener, int fd) {
        std::lock_guard<std::mutex> g(mMutex);
        mSockets[handle] = std::make_pair(listener, fd);
    }
    // The socket of handle, taken out of the list; -1 when unknown.
    int Take(AcceptHandle handle) {
        std::lock_guard<std::mutex> g(mMutex);
        auto it = mSockets.find(handle);
        if (it == mSockets.end()) return -1;
        const int fd = it->second.second;
        mSockets.erase(it);
        return fd;
    }
    // Closes the connections of a listener that nobody took over.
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
    std::map<AcceptHandle, std::pair<const void*, int>> mSockets;
};

// The options of a connecting and of a listening socket; a failing one is
// ignored.
void SetSocketOptions(int fd) {
    const int one = 1;
    const int sendBuffer = TcpTransport::kSendBufferSize;
    const int receiveBuffer = TcpTransport::kReceiveBufferSize;
    const linger off{0, 0};
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

void SetNonBlocking(int fd) {
    int one = 1;
    ::ioctl(fd, FIONBIO, &one);
}

// Whether the calling thread may take lock without inverting the order of
// its stack's locks: it holds it already, or neither of the higher ones.
bool MayTake(const StackLock* lock, const StackLock* higher, const StackLock* highest) {
    if (!lock || lock->heldByCaller()) return true;
    return !(higher && higher->heldByCaller()) && !(highest && highest->heldByCaller());
}

// Whether the calling thread may take all three locks in order: each one
// is held already or may be taken under what it holds.
bool MayTakeAll(const StackLock* read, const StackLock* write, const StackLock* state) {
    return MayTake(read, write, state) && MayTake(write, state, nullptr);
}

std::string Dotted(std::uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN] = {0};
    in_addr address{};
    address.s_addr = networkOrder;
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// ---- the report gate ------------------------------------------------------

// A pass through the engine's report gate; its reports run under the stack
// locks it takes once inside.
class TcpTransport::LockedScope : public ReportGate::LockedScope {
public:
    explicit LockedScope(TcpTransport* transport) : ReportGate::LockedScope(transport->mGate) {}
};

// Closes the gate and waits until the reports under way on other threads
// have ended; meanwhile this thread runs its queued callbacks, which such a
// report may wait for. A caller that holds the three locks (a transport
// replaced inside a locked Connect) waits for none: the workers inside are
// waiting for those locks and report nothing once they have them. Then ends
// what still runs without reporting.
void TcpTransport::Detach() {
    // A second Detach (from a thread without the locks) only waits.
    const bool again = mGate.IsClosed();
    mGate.Close(readLock()->heldByCaller() && writeLock()->heldByCaller() && stateLock()->heldByCaller());
    if (again) return;
    mLevel.store(this);
    // The workers see the request and close their sockets themselves; a
    // registered connection is closed at its removal.
    mCloseRequested.store(true);
    switch (GetPhase()) {
    case PHASE_REGISTERED:
        removeFromMultiplexer();
        break;
    case PHASE_CONNECTED:
        closeSockets(true);
        mPhase.store(PHASE_IDLE);
        break;
    default:
        break;
    }
}

// ---- construction and the level -------------------------------------------

TcpTransport::OverlappedData::OverlappedData(const SerialScatterGatherPtr& packet) : mPacket(packet) {
    packet->peek(mRest);
}

TcpTransport::TcpTransport(Flavor flavor, BottomLevel* level)
    : mFlavor(flavor),
      mLevel(level ? level : this),
      mReadLock(nullptr),
      mWriteLock(nullptr),
      mStateLock(nullptr),
      mOwnReadLock(this, StackLock::CONTROL),
      mOwnWriteLock(this, StackLock::WRITE),
      mOwnStateLock(this, StackLock::STATE) {
    captureLocks();
}

// Nothing holds the engine any more: no worker, no registration.
TcpTransport::~TcpTransport() { closeSockets(false); }

void TcpTransport::captureLocks() {
    BottomLevel* level = mLevel.load();
    const bool stack = level->mControlLockPtr && level->mWriteLockPtr && level->mStateLockPtr;
    mReadLock = stack ? level->mControlLockPtr : &mOwnReadLock;
    mWriteLock = stack ? level->mWriteLockPtr : &mOwnWriteLock;
    mStateLock = stack ? level->mStateLockPtr : &mOwnStateLock;
}

void TcpTransport::setState(State s) {
    SetLevelState(s);
    BottomLevel* level = mLevel.load();
    if (level != this) level->SetLevelState(s);
}

LayerCallBacks TcpTransport::upper() const {
    std::lock_guard<std::mutex> g(mUpperMutex);
    return mUpper;
}

void TcpTransport::SetCallBacks(const LayerCallBacks& upper) {
    std::lock_guard<std::mutex> g(mUpperMutex);
    mUpper = upper;
}

LayerCallBacks TcpTransport::GetCallBacks() const { return upper(); }

void TcpTransport::ConnectCallBacks(WriteFinishedFn writeFn, void* writeCtx, ReadFinishedFn readFn, void* readCtx,
                                    ConnectedFn connectFn, void* connectCtx, ListeningFn listenFn, void* listenCtx,
                                    ClosedFn closeFn, void* closeCtx, AcceptedFn acceptFn, void* acceptCtx) {
    SetCallBacks(LayerCallBacks(writeFn, writeCtx, readFn, readCtx, connectFn, connectCtx, listenFn, listenCtx,
                                closeFn, closeCtx, acceptFn, acceptCtx, nullptr, nullptr, nullptr, nullptr));
}

void TcpTransport::queue(void (*job)(TcpTransport*)) {
    hx::smart_ptr::Ptr<TcpTransport> self(this);
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(
        hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(new JobCallBack([self, job] { job(self.get()); })),
        true);
}

std::atomic<std::uint32_t>& TcpTransport::DefaultPort(Flavor flavor) {
    return flavor == FLAVOR_OT ? TcpIpDirectLayer_ot::g_defaultPort : TcpIpDirectLayer_w_Select::g_defaultPort;
}

std::uint32_t TcpTransport::defaultPort() const { return DefaultPort(mFlavor).load(); }

void TcpTransport::makeMultiplexer() {
    if (mFlavor == FLAVOR_OT)
        SocketEventMultiplexer_ot::GetDynamicSingletonPtr();
    else
        SocketEventMultiplexer::GetDynamicSingletonPtr();
}

void TcpTransport::registerWithMultiplexer() {
    if (mFlavor == FLAVOR_OT)
        SocketEventMultiplexer_ot::GetDynamicSingletonPtr()->AddStack(this);
    else
        SocketEventMultiplexer::GetDynamicSingletonPtr()->AddStack(this);
}

void TcpTransport::requestPoll() {
    if (GetPhase() != PHASE_REGISTERED) return;
    if (mFlavor == FLAVOR_OT)
        SocketEventMultiplexer_ot::GetDynamicSingletonPtr()->RequestPoll();
    else
        SocketEventMultiplexer::GetDynamicSingletonPtr()->RequestPoll();
}

void TcpTransport::removeFromMultiplexer() {
    if (mFlavor == FLAVOR_OT)
        SocketEventMultiplexer_ot::GetDynamicSingletonPtr()->RemoveStack(this);
    else
        SocketEventMultiplexer::GetDynamicSingletonPtr()->RemoveStack(this);
}

// ---- starting ---------------------------------------------------------------

void TcpTransport::LayerInit() {
    Phase fresh = PHASE_NEW;
    mPhase.compare_exchange_strong(fresh, PHASE_IDLE);
}

// Under the caller's stack locks, on a CLOSED transport: nothing of an
// earlier connection is left, and its workers and reports are over.
void TcpTransport::reset() {
    captureLocks();
    mCloseReason = hx::NoError;
    mFinalReported = false;
    mCloseRequested.store(false);
    mPendingReads.clear();
    mPendingReadCount.store(0);
    mIn.clear();
    mSpare.clear();
    mReadyBytes.store(0);
    mReceiveDepth = 0;
    mSendQueue.clear();
    mSent.clear();
    mSentCount.store(0);
    mQueuedWrites.store(0);
    mScheduledBytes.store(0);
    mSending = false;
    closeSockets(false);
    mPhase.store(PHASE_IDLE);
}

hx::ErrorID TcpTransport::Connect(const CONNECTION_SETTINGS& settings) {
    if (state() != CLOSED || mGate.IsClosed()) return hx::sl_WrongState;
    reset();
    const NETWORK_SETTINGS& route = settings.network_settings;
    mPort = route.target_port ? route.target_port : defaultPort();
    mAddress = route.target_address;
    mConnectTimeoutMs = std::max<std::int32_t>(1, mLevel.load()->mMaxTimeOut.load());
    setState(CONNECTING);
    queue(&TcpTransport::ConnectingWorker);
    return hx::NoError;
}

hx::ErrorID TcpTransport::Listen(const CONNECTION_SETTINGS& settings, int backlog) {
    if (state() != CLOSED || mGate.IsClosed()) return hx::sl_WrongState;
    reset();
    mBacklog = backlog;
    const NETWORK_SETTINGS& route = settings.network_settings;
    mPort = route.target_port ? route.target_port : defaultPort();
    mAddress = route.target_address == "localhost" ? std::string("127.0.0.1") : route.target_address;
    setState(LISTENING);
    queue(&TcpTransport::ListeningWorker);
    return hx::NoError;
}

hx::ErrorID TcpTransport::Accept(const CONNECTION_SETTINGS&, AcceptHandle handle) {
    if (state() != CLOSED || mGate.IsClosed()) return hx::sl_WrongState;
    const int fd = AcceptedSockets::Of(acceptList()).Take(handle);
    if (fd < 0) return hx::sl_ConnectionClosed;
    reset();
    {
        std::lock_guard<std::mutex> g(mSocketMutex);
        mPeerSocket.store(fd);
        // The select layer keeps an accepted connection as its peer socket only.
        mHostSocket.store(mFlavor == FLAVOR_OT ? fd : -1);
    }
    mPhase.store(PHASE_TAKEN_OVER);
    setState(CONNECTING);
    queue(&TcpTransport::SessionWorker);
    return hx::NoError;
}

// ---- the workers --------------------------------------------------------------

void TcpTransport::ConnectingWorker(TcpTransport* self) { self->connecting(); }
void TcpTransport::ConnectedWorker(TcpTransport* self) { self->connected(); }
void TcpTransport::SessionWorker(TcpTransport* self) { self->startSession(false); }

void TcpTransport::startSession(bool) { connected(); }

ssize_t TcpTransport::sendSlices(int fd, const iovec* slices, int count) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(slices);
    message.msg_iovlen = static_cast<std::size_t>(count);
    return ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

ssize_t TcpTransport::receiveSlices(int fd, const iovec* slices, int count) { return ::readv(fd, slices, count); }

void TcpTransport::adoptPeerSocket(int fd) {
    {
        std::lock_guard<std::mutex> g(mSocketMutex);
        mPeerSocket.store(fd);
    }
    mPhase.store(PHASE_CREATED);
}
void TcpTransport::ListeningWorker(TcpTransport* self) { self->listening(); }

void TcpTransport::ShutDownJob(TcpTransport* self) {
    LockedScope scope(self);
    if (!scope.Take(self->readLock(), self->writeLock(), self->stateLock())) return;
    if (self->state() == CLOSING && !self->mFinalReported && self->GetPhase() == PHASE_CONNECTED) self->ShutDown();
}

void TcpTransport::failWorker(hx::ErrorID error) {
    LockedScope scope(this);
    if (!scope.Take(readLock(), writeLock(), stateLock())) {
        closeSockets(false);
        return;
    }
    if (state() != CLOSING) {
        mCloseReason = error;
        setState(CLOSING);
    }
    ShutDown();
}

void TcpTransport::connecting() {
    if (closeRequested() || mGate.IsClosed()) return failWorker(hx::NoError);
    errno = 0;
    sockaddr_in target;
    SetAddress(mAddress.c_str(), static_cast<short>(mPort), &target, nullptr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        HX_LOG_THIS(hx::LogError, this) << "create socket failed: " << hx::lastSockError << std::endl;
        return failWorker(static_cast<hx::ErrorID>(error));
    }
    SetSocketOptions(fd);
    {
        std::lock_guard<std::mutex> g(mSocketMutex);
        mHostSocket.store(fd);
        mPeerSocket.store(fd);
    }
    mPhase.store(PHASE_CREATED);
    SetNonBlocking(fd);

    // The connect waits in slices, so that a Close ends the wait and the
    // descriptor is closed by this worker alone.
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        error = errno;
        const std::uint64_t deadline = hx::time::time_ms() + static_cast<std::uint64_t>(mConnectTimeoutMs);
        while (error == EINPROGRESS || error == EINTR) {
            if (closeRequested() || mGate.IsClosed()) return failWorker(hx::NoError);
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, kPollSliceMs);
            if (n > 0) {
                socklen_t length = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            } else if (n < 0 && errno != EINTR) {
                error = errno;
            } else if (hx::time::time_ms() >= deadline) {
                error = ETIMEDOUT;
            }
        }
    }
    if (closeRequested() || mGate.IsClosed()) return failWorker(hx::NoError);
    if (error == 0) return startSession(true);
    errno = error;
    HX_LOG_THIS(hx::LogError, this) << "connect to " << mAddress << ":" << mPort
                                    << " failed due to: " << hx::lastSockError << std::endl;
    failWorker(static_cast<hx::ErrorID>(error));
}

void TcpTransport::connected() {
    mPhase.store(PHASE_CONNECTED);
    // The multiplexer exists before the stack's locks are taken: its first
    // use makes it under the process-wide lock of singleton construction,
    // and a constructor run under that lock may reach a stack's locks (a
    // service made on first use that sends), so that lock comes first.
    if (mTimerPolling) makeMultiplexer();
    LockedScope scope(this);
    if (!scope.Take(readLock(), writeLock(), stateLock())) {
        closeSockets(true);
        return;
    }
    const int peer = mPeerSocket.load();
    if (peer >= 0) SetNonBlocking(peer);
    if (state() != CONNECTING) return ShutDown();
    setState(CONNECTED);
    upper().mConnected(hx::NoError);
    // A Close inside the connected callback has shut the connection down.
    if (state() == CONNECTED && GetPhase() == PHASE_CONNECTED && mTimerPolling) {
        mPhase.store(PHASE_REGISTERED);
        registerWithMultiplexer();
    }
}

void TcpTransport::listening() {
    if (mAddress.empty()) {
        if (mFlavor == FLAVOR_OT) {
            mAddress = hx::basic_service::GetLocalIPAddress();
        } else {
            const std::string host = hx::basic_service::GetHostName();
            std::uint32_t address = 0;
            if (!host.empty() && ResolveHostName(host, address)) mAddress = Dotted(address);
        }
    }
    const std::string properties = "--SessionId \"" + SessionIdForm(mAddress) + "\"";
    sockaddr_in local;
    SetAddress(mAddress.c_str(), static_cast<short>(mPort), &local, nullptr);
    errno = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        HX_LOG_THIS(hx::LogError, this) << "socket call failed" << hx::lastSockError << std::endl;
        return failWorker(static_cast<hx::ErrorID>(error));
    }
    {
        std::lock_guard<std::mutex> g(mSocketMutex);
        mHostSocket.store(fd);
    }
    mPhase.store(PHASE_CREATED);
    SetSocketOptions(fd);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return failWorker(bindFailure());
    mPhase.store(PHASE_BOUND);
    if (::listen(fd, kListenQueue) != 0) {
        const int error = errno;
        HX_LOG_THIS(hx::LogError, this) << "listen failed" << hx::lastSockError << std::endl;
        return failWorker(static_cast<hx::ErrorID>(error));
    }
    mPhase.store(PHASE_LISTENING);
    SetNonBlocking(fd);
    {
        LockedScope scope(this);
        if (!scope.Take(readLock(), writeLock(), stateLock())) return closeSockets(false);
        if (state() != LISTENING) return ShutDown();
        setState(mBacklog < 2 ? CONNECTING : ACCEPTING);
        upper().mListening(hx::NoError, properties);
    }

    // Accepts in slices, so that a Close ends the wait and the listening
    // socket is closed by this worker alone. After a poll that found
    // connections waiting, they are taken one after another until none is
    // left, without a poll between them.
    bool waiting = false;
    for (;;) {
        if (closeRequested() || mGate.IsClosed()) break;
        if (!waiting) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kPollSliceMs) <= 0) continue;
        }
        const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        waiting = accepted >= 0;
        if (accepted < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) continue;
            bool cancelled;
            {
                LockedScope scope(this);
                scope.Take(nullptr, nullptr, stateLock());
                cancelled = mCloseReason == hx::sl_UserCancelsConnection;
            }
            errno = error;
            if (!cancelled) HX_LOG_THIS(hx::LogError, this) << "accept failed: " << hx::lastSockError << std::endl;
            AcceptedSockets::Of(acceptList()).DropOwnedBy(this);
            return failWorker(static_cast<hx::ErrorID>(error));
        }
        if (state() != ACCEPTING) {
            // The connection is the listener's own: it becomes the peer
            // socket, and the listening socket stays open as the host socket.
            {
                std::lock_guard<std::mutex> g(mSocketMutex);
                mPeerSocket.store(accepted);
            }
            mPhase.store(PHASE_TAKEN_OVER);
            return startSession(false);
        }
        const AcceptHandle handle;
        AcceptedSockets::Of(acceptList()).Put(handle, this, accepted);
        LockedScope scope(this);
        if (!scope.Take(readLock(), writeLock(), stateLock())) break;
        if (state() == ACCEPTING) upper().mAccepted(hx::NoError, handle);
    }
    // Connections announced and not taken over close with their listener.
    AcceptedSockets::Of(acceptList()).DropOwnedBy(this);
    failWorker(hx::NoError);
}

// ---- closing ------------------------------------------------------------------------

hx::ErrorID TcpTransport::Close(hx::ErrorID reason) {
    LockedScope scope(this);
    if (!scope.Entered()) return hx::sl_WrongState;
    const bool allLocks = MayTakeAll(readLock(), writeLock(), stateLock());
    if (!scope.Take(allLocks ? readLock() : nullptr, allLocks ? writeLock() : nullptr, stateLock()))
        return hx::sl_WrongState;
    return closeUnder(reason, allLocks);
}

// With allLocks false the caller holds the write or the state lock but not
// the read lock: only the state lock is taken, and a connection that is not
// registered is shut down by a pool job that takes all three in order.
hx::ErrorID TcpTransport::closeUnder(hx::ErrorID reason, bool allLocks) {
    StackLocks3 locks(allLocks ? readLock() : nullptr, allLocks ? writeLock() : nullptr, stateLock());
    const State before = state();
    if (before == CLOSED || before == CLOSING) return hx::sl_WrongState;
    mCloseReason = reason;
    setState(CLOSING);
    mCloseRequested.store(true);
    if (before == CONNECTED) {
        if (GetPhase() == PHASE_REGISTERED)
            removeFromMultiplexer();
        else if (allLocks)
            ShutDown();
        else
            queue(&TcpTransport::ShutDownJob);
    }
    return hx::NoError;
}

void TcpTransport::closeSockets(bool shutdownFirst) {
    int peer, host;
    {
        std::lock_guard<std::mutex> g(mSocketMutex);
        peer = mPeerSocket.exchange(-1);
        host = mHostSocket.exchange(-1);
    }
    if (peer >= 0) {
        // A peer that has gone leaves nothing to shut down.
        if (shutdownFirst && ::shutdown(peer, SHUT_WR) != 0 && errno != EAGAIN && errno != ENOTCONN)
            HX_LOG_THIS(hx::LogError, this) << "ShutDown socket: " << hx::lastSockError << std::endl;
        ::close(peer);
    }
    if (host >= 0 && host != peer) ::close(host);
}

void TcpTransport::ShutDown() {
    switch (GetPhase()) {
    case PHASE_REGISTERED:
        // The multiplexer's removal finishes the shutdown on the timer thread.
        removeFromMultiplexer();
        return;
    case PHASE_CONNECTED:
        closeSockets(true);
        break;
    case PHASE_TAKEN_OVER:
    case PHASE_LISTENING:
    case PHASE_BOUND:
    case PHASE_CREATED:
        closeSockets(false);
        break;
    default:
        break;
    }
    mPhase.store(PHASE_IDLE);
    finalReport();
}

void TcpTransport::finalReport() {
    if (mFinalReported) return;
    mFinalReported = true;
    const State before = state() == CLOSING ? mPreviousState.load() : state();
    const hx::ErrorID reason = mCloseReason;
    setState(CLOSED);
    switch (before) {
    case LISTENING:
        upper().mListening(reason, std::string());
        return;
    case ACCEPTING:
        upper().mAccepted(reason, AcceptHandle::m_invalidHandle);
        return;
    case CONNECTING:
        upper().mConnected(reason);
        return;
    default:
        break;
    }
    // Packets sent whole and not reported yet went out; the rest did not.
    std::deque<hx::smart_ptr::Ptr<OverlappedData>> sent;
    sent.swap(mSent);
    mSentCount.store(0);
    std::deque<hx::smart_ptr::Ptr<OverlappedData>> writes;
    writes.swap(mSendQueue);
    mQueuedWrites.store(0);
    for (hx::smart_ptr::Ptr<OverlappedData>& w : sent) upper().mWriteFinished(hx::NoError, w->mPacket);
    for (hx::smart_ptr::Ptr<OverlappedData>& w : writes) {
        mScheduledBytes.fetch_sub(static_cast<std::int32_t>(w->mRest.size()));
        w->mRest.clear();
        upper().mWriteFinished(hx::sl_ConnectionClosed, w->mPacket);
    }
    std::deque<std::uint32_t> reads;
    reads.swap(mPendingReads);
    mPendingReadCount.store(0);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SerialScatterGatherPtr none;
        upper().mReadFinished(hx::sl_ConnectionClosed, none);
    }
    // Bytes received and not asked for stay counted until the next start.
    mSpare.clear();
    mScheduledBytes.store(0);
    upper().mClosed(reason);
}

void TcpTransport::OnStackRemoved(hx::ErrorID) {
    LockedScope scope(this);
    if (!scope.Take(readLock(), writeLock(), stateLock())) {
        closeSockets(true);
        mPhase.store(PHASE_IDLE);
        return;
    }
    if (GetPhase() != PHASE_REGISTERED) return;
    mPhase.store(PHASE_CONNECTED);
    ShutDown();
}

// ---- the data path ----------------------------------------------------------------

hx::ErrorID TcpTransport::Write(SerialScatterGatherPtr& packet) {
    if (!packet) return hx::sl_DataContentError;
    if (state() != CONNECTED) return hx::sl_ConnectionClosed;
    // What the caller's locks allow OnSend: sending (the write lock) and
    // reporting (the read lock in order before it).
    const bool send = MayTake(writeLock(), stateLock(), nullptr);
    const bool report = MayTake(readLock(), writeLock(), stateLock());
    {
        LockedScope scope(this);
        if (!scope.Entered() || !scope.Take(nullptr, send ? writeLock() : nullptr, nullptr))
            return hx::sl_ConnectionClosed;
        if (state() != CONNECTED) return hx::sl_ConnectionClosed;
        hx::smart_ptr::Ptr<OverlappedData> data =
            hx::smart_ptr::Ptr<OverlappedData>::AdoptFresh(new OverlappedData(packet));
        mScheduledBytes.fetch_add(static_cast<std::int32_t>(data->mRest.size()));
        mSendQueue.push_back(std::move(data));
        mQueuedWrites.fetch_add(1);
        // A caller that holds the write lock without the read lock sends as
        // OnSend would, without reports, under the lock this pass holds.
        if (send && !report) sendQueued(false);
    }
    // One that may report leaves this pass first: OnSend takes the read lock
    // before the write lock.
    if (send && report) OnSend();
    // Left for the send poll (a full socket, reports owed).
    if (HasPendingWrite()) requestPoll();
    return hx::NoError;
}

// Write-finished reports come under the read and the write lock: a layer
// above may read from inside one. A thread that holds the write (or the
// state) lock without the read lock cannot take it in order, so it sends
// but leaves its reports, in order, to the next send poll (or to a receive
// that comes first: reportSentBeforeReads).
void TcpTransport::OnSend() {
    // Nothing queued and no report owed (every packet counts until it is
    // reported): the locks would guard nothing. A Write that queues one
    // meanwhile sends it itself.
    if (state() != CONNECTED || mQueuedWrites.load() == 0) return;
    LockedScope scope(this);
    if (!scope.Entered() || !MayTake(writeLock(), stateLock(), nullptr)) return;
    const bool report = MayTake(readLock(), writeLock(), stateLock());
    if (!scope.Take(report ? readLock() : nullptr, writeLock(), nullptr)) return;
    sendQueued(report);
}

void TcpTransport::sendQueued(bool report) {
    // An OnSend further up this path is writing: it takes the new packets.
    if (state() != CONNECTED || mSending) return;
    mSending = true;
    // A packet whose last byte is out, taken off its queue. (The queues'
    // pointers move, unlike copies that count up and down.)
    auto finished = [&](hx::smart_ptr::Ptr<OverlappedData> done) {
        if (!report) {
            mSent.push_back(std::move(done));
            mSentCount.fetch_add(1, std::memory_order_release);
            return;
        }
        mQueuedWrites.fetch_sub(1);
        upperPair(&LayerCallBacks::mWriteFinished)(hx::NoError, done->mPacket);
    };
    if (report) reportSent();
    std::vector<iovec>& one = mSendSegments;
    iovec segments[kIovecCount];
    const int limit = std::max(1, std::min<int>(kIovecCount, sliceLimit()));
    while (!mSendQueue.empty() && state() == CONNECTED) {
        if (mSendQueue.front()->mRest.empty()) {
            hx::smart_ptr::Ptr<OverlappedData> done = std::move(mSendQueue.front());
            mSendQueue.pop_front();
            finished(std::move(done));
            continue;
        }
        // The slices of as many queued packets as fit one writev().
        int count = 0;
        std::size_t offered = 0;
        for (const hx::smart_ptr::Ptr<OverlappedData>& w : mSendQueue) {
            if (count == limit) break;
            const std::uint32_t listed = w->mRest.get_data_segments(one, limit - count).second;
            for (const iovec& v : one) segments[count++] = v;
            offered += listed;
            if (listed < w->mRest.size()) break;
        }
        errno = 0;
        const ssize_t sent = sendSlices(mPeerSocket.load(), segments, count);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR) continue;
            const bool wouldBlock = sent == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
            mSending = false;
            // The write lock is held here: the close takes the others only in order.
            if (!wouldBlock) closeUnder(hx::sl_ConnectionClosed, MayTakeAll(readLock(), writeLock(), stateLock()));
            return;
        }
        mScheduledBytes.fetch_sub(static_cast<std::int32_t>(sent));
        // The packets the call took whole are done, in order; a part-sent
        // one keeps its rest.
        std::size_t left = static_cast<std::size_t>(sent);
        while (!mSendQueue.empty() && state() == CONNECTED) {
            OverlappedData& front = *mSendQueue.front();
            const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::size_t>(left, front.mRest.size()));
            if (take > 0) front.mRest.pop_front(take);
            left -= take;
            if (!front.mRest.empty()) break;
            hx::smart_ptr::Ptr<OverlappedData> done = std::move(mSendQueue.front());
            mSendQueue.pop_front();
            finished(std::move(done));
        }
        if (static_cast<std::size_t>(sent) < offered) break;
    }
    mSending = false;
}

void TcpTransport::reportSent() {
    while (!mSent.empty() && state() == CONNECTED) {
        hx::smart_ptr::Ptr<OverlappedData> done = std::move(mSent.front());
        mSent.pop_front();
        mSentCount.fetch_sub(1, std::memory_order_relaxed);
        mQueuedWrites.fetch_sub(1);
        upperPair(&LayerCallBacks::mWriteFinished)(hx::NoError, done->mPacket);
    }
}

// Under the read lock, before received bytes are handed up: they may be
// the answer to a packet sent whole by a Write that could not report it,
// whose report would otherwise wait for the next send poll and come after
// the answer's. Skipped where the write lock cannot be taken in order, and
// inside an OnSend on this thread (it reports them itself, in order).
void TcpTransport::reportSentBeforeReads() {
    if (mSentCount.load(std::memory_order_acquire) == 0 || !MayTake(writeLock(), stateLock(), nullptr)) return;
    StackGuard write(writeLock());
    if (!mSending) reportSent();
}

hx::ErrorID TcpTransport::Read(unsigned long n, SerialScatterGather& packet, bool* doneNow) {
    if (n > 0xFFFFFFFFul) return hx::sl_DataContentError;
    if (state() != CONNECTED) return hx::sl_ConnectionClosed;
    LockedScope scope(this);
    if (!scope.Entered()) return hx::sl_ConnectionClosed;
    const bool ordered = MayTake(readLock(), writeLock(), stateLock());
    if (!scope.Take(ordered ? readLock() : nullptr, nullptr, nullptr)) return hx::sl_ConnectionClosed;
    if (state() != CONNECTED) return hx::sl_ConnectionClosed;
    const std::uint32_t count = static_cast<std::uint32_t>(n);
    if (mPendingReads.empty() && mIn.size() >= count && doneNow) {
        mIn.pop_front(packet, count);
        mReadyBytes.store(mIn.size());
        *doneNow = true;
        return hx::NoError;
    }
    mPendingReads.push_back(count);
    if (mPendingReadCount.fetch_add(1) == 0) requestPoll();
    if (doneNow) *doneNow = false;
    int waiting = 0;
    const int peer = mPeerSocket.load();
    if (peer >= 0 && ::ioctl(peer, FIONREAD, &waiting) != 0) waiting = 0;
    const std::uint64_t ready = static_cast<std::uint64_t>(waiting) + bufferedInside() + mIn.size();
    // One read takes the bytes counted, on the caller's thread.
    if (ordered && ready >= count) receive(1);
    return hx::NoError;
}

int TcpTransport::OnReceive() { return receive(mTimerPolling ? kReadsPerPoll : 1); }

int TcpTransport::receive(int reads) {
    if (state() != CONNECTED) return 0;
    LockedScope scope(this);
    if (!scope.Entered() || !MayTake(readLock(), writeLock(), stateLock())) return 0;
    if (!scope.Take(readLock(), nullptr, nullptr)) return 0;
    if (mReceiveDepth >= kMaxReceiveDepth || state() != CONNECTED) return 0;
    ++mReceiveDepth;
    // Each pass ends as a poll of its own would: the bytes handed up before
    // the next read, so that the peer's end or a failure that read finds
    // comes after them; the next pass only while a Read still waits.
    std::uint32_t received = 0;
    bool more = receivePass(received);
    for (int pass = 1; more && pass < reads && state() == CONNECTED && !mPendingReads.empty(); ++pass)
        more = receivePass(received);
    --mReceiveDepth;
    return static_cast<int>(received);
}

bool TcpTransport::receivePass(std::uint32_t& received) {
    std::uint32_t got = 0;
    bool ended = false;
    bool failed = false;
    int error = 0;
    const int peer = mPeerSocket.load();
    // Bytes the session holds itself are taken in the same pass: no poll
    // of the socket would announce them.
    bool more = peer >= 0;
    while (more) {
        more = false;
        std::uint32_t least = kReceiveSize;
        if (!mPendingReads.empty() && mPendingReads.front() > mIn.size())
            least = std::max(least, mPendingReads.front() - mIn.size());
        least = std::min(least, kMaxReceiveRoom);
        if (mSpare.size() < least) {
            const std::uint32_t block = hx::mem::kMemoryBlockBytes;
            mSpare.push_back((least + block - 1) / block * block);
        }
        std::vector<iovec>& segments = mReceiveSegments;
        const std::uint32_t room = mSpare.get_data_segments(segments, -1).second;
        for (;;) {
            errno = 0;
            const ssize_t n = receiveSlices(peer, segments.data(), static_cast<int>(segments.size()));
            if (n > 0) {
                got += static_cast<std::uint32_t>(n);
                mSpare.pop_front(mIn, static_cast<std::uint32_t>(n));
                more = bufferedInside() > 0;
            } else if (n == 0) {
                ended = room > 0;
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                failed = true;
                error = errno;
            }
            break;
        }
    }
    mReadyBytes.store(mIn.size());
    if (failed) {
        errno = error;
        if (mFlavor == FLAVOR_OT) HX_LOG_THIS(hx::LogError, this) << "receive failed" << hx::lastSockError << std::endl;
        closeUnder(hx::sl_ConnectionClosed, MayTakeAll(readLock(), writeLock(), stateLock()));
        return false;
    }
    received += got;
    reportSentBeforeReads();
    // The peer's end: what came before it is still handed up.
    if (ended) closeUnder(hx::sl_ConnectionClosed, MayTakeAll(readLock(), writeLock(), stateLock()));
    DeliverFromInQueue();
    return got > 0 && !ended;
}

void TcpTransport::DeliverFromInQueue() {
    while (!mFinalReported && !mPendingReads.empty() && mPendingReads.front() <= mIn.size()) {
        const std::uint32_t n = mPendingReads.front();
        mPendingReads.pop_front();
        mPendingReadCount.fetch_sub(1);
        SerialScatterGatherPtr packet = SerialScatterGatherPtr::AdoptFresh(new SerialScatterGather);
        mIn.pop_front(*packet, n);
        mReadyBytes.store(mIn.size());
        upperPair(&LayerCallBacks::mReadFinished)(hx::NoError, packet);
    }
}

// ---- queries ------------------------------------------------------------------------

std::uint32_t TcpTransport::GetScheduledBytes() const {
    return static_cast<std::uint32_t>(std::max<std::int32_t>(0, mScheduledBytes.load()));
}

std::uint32_t TcpTransport::getReadyReadBytes() const { return mReadyBytes.load(); }

int TcpTransport::GetHostSocket() const { return mHostSocket.load(); }

int TcpTransport::GetPeerSocket() const { return mPeerSocket.load(); }

void TcpTransport::SetPeerSocket(int socket) {
    std::lock_guard<std::mutex> g(mSocketMutex);
    mPeerSocket.store(socket);
}

bool TcpTransport::HasPendingRead() const { return mPendingReadCount.load() != 0; }

bool TcpTransport::HasPendingWrite() const { return mQueuedWrites.load() != 0; }

std::ostream& TcpTransport::Dump(std::ostream& os) const {
    const int lastError = errno;
    const State s = state();
    os << "\n IsClosed() == " << (s == CLOSED) << "\n IsListening() == " << (s == LISTENING)
       << "\n IsConnecting() == " << (s == CONNECTING) << "\n IsConnected() == " << (s == CONNECTED);
    if (s == CONNECTED) os << ", with " << GetPeerName(mPeerSocket.load());
    os << "\n IsClosing() == " << (s == CLOSING) << "\n host socket: 0x" << std::hex
       << static_cast<unsigned>(mHostSocket.load()) << ", peer socket: 0x" << static_cast<unsigned>(mPeerSocket.load())
       << std::dec << "\n hx::Min time out: " << mMinTimeOut.load() << ", last error: " << lastError;
    return os;
}

// ---- statics ------------------------------------------------------------------------

void TcpTransport::SetAddress(const char* name, short port, sockaddr_in* out, char*) {
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<std::uint16_t>(port));
    out->sin_addr.s_addr = htonl(INADDR_ANY);
    if (!name) return;
    const std::string text = name;
    if (text.empty()) {
        const std::string host = hx::basic_service::GetHostName();
        std::uint32_t address = 0;
        if (!host.empty() && ResolveHostName(host, address)) out->sin_addr.s_addr = address;
        return;
    }
    if (::inet_pton(AF_INET, name, &out->sin_addr) == 1) return;
    if (text.size() <= 8 && std::all_of(text.begin(), text.end(), IsHexDigit)) {
        // The session-id form: the address's bytes, last first.
        const unsigned long v = std::strtoul(name, nullptr, 16);
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&out->sin_addr.s_addr);
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
        return;
    }
    std::uint32_t address = 0;
    if (ResolveHostName(text, address)) {
        out->sin_addr.s_addr = address;
        return;
    }
    HX_LOG(hx::LogError) << "unknown host: " << text << std::endl;
    out->sin_addr.s_addr = INADDR_NONE;
}

std::string TcpTransport::SessionIdForm(const std::string& dotted) {
    if (dotted.empty()) return std::string();
    in_addr address{};
    if (::inet_pton(AF_INET, dotted.c_str(), &address) != 1) address.s_addr = INADDR_NONE;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", b[3], b[2], b[1], b[0]);
    return text;
}

std::string TcpTransport::GetPeerName(int socket) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (socket < 0 || ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET)
        return "<unknown peer>";
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&peer.sin_addr.s_addr);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d:%d", b[0], b[1], b[2], b[3], ntohs(peer.sin_port));
    return text;
}

hx::ErrorID TcpTransport::CheckSessionID(const std::string& id, bool allowEmpty) {
    const bool length = allowEmpty ? id.size() <= 8 : id.size() == 8;
    return length && std::all_of(id.begin(), id.end(), IsAlnum) ? hx::NoError : hx::sl_WrongID;
}

unsigned short TcpTransport::GetFreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    unsigned short port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

}  // namespace detail
}  // namespace sl
