// The libcurl settings of the tunnels.

#include "network/TunnelCurl.h"

#include <curl/curl.h>

#include "connection_settings/NetworkSettings.h"

namespace sl {

const char* const kTunnelUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)";

namespace {

// A non-zero return tells libcurl to end the transfer, 0 lets it go on. The four byte counts are
// ignored, as only the flag decides.
int AbortWhenSetProgress(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

}  // namespace

void AbortWhenSet(void* handle, const std::atomic<bool>* flag) {
    CURL* curl = static_cast<CURL*>(handle);
    // Progress reporting is off by default in libcurl, and while it is off the callback below is
    // never called.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortWhenSetProgress);
    // The handle keeps the pointer, not the value, so the flag must outlive every transfer made
    // with the handle. The cast only fits the option's void pointer; the callback reads the flag
    // as const again.
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(flag));
}

int InitTunnelCurl() {
    // A function-local static runs its initialiser once even when threads arrive together, and a
    // failure is kept as well, so no later call tries again.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
    return static_cast<int>(result);
}

void SetRouteProxy(void* handle, const NETWORK_SETTINGS& route) {
    CURL* curl = static_cast<CURL*>(handle);
    // Set explicitly either way, so that http_proxy and no_proxy of the
    // environment are never used.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (route.proxy_addr.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        return;
    }
    curl_easy_setopt(curl, CURLOPT_PROXY, route.proxy_addr.c_str());
    // The option call is variadic and libcurl reads a long here, so the port must be widened
    // explicitly.
    curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(route.proxy_port));
    if (!route.proxy_login.empty() && !route.proxy_passwd.empty()) {
        unsigned long scheme = CURLAUTH_ANY;
        if (route.auth_type == NETWORK_SETTINGS::AUTH_BASIC) scheme = CURLAUTH_BASIC;
        else if (route.auth_type == NETWORK_SETTINGS::AUTH_NTLM) scheme = CURLAUTH_NTLM;
        else if (route.auth_type == NETWORK_SETTINGS::AUTH_DIGEST) scheme = CURLAUTH_DIGEST;
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, scheme);
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, route.proxy_login.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, route.proxy_passwd.c_str());
    }
    // Comes after the general case so that it wins: with a login and password also present, the
    // block above chooses CURLAUTH_ANY and sets both, then these lines replace all three options.
    if (route.auth_type == NETWORK_SETTINGS::AUTH_NTLM_NO_CREDENTIALS) {
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_NTLM));
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, "");
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, "");
    }
}

}  // namespace sl
