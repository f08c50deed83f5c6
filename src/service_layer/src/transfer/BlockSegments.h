#pragma once
// The coding of block contents: every file segment and every clipboard
// snapshot is a zlib stream of its own (deflate level 1, window bits 14,
// memory level 7, ended by a sync flush, so it carries the 2-byte zlib
// header and no end block or checksum). An empty input still makes the
// header and the flush's empty stored block: 68 05 00 00 00 FF FF.
//
// Inflating checks that the bytes are exactly one such stream of the
// length the receiver expects: output that would run past it, output that
// ends short, or input left over are a content mismatch, not a success.
// No bytes at all stand for an empty segment too: a peer may deflate an
// empty buffer to nothing.
// The caller holds the lock of the CompressState it passes.

#include <cstdint>

#include "CompressState.h"
#include "ErrorID.h"
#include "mem/MemoryAtomList.h"

namespace service_layer {

// Deflates n bytes at data into out (appended) with a fresh stream of
// state. NoError or dl_CompressionError.
hx::ErrorID DeflateSegment(hx::CompressState& state, const void* data, std::uint32_t n, hx::mem::MemoryAtomList& out);
// The same for the bytes of a list.
hx::ErrorID DeflateSegment(hx::CompressState& state, const hx::mem::MemoryAtomList& in, hx::mem::MemoryAtomList& out);

// Inflates in with a fresh stream of state into exactly expected bytes at
// out. NoError; dl_CompressionError when zlib refuses the bytes;
// dl_ContentMismatch when they make fewer or more bytes than expected or
// leave input over.
hx::ErrorID InflateSegment(hx::CompressState& state, const hx::mem::MemoryAtomList& in, std::uint32_t expected,
                           void* out);

}  // namespace service_layer
