// Proxy variables from the environment: the input up to the first zero byte
// is a proxy variable's value, the rest a no_proxy list, whose last entry is
// also the target it is asked about.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "connection_settings/OsSpecificDetectInternetSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const size_t valueLength = strnlen(text, size);
    const std::string_view value(text, valueLength);
    const std::string_view list =
        valueLength < size ? std::string_view(text + valueLength + 1, size - valueLength - 1) : std::string_view();

    sl::OsSpecificDetectInternetSettings::ProxyAddress address;
    std::string scheme;
    const auto result = sl::OsSpecificDetectInternetSettings::parseProxyValue(value, address, scheme);
    if (result == sl::OsSpecificDetectInternetSettings::PROXY_VALUE_OK &&
        (address.host.empty() || address.port < 1 || address.port > 65535))
        __builtin_trap();
    if (result == sl::OsSpecificDetectInternetSettings::PROXY_VALUE_UNSUPPORTED_SCHEME && scheme.size() > 16)
        __builtin_trap();
    const size_t comma = list.rfind(',');
    const std::string_view target = comma == std::string_view::npos ? list : list.substr(comma + 1);
    (void)sl::OsSpecificDetectInternetSettings::noProxyCovers(list, target);
    (void)sl::OsSpecificDetectInternetSettings::noProxyCovers(list, address.host);
    return 0;
}
