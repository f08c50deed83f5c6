#pragma once
// The bytes of a byte buffer as a string, for comparing wire forms in tests.

#include <string>

#include "mem/MemoryAtomList.h"

namespace hx_test {

inline std::string Bytes(const hx::mem::MemoryAtomList& list) {
    std::string s(list.size(), '\0');
    if (!s.empty()) list.copy(&s[0]);
    return s;
}

}  // namespace hx_test
