// The session recorder's frames beside their anchors, in one binary, over
// a sharing manager whose desktop holds 50 windows of 256 x 256 bitmap
// content (text-like palette tiles), recorded by an al::SwfRecorder with
// every writer connected (session log, window manager, pointer):
// - a key frame of the whole recorder (every window's tiles as bitmaps into
//   the movie) beside what the bitmaps cost at least: compress2 at level 4
//   of each window's palette index image and its colour table, summed over
//   the 50 windows. The longest frame is reported beside it as
//   longest_lock_ms: the window manager holds its domain lock for the whole
//   frame, so that is the longest hold of that lock;
// - an idle frame (nothing changed) beside emitting the end-frame signal to
//   as many empty slots under a held lock.
//
// Goals: a key frame within 1.5 x its anchor, an idle frame within 5 x.
//
// Pairs and goals (read by scripts/bench --report):
// | case                  | anchor                      | measure | goal  |
// | BM_RecorderKeyFrame   | BM_RecorderKeyFrameAnchor   | time    | <= 1.5 |
// | BM_RecorderIdleFrame  | BM_RecorderIdleFrameAnchor  | time    | <= 5   |

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "SwfRecorder.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"
#include "bitmap_compression/ClassifyTile.h"
#include "configuration/PropertyStore.h"
#include "graphic/Bitmap.h"

using namespace service_layer;

namespace {

typedef WindowTypeStore4Client_w_Paint_Capturing_Recording Store;
typedef Store::Manager Manager;

constexpr int kWindows = 50;
constexpr int kSide = 256;

std::string TempFolder() {
    char path[] = "/tmp/session_recording_bench_XXXXXX";
    const char* made = mkdtemp(path);
    return made ? std::string(made) + "/" : std::string("/tmp/");
}

// Text-like pixels: dark strokes on a light ground, different per window.
void FillText(hx::Bitmap& picture, int seed) {
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            picture.GetPixels()[y * kSide + x] =
                ((x / 3 + y / 5 + seed) % 7 == 0 || y % 16 == 15) ? 0x202830u + static_cast<std::uint32_t>(seed)
                                                                  : 0xF4F2EEu;
}

struct Scene {
    Scene()
        : managerPtr(WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF)),
          manager(dynamic_cast<Manager&>(*managerPtr)),
          recorder(new al::SwfRecorder(nullptr, settings)),
          folder(TempFolder()) {
        manager.PausePaint(true);
        Manager::NodePtr root = Node(hx::Rect(0, 0, 1920, 1200), 0);
        for (int w = 0; w < kWindows; ++w) {
            const int x = (w % 10) * 190, y = (w / 10) * 230;
            Manager::NodePtr window = Node(hx::Rect(x, y, x + kSide, y + kSide), w + 1);
            root->AddChild(window);
            hx::smart_ptr::Ptr<Store::BmpContent> content(new Store::BmpContent(&manager));
            window->SetContent(content);
            hx::Bitmap picture(kSide, kSide, false, 0u);
            FillText(picture, w);
            bmp_processing::LayeredBitmapEx reference(hx::Point(0, 0));
            bmp_processing::ClassifyTile classifier;
            classifier.AnalyzeRects(content->mDeltaBitmap, content->mLayerBounds, nullptr, hx::Point(), hx::Point(),
                                    hx::Region(hx::Rect(0, 0, kSide, kSide)), picture, reference, 0, nullptr);
            content->SendDeltaBitmap(content->mLayerBounds, false);
        }
        manager.AddDesktop("main", root, 0, 0);
        manager.SelectDesktop("main");
        // Started paused, so that the frames are closed here, not by the clock;
        // at rate 1 with a key frame each second one is due at every frame and
        // made when asked for (a desktop selection).
        recorder->StartRecording(hx::io::Path(folder + "rec/", false), "bench", 1, 1, manager, 4, true);
        recorder->GetMovie()->SetClockRegistration(false);
        recorder->Pause(false);
        Frame(false);  // frame 0
        Frame(true);   // the first key frame and the placement pass
    }
    ~Scene() {
        recorder->StopRecording();
        const std::string command = "rm -rf '" + folder + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", folder.c_str());
    }
    Manager::NodePtr Node(const hx::Rect& area, std::int32_t z) {
        Manager::NodePtr n(new Store::Node(&manager));
        n->mProperties.mZValue = z;
        n->SetRegion(hx::Region(hx::Rect(0, 0, area.right - area.left, area.bottom - area.top)));
        n->Move(hx::Point(area.left, area.top));
        n->SetShowState(WindowNodeInterface::SHOW_CONTENT);
        return n;
    }
    void Frame(bool key) {
        SWF_Movie& movie = *recorder->GetMovie();
        hx::threading::Lock guard(movie.GetLock());
        if (key) movie.mDesktopSelectionFrame = movie.mFrameCount;
        movie.NextFrame(false, false);
    }

