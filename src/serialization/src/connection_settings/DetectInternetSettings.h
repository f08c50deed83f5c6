#pragma once
// sl::DetectInternetSettings: finds the route to a session server (or a web
// server) before the stack connects, and writes it into the route record of
// a connection settings record. One run, Detect_new, on the caller's thread:
//
//   1. the server: from the session id (four digit pairs give the server
//      id), a single server of the server map, a walk round a ring of
//      servers, or a web target's host;
//   2. host names resolved on a pool worker, each wait bounded (3000 ms);
//   3. direct probes: the server's own port, the gateway's port 80, TLS on
//      the gateway's port 443 (checkForDirectConnection below);
//   4. failing those, and when the mode allows it, a web proxy (routing
//      preferences, the record's own, the environment's) investigated with
//      GET, POST and CONNECT requests.
//
// The direct route probe: one TCP connection, optionally with TLS on top, to
// a dotted IPv4 address and port, one probe request, and a check of the
// answer.
//
// The probe requests, ASCII, each with a space before the first CR LF:
//
//   relay probe (any detection type but 4), 17 bytes: "DETECT RELAY \r\n\r\n"
//       accepted when the answer holds "OK"
//   web probe (detection type 4), 23 bytes: "GET / HTTP/1.0 \r\n\r\n\r\n\r\n"
//       accepted when the answer holds "HTTP"
//
// Over plain TCP only the text goes out; over TLS a 50-byte buffer, the
// text and then zero bytes (33 or 27). A connection refused at once or
// during the connect wait ends the probe with its reason. The answer is
// read once, at most 49
// bytes, and searched up to its first zero byte. Every wait (connect, each
// handshake step, the answer) is bounded by kProbeWaitUs; the TLS
// handshake is tried at most four times. Over TLS the peer's certificate is
// checked like the TLS transport's (the trusted authorities, the expected
// name). Every log line is at LogProfile and begins "[ConnectionInfoLog]".

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "connection_settings/ConnectionSettings.h"
#include "ErrorID.h"
#include "delegate/SignalObserver.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace sl {

class DetectInternetSettings : public hx::delegate::comfort::CallBack {
public:
    // Keys of the routing preferences.
    enum ROUTING_PREFERENCE {
        ROUTING_MODE = 0,           // one of the mode texts below; absent: Auto_Detect
        ROUTING_PROXY_ADDRESS = 1,  // the proxy host of mode Use_Proxy
        ROUTING_PROXY_PORT = 2      // its port, decimal text
    };
    typedef std::map<ROUTING_PREFERENCE, std::string> RoutingPreferences;

    // The mode texts, compared exactly; any other text is Auto_Detect.
    static const std::string Auto_Detect;     // "AUTODETECT"
    static const std::string Dont_Use_Proxy;  // "NOPROXY"
    static const std::string Use_Proxy;       // "PROXY"

    // Asks the user for proxy credentials: proxy name, login, password,
    // domain, whether a domain is wanted, context. True with the three
    // strings filled; false when the user refuses.
    typedef bool (*ProxyLogonFunc)(const std::string& proxy, std::string& login, std::string& password,
                                   std::string& domain, bool needDomain, void* context);
    // The completion of Detect: result, the settings, context.
    typedef void (*DetectDoneFunc)(hx::ErrorID result, CONNECTION_SETTINGS* settings, void* context);

    // The result of one name resolution, shared by the detector and the
    // pool worker that resolves: the worker writes mAddress, then
    // mResolved, then mFinished.
    struct myIPstruct : public hx::smart_ptr::Obj {
        std::string mHost;  // the name to resolve
        std::atomic<bool> mFinished{false};
        std::atomic<bool> mResolved{false};
        std::string mAddress;  // dotted IPv4 once resolved
    };

    // How long a name resolution may take (3000 ms), in steps of 50 ms.
    static constexpr int kResolveSteps = 60;
    static constexpr int kResolveStepMs = 50;

    // The bound of every wait of a probe, in microseconds (3.2 s); tests
    // shorten it.
    static std::atomic<long> kProbeWaitUs;

    DetectInternetSettings();
    virtual ~DetectInternetSettings();
    DetectInternetSettings(const DetectInternetSettings&) = delete;
    DetectInternetSettings& operator=(const DetectInternetSettings&) = delete;

