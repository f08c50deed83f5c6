// The HTTP polling tunnel.

#include "network/HTTPTunnelLayer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "FullLog.h"
#include "network/RelayTunnelLayer.h"
#include "network/TunnelCurl.h"
#include "threading/ThreadPool.h"

namespace sl {

std::atomic<std::uint32_t> HTTPTunnelLayer::g_gatewayPort{80};
std::atomic<long> HTTPTunnelLayer::g_requestTimeoutMs{12000};
std::atomic<long> HTTPTunnelLayer::g_connectTimeoutMs{2000};

// The outcome of one request: libcurl's code and the HTTP status (0 when
// none was read).
struct HTTPTunnelLayer::Exchange {
    CURLcode code = CURLE_OK;
    long status = 0;
};

namespace {

// Failures that leave the gateway without any of the request: only these
// are tried again for a request that carries data, so that no body reaches
// it twice. A send that fails may have handed part of the body over.
bool NothingReachedTheGateway(CURLcode code) {
    return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_COULDNT_CONNECT;
}

}  // namespace

HTTPTunnelLayer::HTTPTunnelLayer() { mName = "HTTPTunnelLayer"; }

HTTPTunnelLayer::~HTTPTunnelLayer() { mPhase.store(PHASE_NO_CURL); }

// ---- the wire ----------------------------------------------------------------

std::string HTTPTunnelLayer::ConnectBody(const std::string& target) { return std::string(1, '\x01') + target; }

bool HTTPTunnelLayer::ParseConnectAnswer(const char* answer, std::size_t n, std::uint32_t* id) {
    if (n < 2 || answer[0] != 'O' || answer[1] != 'K') return false;
    // At most 11 id characters, after the byte that follows "OK".
    char text[12] = {0};
    if (n > 3) std::memcpy(text, answer + 3, std::min<std::size_t>(n - 3, 11));
    const unsigned long value = std::strtoul(text, nullptr, 0);
    *id = value > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
    return true;
}

std::string HTTPTunnelLayer::TransferHead(std::uint32_t id) {
    const char head[6] = {1,
                          static_cast<char>(id & 0xFF),
                          static_cast<char>((id >> 8) & 0xFF),
                          static_cast<char>((id >> 16) & 0xFF),
                          static_cast<char>((id >> 24) & 0xFF),
                          0};
    return std::string(head, sizeof head);
}

std::uint32_t HTTPTunnelLayer::NextPause(std::uint32_t pause, bool traffic) {
    if (traffic) return kBusyPause;
    return std::min<std::uint32_t>(pause * 2, kLongestPause);
}

std::size_t HTTPTunnelLayer::write_data(char* data, std::size_t size, std::size_t count, void* self) {
    HTTPTunnelLayer* layer = static_cast<HTTPTunnelLayer*>(self);
    if (size != 0 && count > kMaxAnswer / size) {
        layer->mOversized = true;
        return 0;
    }
    const std::size_t n = size * count;
    if (n > kMaxAnswer - layer->mResponse.size()) {
        // Fewer bytes taken than given: libcurl ends the request.
        layer->mOversized = true;
        return 0;
    }
    layer->mResponse.append(data, n);
    return n;
}

std::size_t HTTPTunnelLayer::header_data(char*, std::size_t size, std::size_t count, void* self) {
    static_cast<HTTPTunnelLayer*>(self)->mAnswered = true;
    return size * count;
}

int HTTPTunnelLayer::before_request(void* self, char*, char*, int, int) {
    HTTPTunnelLayer* layer = static_cast<HTTPTunnelLayer*>(self);
    // A request after one that got no answer is libcurl sending it again
    // after the connection died: the gateway may have read it already. One
    // after an answer (a proxy's 407, say) is safe, since that answer came
    // instead of the gateway's.
    if (layer->mSendOnce && layer->mRequests > 0 && !layer->mAnswered) {
        layer->mResendRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    ++layer->mRequests;
    layer->mAnswered = false;
    return CURL_PREREQFUNC_OK;
}

// ---- the contract's operations ----------------------------------------------------

int HTTPTunnelLayer::LayerInit() {
    if (mPhase.load() != PHASE_NO_CURL) return 0;
    const int result = InitTunnelCurl();
    if (result == 0) mPhase.store(PHASE_IDLE);
    return result;
}

int HTTPTunnelLayer::LayerExit() {
    mPhase.store(PHASE_NO_CURL);
    return 0;
}

hx::ErrorID HTTPTunnelLayer::Connect(const CONNECTION_SETTINGS& settings) {
    if (mState != CLOSED || mPhase.load() < PHASE_IDLE || mGate.IsClosed()) return hx::sl_WrongState;
    const NETWORK_SETTINGS& route = settings.network_settings;
    // Both go into the request: the gateway's name into its URL, the
    // target into the body the gateway parses.
    if (!RelayTunnelLayer::IsHostAddress(route.target_address) ||
        !RelayTunnelLayer::IsHostAddress(route.tunnel_gw_address)) {
        HX_LOG_THIS(hx::LogError, this) << "the route names no valid target or gateway address" << std::endl;
        return hx::sl_WrongNetworkSettings;
    }
    const int init = LayerInit();
    if (init != 0) return static_cast<hx::ErrorID>(init);
    mSettings = settings;
    mTarget = route.target_address + ":" + std::to_string(route.target_port);
    mGatewayUrl = "http://" + route.tunnel_gw_address + ":" + std::to_string(g_gatewayPort.load());
    mCloseReason.store(hx::NoError);
    mAbort.store(false);
    std::memset(mId, 0, sizeof mId);
    // The queues are empty: the last connection's end emptied them.
    mWake.Reset();
    SetLevelState(CONNECTING);
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(&HTTPTunnelLayer::ConnectingWorker,
                                                                 hx::smart_ptr::Ptr<HTTPTunnelLayer>(this));
    return hx::NoError;
}

hx::ErrorID HTTPTunnelLayer::Close(hx::ErrorID reason) {
    StackGuard state(stateLock());
    const State from = mState;
    if (from == CLOSED || from == CLOSING) return hx::sl_WrongState;
    mCloseReason.store(reason);
    SetLevelState(CLOSING);
    if (from == CONNECTING) {
        // The connect request ends; its worker reports connected(reason).
        mAbort.store(true);
    } else if (from == CONNECTED) {
        // The poller posts the close request at once instead of pausing.
        HX_LOG_THIS(hx::LogError, this) << "ShutDown Tunnel: " << reason << std::endl;
        mPhase.store(PHASE_CLOSE_ASKED);
        mWake.Signal();
    }
    return hx::NoError;
}

void HTTPTunnelLayer::ConnectCallBacks(WriteFinishedFn writeFn, void* writeCtx, ReadFinishedFn readFn, void* readCtx,
                                       ConnectedFn connectFn, void* connectCtx, ListeningFn listenFn,
                                       void* listenCtx, ClosedFn closeFn, void* closeCtx, AcceptedFn acceptFn,
                                       void* acceptCtx) {
    std::lock_guard<std::mutex> g(mUpperMutex);
    mUpper = LayerCallBacks(writeFn, writeCtx, readFn, readCtx, connectFn, connectCtx, listenFn, listenCtx, closeFn,
                            closeCtx, acceptFn, acceptCtx, nullptr, nullptr, nullptr, nullptr);
}

LayerCallBacks HTTPTunnelLayer::upper() const {
    std::lock_guard<std::mutex> g(mUpperMutex);
    return mUpper;
}

hx::ErrorID HTTPTunnelLayer::Write(SerialScatterGatherPtr& packet) {
    if (mState != CONNECTED || !packet) return hx::sl_ConnectionClosed;
    mOutQueue.push_back(packet);
    mScheduled.fetch_add(packet->size());
    return hx::NoError;
}

hx::ErrorID HTTPTunnelLayer::Read(unsigned long n, SerialScatterGather& packet, bool* doneNow) {
    if (mState != CONNECTED) return hx::sl_ConnectionClosed;
    if (doneNow && mReadRequests.empty() && n <= mReceived.load()) {
        mInStream.pop_front(packet, static_cast<std::uint32_t>(n));
        mReceived.fetch_sub(static_cast<std::uint32_t>(n));
        *doneNow = true;
        return hx::NoError;
    }
    mReadRequests.push_back(n);
    if (doneNow) *doneNow = false;
    return hx::NoError;
}

std::uint32_t HTTPTunnelLayer::GetScheduledBytes() const {
    const std::uint32_t scheduled = mScheduled.load();
    return scheduled > kUnreportedBytes ? scheduled - kUnreportedBytes : 0;
}

bool HTTPTunnelLayer::HasPendingRead() const {
    { StackGuard read(readLock()); }
    return true;
}

bool HTTPTunnelLayer::HasPendingWrite() const {
    StackGuard write(writeLock());
    return !mOutQueue.empty();
}

// A caller that holds the three locks (a tunnel replaced inside a locked
// Connect) waits for no report: the workers inside wait for those locks and
// report nothing once they have them.
void HTTPTunnelLayer::Detach() {
    mAbort.store(true);
    mGate.Close(readLock()->heldByCaller() && writeLock()->heldByCaller() && stateLock()->heldByCaller());
    mWake.Signal();
}

// ---- the workers ----------------------------------------------------------------

void* HTTPTunnelLayer::newHandle(bool polling) {
    CURL* curl = curl_easy_init();
    if (!curl) return nullptr;
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kTunnelUserAgent);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HTTPTunnelLayer::write_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, g_connectTimeoutMs.load());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, g_requestTimeoutMs.load());
    // A redirect would carry the tunnel's bytes elsewhere: it is never
    // followed, and no credentials go beyond the proxy.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (polling) curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    // Notes every answer and every request libcurl begins, so that
    // before_request can refuse a resend of a request that carries data.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HTTPTunnelLayer::header_data);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &HTTPTunnelLayer::before_request);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
    AbortWhenSet(curl, &mAbort);
    SetRouteProxy(curl, mSettings.network_settings);
    return curl;
}

