// The operating system's side of route detection: the proxy from the
// environment, and fixed answers for what this platform does not have.

#include "connection_settings/OsSpecificDetectInternetSettings.h"

#include <cstdlib>
#include <utility>

#include "FullLog.h"

namespace sl {

namespace {

// Turns the proxy variables of the environment into a host, port, login and password for route
// detection. detectProxyFromOsSettings leads: FirstSet picks the variable, parseProxyValue takes
// its value apart, and noProxyCovers decides whether the target is exempt. Results gather in local
// objects and reach the caller's outputs only after the last check. Nothing is cached, so each
// call reads the environment again. The remaining queries give fixed answers.
const char* const kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"};
const char* const kNoProxyVariables[] = {"no_proxy", "NO_PROXY"};

// Longest scheme name the log names.
constexpr std::size_t kMaxSchemeLength = 16;

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = Lower(c);
    return out;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Gives 0 to 15, or -1 for a character that is no hex digit: 'F' becomes 'f' and then 15.
int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    c = Lower(c);
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

// The first set, non-empty variable of names; its name in found.
const char* FirstSet(const char* const* names, std::size_t count, const char** found) {
    // An empty variable counts as unset, so the search goes on to the next name. The returned
    // pointer belongs to the environment and must not be freed.
    for (std::size_t i = 0; i < count; ++i) {
        const char* value = std::getenv(names[i]);
        if (value && *value) {
            *found = names[i];
            return value;
        }
    }
    return nullptr;
}

// text with its %XX escapes decoded; false for a broken escape or a
// decoded zero byte, which no C string of the proxy options could carry.
bool PercentDecode(std::string_view text, std::string& out) {
    // Decoding goes into a local string, so out keeps its contents when an escape is broken.
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // Two characters must follow the percent sign. In "a%4" the sign is at 1 and 1 + 2 reaches
        // the size 3, so it fails; "%41" passes and gives 'A'.
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        const char c = static_cast<char>(high * 16 + low);
        if (c == '\0') return false;
        decoded.push_back(c);
        // Skips the two hex digits; the loop's own step skips the percent sign.
        i += 2;
    }
    out.swap(decoded);
    return true;
}

// A host name or IPv4 literal: letters, digits, '-', '_' and '.'.
bool IsHostName(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!IsAlpha(c) && !IsDigit(c) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

bool IsIPv4Literal(std::string_view text) {
    int parts = 0;
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t digits = 0;
        unsigned value = 0;
        // Stopping after four digits keeps value small however long the run is, while the fourth
        // digit still lets the next check reject "0001".
        while (i < text.size() && IsDigit(text[i]) && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        ++parts;
        if (i == text.size()) break;
        // Only a dot may follow a number, and none may follow the fourth, so "1.2.3.4." and
        // "1.2.3.4.5" both fail.
        if (text[i] != '.' || parts == 4) return false;
        ++i;
    }
    return parts == 4;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string_view WithoutTrailingDot(std::string_view text) {
    // Removes one dot only, so that a fully qualified name such as "example.org." matches
    // "example.org".
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

}  // namespace

// Works from left to right by cutting pieces off a view: scheme, then user data, then host and
// port. The scheme output is written only for PROXY_VALUE_UNSUPPORTED_SCHEME.
OsSpecificDetectInternetSettings::ProxyValueResult OsSpecificDetectInternetSettings::parseProxyValue(
    std::string_view value, ProxyAddress& address, std::string& scheme) {
    std::string_view rest = Trim(value);
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string_view::npos) {
        const std::string_view name = rest.substr(0, schemeEnd);
        if (name.empty() || name.size() > kMaxSchemeLength || !IsAlpha(name[0])) return PROXY_VALUE_MALFORMED;
        for (char c : name)
            if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return PROXY_VALUE_MALFORMED;
        if (LowerCopy(name) != "http") {
            scheme = LowerCopy(name);
            return PROXY_VALUE_UNSUPPORTED_SCHEME;
        }
        rest.remove_prefix(schemeEnd + 3);
    }
    // The authority ends where a path, query or fragment begins.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

    ProxyAddress parsed;
    // The last '@' separates the user data, so "u:p@ss@host" gives the password "p@ss" and the
    // host "host".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        // The split at the first ':' comes before decoding, so a login may hold a colon written as
        // %3A and a password may hold plain ones.
        if (!PercentDecode(userInfo.substr(0, colon), parsed.login)) return PROXY_VALUE_MALFORMED;
        if (colon != std::string_view::npos && !PercentDecode(userInfo.substr(colon + 1), parsed.password))
            return PROXY_VALUE_MALFORMED;
        authority.remove_prefix(at + 1);
    }
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    // Brackets are not host characters, so a bracketed IPv6 address ends here as malformed.
    if (!IsHostName(host)) return PROXY_VALUE_MALFORMED;
    parsed.host.assign(host);
    parsed.port = 80;
    if (colon != std::string_view::npos) {
        const std::string_view digits = authority.substr(colon + 1);
        // A colon with nothing after it, as in "host:", keeps port 80.
        if (!digits.empty()) {
            long port = 0;
            for (char c : digits) {
                if (!IsDigit(c)) return PROXY_VALUE_MALFORMED;
                port = port * 10 + (c - '0');
                // Checking after each digit keeps the number at 655359 or less before it is
                // rejected, so a long run of digits cannot overflow.
                if (port > 65535) return PROXY_VALUE_MALFORMED;
            }
            if (port == 0) return PROXY_VALUE_MALFORMED;
            parsed.port = static_cast<int>(port);
        }
    }
    address = std::move(parsed);
    return PROXY_VALUE_OK;
}

bool OsSpecificDetectInternetSettings::noProxyCovers(std::string_view list, std::string_view target) {
    const std::string name = LowerCopy(WithoutTrailingDot(Trim(target)));
    if (name.empty()) return false;
    const bool literal = IsIPv4Literal(name);
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string entry = LowerCopy(WithoutTrailingDot(Trim(list.substr(0, comma))));
        // Drops the entry and its comma, or the rest of the list after the last entry, so the loop
        // always ends.
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        // The star works only as a whole entry; inside a longer entry it is an ordinary character.
        if (entry == "*") return true;
        if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
        if (entry.empty()) continue;
        if (name == entry) return true;
        // A domain covers the names below it; an address covers itself only.
        if (!literal && !IsIPv4Literal(entry) && name.size() > entry.size() &&
            name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
            name[name.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

bool OsSpecificDetectInternetSettings::detectProxyFromOsSettings(const std::string& target, std::string& host,
                                                                 int& port, std::string& login,
                                                                 std::string& password) {
    const char* variable = nullptr;
    const char* value = FirstSet(kProxyVariables, sizeof kProxyVariables / sizeof *kProxyVariables, &variable);
    if (!value) return false;

    ProxyAddress address;
    std::string scheme;
    switch (parseProxyValue(value, address, scheme)) {
    case PROXY_VALUE_OK:
        break;
    case PROXY_VALUE_UNSUPPORTED_SCHEME:
        // The scheme name is checked to be a short word before it is logged.
        HX_LOG(hx::LogWarning) << "proxy variable " << variable << " names the scheme " << scheme
                               << ", which is not supported: no proxy from the environment" << std::endl;
        return false;
    case PROXY_VALUE_MALFORMED:
        HX_LOG(hx::LogWarning) << "proxy variable " << variable
                               << " is not of the form [http://][user[:password]@]host[:port]: no proxy from the "
                                  "environment"
                               << std::endl;
        return false;
    }

    const char* noProxyVariable = nullptr;
    const char* noProxy =
        FirstSet(kNoProxyVariables, sizeof kNoProxyVariables / sizeof *kNoProxyVariables, &noProxyVariable);
    // Runs after parsing, so an unusable proxy value is logged even when the target is exempt.
    if (noProxy && noProxyCovers(noProxy, target)) return false;

    // No failure can follow from here, which is what keeps the four outputs unchanged on false.
    host = std::move(address.host);
    port = address.port;
    login = std::move(address.login);
    password = std::move(address.password);
    return true;
}

bool OsSpecificDetectInternetSettings::findProxyByPac(const char*, std::string&, std::string&) { return false; }

bool OsSpecificDetectInternetSettings::GetCurrentUserAndDomain(std::string&, std::string&) { return false; }

bool OsSpecificDetectInternetSettings::GetInternetConnectionState(unsigned long& flags) {
    flags = INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED;
    return true;
}

bool OsSpecificDetectInternetSettings::DialUpInternet() { return false; }

}  // namespace sl
