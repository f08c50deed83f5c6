// The recording layers of window contents beside their anchors, in one
// binary, over a recording-only manager with one 1024 x 768 window:
// - a key frame of a bitmap content (text above, a photograph below: palette
//   and DCT tiles) through RecordFrame into a movie, beside what it must do
//   at least: compress2 at level 4 of the index image and colour table of
//   the palette tiles, plus SerializeDctLayer of the DCT tiles, each over
//   the frame's rectangle (the movie writes one bitmap per rectangle and
//   layer, the other layer's tiles see-through: zero indices, blank DCT);
// - a delta frame of 16 changed tiles (a 4 x 4 block across the edge of text
//   and photograph) beside the same anchor on those tiles;
// - rendering a metafile content of four tiles (its quadrants) beside
//   hx::Emf::BitBlt of the same tiles into one 1024 x 768 bitmap plus
//   AnalyzeRects over it against the picture already classified.
// Frames are closed outside the timed stretch; a delta is sent outside it.
// The delta frame and its anchor are timed by a clock around the work alone
// (their /manual_time rows): the benchmark's own pause and resume each read
// the thread's CPU clock, a system call of about 1.4 us, which the delta
// frame would pay twice an iteration and its anchor never.
//
// Pairs and goals (read by scripts/bench --report):
// | case                             | anchor                                 | measure | goal   |
// | BM_ContentKeyFrame               | BM_ContentKeyFrameAnchor               | time    | <= 1.3 |
// | BM_ContentDeltaFrame/manual_time | BM_ContentDeltaFrameAnchor/manual_time | time    | <= 2   |
// | BM_EmfContentRender              | BM_EmfContentRenderAnchor              | time    | <= 1.3 |

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "applicationsharing/WindowTypeStores.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/PaletteTiles.h"
#include "configuration/PropertyStore.h"
#include "graphic/Bitmap.h"
#include "graphic/Emf.h"
#include "swf/SWF_Movie.h"

using namespace service_layer;
using namespace service_layer::bmp_processing;

namespace {

typedef WindowTypeStore4Client_w_Recording Store;
typedef Store::Manager Manager;
typedef Manager::NodePtr NodePtr;
typedef hx::smart_ptr::Ptr<Store::BmpContent> BmpPtr;
typedef hx::smart_ptr::Ptr<Store::EmfContent> EmfPtr;

constexpr int kWidth = 1024, kHeight = 768;
constexpr int kColumns = kWidth / 16, kRows = kHeight / 16;
// The text's rows of tiles; the photograph takes the rest.
constexpr int kTextRows = kRows / 2;
// The 16 tiles of a delta frame: 2 rows of text over 2 rows of photograph.
const hx::Rect kDeltaTiles(30, kTextRows - 2, 34, kTextRows + 2);

// Text-like lines on paper above, a smooth photograph-like gradient below.
std::unique_ptr<hx::Bitmap> ContentPicture(std::uint32_t shade) {
    std::unique_ptr<hx::Bitmap> picture(new hx::Bitmap(kWidth, kHeight, false, 0u));
    std::uint32_t* p = picture->GetPixels();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            p[y * kWidth + x] =
                y < kTextRows * 16
                    ? ((x % 7 == 2 && y % 16 > 3 && y % 16 < 13) || (y % 16 == 8 && x % 16 < 9)
                           ? (x / 16 % 3 ? 0x2040A0u : 0x202020u)
                           : 0xF0F0E8u)
                    : static_cast<std::uint32_t>((x / 4) << 16 | ((y / 3) & 0xFF) << 8 | (((x + y) / 7 + shade) & 0xFF));
    return picture;
}

std::string ContentTempFolder() {
    char path[] = "/tmp/content_recording_bench_XXXXXX";
    const char* made = mkdtemp(path);
    return made ? std::string(made) + "/" : std::string("/tmp/");
}

// The desktop "main" with one window of a content, recorded into a started
// movie whose frames the benchmark closes (the manager's frame slot is
// paused; contents record by their own RecordFrame).
struct ContentScene {
    ContentScene() : manager(settings, 0xFFFFFFFF), folder(ContentTempFolder()) {
        root = Node(hx::Rect(0, 0, kWidth, kHeight), 0);
        window = Node(hx::Rect(0, 0, kWidth, kHeight), 1);
        root->HandleRpcAddChild(window);
        std::string name = "main";
        std::uint8_t flag = 0;
        hx::RGBQUAD colour;
        manager.HandleRpcAddDesktop(name, root, flag, colour);
        manager.HandleRpcSelectDesktop(name);
        movie = hx::smart_ptr::Ptr<SWF_Movie>(
            new SWF_Movie(10, 4, 100000, 256 * 1024 * 1024, hx::io::Path(folder, false)));
        movie->SetClockRegistration(false);
        movie->Start(hx::io::Path(folder + "bench.swf", true), hx::Point(kWidth, kHeight));
        manager.StartRecording(movie, "sw0");
        manager.PauseRecording(true);
    }
    ~ContentScene() {
        manager.StopRecording();
        movie->Stop();
        const std::string command = "rm -rf '" + folder + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", folder.c_str());
    }
    NodePtr Node(const hx::Rect& area, std::int32_t z) {
        NodePtr node(new Store::Node(&manager));
        node->mProperties.mZValue = z;
        hx::Region region(area);
        node->HandleRpcSetRegion(region);
        std::uint8_t state = WindowNodeInterface::SHOW_CONTENT;
        node->HandleRpcSetShowState(state);
        return node;
    }
    // A key frame of the manager: the placement pass, then every node and content.
    void ManagerKeyFrame() {
        {
            hx::threading::Lock guard(movie->GetLock());
            manager.RecordFrame(true);
        }
        CloseFrame();
    }
    void CloseFrame() {
        hx::threading::Lock guard(movie->GetLock());
        movie->NextFrame(false, false);
    }

