// Seeds for handshake_client: server scripts as the session server plays
// them (a flag byte, then chunks of kind, u16 length and bytes).
#include <fstream>
#include <string>

namespace {
std::string u16(std::size_t n) { return std::string{static_cast<char>(n), static_cast<char>(n >> 8)}; }
// kind 0: bytes as they are; 1: a body as an encrypted message; 2: a header
// block announcing the u32 in the bytes; 3: the transport closes.
std::string chunk(char kind, const std::string& bytes) { return kind + u16(bytes.size()) + bytes; }
const std::string kAccept = "accept" + u16(5) + "srv01";
const std::string kAuthok = "authok" + u16(8) + "IVIVIVIV" + u16(12) + " --keep \"1\" ";
const std::string kAuthgo = "authgo" + u16(8) + "12345678";
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string scripts[] = {
        "\x01" + chunk(1, kAccept) + chunk(1, kAuthok) + chunk(1, kAuthgo),
        "\x01" + chunk(1, kAccept) + chunk(1, kAuthok) + chunk(1, "failed"),
        "\x01" + chunk(1, "failed??00008"),
        "\x01" + chunk(1, kAccept) + chunk(2, std::string("\x10\x00\x00\x00", 4)),
        "\x01" + chunk(1, kAccept) + chunk(3, ""),
        std::string("\x00", 1) + chunk(0, "nocert" + u16(5) + "00007"),
        std::string("\x00", 1) + chunk(0, "certif" + u16(3) + "abc"),
    };
    int n = 0;
    for (const std::string& script : scripts)
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary) << script;
    return 0;
}
