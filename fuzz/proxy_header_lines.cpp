// Route detection's readers of proxy and user text: every line of the input
// (up to and with its '\n') goes to the header-line reader as libcurl hands
// it one response header, and the whole input is reduced as a web target
// and as a proxy address.
#include <cstdint>
#include <string>

#include "connection_settings/DetectInternetSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    sl::DetectInternetSettings detector;
    for (std::size_t at = 0; at < input.size();) {
        std::size_t end = input.find('\n', at);
        end = end == std::string::npos ? input.size() : end + 1;
        std::string line = input.substr(at, end - at);
        if (sl::DetectInternetSettings::write_header(&line[0], 1, line.size(), &detector) != line.size())
            __builtin_trap();
        at = end;
    }
    std::string host = input;
    sl::DetectInternetSettings::extractServerFromURL(host);
    if (host.find('/') != std::string::npos) __builtin_trap();
    std::string proxy = input;
    sl::DetectInternetSettings::removeProtocol(proxy);
    if (proxy.find_first_of(":/") != std::string::npos) __builtin_trap();
    return 0;
}
