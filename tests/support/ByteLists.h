#pragma once
// The bytes of a byte buffer as a string, and bytes as lower-case
// hexadecimal text, for comparing wire forms in tests.

#include <string>

#include "mem/MemoryAtomList.h"

namespace hx_test {

inline std::string Bytes(const hx::mem::MemoryAtomList& list) {
    std::string s(list.size(), '\0');
    if (!s.empty()) list.copy(&s[0]);
    return s;
}

inline std::string HexText(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace hx_test
