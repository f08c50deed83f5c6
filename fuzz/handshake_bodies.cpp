// Decrypted handshake bodies and reply heads from the session server: every
// parser must stay inside the body whatever its length words say.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "layers/AuthenticationFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::uint8_t> body(data, data + size);
    std::string text;
    std::vector<std::uint8_t> a, b;
    if (sl::auth::ParseAccept(body, text) && text.size() + 8 > size) abort();
    if (sl::auth::ParseAuthok(body, a, text) && (a.size() != 8 || text.size() + 18 > size)) abort();
    if (sl::auth::ParseAuthgo(body, a) && a.size() != 8) abort();
    if (sl::auth::ParsePwdreq(body, a, b) && (b.size() != 8 || a.size() + 18 > size)) abort();
    sl::auth::ParseReasonCode(body, 8);
    if (size >= 8) {
        std::uint16_t n = 0;
        sl::auth::ParseReplyHead(data, text, n);
    }
    sl::auth::StripOwnOptions(std::string(data, data + size));
    return 0;
}
