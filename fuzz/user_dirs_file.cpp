// The user's folder list (user-dirs.dirs): the bytes as the file's text,
// read for the kinds the client asks for; every folder found must be
// absolute.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "unix/UserDirectories.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* kind : {"DOWNLOAD", "VIDEOS"}) {
        const std::string folder = user_dirs::ParseSpecialDirectory(text, kind, "/home/fuzz");
        if (!folder.empty() && folder[0] != '/') std::abort();
    }
    return 0;
}
