// The window manager's recording layer beside its anchors, in one binary,
// over a recording-only manager whose selected desktop holds 1,000 nodes
// (a root, 9 windows, 110 children under each):
// - an unchanged delta frame beside what it must cost at least: under the
//   domain lock two atomic loads, hx::Region::Clear and one string
//   comparison;
// - a key frame of the 1,000 nodes into a movie beside formatting the same
//   command texts with snprintf into one std::string per frame (the frame
//   is closed outside the timed stretch on both sides). The movie keeps
//   every frame's commands in its index until it stops (the index is one
//   section written whole at the end), so each key frame's 350 KB of text
//   lands in memory the process has not touched before; the anchor that
//   keeps each frame's text until the scene ends does the same, and holds
//   the goal. The anchor that drops its text at once reuses one warm buffer
//   and does less: kept, report only (on a VM where a first touch of a
//   page costs about 10 us, the 100 or so new pages of a frame are most of
//   the key frame's time; by instructions the key frame does about 8.3 M
//   against the anchor's 9.8 M). Each scene starts after malloc_trim, and
//   the pair is judged on the median of five scenes of each: whether a run
//   finds pages an earlier scene touched and freed otherwise swung one
//   run's time by half.
//
// Goals: an unchanged frame within 3 x its anchor, a key frame within 2 x.
//
// Pairs and goals (read by scripts/bench --report):
// | case                  | anchor                          | measure | goal |
// | BM_UnchangedFrame     | BM_UnchangedFrameAnchor         | time    | <= 3 |
// | BM_KeyFrame/repeats:5 | BM_KeyFrameKeptAnchor/repeats:5 | time    | <= 2 |
// | BM_KeyFrame/repeats:5 | BM_KeyFrameAnchor               | time    | -    |

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "applicationsharing/WindowTypeStores.h"
#include "configuration/PropertyStore.h"
#include "swf/SWF_Movie.h"

using namespace service_layer;

namespace {

typedef WindowTypeStore4Client_w_Recording Store;
typedef Store::Manager Manager;
typedef Manager::NodePtr NodePtr;

constexpr int kWindows = 9;
constexpr int kChildrenPerWindow = 110;

std::string TempFolder() {
    char path[] = "/tmp/window_recording_bench_XXXXXX";
    const char* made = mkdtemp(path);
    return made ? std::string(made) + "/" : std::string("/tmp/");
}

void RemoveFolder(const std::string& folder) {
    const std::string command = "rm -rf '" + folder + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", folder.c_str());
}

// The desktop "main" of 1,000 nodes, recorded into a started movie whose
// frames the benchmark closes; the manager's frame slot is disconnected
// (paused), so frames are recorded by calling RecordFrame.
struct Scene {
    Scene() : manager(settings, 0xFFFFFFFF), folder(TempFolder()) {
        root = Node(hx::Rect(0, 0, 1920, 1080), 0);
        for (int w = 0; w < kWindows; ++w) {
            NodePtr window = Node(hx::Rect(0, 0, 400, 300), w + 1);
            hx::Point at(w * 100, w * 50);
            window->HandleRpcMove(at);
            for (int c = 0; c < kChildrenPerWindow; ++c) {
                NodePtr child = Node(hx::Rect(0, 0, 16 + c, 16), c);
                window->HandleRpcAddChild(child);
            }
            root->HandleRpcAddChild(window);
        }
        std::string name = "main";
        std::uint8_t flag = 0;
        hx::RGBQUAD colour;
        manager.HandleRpcAddDesktop(name, root, flag, colour);
        manager.HandleRpcSelectDesktop(name);
        movie = hx::smart_ptr::Ptr<SWF_Movie>(new SWF_Movie(10, 4, 100000, 64 * 1024 * 1024, hx::io::Path(folder, false)));
        movie->SetClockRegistration(false);
        movie->Start(hx::io::Path(folder + "bench.swf", true), hx::Point(1920, 1080));
        manager.StartRecording(movie, "sw0");
        manager.PauseRecording(true);
        CloseFrame();
        hx::threading::Lock guard(movie->GetLock());
        manager.RecordFrame(true);  // the placement pass and the first key frame
        movie->NextFrame(false, false);
        // What an earlier scene freed goes back to the system, so that every
        // run keeps its frames in memory touched for the first time, as a
        // long recording does, whatever ran before it.
        malloc_trim(0);
    }
    ~Scene() {
        manager.StopRecording();
        movie->Stop();
        RemoveFolder(folder);
    }
    NodePtr Node(const hx::Rect& area, std::int32_t z) {
        NodePtr node(new Store::Node(&manager));
        node->mProperties.mZValue = z;
        hx::Region region(area);
        node->HandleRpcSetRegion(region);
        std::uint8_t state = WindowNodeInterface::SHOW_CONTENT;
        node->HandleRpcSetShowState(state);
        std::uint32_t fill = 0x102030u * static_cast<std::uint32_t>(z + 1);
        node->HandleRpcSetFillColor(fill);
        return node;
    }
    void CloseFrame() {
        hx::threading::Lock guard(movie->GetLock());
        movie->NextFrame(false, false);
    }

