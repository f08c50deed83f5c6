// Seeds for emf_tile_wire: tiles written by EmfTile::Serialize, alone and two
// in a row.
#include <string>

#include "../FuzzSupport.h"
#include "stack/SerialScatterGather.h"
#include "applicationsharing/EmfTile.h"

namespace {

// Fills a tile whose picture is loaded through Emf::Deserialize, from a hand-built buffer of a
// four-byte length and the picture bytes. The offset varies the placement and the property
// together, and its sign is flipped for the right edge.
service_layer::EmfTile Tile(const std::string& picture, int offset, bool flag) {
    service_layer::EmfTile tile;
    tile.mPlacement.leftTop =
        hx::RelativeCorner(hx::RelativeCorner::Left, 100, offset, hx::RelativeCorner::Top, -200, 3);
    tile.mPlacement.rightBottom =
        hx::RelativeCorner(hx::RelativeCorner::Right, 0, -offset, hx::RelativeCorner::Bottom, 10000, 0);
    // A negative offset wraps here, so -1 is stored as 255.
    tile.mProperty = static_cast<std::uint8_t>(offset);
    tile.mDrawFlag = flag;
    hx::mem::MemoryAtomList wire;
    const std::uint32_t n = static_cast<std::uint32_t>(picture.size());
    // The length is written low byte first whatever the machine's byte order; 600 becomes 58 02 00
    // 00.
    const unsigned char length[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    wire.push_back(length, 4);
    wire.push_back(picture.data(), n);
    tile.mPicture = hx::smart_ptr::MakePtr<hx::Emf>();
    tile.mPicture->Deserialize(wire);
    return tile;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string pictures[] = {"", "EMF!", std::string(300, '\x01') + std::string(300, 'z')};
    int n = 0;
    for (const std::string& p : pictures) {
        sl::SerialScatterGather packet;
        // The counter only moves on the next line, so name and content agree: the tiles get
        // offsets 0, 7 and 14, and the middle one has its flag off.
        Tile(p, n * 7, n % 2 == 0).Serialize(packet);
        fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), fuzz::Bytes(packet));
    }
    // Both tiles go into one packet with no separator, so the second is found only by reading the
    // first to its exact end.
    sl::SerialScatterGather two;
    Tile("first", 1, true).Serialize(two);
    Tile("second", -1, false).Serialize(two);
    fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), fuzz::Bytes(two));
    return 0;
}