    hx::configuration::MapPropertyStore settings;
    Manager manager;
    std::string folder;
    NodePtr root, window;
    hx::smart_ptr::Ptr<SWF_Movie> movie;
};

// A scene whose window holds a bitmap content showing ContentPicture.
struct BmpScene : ContentScene {
    BmpScene() : content(new Store::BmpContent(&manager)), picture(ContentPicture(0)) {
        WindowContentPtr held(content);
        window->HandleRpcSetContent(held);
        Paint(hx::Rect(0, 0, kWidth, kHeight));
        ManagerKeyFrame();
    }
    // Classifies the picture's pixels inside area into a delta and sends it.
    void Paint(const hx::Rect& area) {
        LayeredBitmapEx reference(hx::Point(0, 0));
        ClassifyTile classifier;
        classifier.AnalyzeRects(content->mDeltaBitmap, content->mLayerBounds, nullptr, hx::Point(), hx::Point(),
                                hx::Region(area), *picture, reference, 0, nullptr);
        content->SendDeltaBitmap(content->mLayerBounds, false);
    }
    BmpPtr content;
    std::unique_ptr<hx::Bitmap> picture;
};

void BM_ContentKeyFrame(benchmark::State& state) {
    BmpScene scene;
    for (auto _ : state) {
        {
            hx::threading::Lock guard(scene.movie->GetLock());
            if (scene.content->RecordFrame(true) != hx::NoError) state.SkipWithError("frame not recorded");
        }
        state.PauseTiming();
        scene.CloseFrame();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ContentKeyFrame)->Unit(benchmark::kMillisecond);

int ChangedTiles(const Store::BmpContent& content) {
    int n = 0;
    for (int y = 0; y < content.mChangedTiles.Height(); ++y)
        for (int x = 0; x < content.mChangedTiles.Width(); ++x) n += content.mChangedTiles.Get(x, y) ? 1 : 0;
    return n;
}

// Seconds since start, for a clock around the work alone (see the top).
double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ContentDeltaFrame(benchmark::State& state) {
    BmpScene scene;
    const hx::Rect pixels(kDeltaTiles.left * 16, kDeltaTiles.top * 16, kDeltaTiles.right * 16,
                          kDeltaTiles.bottom * 16);
    for (auto _ : state) {
        scene.Paint(pixels);
        if (ChangedTiles(*scene.content) != 16) state.SkipWithError("not 16 changed tiles");
        const auto start = std::chrono::steady_clock::now();
        {
            hx::threading::Lock guard(scene.movie->GetLock());
            scene.content->RecordFrame(false);
        }
        state.SetIterationTime(Seconds(start));
        scene.CloseFrame();
    }
}
BENCHMARK(BM_ContentDeltaFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

// What the anchors compress, gathered from a content's bitmap: the index
// rows of each palette tile (zero where a tile has none), the colour table,
// and the bitmap itself for its DCT layer.
struct ContentAnchorData {
    explicit ContentAnchorData(const LayeredBitmapEx& contentBitmap)
        : bitmap(contentBitmap), all(hx::Point(kColumns, kRows)) {
        all.Set(hx::Rect(0, 0, kColumns, kRows));
        Palette colors(kPaletteSize, 0);
        int highest = 0;
        rows.assign(static_cast<std::size_t>(kColumns) * kRows, std::vector<std::uint8_t>(256, 0));
        for (int y = 0; y < kRows; ++y) {
            for (int x = 0; x < kColumns; ++x) {
                const auto* tile = dynamic_cast<const PaletteBasedTile*>(bitmap.GetTile(hx::Point(x, y), PALETTE_LAYER));
                if (!tile) continue;
                hx::mem::MemoryAtomList list;
                for (int r = 0; r < 16; ++r) tile->SerializeRow(list, r);
                list.copy(rows[static_cast<std::size_t>(y) * kColumns + x].data());
                highest = std::max(highest, tile->ExportColorTable(colors));
            }
        }
        for (int i = 0; i <= highest; ++i) {
            table.push_back(static_cast<std::uint8_t>(colors[i] >> 16));
            table.push_back(static_cast<std::uint8_t>(colors[i] >> 8));
            table.push_back(static_cast<std::uint8_t>(colors[i]));
            table.push_back(255);
        }
    }
    // The box of the tiles of rect that hold a tile of layer.
    hx::Rect LayerBox(const hx::Rect& rect, LAYER layer) const {
        hx::Rect box;
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x)
                if (bitmap.GetTile(hx::Point(x, y), layer)) {
                    const hx::Rect one(x, y, x + 1, y + 1);
                    box = box.IsEmpty() ? one
                                        : hx::Rect(std::min(box.left, x), std::min(box.top, y),
                                                   std::max(box.right, x + 1), std::max(box.bottom, y + 1));
                }
        return box;
    }

    const LayeredBitmapEx& bitmap;
    hx::BitArray all;
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::uint8_t> table;
};

// compress2 at level 4 of the colour table and the index image of the
// palette tiles in rect, then SerializeDctLayer of its DCT tiles.
std::size_t ContentAnchor(const ContentAnchorData& d, const hx::Rect& rect, std::vector<std::uint8_t>& image,
                          std::vector<Bytef>& packed) {
    std::size_t written = 0;
    // Each layer is written over the whole rectangle, as the movie writes
    // one bitmap per rectangle and layer (tiles of other layers see-through).
    const hx::Rect palette = d.LayerBox(rect, PALETTE_LAYER).IsEmpty() ? hx::Rect() : rect;
    if (!palette.IsEmpty()) {
        const int w = palette.right - palette.left, h = palette.bottom - palette.top;
        image.assign(d.table.begin(), d.table.end());
        const std::size_t base = image.size();
        image.resize(base + static_cast<std::size_t>(w) * h * 256);
        std::uint8_t* out = image.data() + base;
        for (int y = 0; y < h; ++y)
            for (int r = 0; r < 16; ++r)
                for (int x = 0; x < w; ++x, out += 16)
                    std::memcpy(out,
                                d.rows[static_cast<std::size_t>(palette.top + y) * kColumns + palette.left + x].data() +
                                    r * 16,
                                16);
        uLongf size = compressBound(static_cast<uLong>(image.size()));
        packed.resize(size);
        compress2(packed.data(), &size, image.data(), image.size(), 4);
        written += size;
    }
    const hx::Rect dct = d.LayerBox(rect, DCT_LAYER).IsEmpty() ? hx::Rect() : rect;
    if (!dct.IsEmpty()) {
        hx::mem::MemoryAtomList jpeg;
        d.bitmap.SerializeDctLayer(true, jpeg, dct, &d.all);
        written += jpeg.size();
    }
    return written;
}

void BM_ContentKeyFrameAnchor(benchmark::State& state) {
    BmpScene scene;
    const ContentAnchorData d(scene.content->mStateBitmap);
    std::vector<std::uint8_t> image;
    std::vector<Bytef> packed;
    for (auto _ : state)
        benchmark::DoNotOptimize(ContentAnchor(d, hx::Rect(0, 0, kColumns, kRows), image, packed));
}
BENCHMARK(BM_ContentKeyFrameAnchor)->Unit(benchmark::kMillisecond);

void BM_ContentDeltaFrameAnchor(benchmark::State& state) {
    BmpScene scene;
    const ContentAnchorData d(scene.content->mStateBitmap);
    std::vector<std::uint8_t> image;
    std::vector<Bytef> packed;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ContentAnchor(d, kDeltaTiles, image, packed));
        state.SetIterationTime(Seconds(start));
    }
}
BENCHMARK(BM_ContentDeltaFrameAnchor)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A metafile picture of a few bytes (the drawing shows the placeholder).
hx::smart_ptr::Ptr<hx::Emf> EmfPicture() {
    hx::smart_ptr::Ptr<hx::Emf> picture = hx::smart_ptr::MakePtr<hx::Emf>();
    const std::string bytes = "metafile";
    hx::mem::MemoryAtomList form;
    const std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
    form.push_back(&n, 4);
    form.push_back(bytes.data(), n);
    picture->Deserialize(form);
    return picture;
}

