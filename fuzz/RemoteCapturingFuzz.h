#pragma once
// What the remote capturing fuzz targets and their seed programs share: the
// peer's process id the targets trust and the block its buffers name.

#include <string>

namespace fuzz_remote {

// The process id the targets bind as the peer's; the seeds name their
// buffers as if made by it.
constexpr long kPeerProcess = 4242;
constexpr int kPeerChannel = 3;
// The block the seeds' buffer names; the targets make it this large.
inline std::string BufferName() { return "shbref_" + std::to_string(kPeerProcess) + "_0_s1"; }
constexpr unsigned kBufferBytes = 1u << 20;

}  // namespace fuzz_remote
