#pragma once
// Helpers of the fuzz targets that run a client's handshake against the
// scripted session server.

#include <cstdlib>
#include <string>

#include "../tests/serialization/layers/ScriptedServer.h"
#include "io/Path.h"

namespace fuzz {

// The session server's identity, made once. Certificate files cannot be
// written, so none pile up while fuzzing.
inline const stack_test::ServerIdentity& HandshakeIdentity() {
    static const stack_test::ServerIdentity* identity = [] {
        ::unsetenv("XDG_RUNTIME_DIR");
        hx::io::Path::mTempDirectory = "/nonexistent-hx-fuzz";
        return &stack_test::ServerIdentity::Get();
    }();
    return *identity;
}

// A 16-bit little-endian length field.
inline std::string U16(std::size_t n) { return std::string{static_cast<char>(n), static_cast<char>(n >> 8)}; }

}  // namespace fuzz
