// Seeds for password_request: a typed password, then the fields of
// "pwdreq" bodies as the session server writes them (PwdreqBody, tag cut).
#include <string>
#include <vector>

#include "layers/AuthenticationFraming.h"
#include "../FuzzSupport.h"

namespace {
std::string u16(std::size_t n) { return std::string{static_cast<char>(n), static_cast<char>(n >> 8)}; }
// Drops the six bytes of the "pwdreq" tag and puts the length of the rest in front, so several
// requests can follow one another in a seed.
std::string fields(const std::vector<std::uint8_t>& challenge, const std::vector<std::uint8_t>& salt) {
    const std::vector<std::uint8_t> body = sl::auth::PwdreqBody(challenge, salt);
    const std::string text(body.begin() + 6, body.end());
    return u16(text.size()) + text;
}
// The password's length goes in a single byte, so "wrong" starts with 05 and an empty password is
// just 00. Longer than 255 bytes would not fit.
std::string typed(const std::string& password) { return std::string(1, static_cast<char>(password.size())) + password; }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::vector<std::uint8_t> challenge(20, 0x41), salt{1, 2, 3, 4, 5, 6, 7, 8};
    // After the plain case come two requests in a row, the second with a 3-byte challenge; then an
    // empty password and challenge with a 12-byte salt; then a salt of 7 bytes, one shorter than
    // the usual 8.
    const std::string seeds[] = {
        typed("Secret1q") + fields(challenge, salt),
        typed("wrong") + fields(challenge, salt) + fields(std::vector<std::uint8_t>(3, 7), salt),
        typed("") + fields(std::vector<std::uint8_t>(), std::vector<std::uint8_t>(12, 9)),
        typed("x") + fields(challenge, std::vector<std::uint8_t>(7, 1)),
    };
    int n = 0;
    for (const std::string& seed : seeds) fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), seed);
    return 0;
}
