// Seeds for handshake_server: a role and policy byte, then chunks of kind,
// u16 length and bytes as the session server and the client send them.
#include <fstream>
#include <string>

#include "layers/AuthenticationFraming.h"

namespace {
std::string u16(std::size_t n) { return std::string{static_cast<char>(n), static_cast<char>(n >> 8)}; }
// kind 0: bytes as they are; 1: a body as an encrypted message; 2: a header
// block announcing the u32 in the bytes; 3: the transport closes.
std::string chunk(char kind, const std::string& bytes) { return kind + u16(bytes.size()) + bytes; }
const std::string kKey(16, 'K');
const std::string kIv(8, 'I');
const std::string kAssign = u16(16) + kKey + u16(8) + kIv;
const std::string kOwner = std::string(1, '\1') + u16(16) + std::string(16, 'D') + u16(8) + std::string(8, 'S');
std::string proof(std::size_t n) {
    const std::vector<std::uint8_t> body = sl::auth::PasswordBody(std::vector<std::uint8_t>(n, 0x33));
    return std::string(body.begin(), body.end());
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string scripts[] = {
        "\x01" + chunk(1, kAssign),
        "\x01" + chunk(1, kAssign + std::string(1, '\0')),
        "\x01" + chunk(1, kAssign + "\x01") + chunk(1, kOwner),
        std::string(1, '\0') + chunk(1, kAssign) + chunk(1, kOwner),
        "\x03" + chunk(1, kAssign) + chunk(1, proof(24)) + chunk(1, proof(23)) + chunk(1, proof(0)),
        "\x03" + chunk(1, kAssign) + chunk(1, u16(40) + "short"),
        "\x01" + chunk(1, u16(15) + kKey.substr(0, 15) + u16(8) + kIv),
        "\x01" + chunk(1, u16(16) + kKey + u16(7) + kIv.substr(0, 7)),
        "\x01" + chunk(2, std::string("\x10\x00\x00\x00", 4)),
        "\x01" + chunk(3, ""),
    };
    int n = 0;
    for (const std::string& script : scripts)
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary) << script;
    return 0;
}
