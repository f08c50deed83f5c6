#pragma once
// PaletteUpdate: the changes of one pass to the 255-entry palette of a
// layered bitmap, as they travel to the peers. Changed and full entries set
// palette entries; a move (retired, surviving) gives a palette index up in
// favour of another. Wire form, little-endian, no overall length:
//
//   nc, nc index steps, nc colours (4 bytes each),
//   nf, m, m runs (step, run length), nf colours,
//   k, k moves (retired, surviving)
//
// An index step is the index minus the one before (the first from 0),
// modulo 256; consecutive full entries with the same step share one run.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace hx {
namespace mem {
class MemoryAtomList;
}
}  // namespace hx

namespace service_layer {
namespace bmp_processing {

class PaletteUpdate {
public:
    using Entries = std::map<std::uint32_t, std::uint32_t>;  // palette index -> colour
    using Move = std::pair<std::uint8_t, std::uint8_t>;      // (retired, surviving)

    // Each member carries at most this many items on the wire.
    static constexpr std::size_t kMaxItems = 255;

    // Appends the wire form to list. An update that cannot be written (an
    // index above 255 or a member of more than 255 items) appends nothing
    // and gives false.
    bool Serialize(hx::mem::MemoryAtomList& list) const;
    // Reads one wire form from the front of list and replaces all three
    // members. A short stream, a run of length 0 or runs that do not add up
    // to the full count give false with the update and list unchanged.
    bool Deserialize(hx::mem::MemoryAtomList& list);

    void Clear();
    bool IsEmpty() const { return mChanged.empty() && mFull.empty() && mMoves.empty(); }
    bool operator==(const PaletteUpdate& o) const {
        return mChanged == o.mChanged && mFull == o.mFull && mMoves == o.mMoves;
    }

    Entries mChanged;
    Entries mFull;
    std::vector<Move> mMoves;
};

}  // namespace bmp_processing
}  // namespace service_layer