// The four quadrants of the window, in pixels.
const hx::Rect kQuadrants[4] = {hx::Rect(0, 0, kWidth / 2, kHeight / 2), hx::Rect(kWidth / 2, 0, kWidth, kHeight / 2),
                                hx::Rect(0, kHeight / 2, kWidth / 2, kHeight),
                                hx::Rect(kWidth / 2, kHeight / 2, kWidth, kHeight)};

EmfTile QuadrantTile(const hx::Rect& area, const hx::smart_ptr::Ptr<hx::Emf>& picture) {
    EmfTile tile;
    tile.mPlacement.leftTop.Set(hx::RelativeCorner::Left, 0, area.left, hx::RelativeCorner::Top, 0, area.top);
    tile.mPlacement.rightBottom.Set(hx::RelativeCorner::Left, 0, area.right, hx::RelativeCorner::Top, 0, area.bottom);
    tile.mPicture = picture;
    return tile;
}

void BM_EmfContentRender(benchmark::State& state) {
    ContentScene scene;
    EmfPtr content(new Store::EmfContent(&scene.manager));
    WindowContentPtr held(content);
    scene.window->HandleRpcSetContent(held);
    const hx::smart_ptr::Ptr<hx::Emf> picture = EmfPicture();
    for (std::uint16_t id = 0; id < 4; ++id) {
        EmfTile tile = QuadrantTile(kQuadrants[id], picture);
        content->HandleRpcAddEmf(id, tile);
    }
    scene.ManagerKeyFrame();  // places the content and renders it once
    hx::threading::Lock domain(scene.manager.GetDomainLock());
    for (auto _ : state) content->UpdateLayeredBitmapW_Emf();
}
BENCHMARK(BM_EmfContentRender)->Unit(benchmark::kMillisecond);

