#pragma once
// sl::HTTPTunnelLayer: a transport that reaches the session server through
// a web proxy that passes only plain HTTP. It asks the tunnel gateway for a
// connection once, then polls it: every cycle posts everything queued by
// Write in one request and brings back what the server sent since the last
// one, 2 ms after a cycle with traffic, doubling to 500 ms while the line is
// idle. Received bytes are handed up in exactly the portions Read asked for.
//
// Every request is an HTTP POST made by libcurl to
// "http://" <tunnel_gw_address> ":" <gateway port> <path>.
//
// "/connect.cgi", request body (n = length of the target text):
//
//   offset 0   1 byte    0x01
//   offset 1   n bytes   target text: <target_address> ":" <target_port, decimal>,
//                        ASCII, no terminator (e.g. "srv:16501")
//
// Connect answer body (the HTTP status is not looked at):
//
//   offset 0   2 bytes        "OK" (case-sensitive; anything else refuses the tunnel)
//   offset 2   1 byte         any byte, skipped
//   offset 3   up to 11 bytes the connection id as text, read as C strtoul(text, 0)
//                             reads it ("0x" hexadecimal, leading "0" octal, else
//                             decimal; it stops at the first other byte); a value
//                             above 32 bits reads as 0xFFFFFFFF; nothing gives 0
//
// "/transfer.cgi" and "/close.cgi", request body (m = bytes of the queued
// packets), with the headers "Content-Type: text/html" and an empty
// "Expect:" (no Expect header goes out):
//
//   offset 0   1 byte    0x01
//   offset 1   4 bytes   connection id, unsigned 32-bit little-endian
//   offset 5   1 byte    0x00
//   offset 6   m bytes   the data parts of all queued packets, in order, back to back
//
// Transfer answer: status 200; its body, possibly empty and at most
// kMaxAnswer bytes, is the next run of bytes from the server.
//
// Connections: a request that carries data (the connect request, and a
// transfer or close request with queued bytes) goes out on a new
// connection, closed after its answer; an empty poll reuses the kept-alive
// one. libcurl sends a request again by itself only when a connection it
// reused closed before any answer (a proxy's idle close looks just like a
// gateway that read the request and hung up), so data never reaches the
// gateway twice, while an empty poll rides over a stale connection.
//
// Failures: a request is tried again (six attempts at most) only when
// nothing of it reached the gateway (its name, the proxy's name or the
// connection failed), an empty poll also after a failed send; any other
// failure (a failed send of data, a status other than 200, a cut or
// oversized answer, a connection closed without an answer, a time-out)
// ends the tunnel at once, since the gateway may have taken the body
// already. A resend of a request with data that libcurl begins after no
// answer is refused for the same reason (its pre-request callback). A
// failed or refused connect request reports connected(sl_ConnectionRefused)
// after "connect failed." is logged. A
// failed cycle reports write finished(sl_ConnectionClosed) for its own
// packets and those still queued, read finished(sl_ConnectionClosed) with a
// null packet for each waiting read, then closed(sl_ConnectionClosed) or
// the reason of an earlier Close. Redirects are never followed.
//
// Close on a connected tunnel wakes the poller, which posts one
// "/close.cgi" cycle with what is queued; after its answer closed(reason)
// ends the tunnel. A Close while connecting ends the connect request and is
// reported as connected(reason).
//
// Locks (the stack's three, in the order read, write, state): Write is
// called under the write lock, Read under the read lock; write finished is
// reported under the read and write locks, read finished under the read
// lock, connected and every final report under all three. The poller
// pauses holding none of them.
//
// The tunnel is counted: its connecting and polling worker hold it until it
// ends, so the owner may let it go at any time after Detach.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>

#include "connection_settings/ConnectionSettings.h"
#include "network/NetworkLayerInterface.h"
#include "stack/ReportGate.h"
#include "mem/MemoryAtomList.h"
#include "threading/Events.h"

namespace sl {

class HTTPTunnelLayer : public NetworkLayerInterface {
public:
    // The gateway's port (80); tests point it at their stand-in.
    static std::atomic<std::uint32_t> g_gatewayPort;
    // How long one request may take in all, and its connect (12 s and 2 s).
    static std::atomic<long> g_requestTimeoutMs;
    static std::atomic<long> g_connectTimeoutMs;