    hx::configuration::MapPropertyStore settings;
    WindowManager::ManagerPtr managerPtr;
    Manager& manager;
    std::unique_ptr<al::SwfRecorder> recorder;
    std::string folder;
};

void BM_RecorderKeyFrame(benchmark::State& state) {
    Scene scene;
    double longest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scene.Frame(true);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ms > longest) longest = ms;
    }
    state.counters["longest_lock_ms"] = longest;
}
BENCHMARK(BM_RecorderKeyFrame)->Unit(benchmark::kMillisecond);

// Each window's palette index image (one byte a pixel) and colour table,
// compressed as the movie's palette bitmaps are.
void BM_RecorderKeyFrameAnchor(benchmark::State& state) {
    std::vector<std::string> images;
    for (int w = 0; w < kWindows; ++w) {
        hx::Bitmap picture(kSide, kSide, false, 0u);
        FillText(picture, w);
        std::string image(kSide * kSide + 2 * 4, '\0');
        for (int i = 0; i < kSide * kSide; ++i) image[i] = picture.GetPixels()[i] == 0xF4F2EEu ? 0 : 1;
        images.push_back(image);
    }
    std::vector<unsigned char> out(compressBound(kSide * kSide + 8));
    for (auto _ : state) {
        for (const std::string& image : images) {
            uLongf size = static_cast<uLongf>(out.size());
            compress2(out.data(), &size, reinterpret_cast<const Bytef*>(image.data()), image.size(), 4);
            benchmark::DoNotOptimize(size);
        }
    }
}
BENCHMARK(BM_RecorderKeyFrameAnchor)->Unit(benchmark::kMillisecond);

void BM_RecorderIdleFrame(benchmark::State& state) {
    Scene scene;
    scene.Frame(false);
    for (auto _ : state) scene.Frame(false);
}
BENCHMARK(BM_RecorderIdleFrame);

// The recorder's four end-frame slots (recorder, session log, window
// manager, pointer) as empty slots of the same signal type.
struct EmptySlots : public hx::delegate::comfort::CallBack {
    ~EmptySlots() { disconnect_all(); }
    void A(SWF_Movie*, SWF_Movie::MovieEventType) {}
    void B(SWF_Movie*, SWF_Movie::MovieEventType) {}
    void C(SWF_Movie*, SWF_Movie::MovieEventType) {}
    void D(SWF_Movie*, SWF_Movie::MovieEventType) {}
};

void BM_RecorderIdleFrameAnchor(benchmark::State& state) {
    SWF_Movie::FrameSignal signal;
    EmptySlots slots;
    signal.connect(&slots, &EmptySlots::A);
    signal.connect(&slots, &EmptySlots::B);
    signal.connect(&slots, &EmptySlots::C);
    signal.connect(&slots, &EmptySlots::D);
    hx::threading::Lockable lock;
    for (auto _ : state) {
        hx::threading::Lock guard(lock);
        signal(nullptr, SWF_Movie::END_FRAME);
    }
}
BENCHMARK(BM_RecorderIdleFrameAnchor);

}  // namespace
