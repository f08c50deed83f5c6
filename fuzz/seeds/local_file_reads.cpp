// Seeds for local_file_reads: a file index, then operations of a flag byte
// and a 64-bit value (odd flags seek with origin flag >> 1, even ones read),
// as a reader walks a file: from the start, from the end, past the end.
#include <cstdint>
#include <cstring>
#include <string>

#include "../FuzzSupport.h"

namespace {
std::string op(std::uint8_t flag, std::int64_t value) {
    std::string out(1, static_cast<char>(flag));
    char bytes[8];
    std::memcpy(bytes, &value, 8);
    return out + std::string(bytes, 8);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string seeds[] = {
        std::string(1, '\0') + op(0, 16) + op(0, 1000) + op(0, 1),
        std::string(1, '\1') + op(1, 10) + op(0, 4) + op(3, -2) + op(0, 8) + op(5, -1) + op(0, 4),
        std::string(1, '\2') + op(5, 100) + op(0, 10) + op(1, -1) + op(3, INT64_MAX) + op(7, 5),
    };
    int n = 0;
    for (const std::string& seed : seeds) fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), seed);
    return 0;
}