    // The largest answer taken (16 MiB); a larger one ends the tunnel.
    static constexpr std::size_t kMaxAnswer = 16u << 20;
    // Queued bytes never reported by GetScheduledBytes.
    static constexpr std::uint32_t kUnreportedBytes = 20000;
    // Attempts of one request whose earlier tries never reached the gateway.
    static constexpr int kAttempts = 6;
    // The pause before the first cycle, after a cycle with traffic, and the
    // longest (ms).
    static constexpr std::uint32_t kFirstPause = 1000;
    static constexpr std::uint32_t kBusyPause = 2;
    static constexpr std::uint32_t kLongestPause = 500;

    // Worker phases.
    enum Phase : std::int32_t {
        PHASE_CLOSE_ASKED = 0,  // the poller is asked to close the tunnel
        PHASE_POLLING = 1,      // the polling worker runs
        PHASE_IDLE = 2,         // libcurl is set up, no worker polls
        PHASE_NO_CURL = 3       // libcurl not set up by this layer yet
    };

    HTTPTunnelLayer();
    ~HTTPTunnelLayer() override;

    // Checks the route and starts the connect request on the pool.
    // sl_WrongNetworkSettings, with nothing sent, for a gateway or target
    // address that is not a host name or dotted address; libcurl's result
    // when it cannot be set up; sl_WrongState unless closed.
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) override;
    // See the top of this file; sl_WrongState when closed or closing.
    hx::ErrorID Close(hx::ErrorID reason) override;
    // The tunnel only connects: NoError, nothing done.
    hx::ErrorID Listen(const CONNECTION_SETTINGS&, int) override { return hx::NoError; }
    hx::ErrorID Accept(const CONNECTION_SETTINGS&, AcceptHandle) override { return hx::NoError; }
    void ConnectCallBacks(WriteFinishedFn writeFn, void* writeCtx, ReadFinishedFn readFn, void* readCtx,
                          ConnectedFn connectFn, void* connectCtx, ListeningFn listenFn, void* listenCtx,
                          ClosedFn closeFn, void* closeCtx, AcceptedFn acceptFn, void* acceptCtx) override;
    // Queues the packet for the next cycle; sl_ConnectionClosed unless connected.
    hx::ErrorID Write(SerialScatterGatherPtr& packet) override;
    // Serves n bytes at once when no earlier Read waits, enough are buffered
    // and doneNow is given; else queues the request for a later delivery.
    // sl_ConnectionClosed unless connected.
    hx::ErrorID Read(unsigned long n, SerialScatterGather& packet, bool* doneNow) override;
    // Queued bytes beyond the first kUnreportedBytes.
    std::uint32_t GetScheduledBytes() const override;
    std::uint32_t getReadyReadBytes() const override { return mReceived.load(); }
    // Always true (after a pass through the read lock).
    bool HasPendingRead() const override;
    bool HasPendingWrite() const override;
    void Detach() override;
    bool ReportsUnderWay() const override { return mGate.Inside() != 0; }

    // libcurl's set-up: its result code; 0 when done before.
    int LayerInit();
    int LayerExit();

    // ---- the wire, for the tests and the fuzz targets ----

    // The connect request's body for target text.
    static std::string ConnectBody(const std::string& target);
    // Reads a connect answer: false when it does not begin with "OK";
    // otherwise true with the id in *id.
    static bool ParseConnectAnswer(const char* answer, std::size_t n, std::uint32_t* id);
    // The first 6 bytes of a transfer or close request for connection id.
    static std::string TransferHead(std::uint32_t id);
    // The pause after a cycle, from the one before it.
    static std::uint32_t NextPause(std::uint32_t pause, bool traffic);