HTTPTunnelLayer::Exchange HTTPTunnelLayer::post(void* handle, const std::string& url, const std::string& body,
                                                bool carriesData) {
    CURL* curl = static_cast<CURL*>(handle);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // libcurl sends a request again on a new connection when the kept-alive
    // one it reused closes before any answer. That is how a proxy's idle
    // close shows, and how a gateway that read the request and hung up
    // shows too. Data therefore goes out on a connection of its own, which
    // libcurl never resends on, and closed after; an empty poll keeps
    // reusing the kept-alive one, as the gateway takes nothing from it.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, carriesData ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, carriesData ? 1L : 0L);
    mSendOnce = carriesData;
    Exchange result;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        mResponse.clear();
        mOversized = false;
        mRequests = 0;
        mAnswered = false;
        mResendRefused = false;
        result.code = curl_easy_perform(curl);
        result.status = 0;
        if (result.code == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status) != CURLE_OK)
            result.status = 0;
        const bool again =
            NothingReachedTheGateway(result.code) || (!carriesData && result.code == CURLE_SEND_ERROR);
        if (!again || mAbort.load()) break;
    }
    return result;
}

void HTTPTunnelLayer::ConnectingWorker(hx::smart_ptr::Ptr<HTTPTunnelLayer> self) { self->connecting(); }