    // One detection run for settings: fills its route record and returns
    // the result (see the top of this file). logon and context serve
    // the proxy's credential requests; preferences choose the mode.
    hx::ErrorID Detect_new(ProxyLogonFunc logon, void* context, CONNECTION_SETTINGS& settings,
                           const RoutingPreferences& preferences);
    // Detect_new with no preferences, then done(result, &settings,
    // context) on this thread; true.
    bool Detect(DetectDoneFunc done, ProxyLogonFunc logon, void* context, CONNECTION_SETTINGS& settings,
                unsigned int unused);
    // The route to the server that settings' route record names, probed as
    // type (TARGET_NATIVE_SERVER for a session server, TARGET_WEB_SERVER for
    // a web target).
    hx::ErrorID detectSpecificServer(CONNECTION_SETTINGS& settings, CONNECTION_SETTINGS::DETECTION_TYPE type,
                                     const RoutingPreferences& preferences);
    // The entry of id in map: NoError with entry filled, or
    // sl_ServerNotFound (logged).
    static hx::ErrorID getServerEntryById(ServerListEntry& entry, const ServerMap* map, std::int32_t id);
    // The server id of an eight-character session id: four digit pairs,
    // each giving (second - first) modulo 10; false for another length.
    static bool ServerIdFromSessionId(const std::string& sessionId, std::int32_t& id);
    // Resolves ip->mHost through the host resolver; runs on a pool worker.
    static void hostNameResolver(hx::smart_ptr::Ptr<myIPstruct> ip);
    // Reduces a web target to its host: drops a "scheme://" and a "/path".
    static void extractServerFromURL(std::string& url);
    // Drops everything up to the last ':' or '/' of a proxy address.
    static void removeProtocol(std::string& address);
    // Whether text is a dotted IPv4 address.
    static bool IsDottedAddress(const std::string& text);

    // Probes address:port (a dotted IPv4 address), over TLS when useTls,
    // with the relay probe or, for detection type 4, the web probe; true
    // when the answer holds the expected text. Over TLS the certificate
    // must carry certName (the address when empty). The probe's TLS session
    // and context are freed before it returns.
    bool checkForDirectConnection(const char* address, std::int32_t port, bool useTls,
                                  CONNECTION_SETTINGS::DETECTION_TYPE type, const std::string& certName = "");

    // The probe request of a detection type.
    static std::string ProbeRequest(CONNECTION_SETTINGS::DETECTION_TYPE type);
    // Whether answer (up to its first zero byte) holds the text the
    // detection type expects.
    static bool AnswerAccepted(const char* answer, CONNECTION_SETTINGS::DETECTION_TYPE type);

    // The proxy investigation: GET, POST and CONNECT requests through the
    // proxy at address:port to the route's gateway.
    hx::ErrorID investigateProxy(std::string address, std::int32_t port, std::string login, std::string password,
                                 std::string domain, NETWORK_SETTINGS& route,
                                 CONNECTION_SETTINGS::DETECTION_TYPE type, bool accessKnown);
    // libcurl's header callback: records pieces of the proxy's answer
    // headers (proxy agent, via, offered schemes) in the proxy information,
    // each kind once per process. user is the detector.
    static std::size_t write_header(char* data, std::size_t size, std::size_t count, void* user);
    // libcurl's body callback: keeps nothing.
    static std::size_t write_data(char* data, std::size_t size, std::size_t count, void* user);

private:
    // Frees the TLS session and context of the last probe.
    void freeTls();
    // Resolves host with the bounded wait; true with address set. proxy
    // chooses the log texts.
    bool resolveBounded(const std::string& host, std::string& address, bool proxy);
    // Copies the route of server id from the map into settings and detects it.
    hx::ErrorID detectServer(CONNECTION_SETTINGS& settings, std::int32_t id, const RoutingPreferences& preferences);

    SSL* mSSL = nullptr;
    SSL_CTX* mSSLContext = nullptr;
    std::string mProxyInfo;
    // The name the gateway's certificate must carry (the relay tunnel's
    // expectation); empty: the gateway address.
    std::string mGatewayCertName;
    ProxyLogonFunc mProxyLogonFunc = nullptr;
    void* mProxyLogonContext = nullptr;
};

}  // namespace sl
