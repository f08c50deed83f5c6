// Seeds for bitmap_delta_calls: a palette update and the bands of a small
// picture, written as a sending bitmap content writes them (tile maps and
// payloads by the layered bitmap, deflated on one stream of the sender's
// settings), and a content's full state as a joining peer gets it.
#include <string>

#include "../../tests/service_layer/applicationsharing/SetRegionCall.h"
#include "../../tests/service_layer/applicationsharing/WindowTestDomain.h"
#include "../FuzzSupport.h"
#include "CompressState.h"
#include "applicationsharing/BitmapDeltaStream.h"

namespace {

using namespace service_layer;

template <class T>
void Write(sl::SerialScatterGather& packet, const T& value) {
    sl::SerialArgument<T>::Write(packet, value);
}

using window_test::IdBytes;

std::string Band(bmp_processing::LayeredBitmapEx& bitmap, hx::CompressState& stream, const hx::Rect& rect0,
                 const hx::Rect& rect2) {
    window_test::SetRegionArgs band;
    band.layer0 = hx::Region(rect0);
    band.layer2 = hx::Region(rect2);
    bitmap.Serialize(band.map0, band.payload, bmp_processing::PALETTE_LAYER, band.layer0, nullptr, false, nullptr,
                     nullptr);
    bitmap.Serialize(band.map2, band.payload, bmp_processing::DCT_LAYER, band.layer2, nullptr, false, nullptr,
                     nullptr);
    band.position = bitmap_delta::SendPosition(stream);
    band.expected = band.payload.size();
    stream.Compress(band.payload);
    sl::SerialScatterGather packet;
    window_test::WriteSetRegion(packet, band);
    return serial_test::PacketRecord(packet);
}

// The calls a joining peer gets with a content's full state, as the
// sending content writes them: the whole palette, then the whole picture
// (both layers over one region) at position 0. A palette record carries the
// snapshot flag, as the target reads it.
std::string FullState() {
    typedef WindowTypeStore4Client_w_Capturing::BmpContent Content;
    window_test::WindowDomain<WindowTypeStore4Client_w_Capturing> domain;
    serial_test::RecordingSink sink;
    domain.ConnectSink(domain.GetChannelId(), sink);
    hx::smart_ptr::Ptr<Content> content(new Content(&domain));
    bmp_processing::LayeredBitmapEx& state = content->mStateBitmap;
    state.Resize(hx::Point(8, 6));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            if ((x + y) % 2 == 0)
                state.SetTile(hx::Point(x, y), bmp_processing::PALETTE_LAYER,
                              bmp_processing::MicroTile::Create(bmp_processing::SINGLE_COLOR));
            else
                state.SetTile(hx::Point(x, y), bmp_processing::DCT_LAYER,
                              bmp_processing::MicroTile::Create(bmp_processing::DCT));
        }
    bmp_processing::PaletteUpdate colours;
    colours.mFull[0] = 0x00204060;
    colours.mFull[5] = 0x00F0E0D0;
    state.UpdatePalette(colours);
    auto node = domain.NewNode();
    domain.AddRoot(node);
    node->SetContent(content);
    std::string records;
    for (const auto& packet : sink.Packets()) {
        const std::string bytes = serial_test::Bytes(*packet);
        const bool palette = bytes.size() >= 6 && bytes.substr(0, 6) == IdBytes(content->mUpdatePalette.mSendId);
        const bool picture = bytes.size() >= 6 && bytes.substr(0, 6) == IdBytes(content->mSetRegion.mSendId);
        if (!palette && !picture) continue;
        sl::SerialScatterGather call;
        call.mSnapshot = palette;
        call.push_back(bytes.data() + 6, static_cast<std::uint32_t>(bytes.size() - 6));
        records += serial_test::PacketRecord(call);
    }
    node->SetContent(WindowContentPtr());
    domain.DisconnectAll(domain.GetChannelId());
    return records;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    bmp_processing::LayeredBitmapEx bitmap(hx::Point(8, 6));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            bitmap.SetTile(hx::Point(x, y), y < 3 ? bmp_processing::PALETTE_LAYER : bmp_processing::DCT_LAYER,
                           bmp_processing::MicroTile::Create(y < 3 ? bmp_processing::PALETTE_2 : bmp_processing::DCT));
    hx::CompressState stream;
    stream.InitializeCompressionStates(bitmap_delta::kCompressionLevel);

    sl::SerialScatterGather palette;
    palette.mSnapshot = true;
    bmp_processing::PaletteUpdate update;
    update.mFull[1] = 0x00FF8800;
    update.mFull[2] = 0x00112233;
    Write(palette, update);
    const std::string paletteRecord = serial_test::PacketRecord(palette);

    const std::string top = Band(bitmap, stream, hx::Rect(0, 0, 8, 3), hx::Rect());
    const std::string bottom = Band(bitmap, stream, hx::Rect(), hx::Rect(0, 3, 8, 6));
    fuzz::WriteSeed(argv[1], "seed0", paletteRecord + top + bottom);

    stream.ReleaseCompressionStates();
    stream.InitializeCompressionStates(bitmap_delta::kCompressionLevel);
    fuzz::WriteSeed(argv[1], "seed1", Band(bitmap, stream, hx::Rect(0, 0, 8, 3), hx::Rect(0, 3, 8, 6)));
    const std::string full = FullState();
    if (full.empty()) return 1;
    fuzz::WriteSeed(argv[1], "seed2", full);
    return 0;
}
