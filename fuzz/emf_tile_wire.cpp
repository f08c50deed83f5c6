// Metafile tiles from peers: lengths, a deflated body, corners and a picture.
// A tile taken writes and reads back to the same fields; a refused one
// leaves the tile as it was and the packet marked malformed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "stack/SerialScatterGather.h"
#include "applicationsharing/EmfTile.h"

namespace {

bool SamePicture(const hx::smart_ptr::Ptr<hx::Emf>& a, const hx::smart_ptr::Ptr<hx::Emf>& b) {
    if (!a || !b) return a == b;
    return a->GetSize() == b->GetSize() &&
           (a->GetSize() == 0 || !std::memcmp(a->GetBytes(), b->GetBytes(), a->GetSize()));
}

bool Same(const service_layer::EmfTile& a, const service_layer::EmfTile& b) {
    return a.mPlacement == b.mPlacement && a.mProperty == b.mProperty && a.mDrawFlag == b.mDrawFlag &&
           SamePicture(a.mPicture, b.mPicture);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hx::mem::MemoryAtomList list;
    fuzz::ToList(data, size, list);
    sl::SerialScatterGather packet;
    packet.push_back(list);
    service_layer::EmfTile tile;
    for (int round = 0; round < 4 && !packet.empty(); ++round) {
        const service_layer::EmfTile before = tile;
        if (!tile.Deserialize(packet)) {
            if (!packet.Failed() || !Same(tile, before)) abort();
            break;
        }
        if (!tile.mPicture || tile.mPicture == before.mPicture) abort();
        sl::SerialScatterGather wire;
        tile.Serialize(wire);
        service_layer::EmfTile back;
        if (!back.Deserialize(wire) || !wire.empty() || !Same(back, tile)) abort();
    }
    return 0;
}
