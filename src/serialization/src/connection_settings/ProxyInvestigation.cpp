// Route detection: the proxy investigation. Three phases of requests
// through the proxy to the tunnel gateway, GET and POST over HTTP and a GET
// over TLS through the proxy's CONNECT, each repeated while the proxy asks
// for credentials: first with empty ones, then with the user's.

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <ostream>

#include "layers/AuthenticationFraming.h"
#include "connection_settings/DetectInternetSettings.h"
#include "FullLog.h"
#include "network/HTTPTunnelLayer.h"
#include "network/RelayTunnelLayer.h"
#include "network/TunnelCurl.h"

namespace sl {

// Finds out which kinds of request a web proxy passes on to the tunnel gateway and records the
// result in the route. investigateProxy loops: each pass sends one request for the current phase,
// and the answer either settles that phase or, on 407, changes the credentials and repeats it. A
// later success overwrites an earlier access type, so CONNECT outranks POST and POST outranks GET.
// While a request runs, libcurl calls write_header, which collects notes in mProxyInfo; the loop
// copies them into the route once.
#define HX_DETECT_LOG HX_LOG(hx::LogProfile) << "[ConnectionInfoLog] "

namespace {

// Pieces of the proxy information recorded once per process.
std::atomic<bool> g_proxyAgentTaken{false};
// These flags are shared by all detectors, so a later detector that meets the same kind of header
// adds no note of it to its own mProxyInfo.
std::atomic<bool> g_viaTaken{false};
std::atomic<bool> g_ntlmTaken{false};
std::atomic<bool> g_kerberosTaken{false};
std::atomic<bool> g_negotiateTaken{false};
std::atomic<bool> g_basicTaken{false};

// A proxy that keeps asking for credentials ends the investigation after
// this many authentication requests instead of asking the user forever.
constexpr int kMaxAuthenticationRequests = 20;

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
typedef std::unique_ptr<CURL, CurlCleanup> CurlPtr;

// libcurl does not copy a list given as an option, so a list must outlive the requests that use
// it.
struct HeaderListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

enum InvestigationPhase { PHASE_GET, PHASE_POST, PHASE_CONNECT };

std::string InvestigationLower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a byte above 127 can become.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Claims a piece kind for this process: true the first time.
bool TakeOnce(std::atomic<bool>& flag) { return !flag.exchange(true); }

}  // namespace

// Must return the full size: libcurl takes any other count as a write error and aborts the
// transfer.
std::size_t DetectInternetSettings::write_data(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

std::size_t DetectInternetSettings::write_header(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t total = size * count;
    DetectInternetSettings* self = static_cast<DetectInternetSettings*>(user);
    // The data is not zero-terminated, so its length bounds the copy; the last two bytes, the CR
    // LF, are dropped.
    const std::string line = total >= 2 ? std::string(data, total - 2) : std::string();
    const std::string lower = InvestigationLower(line);
    std::string piece;
    if (lower.find("proxy-agent") != std::string::npos && TakeOnce(g_proxyAgentTaken)) piece = line;
    if (lower.find("proxy-authenticate:") != std::string::npos) {
        // The scheme: from just after "Proxy-Authenticate: ", ten characters
        // at most.
        std::string scheme;
        if (line.size() > 20) scheme = line.substr(20, std::min<std::size_t>(10, total - 3 - 20));
        // The scheme is chosen before its flag is tested, so a repeated NTLM line adds nothing and
        // does not fall through to the last branch.
        if (lower.find("ntlm") != std::string::npos) {
            if (TakeOnce(g_ntlmTaken)) piece = scheme;
        } else if (lower.find("kerberos") != std::string::npos) {
            if (TakeOnce(g_kerberosTaken)) piece = scheme;
        } else if (lower.find("negotiate") != std::string::npos) {
            if (TakeOnce(g_negotiateTaken)) piece = scheme;
        } else if (lower.find("basic") != std::string::npos) {
            if (TakeOnce(g_basicTaken)) piece = scheme;
        } else {
            // A scheme without a flag, such as digest, is noted each time it appears.
            piece = scheme;
        }
    }
    if (lower.find("via:") != std::string::npos && TakeOnce(g_viaTaken)) piece = line;
    if (self && !piece.empty()) {
        if (self->mProxyInfo.empty()) self->mProxyInfo = "ProxyInfo: ";
        self->mProxyInfo += piece + " , ";
    }
    // As with the body, a count other than the full size would abort the transfer.
    return total;
}

// The credentials are copies, because the log-on function rewrites them during the run. The route
// is filled as phases succeed, so it may hold an earlier phase's values even when an error is
// returned.
hx::ErrorID DetectInternetSettings::investigateProxy(std::string address, std::int32_t port, std::string login,
                                                     std::string password, std::string domain,
                                                     NETWORK_SETTINGS& route,
                                                     CONNECTION_SETTINGS::DETECTION_TYPE type, bool accessKnown) {
    InitTunnelCurl();
    std::string host = address;
    removeProtocol(host);
    std::string resolved;
    // When the bounded resolution fails, the name itself stays in host and libcurl resolves it.
    if (!IsDottedAddress(host) && resolveBounded(host, resolved, true)) host = resolved;
    const std::string proxyName = " HTTP Proxy " + host;
    const std::string path = type == CONNECTION_SETTINGS::TARGET_WEB_SERVER ? "" : "detect.cgi";
    std::string body(100, 'A');
    // Fills the 100 bytes with "ABCDEFGHIJ" ten times over.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + i % 10);

    const std::string& gateway = route.tunnel_gw_address;
    // Both ports are read once, so every URL of this run agrees even if the shared values change
    // meanwhile.
    const std::uint32_t plainPort = HTTPTunnelLayer::g_gatewayPort.load();
    const std::uint32_t tlsPort = RelayTunnelLayer::g_tlsGatewayPort.load();
    const std::string plainUrl =
        "http://" + gateway + (plainPort == 80 ? std::string() : ":" + std::to_string(plainPort)) + "/" + path;
    // The gateway's certificate must carry the name the relay tunnel will
    // expect; when that is not the address itself, the URL names it and
    // the connection still goes to the address.
    const std::string certName = mGatewayCertName.empty() ? gateway : mGatewayCertName;
    const std::string tlsUrl = "https://" + certName + ":" + std::to_string(tlsPort) + "/" + path;
    // The form is host:port:connect-host:connect-port. libcurl replaces the first pair with the
    // second for the connection, but still checks the certificate against the name in the URL.
    const std::string connectTo = certName + ":" + std::to_string(tlsPort) + ":" + gateway + ":" + std::to_string(tlsPort);
    const std::string caFile = auth::ServerCAFile();

    // Holds the chosen authentication scheme outside the handle, since renew replaces the handle
    // and its options.
    long mask = 0;
    // For each phase, 0 means not settled, 1 refused and 2 accepted.
    int getState = 0, postState = 0, connectState = 0;
    // emptyNext makes the next request carry empty credentials; credentialsAsked stays set once
    // the user has answered, so later phases reuse the same login.
    bool infoTaken = false, ntlmChosen = false, credentialsAsked = false, emptyNext = false;
    int authenticationRequests = 0;
    // Declared before the handle, so that it outlives every request.
    std::unique_ptr<curl_slist, HeaderListFree> connectToList;
    CurlPtr curl(curl_easy_init());
    if (!curl) return hx::NoError;
    // A new handle starts without the old options, so the POST body does not reach the CONNECT
    // phase. The old raw pointer and what was read through it are invalid afterwards.
    auto renew = [&] {
        curl.reset(curl_easy_init());
        if (curl) curl_easy_setopt(curl.get(), CURLOPT_PROXYAUTH, mask);
    };
    curl_easy_setopt(curl.get(), CURLOPT_PROXYAUTH, mask);
    auto takeInfo = [&] {
        if (infoTaken) return;
        route.proxy_info = mProxyInfo;
        infoTaken = true;
    };

    // The loop ends because each pass either settles one of three phases, returns, or counts a
    // 407, whose number is limited for the whole run.
    for (;;) {
        // Catches a failed renew from whichever branch ran last.
        if (!curl) return hx::sl_GeneralException;
        CURL* handle = curl.get();
        const InvestigationPhase phase = getState == 0 ? PHASE_GET : postState == 0 ? PHASE_POST : PHASE_CONNECT;
        const std::string& url = phase == PHASE_CONNECT ? tlsUrl : plainUrl;
        HX_DETECT_LOG << "Verification-Url: " << url << std::endl;
        HX_DETECT_LOG << "using domain: " << domain << std::endl;
        if (phase == PHASE_POST) {
            // The size must be set first, because libcurl uses it when it copies the body in the
            // next call.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
            curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
        } else if (phase == PHASE_CONNECT) {
            curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
            if (certName != gateway) {
                if (!connectToList) connectToList.reset(curl_slist_append(nullptr, connectTo.c_str()));
                curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectToList.get());
            }
        }
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_USERAGENT, kTunnelUserAgent);
        curl_easy_setopt(handle, CURLOPT_PROXY, host.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(port));
        // The environment's proxy settings never bend these requests.
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DetectInternetSettings::write_data);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &DetectInternetSettings::write_header);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
        // The gateway is checked like the relay tunnel checks it.
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
        // A header name with nothing after the colon tells libcurl to leave that header out of the
        // request.
        std::unique_ptr<curl_slist, HeaderListFree> headers(curl_slist_append(nullptr, "Expect:"));
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
        // The user name and password go separately, so a login may hold ':'.
        std::string user;
        // True when either text is non-empty: two empty ones give 0 + 1 + 0 = 1, a one-letter
        // login gives 2.
        if (credentialsAsked && login.size() + 1 + password.size() > 1) {
            user = domain.empty() ? login : domain + "\\" + login;
            curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, user.c_str());
            curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, password.c_str());
        }
        // Must stay after the block above: once the user's login has been rejected both conditions
        // hold, and the empty credentials have to win for this pass.
        if (emptyNext) {
            curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, "");
            curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, "");
        }

        const CURLcode performed = curl_easy_perform(handle);
        // Detached before the list is freed, because the handle keeps only the pointer.
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
        headers.reset();
        // Only a failure to resolve, connect or finish in time ends the run. Other errors
        // continue, since a refused CONNECT also reports an error while its response code is still
        // needed.
        if (performed != CURLE_OK) {
            HX_DETECT_LOG << "Curl perform error: " << static_cast<int>(performed) << " - "
                          << curl_easy_strerror(performed) << std::endl;
            if (performed == CURLE_COULDNT_RESOLVE_PROXY || performed == CURLE_COULDNT_RESOLVE_HOST ||
                performed == CURLE_COULDNT_CONNECT || performed == CURLE_OPERATION_TIMEDOUT)
                return hx::sl_ConnectionRefused;
        }
        char* contentType = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
            HX_DETECT_LOG << "We received Content-Type: " << contentType << std::endl;
        long code = 0;
        const CURLcode queried = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        // A CONNECT the proxy refused ends with no response of the gateway:
        // the proxy's answer to the CONNECT is the code.
        if (phase == PHASE_CONNECT && queried == CURLE_OK && code == 0) {
            // This is how a 407 answer to the CONNECT reaches the credentials branch. A connect
            // code of 200 is not taken over: the tunnel opened but the gateway gave no response,
            // so the phase must not count as a success.
            long connectCode = 0;
            if (curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK && connectCode != 200)
                code = connectCode;
        }
        HX_DETECT_LOG << "HTTP Response Code: " << code << "... Error " << static_cast<int>(queried) << " - "
                      << curl_easy_strerror(queried) << std::endl;
        if (queried != CURLE_OK || code == 0) {
            HX_DETECT_LOG << "problem getting response code." << std::endl;
            // -1 is neither 200 nor 407, so the phase is settled as refused.
            code = -1;
        }

        // A 200 whose transfer then failed does not count as success.
        if (code == 200 && performed == CURLE_OK) {
            takeInfo();
            if (phase == PHASE_GET) {
                HX_DETECT_LOG << "HTTP GET method OK." << std::endl;
                route.access = NETWORK_SETTINGS::PROXY_HTTP_GET;
                renew();
                getState = 2;
            } else if (phase == PHASE_POST) {
                HX_DETECT_LOG << "HTTP POST method OK." << std::endl;
                route.access = NETWORK_SETTINGS::PROXY_HTTP_POST;
                renew();
                postState = 2;
            } else {
                HX_DETECT_LOG << "Proxy CONNECT method OK." << std::endl;
                route.access = NETWORK_SETTINGS::PROXY_SSL;
                connectState = 2;
            }
            // Stores the resolved address where there is one, not the text the caller passed.
            route.proxy_addr = host;
            route.proxy_port = static_cast<std::uint32_t>(port);
            route.proxy_login = login;
            route.proxy_passwd = password;
            route.proxy_domain = domain;
            route.verified = true;
            // Only CONNECT ends the run on success; after GET or POST the next phase is still
            // tried.
            if (connectState == 2) return hx::NoError;
            continue;
        }
        if (code == 407) {
            takeInfo();
            HX_DETECT_LOG << "Received proxy authentification request." << std::endl;
            // Requests for credentials alternate between trying empty ones and asking the user, so
            // the user is asked at the 2nd, 4th and so on up to the 20th, ten times at most. The
            // 21st ends the run.
            if (++authenticationRequests > kMaxAuthenticationRequests) return hx::sl_UnknownNetworkProperties;
            long available = 0;
            // Read before any renew below, because the answer belongs to the handle that made the
            // request.
            if (curl_easy_getinfo(handle, CURLINFO_PROXYAUTH_AVAIL, &available) != CURLE_OK)
                return hx::sl_UnknownNetworkProperties;
            route.auth_type = NETWORK_SETTINGS::AUTH_NONE;
            // Rebuilt on each 407, so repeated requests do not pile up duplicates.
            route.auth_schemes.clear();
            HX_DETECT_LOG << "Authavailable long :" << available << std::endl;
            // The tests run in order of preference, last match winning: a proxy offering Basic,
            // Digest and NTLM lists all three, but mask and auth_type end as NTLM.
            bool usable = false;
            if (available & CURLAUTH_BASIC) {
                HX_DETECT_LOG << "found Basic authentication method" << std::endl;
                route.auth_schemes.push_back("basic");
                route.auth_type = NETWORK_SETTINGS::AUTH_BASIC;
                mask = CURLAUTH_BASIC;
                ntlmChosen = false;
                usable = true;
                renew();
            }
            if (available & CURLAUTH_DIGEST) {
                HX_DETECT_LOG << "found Digest authentication method" << std::endl;
                route.auth_schemes.push_back("digest");
                route.auth_type = NETWORK_SETTINGS::AUTH_DIGEST;
                mask = CURLAUTH_DIGEST;
                ntlmChosen = false;
                usable = true;
                renew();
            }
            if (available & CURLAUTH_NTLM) {
                HX_DETECT_LOG << "found NTLM authentication method" << std::endl;
                route.auth_schemes.push_back("ntlm");
                // On the first 407 emptyNext is still false, which gives AUTH_NTLM_NO_CREDENTIALS;
                // this stays in the route if the empty credentials are then accepted. If they are
                // refused, the second 407 sets AUTH_NTLM.
                route.auth_type = emptyNext ? NETWORK_SETTINGS::AUTH_NTLM : NETWORK_SETTINGS::AUTH_NTLM_NO_CREDENTIALS;
                mask = CURLAUTH_NTLM;
                ntlmChosen = true;
                usable = true;
                renew();
            }
            if (available & CURLAUTH_NEGOTIATE) {
                HX_DETECT_LOG << "found Kerberos Negotiate authentication method" << std::endl;
                route.auth_schemes.push_back("kerberos");
                // Negotiate is listed but never chosen for a request, so it ends the run only when
                // nothing else usable is offered.
                if (!usable) {
                    route.auth_type = NETWORK_SETTINGS::AUTH_NEGOTIATE;
                    route.proxy_domain.clear();
                    return hx::sl_UnsupportedProxyAuthType;
                }
            }
            if (!usable) return hx::sl_UnsupportedProxyAuthType;
            // Must come before the log-on call and the next request: only NTLM puts a domain in
            // front of the login.
            if (!ntlmChosen) domain.clear();
            if (emptyNext) {
                // A missing log-on function counts as the user's refusal.
                if (!mProxyLogonFunc ||
                    !mProxyLogonFunc(proxyName, login, password, domain, ntlmChosen, mProxyLogonContext)) {
                    route.userSays = 1;
                    return hx::sl_UserCancelsConnection;
                }
                credentialsAsked = true;
                emptyNext = false;
            } else {
                emptyNext = true;
            }
            continue;
        }
        HX_DETECT_LOG << "another resp code" << std::endl;
        // Any other answer, a 404 for example, closes just this phase, and the next one is still
        // tried.
        if (phase == PHASE_GET) {
            getState = 1;
            renew();
        } else if (phase == PHASE_POST) {
            postState = 1;
            renew();
        } else {
            connectState = 1;
            // An error needs all three phases refused. With GET accepted and POST and CONNECT
            // refused, the result is NoError and the route keeps PROXY_HTTP_GET.
            if (getState == 1 && postState == 1)
                return accessKnown ? hx::sl_WrongNetworkSettings : hx::sl_UnknownNetworkProperties;
            return hx::NoError;
        }
    }
}

#undef HX_DETECT_LOG

}  // namespace sl
