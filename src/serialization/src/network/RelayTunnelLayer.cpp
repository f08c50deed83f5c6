// The relay tunnel transport.

#include "network/RelayTunnelLayer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>

#include "FullLog.h"
#include "network/SSLTcpIpDirectLayer_w_Select.h"
#include "connection_settings/ServerList.h"
#include "network/TcpIpDirectLayer_ot.h"
#include "network/TunnelCurl.h"
#include "threading/ThreadPool.h"
#include "time/Clock.h"
#include "time/LayerTimer.h"

namespace sl {

namespace {

bool IsLineEnd(std::uint8_t c) { return c == '\r' || c == '\n'; }

// Any other access value falls through to plain TCP on the plain gateway port. ProxyConnecting
// relies on PROXY_SSL being listed here: it casts mInner to the TLS transport without checking.
bool IsAccessOverTls(std::int32_t access) {
    return access == NETWORK_SETTINGS::DIRECT_PORT_443 || access == NETWORK_SETTINGS::PROXY_SSL;
}

// Whether the caller may take the stack's three locks without waiting:
// each is taken with a try; all or none are held on return.
class TryLocks3 {
public:
    // A null lock counts as taken: it is stored like the others and skipped on release. The first
    // failed try gives back the locks taken before it and leaves mAll false.
    TryLocks3(const StackLock* a, const StackLock* b, const StackLock* c) {
        const StackLock* locks[3] = {a, b, c};
        for (const StackLock* lock : locks) {
            if (lock && !lock->tryacquire_write()) {
                release();
                return;
            }
            mHeld[mCount++] = lock;
        }
        mAll = true;
    }
    ~TryLocks3() { release(); }
    explicit operator bool() const { return mAll; }

private:
    // Releases in the reverse of the order taken. It counts mCount down to 0, so the destructor
    // does nothing more after a constructor that gave up.
    void release() {
        while (mCount > 0) {
            const StackLock* lock = mHeld[--mCount];
            if (lock) lock->release();
        }
        mAll = false;
    }
    const StackLock* mHeld[3] = {nullptr, nullptr, nullptr};
    int mCount = 0;
    bool mAll = false;
};

}  // namespace

// ---- the reply --------------------------------------------------------------

void RelayReplyScanner::Reset() { *this = RelayReplyScanner(); }

// The end needs at least 4 - mRun more line-end bytes, so that many can be read without touching
// session bytes. A fresh reply wants 4; after "OK\r\n" the run is 2 and it wants 2. Close to the
// limit the remaining room decides: with 4095 bytes taken it wants 1. While the verdict is MORE
// the result is at least 1.
std::size_t RelayReplyScanner::Wanted() const {
    if (mVerdict != MORE) return 0;
    return std::min<std::size_t>(static_cast<std::size_t>(4 - mRun), kMaxReply - mSize);
}

// Takes byte by byte and stops at the one that settles the verdict. For "OK\r\n\r\nX" the run
// reaches 4 at the sixth byte, so the verdict is OPEN, used is 6 and X is not taken. Once settled,
// further calls take nothing and return the same verdict until Reset.
RelayReplyScanner::Verdict RelayReplyScanner::Feed(const std::uint8_t* bytes, std::size_t n, std::size_t* used) {
    std::size_t taken = 0;
    while (mVerdict == MORE && taken < n) {
        const std::uint8_t c = bytes[taken++];
        if (mSize < 2) mFirst[mSize] = static_cast<char>(c);
        ++mSize;
        // Any other byte breaks the run, so "\r\n\r" followed by a letter starts counting again
        // from 0.
        mRun = IsLineEnd(c) ? mRun + 1 : 0;
        if (mRun == 4) {
            const bool ok = mSize >= 2 && std::toupper(static_cast<unsigned char>(mFirst[0])) == 'O' &&
                            std::toupper(static_cast<unsigned char>(mFirst[1])) == 'K';
            mVerdict = ok ? OPEN : REFUSED;
        } else if (mSize >= kMaxReply) {
            // Reached only if byte 4096 did not complete the run. As the run is tested first, a
            // reply of exactly 4096 bytes is still judged by its first two.
            mVerdict = REFUSED;
        }
    }
    if (used) *used = taken;
    return mVerdict;
}

// ---- the relay --------------------------------------------------------------

std::atomic<std::uint32_t> RelayTunnelLayer::g_tlsGatewayPort{443};
std::atomic<std::uint32_t> RelayTunnelLayer::g_plainGatewayPort{80};

RelayTunnelLayer::RelayTunnelLayer() : mReplyTimer(hx::LayerTimer::INVALID_HANDLE) {}

RelayTunnelLayer::~RelayTunnelLayer() {
    killReplyTimer();
    // The inner transport is counted and may outlive the relay, while its callbacks carry this
    // object as a plain pointer.
    if (mInner) mInner->Detach();
}

void RelayTunnelLayer::Detach() {
    {
        // The proxy worker takes this mutex after the stack's locks and keeps it while it reports,
        // so the flag cannot change in the middle of a report. It is recursive because a report
        // may lead back into Detach on the same thread.
        std::lock_guard<std::recursive_mutex> g(mReportMutex);
        mDetached = true;
    }
    // Also makes a proxy CONNECT under way give up early. The worker checks mDetached before it
    // reports, so this request produces no closed report.
    mCloseRequested.store(true);
    killReplyTimer();
    // A caller that holds every lock the proxy worker reports under (a relay
    // replaced inside a locked Connect) must not wait: the worker waits for
    // those locks and reports nothing once it has them.
    const auto held = [](const StackLock* lock) { return !lock || lock->heldByCaller(); };
    // A missing lock counts as held, but at least one must exist. A relay with no locks at all
    // gives false, so the gate is closed in its waiting form.
    const bool ownerHoldsLocks = (mControlLockPtr || mWriteLockPtr || mStateLockPtr) && held(mControlLockPtr) &&
                                 held(mWriteLockPtr) && held(mStateLockPtr);
    mGate.Close(ownerHoldsLocks);
    if (mInner) mInner->Detach();
}

LayerCallBacks RelayTunnelLayer::upper() const {
    // Returns a copy so that handlers are called with mUpperMutex free; a handler may then call
    // ConnectCallBacks without blocking on itself.
    std::lock_guard<std::mutex> g(mUpperMutex);
    return mUpper;
}

std::string RelayTunnelLayer::TunnelRequest(const std::string& address, std::int32_t port) {
    return "CONNECT 1 " + address + ":" + std::to_string(port) + "\r\n\r\n";
}

bool RelayTunnelLayer::IsHostAddress(const std::string& address) {
    // 253 is the longest host name DNS allows in text form. The character test below also turns
    // away a colon, so IPv6 literals are refused, as is "srv_1"; a trailing dot, as in "srv.", is
    // accepted.
    if (address.empty() || address.size() > 253) return false;
    if (address.front() == '.' || address.front() == '-' || address.back() == '-') return false;
    return std::all_of(address.begin(), address.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

std::string RelayTunnelLayer::GatewayCertName(const CONNECTION_SETTINGS& settings) {
    const ServerListEntry* entry = FindServerEntry(settings.server_map, settings.server_id);
    if (entry && !entry->mCertName.empty()) return entry->mCertName;
    return settings.network_settings.tunnel_gw_address;
}

hx::ErrorID RelayTunnelLayer::Connect(const CONNECTION_SETTINGS& settings) {
    // mInner is not cleared again once made, so a relay serves a single connection, even after it
    // is back to CLOSED. A Connect refused for its addresses leaves mInner empty and can be
    // repeated.
    if (mState != CLOSED || mInner) return hx::sl_WrongState;
    const NETWORK_SETTINGS& route = settings.network_settings;
    if (!IsHostAddress(route.target_address) || !IsHostAddress(route.tunnel_gw_address)) {
        HX_LOG_THIS(hx::LogError, this) << "the route names no valid target or gateway address" << std::endl;
        return hx::sl_WrongNetworkSettings;
    }
    // Kept as a copy because the tunnel request and the proxy worker use the route after Connect
    // has returned.
    mSettings = settings;
    const bool tls = IsAccessOverTls(route.access);
    CONNECTION_SETTINGS inner;
    // The inner transport knows only the gateway; the session server's address travels in the
    // tunnel request. With PROXY_SSL these inner settings go unused, as the worker builds its own
    // URL from the route.
    inner.network_settings.target_address = route.tunnel_gw_address;
    inner.network_settings.target_port = tls ? g_tlsGatewayPort.load() : g_plainGatewayPort.load();

    if (tls) {
        hx::smart_ptr::Ptr<SSLTcpIpDirectLayer_w_Select> layer(new SSLTcpIpDirectLayer_w_Select);
        // For PROXY_SSL this is the only name the handshake can check: the inner Connect, which
        // would note its target address, is not called on that path, and an empty name fails the
        // handshake.
        layer->SetExpectedName(GatewayCertName(settings));
        layer->LayerInit();
        mInner = layer;
    } else {
        hx::smart_ptr::Ptr<TcpIpDirectLayer_ot> layer(new TcpIpDirectLayer_ot);
        layer->LayerInit();
        mInner = layer;
    }
    // The inner transport shares the stack's locks and time-outs.
    mInner->SetLevelLocks(mWriteLockPtr, mControlLockPtr, mStateLockPtr);
    mInner->mMinTimeOut = mMinTimeOut.load();
    mInner->mMaxTimeOut = mMaxTimeOut.load();
    {
        StackGuard read(mControlLockPtr);
        mReply.Reset();
        mReading = false;
    }
    // Registered before anything starts, so the inner transport's first report already finds the
    // relay. The state is not CONNECTED yet, so reads and writes are reported to the relay as
    // well.
    registerInner();

    // Set before the start, since a fast connection could otherwise reach CONNECTED and be
    // overwritten here. ReplyTimer also acts only in this state.
    SetLevelState(CONNECTING);
    if (route.access == NETWORK_SETTINGS::PROXY_SSL) {
        // Raised before the job is queued, so a Close that comes at once takes the proxy path. The
        // job's counted pointer keeps the relay alive until the worker ends.
        mProxyPhase.store(true);
        hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(
            &RelayTunnelLayer::ProxyConnectingWorker, hx::smart_ptr::Ptr<RelayTunnelLayer>(this));
        return hx::NoError;
    }
    const hx::ErrorID result = mInner->Connect(inner);
    if (result != hx::NoError) SetLevelState(CLOSED);
    return result;
}

hx::ErrorID RelayTunnelLayer::Close(hx::ErrorID reason) {
    // The worker clears mProxyPhase and reads mCloseRequested while holding this lock. So either
    // Close sees the phase and the worker then sees the request, or the hand-over is done and the
    // inner transport is closed directly.
    StackGuard state(mStateLockPtr);
    if (!mInner) return hx::NoError;
    if (mProxyPhase.load()) {
        // The proxy worker sees it, drops its connection and reports.
        mCloseReason.store(reason);
        // Set after the reason, because the worker reads the reason once it has seen this flag.
        mCloseRequested.store(true);
        return hx::NoError;
    }
    return mInner->Close(reason);
}

void RelayTunnelLayer::ConnectCallBacks(WriteFinishedFn writeFn, void* writeCtx, ReadFinishedFn readFn,
                                        void* readCtx, ConnectedFn connectFn, void* connectCtx,
                                        ListeningFn listenFn, void* listenCtx, ClosedFn closeFn, void* closeCtx,
                                        AcceptedFn acceptFn, void* acceptCtx) {
    {
        std::lock_guard<std::mutex> g(mUpperMutex);
        mUpper = LayerCallBacks(writeFn, writeCtx, readFn, readCtx, connectFn, connectCtx, listenFn, listenCtx,
                                closeFn, closeCtx, acceptFn, acceptCtx, nullptr, nullptr, nullptr, nullptr);
    }
    // A stack rewired after Connect needs this: in an open tunnel the inner transport holds copies
    // of the upper read and write handlers, which would otherwise stay the old ones.
    if (mInner) registerInner();
}

void RelayTunnelLayer::registerInner() {
    // The state picks the route, so a change to CONNECTED takes effect only when this runs again.
    // Connect and close reports pass through the relay in both cases; that is how OnClose gets to
    // stop the reply timer.
    const bool open = mState == CONNECTED;
    const LayerCallBacks up = upper();
    mInner->ConnectCallBacks(open ? up.mWriteFinished.mFn : &RelayTunnelLayer::OnWriteFinish,
                             open ? up.mWriteFinished.mContext : this,
                             open ? up.mReadFinished.mFn : &RelayTunnelLayer::OnReadFinish,
                             open ? up.mReadFinished.mContext : this, &RelayTunnelLayer::OnConnect, this,
                             &RelayTunnelLayer::OnListen, this, &RelayTunnelLayer::OnClose, this,
                             &RelayTunnelLayer::OnAccept, this);
}

hx::ErrorID RelayTunnelLayer::Write(SerialScatterGatherPtr& packet) {
    return mInner ? mInner->Write(packet) : hx::sl_ConnectionClosed;
}

hx::ErrorID RelayTunnelLayer::Read(unsigned long n, SerialScatterGather& packet, bool* doneNow) {
    return mInner ? mInner->Read(n, packet, doneNow) : hx::sl_ConnectionClosed;
}

std::uint32_t RelayTunnelLayer::getReadyReadBytes() const { return mInner ? mInner->getReadyReadBytes() : 0; }

bool RelayTunnelLayer::HasPendingRead() const { return mInner && mInner->HasPendingRead(); }

bool RelayTunnelLayer::HasPendingWrite() const { return mInner && mInner->HasPendingWrite(); }

// ---- the handlers of the inner transport -------------------------------------

void RelayTunnelLayer::OnConnect(hx::ErrorID error, void* self) {
    RelayTunnelLayer* relay = static_cast<RelayTunnelLayer*>(self);
    if (error != hx::NoError) {
        relay->killReplyTimer();
        relay->upper().mClosed(error);
        return;
    }
    // The inner transport stands, over TLS with its handshake done, but the layer above hears
    // nothing until the gateway has answered. If the request cannot be written, the inner
    // transport is closed and its report arrives through OnClose.
    const hx::ErrorID sent = relay->sendConnect_msg();
    if (sent != hx::NoError) relay->Close(sent);
}

void RelayTunnelLayer::OnClose(hx::ErrorID error, void* self) {
    RelayTunnelLayer* relay = static_cast<RelayTunnelLayer*>(self);
    relay->killReplyTimer();
    relay->upper().mClosed(error);
}

hx::ErrorID RelayTunnelLayer::sendConnect_msg() {
    const NETWORK_SETTINGS& route = mSettings.network_settings;
    const std::string request = TunnelRequest(route.target_address, route.target_port);
    SerialScatterGatherPtr packet(new SerialScatterGather);
    packet->push_back(request.data(), static_cast<std::uint32_t>(request.size()));
    {
        // The gateway has the level's maximum time-out to answer.
        std::lock_guard<std::mutex> g(mTimerMutex);
        // The time starts before the write, so sending the request counts too. The lower bound of
        // 1 ms keeps a negative time-out from turning into a huge unsigned value and so a wrong
        // deadline.
        mReplyDeadline.store(hx::time::time_ms() + static_cast<std::uint64_t>(std::max(1, mMaxTimeOut.load())));
        if (mReplyTimer == hx::LayerTimer::INVALID_HANDLE)
            mReplyTimer = hx::LayerTimer::GetDynamicSingletonPtr()->SetTimer(
                hx::LayerTimer::QUEUE_MIDDLE, 0, &RelayTunnelLayer::ReplyTimer, this, 1, &mTimerLock,
                "sl::RelayTunnelLayer::sendConnect_msg (Line 1)");
    }
    StackGuard write(mWriteLockPtr);
    // Noted before the write, so OnWriteFinish knows the packet even if it finishes before Write
    // returns. The pointer is only compared, not followed.
    mRequest = packet.get();
    return mInner->Write(packet);
}

void RelayTunnelLayer::OnWriteFinish(hx::ErrorID error, SerialScatterGatherPtr& packet, void* self) {
    RelayTunnelLayer* relay = static_cast<RelayTunnelLayer*>(self);
    if (error != hx::NoError || !packet || packet.get() != relay->mRequest) return;
    StackGuard read(relay->mControlLockPtr);
    // Lets the request's completion start the reading once; later rounds come from OnReadFinish.
    if (relay->mReading) return;
    relay->mReading = true;
    relay->mRequest = nullptr;
    // An empty pointer means nothing has arrived yet, so the loop goes straight to its first read.
    relay->readReply(SerialScatterGatherPtr());
}

void RelayTunnelLayer::OnReadFinish(hx::ErrorID error, SerialScatterGatherPtr& packet, void* self) {
    RelayTunnelLayer* relay = static_cast<RelayTunnelLayer*>(self);
    if (error != hx::NoError || !packet) return;
    StackGuard read(relay->mControlLockPtr);
    // Picks up the loop where a read that could not finish at once had left it.
    relay->readReply(packet);
}

// Never asks for more than the shortest rest of the reply, so the bytes
// after it stay with the inner transport for the layer above.
void RelayTunnelLayer::readReply(SerialScatterGatherPtr packet) {
    // Each round feeds what arrived and asks for what is still wanted. "OK 12\r\n\r\n" is read as
    // 4 bytes "OK 1", 4 bytes "2\r\n\r" that leave a run of 3, then the single "\n" that opens the
    // tunnel.
    for (;;) {
        if (packet && packet->size() > 0) {
            std::string bytes(packet->size(), '\0');
            packet->copy(&bytes[0]);
            const RelayReplyScanner::Verdict verdict =
                mReply.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            if (verdict == RelayReplyScanner::OPEN) return openTunnel();
            if (verdict == RelayReplyScanner::REFUSED) {
                HX_LOG_THIS(hx::LogError, this) << "the gateway refused the tunnel" << std::endl;
                killReplyTimer();
                Close(hx::sl_ConnectionRefused);
                return;
            }
        }
        packet = SerialScatterGatherPtr(new SerialScatterGather);
        bool done = false;
        // A read still waiting is continued by OnReadFinish. The reply timer stays armed on this
        // way out, so a gateway that falls silent halfway is still timed out.
        if (mInner->Read(mReply.Wanted(), *packet, &done) != hx::NoError || !done) return;
    }
}

// Runs under the read lock and adds the write and state locks, the same order the proxy worker and
// ReplyTimer use. The state must change before registerInner, which chooses the handlers by it,
// and both must come before the report, so that the first read or write of the layer above is
// reported to it directly.
void RelayTunnelLayer::openTunnel() {
    killReplyTimer();
    StackGuard write(mWriteLockPtr);
    StackGuard state(mStateLockPtr);
    SetLevelState(CONNECTED);
    registerInner();
    upper().mConnected(hx::NoError);
}

// ---- the reply's time limit ----------------------------------------------------

void RelayTunnelLayer::ReplyTimer(void* self, const unsigned long long&) {
    RelayTunnelLayer* relay = static_cast<RelayTunnelLayer*>(self);
    if (hx::time::time_ms() < relay->mReplyDeadline.load()) return;
    // Never waits for the stack: whoever kills this timer may hold its locks.
    TryLocks3 locks(relay->mControlLockPtr, relay->mWriteLockPtr, relay->mStateLockPtr);
    // Without all the locks it simply returns; the deadline stays passed, so a later call tries
    // again. Any state but CONNECTING means the wait for the gateway is over.
    if (!locks || relay->mState != CONNECTING) return;
    HX_LOG_THIS(hx::LogError, relay) << "the gateway did not answer in time" << std::endl;
    // The largest possible deadline makes later calls return at the first test, so the time-out is
    // logged and acted on once.
    relay->mReplyDeadline.store(~0ull);
    relay->Close(hx::sl_TimeOut);
}

// The timer's own call may end in here (its Close reports closed): the id
// is taken out under the mutex and killed outside it.
void RelayTunnelLayer::killReplyTimer() {
    unsigned int id;
    {
        std::lock_guard<std::mutex> g(mTimerMutex);
        id = mReplyTimer;
        // Whoever takes the id first kills the timer. Later callers find INVALID_HANDLE and do
        // nothing, so the open, refused, closed and detached paths may each call this.
        mReplyTimer = hx::LayerTimer::INVALID_HANDLE;
    }
    if (id != hx::LayerTimer::INVALID_HANDLE) hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(id, &mTimerLock);
}

// ---- the proxy CONNECT ------------------------------------------------------------

void RelayTunnelLayer::ProxyConnectingWorker(hx::smart_ptr::Ptr<RelayTunnelLayer> self) { self->ProxyConnecting(); }

// Runs on a pool thread in three steps: curl gets the proxy to open a path to the gateway, the
// connected socket goes to the TLS transport under the stack's locks, and the handshake then runs
// on this thread.
void RelayTunnelLayer::ProxyConnecting() {
    InitTunnelCurl();
    const NETWORK_SETTINGS& route = mSettings.network_settings;
    // The scheme is http although the port is the TLS one: curl must not start TLS itself, as the
    // inner transport does that on the same socket with its own certificate check.
    const std::string url = "http://" + route.tunnel_gw_address + ":" + std::to_string(g_tlsGatewayPort.load()) + "/";
    CURL* curl = curl_easy_init();
    CURLcode result = curl ? CURLE_OK : CURLE_FAILED_INIT;
    if (curl) {
        curl_easy_setopt(curl, CURLOPT_USERAGENT, kTunnelUserAgent);
        // Nothing is followed elsewhere and no credentials go beyond the proxy.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Together with the tunnel option this makes curl stop once the proxy has answered its
        // CONNECT; no HTTP request follows on the connection.
        curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // At least 1, since curl reads 0 as its own default of 300 seconds.
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, mMaxTimeOut.load())));
        // A proxy CONNECT under way ends when the relay is closed.
        AbortWhenSet(curl, &mCloseRequested);
        SetRouteProxy(curl, route);
        result = curl_easy_perform(curl);
    }
    // Stays -1 for every failure: no curl handle, a failed CONNECT, no active socket or a failed
    // duplication. They all end in the one "connect failed." branch.
    int socket = -1;
    if (result == CURLE_OK) {
        curl_socket_t active = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &active) == CURLE_OK && active != CURL_SOCKET_BAD)
            socket = ::fcntl(active, F_DUPFD_CLOEXEC, 0);
    }
    // The handle closes its own descriptor; the TLS transport has the copy.
    if (curl) curl_easy_cleanup(curl);

    SSLTcpIpDirectLayer_w_Select* tls = static_cast<SSLTcpIpDirectLayer_w_Select*>(mInner.get());
    {
        // The locks hand the socket over and report; the handshake runs
        // without them.
        ReportGate::LockedScope scope(mGate);
        if (!scope.Take(mControlLockPtr, mWriteLockPtr, mStateLockPtr)) {
            // Detached: the stack above is gone or going.
            mProxyPhase.store(false);
            // The copy belongs to this function until SetPeerSocket, so each exit before that has
            // to close it.
            if (socket >= 0) ::close(socket);
            return;
        }
        std::lock_guard<std::recursive_mutex> gate(mReportMutex);
        // Cleared under the state lock; from here on Close goes to the inner transport.
        mProxyPhase.store(false);
        if (mDetached || mCloseRequested.load()) {
            if (socket >= 0) ::close(socket);
            // Detach raises mCloseRequested too, so mDetached decides whether the layer above
            // still gets its closed report.
            if (!mDetached) upper().mClosed(mCloseReason.load());
            return;
        }
        if (socket < 0) {
            HX_LOG_THIS(hx::LogError, this) << "connect failed." << std::endl;
            upper().mConnected(hx::sl_ConnectionRefused);
            return;
        }
        // Must come before BeginClientSession, which fetches the descriptor from the transport and
        // refuses to start without one.
        tls->SetPeerSocket(socket);
        if (!tls->BeginClientSession()) return;
    }
    // May poll for as long as the connect time-out, which would block the whole stack if the locks
    // were still held. Success comes back through OnConnect, which sends the tunnel request just
    // as on the direct routes.
    tls->RunClientSession();
}

// ---- output ---------------------------------------------------------------------

std::ostream& RelayTunnelLayer::Describe(std::ostream& os) const { return DescribeStateLines(os, mState); }

std::ostream& operator<<(std::ostream& os, const RelayTunnelLayer& layer) { return layer.Describe(os); }

}  // namespace sl