    hx::configuration::MapPropertyStore settings;
    Manager manager;
    std::string folder;
    NodePtr root;
    hx::smart_ptr::Ptr<SWF_Movie> movie;
};

void BM_UnchangedFrame(benchmark::State& state) {
    Scene scene;
    hx::threading::Lock guard(scene.movie->GetLock());
    for (auto _ : state) scene.manager.RecordFrame(false);
}
BENCHMARK(BM_UnchangedFrame);

void BM_UnchangedFrameAnchor(benchmark::State& state) {
    Scene scene;
    std::atomic<std::int32_t> changes(0), layout(0);
    hx::Region invalid;
    const std::string selected = "main";
    std::string last = "main";
    for (auto _ : state) {
        hx::threading::Lock lock(scene.manager.GetDomainLock());
        benchmark::DoNotOptimize(changes.load());
        benchmark::DoNotOptimize(layout.load());
        invalid.Clear();
        benchmark::DoNotOptimize(selected == last);
    }
}
BENCHMARK(BM_UnchangedFrameAnchor);

void BM_KeyFrame(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        hx::threading::Lock guard(scene.movie->GetLock());
        scene.manager.RecordFrame(true);
        state.PauseTiming();
        scene.movie->NextFrame(false, false);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KeyFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// What the key frame writes, gathered once: the anchor formats the same texts.
struct NodeText {
    std::string name, parent;
    hx::Rect box;
    hx::Point position;
    std::int32_t z;
    std::uint32_t fill;
};

void Gather(const NodePtr& node, const std::string& parent, std::vector<NodeText>& out) {
    out.push_back(NodeText{node->GetRecordingName(), parent, node->mProperties.mRegion.GetRgnBox(),
                           node->mProperties.mPosition, node->mProperties.mZValue, node->mProperties.mFillColor});
    for (const NodePtr& child : node->mChildren) Gather(child, node->GetRecordingName(), out);
}

// The command texts of one key frame of nodes, formatted with snprintf.
std::string FormatKeyFrame(const std::vector<NodeText>& nodes) {
    char buffer[256];
    std::string text;
    auto put = [&](int n) { text.append(buffer, static_cast<std::size_t>(n)); };
    put(std::snprintf(buffer, sizeof buffer, "<call ref=\"%s\" foo=\"RemoveDesktops\"></call>", "sw0"));
    put(std::snprintf(buffer, sizeof buffer, "<call ref=\"%s\" foo=\"AddDesktopFS\"><arg string=\"%s\"/></call>",
                      "sw0", "main"));
    put(std::snprintf(buffer, sizeof buffer, "<call ref=\"%s\" foo=\"SelectDesktop\"><arg string=\"%s\"/></call>",
                      "sw0", "main"));
    for (const NodeText& n : nodes) {
        const char* name = n.name.c_str();
        if (!n.parent.empty())
            put(std::snprintf(buffer, sizeof buffer,
                              "<call ref=\"%s\" foo=\"AddChildFS\"><arg int=\"%d\"/><arg string=\"%s\"/></call>",
                              n.parent.c_str(), n.z, name));
        put(std::snprintf(buffer, sizeof buffer,
                          "<call ref=\"%s\" foo=\"SetRegionFS\"><arg string=\"%d,%d,%d,%d\"/></call>", name,
                          n.box.left, n.box.top, n.box.right, n.box.bottom));
        put(std::snprintf(buffer, sizeof buffer, "<call ref=\"%s\" foo=\"SetPosFS\"><arg string=\"%d,%d\"/></call>",
                          name, n.position.x, n.position.y));
        put(std::snprintf(buffer, sizeof buffer, "<call ref=\"%s\" foo=\"ShowContent\"></call>", name));
        put(std::snprintf(buffer, sizeof buffer, "<call ref=\"%s\" foo=\"SetFillColor\"><arg int=\"0x%x\"/></call>",
                          name, n.fill & 0xFFFFFFu));
        if (!n.parent.empty())
            put(std::snprintf(buffer, sizeof buffer,
                              "<call ref=\"%s\" foo=\"SetZOrder\"><arg uint=\"%u\"/><arg string=\"%s\"/></call>",
                              n.parent.c_str(), static_cast<unsigned>(n.z), name));
    }
    return text;
}

// Each frame's text is dropped at once: the buffer's memory is reused.
void BM_KeyFrameAnchor(benchmark::State& state) {
    Scene scene;
    std::vector<NodeText> nodes;
    Gather(scene.root, "", nodes);
    for (auto _ : state) {
        const std::string text = FormatKeyFrame(nodes);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_KeyFrameAnchor)->Unit(benchmark::kMicrosecond);

// Each frame's text is kept until the scene ends, as the movie keeps every
// frame's commands in its index until it stops.
void BM_KeyFrameKeptAnchor(benchmark::State& state) {
    Scene scene;
    std::vector<NodeText> nodes;
    Gather(scene.root, "", nodes);
    std::vector<std::string> kept;
    for (auto _ : state) {
        kept.push_back(FormatKeyFrame(nodes));
        benchmark::DoNotOptimize(kept.back().data());
    }
}
BENCHMARK(BM_KeyFrameKeptAnchor)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace
