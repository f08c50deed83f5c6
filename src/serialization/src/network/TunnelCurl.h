#pragma once
// What the two tunnels' libcurl requests share: the process-wide set-up of
// libcurl, the fixed legacy browser user agent every request sends, and the
// route's proxy. The route alone names the proxy, never the environment:
// a proxy only when proxy_addr is not empty; credentials only when both
// proxy_login and proxy_passwd are set, passed as a separate user name and
// password (a login may hold ':'), with auth_type 1 Basic, 2 NTLM, 4
// Digest, any other value whatever scheme the proxy offers; auth_type 3
// always NTLM with empty credentials. libcurl stays inside the .cpp files.

#include <atomic>

namespace sl {

class NETWORK_SETTINGS;

// The user agent of every tunnel request.
extern const char* const kTunnelUserAgent;

// Sets libcurl up for the whole process on the first call; libcurl's result
// code (0 on success), the same on every later call.
int InitTunnelCurl();

// Makes every request of the libcurl handle end (CURLE_ABORTED_BY_CALLBACK)
// soon after *flag becomes true.
void AbortWhenSet(void* curl, const std::atomic<bool>* flag);

// Points the libcurl handle at the route's proxy with its credentials, or
// at no proxy at all when the route names none.
void SetRouteProxy(void* curl, const NETWORK_SETTINGS& route);

}  // namespace sl
