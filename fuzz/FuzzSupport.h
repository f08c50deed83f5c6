#pragma once
// Helpers shared by the fuzz targets and their seed programs.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "mem/MemoryAtomList.h"

namespace fuzz {

// The bytes as a byte buffer, split into atoms at offsets taken from the
// input's first byte, so that readers meet values that straddle atoms.
inline void ToList(const std::uint8_t* data, std::size_t size, hx::mem::MemoryAtomList& list) {
    const std::size_t step = size > 0 ? 1 + data[0] % 7 : 1;
    for (std::size_t at = 0; at < size; at += step) {
        const std::size_t n = size - at < step ? size - at : step;
        hx::mem::MemoryAtomList piece;
        piece.push_back(data + at, static_cast<std::uint32_t>(n));
        list.push_back(piece);
    }
}

// The list's bytes as a string.
inline std::string Bytes(const hx::mem::MemoryAtomList& list) {
    std::string out(list.size(), '\0');
    if (!out.empty()) list.copy(&out[0]);
    return out;
}

// A file of this process holding the input, for readers that take a path.
inline std::string WriteInput(const std::uint8_t* data, std::size_t size, const char* ending) {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp ? tmp : "/tmp");
    }();
    const std::string path = dir + "/hx_fuzz_" + std::to_string(::getpid()) + ending;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    return path;
}

// Writes one seed file named name into the folder dir.
inline void WriteSeed(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

}  // namespace fuzz
