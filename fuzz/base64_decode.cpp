// Base64 text from peers and files: decoding, and the round trip of what
// was decoded.
#include "Base64.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<unsigned char> bytes = hx::ConvertBase64StringToBinaryBlob(text.c_str());
    const std::string again = hx::ConvertBinaryBlob2Base64String(bytes.data(), static_cast<long>(bytes.size()));
    if (hx::ConvertBase64StringToBinaryBlob(again.c_str()) != bytes) abort();
    return 0;
}
