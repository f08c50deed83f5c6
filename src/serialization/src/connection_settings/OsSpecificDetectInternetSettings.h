#pragma once
// sl::OsSpecificDetectInternetSettings: what route detection asks of the
// operating system: the web proxy the user configured, the user's logon
// domain and the state of the internet connection. On this platform the
// proxy comes from the environment, read the way the other programs of the
// desktop read it; the other questions answer "not available" with fixed
// values. Nothing else in the program reads the proxy variables: the
// transports set their proxy explicitly from the route detection chose.
//
// The proxy variables, in the order they are consulted (the first that is
// set and not empty counts, even when it cannot be used):
//
//     https_proxy, HTTPS_PROXY, http_proxy, HTTP_PROXY
//
// Their value is "host[:port]" or "http://[user[:password]@]host[:port][/]"
// (user and password percent-encoded, port 80 when none is given); other
// schemes are not used. no_proxy (before NO_PROXY) lists, comma-separated,
// the targets reached without the proxy: "*" for all, host names (each also
// covering the names below it, with or without a leading dot) and IPv4
// literals, compared without regard to case.

#include <string>
#include <string_view>

namespace sl {

class OsSpecificDetectInternetSettings {
public:
    // Bits of the connection state.
    enum ConnectionStateFlags : unsigned long {
        INTERNET_CONNECTION_MODEM = 0x01,
        INTERNET_CONNECTION_LAN = 0x02,
        INTERNET_CONNECTION_PROXY = 0x04,
        INTERNET_RAS_INSTALLED = 0x10,
        INTERNET_CONNECTION_OFFLINE = 0x20,
        INTERNET_CONNECTION_CONFIGURED = 0x40
    };

    // A proxy variable's value taken apart.
    struct ProxyAddress {
        std::string host;
        int port = 0;
        // Percent-decoded; empty when the value names none.
        std::string login;
        std::string password;
    };

    enum ProxyValueResult {
        PROXY_VALUE_OK,
        PROXY_VALUE_UNSUPPORTED_SCHEME,  // a scheme other than http
        PROXY_VALUE_MALFORMED
    };

    OsSpecificDetectInternetSettings() {}
    virtual ~OsSpecificDetectInternetSettings() {}

    // The proxy the environment names for reaching target (a host name or
    // IPv4 literal). True with host, port, login and password set (login
    // and password empty when the value carries none); false with all four
    // unchanged when no variable is set, the value cannot be used (one log
    // line names the variable, never its value) or no_proxy covers target.
    static bool detectProxyFromOsSettings(const std::string& target, std::string& host, int& port,
                                          std::string& login, std::string& password);
    // No proxy auto-configuration here: false, outputs untouched.
    static bool findProxyByPac(const char* target, std::string& proxy, std::string& port);
    // No logon domain here: false, outputs untouched.
    static bool GetCurrentUserAndDomain(std::string& user, std::string& domain);
    // Always true with INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED.
    static bool GetInternetConnectionState(unsigned long& flags);
    // No dial-up here: false.
    static bool DialUpInternet();

    // Takes a proxy variable's value apart; on failure address keeps what it
    // held. scheme receives the value's scheme, lower case, when it names
    // one that is not used.
    static ProxyValueResult parseProxyValue(std::string_view value, ProxyAddress& address, std::string& scheme);
    // True when the no_proxy list covers target.
    static bool noProxyCovers(std::string_view list, std::string_view target);
};

}  // namespace sl
