// Route detection: the server choice, name resolution with a bounded wait,
// the order of the direct probes and the choice of the proxy.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <thread>

#include "connection_settings/DetectInternetSettings.h"
#include "FullLog.h"
#include "network/HostResolver.h"
#include "LogReports.h"
#include "connection_settings/OsSpecificDetectInternetSettings.h"
#include "network/RelayTunnelLayer.h"
#include "StringHelpers.h"
#include "lcg_rand.h"
#include "threading/ThreadPool.h"
#include "time/Clock.h"

namespace sl {

// Picks a server, turns its names into addresses and tries the ways of reaching it in a fixed
// order, leaving the outcome in the caller's CONNECTION_SETTINGS. Detect_new chooses between a web
// host, the server named by a session id and a walk round the linked servers; the last two go
// through detectServer, which fills the route from the list entry. detectSpecificServer then
// resolves the names, probes directly and falls back to a proxy. Name lookups run on a pool thread
// and share just a reference-counted record with the waiting caller, so a slow lookup costs a
// bounded time.
#define HX_DETECT_LOG HX_LOG(hx::LogProfile) << "[ConnectionInfoLog] "

// The values of the ROUTING_MODE preference, compared as exact, case-sensitive text in
// detectSpecificServer. A value that matches none of the three behaves like Auto_Detect, because
// the code there tests just for the other two.
const std::string DetectInternetSettings::Auto_Detect = "AUTODETECT";
const std::string DetectInternetSettings::Dont_Use_Proxy = "NOPROXY";
const std::string DetectInternetSettings::Use_Proxy = "PROXY";

namespace {

typedef OsSpecificDetectInternetSettings OsSettings;

// Relies on the numeric order of the enumerators: whatever is not above DIRECT_PORT_80 counts as
// direct, so a new access kind must be numbered with this range and the proxy range below in mind.
bool IsDirectAccess(std::uint32_t access) { return access <= NETWORK_SETTINGS::DIRECT_PORT_80; }

// Both ends belong to the range, so the proxy kinds must stay numbered without a foreign value
// between PROXY_HTTP_GET and PROXY_SSL.
bool IsProxyAccess(std::uint32_t access) {
    return access >= NETWORK_SETTINGS::PROXY_HTTP_GET && access <= NETWORK_SETTINGS::PROXY_SSL;
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// The value of key in preferences, or fallback.
std::string PreferenceOr(const DetectInternetSettings::RoutingPreferences& preferences,
                         DetectInternetSettings::ROUTING_PREFERENCE key, const std::string& fallback) {
    // The fallback stands in for a missing key alone; a key stored with an empty value yields that
    // empty value.
    const auto found = preferences.find(key);
    return found == preferences.end() ? fallback : found->second;
}

// Logs the connection state and its flags, one line each.
void LogConnectionState(bool state, unsigned long flags) {
    HX_DETECT_LOG << "InternetGetConnectedState returned : " << TrueFalse(state) << std::endl;
    // Pairs each label with its flag bit. The bits are tested one by one, so several lines can
    // read true for the same flags value.
    const struct {
        const char* text;
        unsigned long bit;
    } lines[] = {
        {"INTERNET_CONNECTION_CONFIGURED :  ", OsSettings::INTERNET_CONNECTION_CONFIGURED},
        {"INTERNET_CONNECTION_LAN        :  ", OsSettings::INTERNET_CONNECTION_LAN},
        {"INTERNET_CONNECTION_MODEM      :  ", OsSettings::INTERNET_CONNECTION_MODEM},
        {"INTERNET_CONNECTION_OFFLINE    :  ", OsSettings::INTERNET_CONNECTION_OFFLINE},
        {"INTERNET_CONNECTION_PROXY      :  ", OsSettings::INTERNET_CONNECTION_PROXY},
        {"INTERNET_RAS_INSTALLED         :  ", OsSettings::INTERNET_RAS_INSTALLED},
    };
    for (const auto& line : lines) HX_DETECT_LOG << line.text << TrueFalse((flags & line.bit) != 0) << std::endl;
}

}  // namespace

bool DetectInternetSettings::IsDottedAddress(const std::string& text) {
    in_addr address;
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Each pair of characters hides one digit of the id as the difference second minus first, modulo
// 10; the added 10 keeps the sum between 1 and 19 for digits. "02551490" gives 2, 0, 3 and, for
// the pair "90", (10 - 57 + 48) % 10 = 1, so the id is 2031. A text of another length returns
// false and leaves id as it was. Whether such a server exists is decided later by the map lookup.
bool DetectInternetSettings::ServerIdFromSessionId(const std::string& sessionId, std::int32_t& id) {
    if (sessionId.size() != 8) return false;
    id = 0;
    for (int pair = 0; pair < 4; ++pair) {
        // Signed characters, and a remainder with the dividend's sign, so
        // that characters other than digits give what they always gave.
        const int first = static_cast<signed char>(sessionId[2 * pair]);
        const int second = static_cast<signed char>(sessionId[2 * pair + 1]);
        id = id * 10 + (10 - first + second) % 10;
    }
    return true;
}

// Copies the entry out, so the caller's copy does not depend on the map. A null map is reported
// like an unknown id, and entry stays unchanged in both cases.
hx::ErrorID DetectInternetSettings::getServerEntryById(ServerListEntry& entry, const ServerMap* map,
                                                       std::int32_t id) {
    if (map) {
        const auto found = map->find(id);
        if (found != map->end()) {
            entry = found->second;
            return hx::NoError;
        }
    }
    HX_DETECT_LOG << "could not find specified server " << id << std::endl;
    return hx::sl_ServerNotFound;
}

void DetectInternetSettings::extractServerFromURL(std::string& url) {
    // The scheme has to go first: otherwise the first slash found below would be the one in "://"
    // and the cut would leave the scheme instead of the host.
    const std::size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        url.erase(0, scheme + 3);
        HX_DETECT_LOG << "removed the protocol part of the URL : " << url << std::endl;
    }
    const std::size_t slash = url.find('/');
    if (slash != std::string::npos) {
        url.erase(slash);
        HX_DETECT_LOG << "removed file part the URL : " << url << std::endl;
    }
}

void DetectInternetSettings::removeProtocol(std::string& address) {
    // What follows the last colon or slash is kept, so the text is expected to carry no port any
    // more. A text with neither character stays as it is.
    const std::size_t last = address.find_last_of(":/");
    if (last == std::string::npos) return;
    address.erase(0, last + 1);
    HX_DETECT_LOG << "removed the protocol part of the proxy address : " << address << std::endl;
}

// Runs on a pool thread and touches nothing but the shared record, which is why it needs no
// detector. A caller that has given up waiting is not affected by a late result.
void DetectInternetSettings::hostNameResolver(hx::smart_ptr::Ptr<myIPstruct> ip) {
    std::uint32_t address = 0;
    if (ResolveHostName(ip->mHost, address)) {
        in_addr in;
        // inet_ntop reads s_addr in network byte order, so the resolver's result goes in without a
        // swap.
        in.s_addr = address;
        char text[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &in, text, sizeof text);
        // The text must be complete before the release stores below; they make it visible to the
        // waiting thread that loads the flags with acquire.
        ip->mAddress = text;
        HX_DETECT_LOG << "IP adress resolution successful: " << ip->mAddress << std::endl;
        ip->mResolved.store(true, std::memory_order_release);
    } else {
        HX_DETECT_LOG << "IP adress resolution of " << ip->mHost << " failed: " << hx::lastError
                      << "(err=no IPv4 address found)" << std::endl;
    }
    // Set last and on both paths. A failed lookup that left it unset would keep the waiter busy
    // for its full time limit, and setting it before mResolved could make a success look like a
    // failure.
    ip->mFinished.store(true, std::memory_order_release);
}

// Returns true with the address filled in, or false on failure and timeout alike, with address
// unchanged. The proxy argument changes the log wording and nothing else.
bool DetectInternetSettings::resolveBounded(const std::string& host, std::string& address, bool proxy) {
    hx::smart_ptr::Ptr<myIPstruct> ip(new myIPstruct);
    ip->mHost = host;
    // The worker keeps its own reference: a late answer lands in the
    // shared record, never in this detector.
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(&DetectInternetSettings::hostNameResolver, ip);
    // Polls the flag before each sleep, so a finished lookup ends the wait at the next step. The
    // sleeps add up to about kResolveSteps times kResolveStepMs milliseconds at most.
    for (int step = 0; !ip->mFinished.load(std::memory_order_acquire) && step < kResolveSteps; ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(kResolveStepMs));
    // Asks again because the loop also ends when the steps run out, and the answer may have
    // arrived during the last sleep.
    if (!ip->mFinished.load(std::memory_order_acquire)) {
        HX_DETECT_LOG << "Resolver thread did not finish - timeout " << std::endl;
        return false;
    }
    if (!ip->mResolved.load(std::memory_order_acquire)) {
        HX_DETECT_LOG << (proxy ? "Resolver thread-function finished without success - Proxy : "
                                : "Resolver thread-function finished without success - Host : ")
                      << host << std::endl;
        return false;
    }
    address = ip->mAddress;
    HX_DETECT_LOG << (proxy ? "Resolver thread-function finished successfully - Proxy IP adress: "
                            : "Resolver thread-function finished successfully - Host IP adress: ")
                  << address << std::endl;
    return true;
}

// Runs the detection on the calling thread and hands the result to done before returning. The
// return value is true whatever happened, so the callback is the one place to learn the error.
// Empty preferences mean Auto_Detect, and the same context pointer serves both callbacks.
bool DetectInternetSettings::Detect(DetectDoneFunc done, ProxyLogonFunc logon, void* context,
                                    CONNECTION_SETTINGS& settings, unsigned int) {
    const hx::ErrorID result = Detect_new(logon, context, settings, RoutingPreferences());
    if (done) done(result, &settings, context);
    return true;
}

hx::ErrorID DetectInternetSettings::Detect_new(ProxyLogonFunc logon, void* context, CONNECTION_SETTINGS& settings,
                                               const RoutingPreferences& preferences) {
    mProxyLogonFunc = logon;
    mProxyLogonContext = context;
    NETWORK_SETTINGS& route = settings.network_settings;
    route.userSays = 0;
    if (settings.target_kind == CONNECTION_SETTINGS::TARGET_WEB_SERVER) {
        // Cuts the URL down to its host in place: the caller's target_address no longer holds the
        // path afterwards. No server list is consulted for a web target.
        extractServerFromURL(route.target_address);
        return detectSpecificServer(settings, CONNECTION_SETTINGS::TARGET_WEB_SERVER, preferences);
    }

    std::int32_t id = settings.server_id;
    // In these two cases the session id decides on the server and overrides settings.server_id; an
    // id that is not eight characters long ends the call with sl_WrongID.
    const bool fromSessionId = settings.role > 1 || settings.session_id_type == 2;
    if (fromSessionId) {
        HX_DETECT_LOG << "extract server id out of the session id .... " << std::endl;
        if (!ServerIdFromSessionId(settings.session_id, id)) return hx::sl_WrongID;
        HX_DETECT_LOG << "server id : " << id << std::endl;
    } else if (settings.server_map && !settings.server_map->empty() && !settings.server_map->count(id)) {
        // Without a session id the record's own server starts; a record
        // that names none of the map starts at the map's first server.
        id = settings.server_map->begin()->first;
    }

    if (fromSessionId || settings.session_id_type != 0) {
        // A verified route is reused just for the server it was found for; without the id
        // comparison a session on another server would be sent down the old route.
        if (route.verified && id == settings.server_id) return hx::NoError;
        return detectServer(settings, id, preferences);
    }

    // Walk the ring of servers from a random position.
    const ServerMap* map = settings.server_map.get();
    // A null or empty map ends here, since a non-empty one had a missing id replaced above. The
    // ring therefore holds at least the start id, and the remainder by n below has a valid
    // divisor.
    if (!map || !map->count(id)) {
        HX_DETECT_LOG << "could not find specified server " << id << std::endl;
        return hx::sl_ServerNotFound;
    }
    const std::vector<std::int32_t> ring = ServerRing(*map, id);
    for (std::size_t i = 1; i < ring.size(); ++i) {
        const ServerListEntry& entry = map->at(ring[i]);
        HX_DETECT_LOG << "added server id - " << ring[i] << " - " << entry.mServerAddress << " : "
                      << entry.mPortNumber << std::endl;
    }
    const std::size_t n = ring.size();
    HX_DETECT_LOG << "number of usable servers : " << n << std::endl;
    hx::lcg_rand rand(static_cast<float>(hx::time::time_ms()));
    const std::size_t k = static_cast<std::size_t>(rand.longrand()) % n;
    HX_DETECT_LOG << "chose server number : " << k << std::endl;
    hx::ErrorID result = hx::sl_ServerNotFound;
    // Visits each ring member once, wrapping at the end: with n = 8 and k = 5 the order is 5, 6,
    // 7, 0, 1, 2, 3, 4. The random start spreads clients over the servers.
    for (std::size_t step = 0; step < n; ++step) {
        result = detectServer(settings, ring[(k + step) % n], preferences);
        // Success and a cancel by the user end the walk at once. Other errors, apart from the
        // refusal handled next, lead on to the next server, and the last server's error is
        // returned.
        if (result == hx::NoError || result == hx::sl_UserCancelsConnection) return result;
        if (result == hx::sl_ConnectionRefused) return hx::sl_WrongNetworkSettings;
    }
    return result;
}

hx::ErrorID DetectInternetSettings::detectServer(CONNECTION_SETTINGS& settings, std::int32_t id,
                                                 const RoutingPreferences& preferences) {
    ServerListEntry entry;
    if (getServerEntryById(entry, settings.server_map.get(), id) != hx::NoError) return hx::sl_ServerNotFound;
    NETWORK_SETTINGS& route = settings.network_settings;
    // Written afresh for each server tried, because detectSpecificServer replaces the names in the
    // route by resolved addresses.
    route.target_address = entry.mServerAddress;
    route.target_port = static_cast<std::uint32_t>(entry.mPortNumber);
    route.tunnel_gw_address = entry.mTunnelAddress;
    // The chosen server's id goes with its route: the log-on's key check
    // and the gateway's certificate check look its entry up.
    const std::int32_t previous = settings.server_id;
    settings.server_id = id;
    const hx::ErrorID result = detectSpecificServer(settings, CONNECTION_SETTINGS::TARGET_NATIVE_SERVER, preferences);
    // A failed attempt puts the former id back, so the settings do not name a server that was not
    // reached.
    if (result != hx::NoError) settings.server_id = previous;
    return result;
}

hx::ErrorID DetectInternetSettings::detectSpecificServer(CONNECTION_SETTINGS& settings,
                                                         CONNECTION_SETTINGS::DETECTION_TYPE type,
                                                         const RoutingPreferences& preferences) {
    NETWORK_SETTINGS& route = settings.network_settings;
    // Taken before the probes overwrite route.access; it later decides whether a proxy may be
    // tried and is passed on to investigateProxy.
    const bool known = route.access < NETWORK_SETTINGS::ACCESS_UNKNOWN;
    const std::string mode = PreferenceOr(preferences, ROUTING_MODE, Auto_Detect);
    std::string preferredProxy;
    int preferredPort = 0;
    // Address and port count just as a pair. If one is missing, the mode still skips the direct
    // probes, but the proxy comes from the stored route or the operating system.
    if (mode == Use_Proxy && preferences.count(ROUTING_PROXY_ADDRESS) && preferences.count(ROUTING_PROXY_PORT)) {
        preferredProxy = preferences.at(ROUTING_PROXY_ADDRESS);
        preferredPort = std::atoi(preferences.at(ROUTING_PROXY_PORT).c_str());
    }
    // Cleared up front, so that the error returns below leave no route marked as verified.
    route.verified = false;
    HX_DETECT_LOG << "Detect connection for server: " << route.target_address << " : " << route.target_port
                  << std::endl;
    HX_DETECT_LOG << "address of tunnel gateway: " << route.tunnel_gw_address << std::endl;

    unsigned long flags = 0;
    const bool connected = OsSettings::GetInternetConnectionState(flags);
    LogConnectionState(connected, flags);
    if (!connected && (flags & OsSettings::INTERNET_CONNECTION_MODEM)) OsSettings::DialUpInternet();

    // no_proxy lists names: the target as it was named decides.
    const std::string targetName = route.target_address;
    std::string address;
    // A failed lookup is not an error here: the name stays in the route and the probes get it as
    // it is.
    if (!IsDottedAddress(route.target_address)) {
        HX_DETECT_LOG << "try to resolve server address ...." << std::endl;
        if (resolveBounded(route.target_address, address, false)) route.target_address = address;
    }
    if (!route.tunnel_gw_address.empty() && !IsDottedAddress(route.tunnel_gw_address)) {
        HX_DETECT_LOG << "try to resolve tunnel gateway address ...." << std::endl;
        if (resolveBounded(route.tunnel_gw_address, address, false)) route.tunnel_gw_address = address;
    }
    HX_DETECT_LOG << "setting verification to ::" << route.target_address << "::" << std::endl;
    // An entry without a gateway, such as 1207 in the built-in list, tunnels through the server
    // itself. This follows the lookups so that the copy takes over the resolved address.
    if (route.tunnel_gw_address.size() < 4) route.tunnel_gw_address = route.target_address;

    const bool knownProxy = known && IsProxyAccess(route.access);
    if (mode != Use_Proxy && !knownProxy) {
        // Doubles as the success mark: it is reset to null when none of the three probes answers.
        // The pointers stay valid because the route's strings do not change during the probes.
        const char* target = route.target_address.c_str();
        const char* gateway = route.tunnel_gw_address.c_str();
        // The first answer wins: the server's own port, then the gateway's plain port, then its
        // TLS port, where the expected certificate name is passed along.
        if (checkForDirectConnection(target, static_cast<std::int32_t>(route.target_port), false, type)) {
            route.access = NETWORK_SETTINGS::DIRECT_CONNECTION;
        } else if (checkForDirectConnection(gateway, static_cast<std::int32_t>(RelayTunnelLayer::g_plainGatewayPort),
                                            false, type)) {
            route.access = NETWORK_SETTINGS::DIRECT_PORT_80;
        } else if (checkForDirectConnection(gateway, static_cast<std::int32_t>(RelayTunnelLayer::g_tlsGatewayPort),
                                            true, type, RelayTunnelLayer::GatewayCertName(settings))) {
            route.access = NETWORK_SETTINGS::DIRECT_PORT_443;
        } else {
            target = nullptr;
        }
        if (target) {
            route.verified = true;
            return hx::NoError;
        }
    }
    // A stored direct route that no longer answers is not swapped for a
    // proxy route behind the user's back.
    if (known && IsDirectAccess(route.access)) return hx::sl_NoDirectConnectionPossible;
    if (mode == Dont_Use_Proxy) return hx::sl_NoDirectConnectionPossible;

    // Trimmed before the emptiness test below, so an address of blanks counts as no stored proxy.
    hx::str_trim(route.proxy_addr);
    std::string proxy, login, password, domain;
    int port = 0;
    // The proxy comes from the preferences, then the stored route, then the operating system. The
    // preferences carry no credentials, so that case borrows the stored ones.
    if (mode == Use_Proxy && !preferredProxy.empty()) {
        proxy = preferredProxy;
        port = preferredPort;
        login = route.proxy_login;
        password = route.proxy_passwd;
        domain = route.proxy_domain;
        HX_DETECT_LOG << "routing preferences set Proxy - IP:" << proxy << " Port:" << port << std::endl;
    } else if (knownProxy && !route.proxy_addr.empty()) {
        proxy = route.proxy_addr;
        port = static_cast<int>(route.proxy_port);
        login = route.proxy_login;
        password = route.proxy_passwd;
        domain = route.proxy_domain;
        HX_DETECT_LOG << "configured Proxy - IP:" << proxy << " Port:" << port << std::endl;
    } else {
        std::string pacPort;
        // The empty branch is intended: a hit has already filled in proxy, port and credentials.
        // The PAC lookup, tried second, delivers its port as text.
        if (OsSettings::detectProxyFromOsSettings(targetName, proxy, port, login, password)) {
        } else if (OsSettings::findProxyByPac(targetName.c_str(), proxy, pacPort)) {
            port = std::atoi(pacPort.c_str());
        } else {
            return hx::sl_UnknownNetworkProperties;
        }
        HX_DETECT_LOG << "found Proxy - IP:" << proxy << " Port:" << port << std::endl;
    }
    std::string user, logonDomain;
    // The domain of the logged-on user takes precedence over the stored one; an empty domain does
    // not replace it.
    if (OsSettings::GetCurrentUserAndDomain(user, logonDomain) && !logonDomain.empty()) domain = logonDomain;
    // Set before investigateProxy, whose arguments include no certificate name.
    mGatewayCertName = RelayTunnelLayer::GatewayCertName(settings);
    return investigateProxy(proxy, port, login, password, domain, route, type, known);
}

#undef HX_DETECT_LOG

}  // namespace sl