void BM_EmfContentRenderAnchor(benchmark::State& state) {
    const hx::smart_ptr::Ptr<hx::Emf> picture = EmfPicture();
    hx::Bitmap target(kWidth, kHeight, false, 0u);
    auto draw = [&] {
        for (const hx::Rect& area : kQuadrants) {
            target.SetOrigin(hx::Point(area.left, area.top));
            picture->BitBlt(target, hx::Point(area.right - area.left, area.bottom - area.top),
                            QuadrantTile(area, picture).mPlacement, false, nullptr);
        }
        target.SetOrigin(hx::Point(0, 0));
    };
    // The picture classified once, as the content's recorded picture is.
    ClassifyTile classifier;
    LayeredBitmapEx recorded(hx::Point(kColumns, kRows)), empty(hx::Point(0, 0));
    draw();
    classifier.AnalyzeRects(recorded, nullptr, nullptr, hx::Point(), hx::Point(),
                            hx::Region(hx::Rect(0, 0, kWidth, kHeight)), target, empty, 0, nullptr);
    LayeredBitmapEx work(hx::Point(kColumns, kRows));
    for (auto _ : state) {
        draw();
        std::pair<hx::Rect, unsigned> rects[2];
        hx::BitArray bits[4];
        classifier.AnalyzeRects(work, rects, bits, hx::Point(), hx::Point(),
                                hx::Region(hx::Rect(0, 0, kWidth, kHeight)), target, recorded, 0, nullptr);
        benchmark::DoNotOptimize(rects[0].second + rects[1].second);
    }
}
BENCHMARK(BM_EmfContentRenderAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
