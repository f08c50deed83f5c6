// Seeds for base64_decode: encodings of a few byte strings by our encoder.
#include "Base64.h"

#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string inputs[] = {"", "f", "fo", "foo", "foobar", std::string("\0\xff\x10 binary", 10)};
    int n = 0;
    for (const std::string& in : inputs) {
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary)
            << hx::ConvertBinaryBlob2Base64String(in.data(), static_cast<long>(in.size()));
    }
    return 0;
}