    // libcurl's write callback: adds the bytes to the layer's answer; fewer
    // than size * count (which ends the request) past kMaxAnswer.
    static std::size_t write_data(char* data, std::size_t size, std::size_t count, void* self);
    // libcurl's header callback: notes that the request under way got an answer.
    static std::size_t header_data(char* data, std::size_t size, std::size_t count, void* self);
    // libcurl's pre-request callback, before every request of a perform:
    // refuses one that follows a request without an answer while the
    // request carries data.
    static int before_request(void* self, char* peerIp, char* localIp, int peerPort, int localPort);
    // Takes the answer gathered by write_data with its status: for 200 its
    // bytes join the received ones and waiting Reads are served (true);
    // any other status delivers nothing (false). Takes the read lock.
    bool TakeTransferAnswer(long status);

    // Sets the poller's clock (tests): called on the poller's thread, holding
    // no lock, with each pause in ms; the poller then waits as long as it
    // returns (a Close or Detach still ends that wait). Set before Connect.
    void SetPauseClock(std::function<std::uint32_t(std::uint32_t)> clock) { mPauseClock = std::move(clock); }

    // The five state lines.
    std::ostream& Describe(std::ostream& os) const;

private:
    struct Exchange;

    static void ConnectingWorker(hx::smart_ptr::Ptr<HTTPTunnelLayer> self);
    void connecting();
    void CurlWorker();
    // Posts body to url on curl; attempts only while nothing reached the
    // gateway, or for an empty poll (carriesData false) also after a failed
    // send. Data goes out once, on a connection of its own.
    Exchange post(void* curl, const std::string& url, const std::string& body, bool carriesData);
    void* newHandle(bool polling);
    // Serves the waiting Reads that the received bytes cover (read lock held).
    void DeliverFromInQueue();
    // The final reports (all three locks held): queued packets, waiting
    // reads, then closed or, for a connect under way, connected.
    void ShutDown();
    // Ends the tunnel after a failed cycle whose packets were sent.
    void failCycle(std::deque<SerialScatterGatherPtr>& sent, const Exchange& result);
    void reportWritten(std::deque<SerialScatterGatherPtr>& packets, hx::ErrorID error);
    LayerCallBacks upper() const;
    const StackLock* readLock() const { return mControlLockPtr ? mControlLockPtr : &mOwnReadLock; }
    const StackLock* writeLock() const { return mWriteLockPtr ? mWriteLockPtr : &mOwnWriteLock; }
    const StackLock* stateLock() const { return mStateLockPtr ? mStateLockPtr : &mOwnStateLock; }

    CONNECTION_SETTINGS mSettings;
    std::string mTarget;
    std::string mGatewayUrl;

    mutable std::mutex mUpperMutex;
    LayerCallBacks mUpper;

    // Under the state lock.
    std::atomic<hx::ErrorID> mCloseReason{hx::NoError};
    std::atomic<std::int32_t> mPhase{PHASE_NO_CURL};
    // Ends requests under way: a Close while connecting, or Detach.
    std::atomic<bool> mAbort{false};

    // Under the read lock.
    std::deque<unsigned long> mReadRequests;
    hx::mem::MemoryAtomList mInStream;
    std::atomic<std::uint32_t> mReceived{0};

    // Under the write lock.
    std::deque<SerialScatterGatherPtr> mOutQueue;
    std::atomic<std::uint32_t> mScheduled{0};

    // The worker's own: the answer of the request under way, and whether
    // it grew past kMaxAnswer.
    std::string mResponse;
    bool mOversized = false;
    // Whether the request under way carries data, how many times libcurl
    // began it, whether the last of them got an answer, and whether a
    // resend was refused.
    bool mSendOnce = false;
    int mRequests = 0;
    bool mAnswered = false;
    bool mResendRefused = false;
    // The connection id as the requests carry it (4 bytes and 0).
    std::uint8_t mId[5] = {0, 0, 0, 0, 0};

    // Close and Detach wake the poller's pause.
    hx::threading::AutoEvent mWake;
    std::function<std::uint32_t(std::uint32_t)> mPauseClock;

    // Reports pass through it; Detach closes it.
    ReportGate mGate;

    StackLock mOwnReadLock{this, StackLock::CONTROL};
    StackLock mOwnWriteLock{this, StackLock::WRITE};
    StackLock mOwnStateLock{this, StackLock::STATE};
};

std::ostream& operator<<(std::ostream& os, const HTTPTunnelLayer& layer);

}  // namespace sl
