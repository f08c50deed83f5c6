// Seeds for block_segments: segments our own deflate makes (empty, text,
// random bytes, a whole 128 KiB) with their lengths, and a few with the
// wrong length.
#include <random>
#include <string>

#include "../FuzzSupport.h"
#include "transfer/BlockSegments.h"

namespace {

// Puts the claimed length in front of the deflated segment as three bytes, low byte first. The
// length is not compared with bytes, which lets main pass a wrong one. Each call uses a new
// CompressState, so no seed depends on the one before it.
std::string Seed(const std::string& bytes, std::uint32_t expected) {
    hx::CompressState state;
    hx::mem::MemoryAtomList out;
    service_layer::DeflateSegment(state, bytes.data(), static_cast<std::uint32_t>(bytes.size()), out);
    // Two bytes would not do: the full segment's 0x20000 is written as 00 00 02.
    std::string seed{static_cast<char>(expected & 0xFF), static_cast<char>(expected >> 8 & 0xFF),
                     static_cast<char>(expected >> 16 & 0xFF)};
    return seed + fuzz::Bytes(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    // The fixed generator seed makes the noise identical on each run.
    std::mt19937 random(7);
    std::string noise(5000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string text = "the quick brown fox jumps over the lazy dog, again and again and again";
    fuzz::WriteSeed(folder, "empty", Seed("", 0));
    fuzz::WriteSeed(folder, "text", Seed(text, static_cast<std::uint32_t>(text.size())));
    fuzz::WriteSeed(folder, "noise", Seed(noise, 5000));
    fuzz::WriteSeed(folder, "full", Seed(std::string(0x20000, 'z'), 0x20000));
    // The text has 70 bytes, so this seed claims 71 and the next one 69.
    fuzz::WriteSeed(folder, "short", Seed(text, static_cast<std::uint32_t>(text.size() + 1)));
    fuzz::WriteSeed(folder, "long", Seed(text, static_cast<std::uint32_t>(text.size() - 1)));
    return 0;
}
