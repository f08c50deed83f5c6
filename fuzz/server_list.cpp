// Server list files (the process option --serverList): the bytes as one
// document. Whatever it holds, the parse ends, and every entry it keeps has
// a positive id and a port from 1 to 65535.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connection_settings/ServerList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const sl::ServerMapPtr map = sl::ParseServerListDocument(text);
    if (!map) return 0;
    for (const auto& entry : *map)
        if (entry.first < 1 || entry.second.mPortNumber < 1 || entry.second.mPortNumber > 65535) abort();
    return 0;
}
