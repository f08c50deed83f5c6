// Seeds for inflate: message sequences deflated by CompressState.
#include <cstdint>
#include <string>

#include "../FuzzSupport.h"
#include "CompressState.h"
#include "mem/MemoryAtomList.h"

namespace {
// Appends the low n bytes of v, lowest first: put(out, 2000, 4) adds D0 07 00 00. Higher bytes are
// dropped, so v must fit in n bytes.
void put(std::string& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string messages[] = {"hello", std::string(2000, 'a'), "the quick brown fox jumps over the lazy dog",
                                    std::string("\0\1\2\3 binary", 10)};
    for (unsigned level : {1u, 4u, 9u}) {
        // One state serves all messages of a level, so a later message may depend on earlier ones
        // and the records must stay in this order.
        hx::CompressState state;
        state.InitializeCompressionStates(level);
        std::string seed;
        for (const std::string& m : messages) {
            hx::mem::MemoryAtomList list;
            list.push_back(m.data(), static_cast<std::uint32_t>(m.size()));
            state.Compress(list);
            // Compress works on the list in place, so the plain length comes from the message and
            // the packed length from the list.
            put(seed, static_cast<std::uint32_t>(m.size()), 4);
            put(seed, list.size(), 2);
            seed += fuzz::Bytes(list);
            // Written inside the loop, so each level yields four seeds holding the first one to
            // four messages. The growing size keeps their names apart.
            fuzz::WriteSeed(argv[1], "level" + std::to_string(level) + "_" + std::to_string(seed.size()), seed);
        }
    }
    return 0;
}
