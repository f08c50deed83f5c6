#pragma once
// sl::RelayTunnelLayer: a transport that reaches the session server through
// the relay gateway. It opens an inner transport to the gateway (TLS to its
// TLS port for DIRECT_PORT_443, plain TCP to its plain port for
// DIRECT_PORT_80, TLS over a web proxy's CONNECT for PROXY_SSL), asks the
// gateway for the session server with one request line and, once the
// gateway answers "OK", steps aside: the inner transport then reports reads
// and writes straight to the layer above.
//
// The tunnel request, ASCII, no length and no terminating NUL:
//
//   "CONNECT " "1" " " <target_address> ":" <target_port, decimal> "\r\n\r\n"
//
// e.g. "CONNECT 1 srv:16501\r\n\r\n" (23 bytes). target_address must be a
// host name or a dotted address.
//
// The tunnel reply: the gateway's bytes up to and including the first run
// of four bytes that are each CR or LF, in any mix; at most 4096 bytes. Its
// first two bytes "OK" (any case) open the tunnel; anything else refuses it.
// Bytes after the run belong to the session and are left for the layer
// above.
//
// Failures: an inner connect that fails reaches the layer above as closed
// with its reason; a failed proxy CONNECT as connected(sl_ConnectionRefused)
// after "connect failed." is logged; a refused or oversized reply closes
// with sl_ConnectionRefused, a gateway that does not answer within the
// level's maximum time-out with sl_TimeOut.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>

#include "connection_settings/ConnectionSettings.h"
#include "network/NetworkLayerInterface.h"
#include "stack/ReportGate.h"
#include "threading/Lockable.h"

namespace sl {

// Finds the end of a tunnel reply in the bytes fed to it, and its verdict.
class RelayReplyScanner {
public:
    enum Verdict {
        MORE,     // the reply goes on
        OPEN,     // complete, beginning with "OK"
        REFUSED   // complete with another beginning, or longer than kMaxReply
    };
    static constexpr std::size_t kMaxReply = 4096;

    // Starts a new reply.
    void Reset();
    // How many bytes may be fed next without passing the reply's end: what
    // the shortest possible rest of the reply needs.
    std::size_t Wanted() const;
    // Takes bytes up to the reply's end or n; used (when not null) gives how
    // many were taken.
    Verdict Feed(const std::uint8_t* bytes, std::size_t n, std::size_t* used = nullptr);
    // Bytes of the reply taken so far.
    std::size_t Size() const { return mSize; }

private:
    std::size_t mSize = 0;
    int mRun = 0;
    char mFirst[2] = {0, 0};
    Verdict mVerdict = MORE;
};

class RelayTunnelLayer : public NetworkLayerInterface {
public:
    // The gateway's TLS and plain ports (443 and 80); tests point them at
    // their own listeners.
    static std::atomic<std::uint32_t> g_tlsGatewayPort;
    static std::atomic<std::uint32_t> g_plainGatewayPort;

    RelayTunnelLayer();
    ~RelayTunnelLayer() override;

    // Checks the route, then opens the inner transport (for PROXY_SSL the
    // proxy CONNECT runs on the pool first). sl_WrongNetworkSettings, with
    // nothing sent, for a target or gateway address that is not a host name
    // or dotted address; the inner Connect's error when it fails at once.
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) override;
    // Closes the inner transport with reason, whose report follows; before
    // the inner transport stands (proxy CONNECT under way) the CONNECT is
    // abandoned and closed(reason) follows.
    hx::ErrorID Close(hx::ErrorID reason) override;
    // The relay only connects: NoError, nothing done.
    hx::ErrorID Listen(const CONNECTION_SETTINGS&, int) override { return hx::NoError; }
    hx::ErrorID Accept(const CONNECTION_SETTINGS&, AcceptHandle) override { return hx::NoError; }
    void ConnectCallBacks(WriteFinishedFn writeFn, void* writeCtx, ReadFinishedFn readFn, void* readCtx,
                          ConnectedFn connectFn, void* connectCtx, ListeningFn listenFn, void* listenCtx,
                          ClosedFn closeFn, void* closeCtx, AcceptedFn acceptFn, void* acceptCtx) override;
    // Forwarded to the inner transport (sl_ConnectionClosed without one).
    hx::ErrorID Write(SerialScatterGatherPtr& packet) override;
    hx::ErrorID Read(unsigned long n, SerialScatterGather& packet, bool* doneNow) override;
    std::uint32_t GetScheduledBytes() const override { return 0; }
    std::uint32_t getReadyReadBytes() const override;
    bool HasPendingRead() const override;
    bool HasPendingWrite() const override;
    void Detach() override;
    bool ReportsUnderWay() const override { return mInner && mInner->ReportsUnderWay(); }

    // The request for target address and port.
    static std::string TunnelRequest(const std::string& address, std::int32_t port);
    // Whether address is a host name or a dotted address (nothing a request
    // line or URL could be bent with).
    static bool IsHostAddress(const std::string& address);
    // The name the gateway's certificate must carry: the certificate name of
    // the settings' server entry, else the gateway address.
    static std::string GatewayCertName(const CONNECTION_SETTINGS& settings);

    // The five state lines.
    std::ostream& Describe(std::ostream& os) const;

private:
    static void OnConnect(hx::ErrorID error, void* self);
    static void OnListen(hx::ErrorID, const std::string&, void*) {}
    static void OnClose(hx::ErrorID error, void* self);
    static void OnAccept(hx::ErrorID, AcceptHandle, void*) {}
    static void OnWriteFinish(hx::ErrorID error, SerialScatterGatherPtr& packet, void* self);
    static void OnReadFinish(hx::ErrorID error, SerialScatterGatherPtr& packet, void* self);
    static void ProxyConnectingWorker(hx::smart_ptr::Ptr<RelayTunnelLayer> self);
    static void ReplyTimer(void* self, const unsigned long long& time);

    hx::ErrorID sendConnect_msg();
    void ProxyConnecting();
    // Reads the reply on from packet; under the read lock.
    void readReply(SerialScatterGatherPtr packet);
    void openTunnel();
    // Hands the inner transport its callbacks: straight to the layer above
    // for reads and writes once the tunnel is open.
    void registerInner();
    void killReplyTimer();
    LayerCallBacks upper() const;

    CONNECTION_SETTINGS mSettings;
    hx::smart_ptr::Ptr<NetworkLayerInterface> mInner;

    mutable std::mutex mUpperMutex;
    LayerCallBacks mUpper;

    // Reports made outside the inner transport's own (the proxy worker, the
    // reply timer) hold it, after the stack's locks; Detach ends them.
    std::recursive_mutex mReportMutex;
    bool mDetached = false;
    // The proxy worker reports under the stack's locks only through this
    // gate: Detach shuts it and waits until a report under way has left
    // those locks, which the stack may destroy once Detach has returned.
    ReportGate mGate;
    std::atomic<bool> mCloseRequested{false};
    std::atomic<hx::ErrorID> mCloseReason{hx::NoError};
    std::atomic<bool> mProxyPhase{false};

    // Under the read lock.
    RelayReplyScanner mReply;
    SerialScatterGather* mRequest = nullptr;
    bool mReading = false;

    std::mutex mTimerMutex;
    unsigned int mReplyTimer;
    hx::threading::Lockable mTimerLock;
    std::atomic<std::uint64_t> mReplyDeadline{0};
};

std::ostream& operator<<(std::ostream& os, const RelayTunnelLayer& layer);

}  // namespace sl