void HTTPTunnelLayer::connecting() {
    {
        ReportGate::LockedScope scope(mGate);
        if (!scope.Take(readLock(), writeLock(), stateLock())) return;
        // A Close came before the worker started.
        if (mState != CONNECTING) return ShutDown();
    }
    CURL* curl = static_cast<CURL*>(newHandle(false));
    Exchange result;
    result.code = CURLE_FAILED_INIT;
    if (curl) {
        result = post(curl, mGatewayUrl + "/connect.cgi", ConnectBody(mTarget), true);
        curl_easy_cleanup(curl);
    }
    // The status is not looked at: the answer's own "OK" opens the tunnel.
    std::uint32_t id = 0;
    const bool open = result.code == CURLE_OK && ParseConnectAnswer(mResponse.data(), mResponse.size(), &id);
    std::string().swap(mResponse);
    {
        ReportGate::LockedScope scope(mGate);
        if (!scope.Take(readLock(), writeLock(), stateLock())) return;
        if (mState != CONNECTING) return ShutDown();
        if (!open) {
            if (result.code != CURLE_OK)
                HX_LOG_THIS(hx::LogError, this) << "the connect request failed: " << curl_easy_strerror(result.code)
                                                << std::endl;
            else
                HX_LOG_THIS(hx::LogError, this) << "the gateway did not open the tunnel (status " << result.status
                                                << ")" << std::endl;
            HX_LOG_THIS(hx::LogError, this) << "connect failed." << std::endl;
            mCloseReason.store(hx::sl_ConnectionRefused);
            SetLevelState(CLOSING);
            return ShutDown();
        }
        const std::string head = TransferHead(id);
        std::memcpy(mId, head.data() + 1, sizeof mId);
        SetLevelState(CONNECTED);
        mPhase.store(PHASE_POLLING);
        upper().mConnected(hx::NoError);
    }
    // The connected report may have closed the tunnel already: the poller
    // then posts the close request at once.
    CurlWorker();
}

