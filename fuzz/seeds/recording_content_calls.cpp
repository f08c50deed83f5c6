// Seeds for recording_content_calls: what a sharing manager sends to a new
// peer when its windows hold a bitmap content with a picture and a metafile
// content with a tile (the full states), then the live calls of both
// contents (a delta with its palette and output lock, and the five tile
// calls), as input records.
#include <string>

#include "../../tests/serialization/serial/SerialTestDomain.h"
#include "../PacketSeeds.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"
#include "bitmap_compression/ClassifyTile.h"
#include "graphic/Bitmap.h"

namespace {

typedef service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording Store;

// Classifies a w x h picture of flat stripes and a gradient into the
// content's delta and sends it.
void SendPicture(Store::BmpContent& content, int w, int h, std::uint32_t seed) {
    hx::Bitmap picture(w, h, false, 0u);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture.GetPixels()[y * w + x] =
                x < w / 2 ? ((x / 4 + y / 4) % 2 ? 0x204080u + seed : 0xF0F0E8u)
                          : static_cast<std::uint32_t>((x * 255 / w) << 16 | (y * 255 / h) << 8 | (seed & 255));
    service_layer::bmp_processing::LayeredBitmapEx reference(hx::Point(0, 0));
    service_layer::bmp_processing::ClassifyTile classifier;
    classifier.AnalyzeRects(content.mDeltaBitmap, content.mLayerBounds, nullptr, hx::Point(), hx::Point(),
                            hx::Region(hx::Rect(0, 0, w, h)), picture, reference, 0, nullptr);
    content.SendDeltaBitmap(content.mLayerBounds, true);
}

service_layer::EmfTile Tile(int right, int bottom) {
    service_layer::EmfTile tile;
    tile.mPlacement.leftTop.Set(hx::RelativeCorner::Left, 0, 0, hx::RelativeCorner::Top, 0, 0);
    tile.mPlacement.rightBottom.Set(hx::RelativeCorner::Left, 0, right, hx::RelativeCorner::Top, 0, bottom);
    tile.mPicture = hx::smart_ptr::MakePtr<hx::Emf>();
    hx::mem::MemoryAtomList form;
    const std::string bytes = "metafile bytes";
    const std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
    form.push_back(&n, 4);
    form.push_back(bytes.data(), n);
    tile.mPicture->Deserialize(form);
    return tile;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    typedef Store::Manager Manager;
    hx::configuration::MapPropertyStore settings;
    service_layer::WindowManager::ManagerPtr pointer =
        service_layer::WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF);
    Manager& sharer = dynamic_cast<Manager&>(*pointer);
    sharer.ActivateModelSharing(true);

    Manager::NodePtr root(new Store::Node(&sharer));
    root->SetRegion(hx::Region(hx::Rect(0, 0, 640, 480)));
    root->SetShowState(service_layer::WindowNodeInterface::SHOW_CONTENT);
    sharer.AddDesktop("session_1", root, 0, 0x203040);
    Manager::NodePtr a(new Store::Node(&sharer)), b(new Store::Node(&sharer));
    b->mProperties.mZValue = 2;
    root->AddChild(a);
    root->AddChild(b);
    a->SetRegion(hx::Region(hx::Rect(0, 0, 64, 48)));
    a->SetShowState(service_layer::WindowNodeInterface::SHOW_CONTENT);
    b->SetRegion(hx::Region(hx::Rect(0, 0, 48, 40)));
    b->Move(hx::Point(32, 16));
    b->SetShowState(service_layer::WindowNodeInterface::SHOW_CONTENT);
    hx::smart_ptr::Ptr<Store::BmpContent> bitmap(new Store::BmpContent(&sharer));
    hx::smart_ptr::Ptr<Store::EmfContent> metafile(new Store::EmfContent(&sharer));
    a->SetContent(service_layer::WindowContentPtr(bitmap));
    b->SetContent(service_layer::WindowContentPtr(metafile));
    sharer.SelectDesktop("session_1");
    SendPicture(*bitmap, 64, 48, 1);
    std::uint16_t id = 1;
    service_layer::EmfTile tile = Tile(40, 30);
    metafile->mAddEmf.Call(-1, id, tile);

    // The full states go to the sink as it connects; the live calls follow.
    serial_test::RecordingSink sink;
    sharer.ConnectSink(sharer.GetChannelId(), sink);
    SendPicture(*bitmap, 64, 48, 7);
    std::uint16_t second = 2;
    service_layer::EmfTile other = Tile(16, 16);
    metafile->mAddEmf.Call(-1, second, other);
    hx::RelativeRectRegion placement = Tile(30, 20).mPlacement;
    std::uint8_t property = 1;
    bool flag = true;
    metafile->mSetEmfProperties.Call(-1, id, placement, property, flag);
    hx::mem::MemoryAtomList record;
    record.push_back("record", 6);
    metafile->mPushBackEmfRecord.Call(-1, id, record);
    std::uint32_t index = 0;
    metafile->mRemoveEmfRecord.Call(-1, id, index);
    metafile->mEraseEmf.Call(-1, second);

    fuzz::WritePacketSeeds(folder, sink.Packets());
    sharer.DisconnectAll(sharer.GetChannelId());
    return 0;
}
