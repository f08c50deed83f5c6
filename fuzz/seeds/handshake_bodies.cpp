// Seeds for handshake_bodies: bodies laid out as the session server sends them.
#include <fstream>
#include <string>

#include "layers/AuthenticationFraming.h"

namespace {
// Low byte first, so 5 becomes 05 00. The braces build the string from two characters, which keeps
// a zero high byte that a C string would end at.
std::string u16(std::uint16_t n) { return std::string{static_cast<char>(n), static_cast<char>(n >> 8)}; }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // The lengths are written by hand and must match the text after them: the quoted option text
    // with its outer blanks is 12 bytes. "failed" is followed directly by its text, with no
    // length.
    const std::string bodies[] = {
        "accept" + u16(5) + "srv01",
        "authok" + u16(8) + "IVIVIVIV" + u16(12) + " --keep \"1\" ",
        "authgo" + u16(8) + "12345678",
        "pwdreq" + u16(20) + std::string(20, 'c') + u16(8) + "saltSALT",
        "failed??00007",
        "certif" + u16(3) + "abc",
    };
    int n = 0;
    for (const std::string& body : bodies)
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary) << body;
    return 0;
}