void HTTPTunnelLayer::CurlWorker() {
    hx::smart_ptr::Ptr<hx::threading::Semaphore> wake(new hx::threading::Semaphore);
    mWake.Connect(wake);
    CURL* curl = static_cast<CURL*>(newHandle(true));
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/html");
    if (headers) {
        // An empty Expect header keeps libcurl from sending its own.
        curl_slist* more = curl_slist_append(headers, "Expect:");
        if (more) headers = more;
    }
    if (curl) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    const std::string transferUrl = mGatewayUrl + "/transfer.cgi";
    const std::string closeUrl = mGatewayUrl + "/close.cgi";
    std::uint32_t id = 0;
    for (int i = 3; i >= 0; --i) id = (id << 8) | mId[i];

    std::uint32_t pause = kFirstPause;
    while (!mGate.IsClosed()) {
        const bool closing = mPhase.load() == PHASE_CLOSE_ASKED;
        // Everything queued goes out in this cycle's one request.
        std::string body = TransferHead(id);
        const std::size_t headBytes = body.size();
        std::deque<SerialScatterGatherPtr> sent;
        {
            // The stack's locks are touched only inside the gate: after
            // Detach they may be gone.
            ReportGate::LockedScope scope(mGate);
            if (!scope.Take(nullptr, writeLock(), nullptr)) break;
            sent.swap(mOutQueue);
            std::uint32_t moved = 0;
            for (const SerialScatterGatherPtr& packet : sent) {
                const std::uint32_t n = packet->size();
                if (n == 0) continue;
                const std::size_t at = body.size();
                body.resize(at + n);
                packet->copy(&body[at]);
                moved += n;
            }
            mScheduled.fetch_sub(moved);
        }
        Exchange result;
        result.code = CURLE_FAILED_INIT;
        if (curl) result = post(curl, closing ? closeUrl : transferUrl, body, body.size() > headBytes);
        if (mGate.IsClosed()) break;
        if (result.code != CURLE_OK || result.status != 200) {
            failCycle(sent, result);
            break;
        }
        {
            ReportGate::LockedScope scope(mGate);
            if (!scope.Take(readLock(), writeLock(), nullptr)) break;
            reportWritten(sent, hx::NoError);
        }
        const bool traffic = !mResponse.empty() || body.size() > headBytes;
        TakeTransferAnswer(200);
        if (closing) {
            // The gateway took the close: the tunnel ends here.
            ReportGate::LockedScope scope(mGate);
            if (!scope.Take(readLock(), writeLock(), stateLock())) break;
            ShutDown();
            break;
        }
        pause = NextPause(pause, traffic);
        if (mPhase.load() == PHASE_CLOSE_ASKED || mGate.IsClosed()) continue;
        wake->Wait(mPauseClock ? mPauseClock(pause) : pause, false);
    }
    mWake.Disconnect();
    if (curl) curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
}

