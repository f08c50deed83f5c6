// Bitmap-delta calls from a peer: a series of SetRegion and UpdatePalette
// argument lists read as the call members read them and handed to a
// client-layer bitmap content. Input records: one flag byte (bit 0 set:
// UpdatePalette, else SetRegion), a 16-bit little-endian length, then that
// many bytes of arguments. A record that does not read is never handed on;
// a refused SetRegion leaves the state bitmap's tiles as they were.
#include <cstdint>
#include <cstdlib>

#include "../tests/service_layer/applicationsharing/SetRegionCall.h"
#include "../tests/service_layer/applicationsharing/WindowTestDomain.h"

namespace {

typedef service_layer::WindowTypeStore4Client_w_Capturing::BmpContent Content;

template <class T>
void Read(sl::SerialScatterGather& packet, T& value) {
    sl::SerialArgument<T>::Read(packet, value);
}

unsigned Tiles(const service_layer::bmp_processing::LayeredBitmapEx& bitmap) {
    const hx::Point size = bitmap.GetSize();
    return bitmap.GetNumberTiles(hx::Rect(0, 0, size.x, size.y), service_layer::bmp_processing::PALETTE_LAYER,
                                 service_layer::bmp_processing::LAYER_END);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Content content(nullptr);
    serial_test::ForEachPacketRecord(data, size, [&](serial_test::PacketPtr& packet) {
        if (packet->mSnapshot) {
            service_layer::bmp_processing::PaletteUpdate update;
            Read(*packet, update);
            if (!packet->Failed()) content.HandleRpcUpdatePalette(update);
            return;
        }
        window_test::SetRegionArgs args;
        if (!window_test::ReadSetRegion(*packet, args)) return;
        const unsigned int position = args.position;
        const hx::Point before = content.mStateBitmap.GetSize();
        const unsigned tiles = Tiles(content.mStateBitmap);
        const std::uint32_t local = service_layer::bitmap_delta::LocalPosition(content.cache->Decompressor(0));
        window_test::ApplySetRegion(content, args);
        if (content.mStateBitmap.GetSize().x > 2048 || content.mStateBitmap.GetSize().y > 2048) abort();
        // A message at another position than the local one is refused without a change.
        if (position != 0 && position != local &&
            (content.mStateBitmap.GetSize() != before || Tiles(content.mStateBitmap) != tiles))
            abort();
    });
    return 0;
}