void HTTPTunnelLayer::failCycle(std::deque<SerialScatterGatherPtr>& sent, const Exchange& result) {
    if (result.code != CURLE_OK) {
        const char* why = mOversized       ? "the answer is too large"
                          : mResendRefused ? "the connection closed without an answer; the body is not sent again"
                                           : curl_easy_strerror(result.code);
        HX_LOG_THIS(hx::LogError, this) << "the tunnel's request failed: " << why << std::endl;
    } else {
        HX_LOG_THIS(hx::LogError, this) << "the gateway answered status " << result.status << std::endl;
    }
    std::string().swap(mResponse);
    ReportGate::LockedScope scope(mGate);
    if (!scope.Take(readLock(), writeLock(), stateLock())) return;
    reportWritten(sent, hx::sl_ConnectionClosed);
    if (mState == CONNECTED) {
        // The line failed on its own; after a Close its reason stays.
        mCloseReason.store(hx::sl_ConnectionClosed);
        SetLevelState(CLOSING);
    }
    ShutDown();
}

bool HTTPTunnelLayer::TakeTransferAnswer(long status) {
    if (status != 200) return false;
    ReportGate::LockedScope scope(mGate);
    if (!scope.Take(readLock(), nullptr, nullptr)) return false;
    if (!mResponse.empty()) {
        mInStream.push_back(mResponse.data(), static_cast<std::uint32_t>(mResponse.size()));
        mReceived.fetch_add(static_cast<std::uint32_t>(mResponse.size()));
    }
    // A large answer's room is not kept for the small ones that follow.
    if (mResponse.capacity() > (1u << 20)) std::string().swap(mResponse);
    else mResponse.clear();
    DeliverFromInQueue();
    return true;
}

void HTTPTunnelLayer::DeliverFromInQueue() {
    while (!mReadRequests.empty() && mReadRequests.front() <= mReceived.load()) {
        const std::uint32_t n = static_cast<std::uint32_t>(mReadRequests.front());
        mReadRequests.pop_front();
        SerialScatterGatherPtr packet(new SerialScatterGather);
        mInStream.pop_front(*packet, n);
        mReceived.fetch_sub(n);
        upper().mReadFinished(hx::NoError, packet);
    }
}

void HTTPTunnelLayer::reportWritten(std::deque<SerialScatterGatherPtr>& packets, hx::ErrorID error) {
    const LayerCallBacks up = upper();
    std::deque<SerialScatterGatherPtr> reported;
    reported.swap(packets);
    for (SerialScatterGatherPtr& packet : reported) up.mWriteFinished(error, packet);
}

void HTTPTunnelLayer::ShutDown() {
    const hx::ErrorID reason = mCloseReason.load();
    mPhase.store(PHASE_IDLE);
    const LayerCallBacks up = upper();
    if (EndsAConnect()) {
        SetLevelState(CLOSED);
        up.mConnected(ConnectFailureReason(reason));
        return;
    }
    std::deque<SerialScatterGatherPtr> queued;
    queued.swap(mOutQueue);
    mScheduled.store(0);
    reportWritten(queued, hx::sl_ConnectionClosed);
    std::deque<unsigned long> reads;
    reads.swap(mReadRequests);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SerialScatterGatherPtr none;
        up.mReadFinished(hx::sl_ConnectionClosed, none);
    }
    mInStream.clear();
    mReceived.store(0);
    SetLevelState(CLOSED);
    up.mClosed(reason);
}

// ---- output ---------------------------------------------------------------------

std::ostream& HTTPTunnelLayer::Describe(std::ostream& os) const { return DescribeStateLines(os, mState); }

std::ostream& operator<<(std::ostream& os, const HTTPTunnelLayer& layer) { return layer.Describe(os); }

}  // namespace sl
