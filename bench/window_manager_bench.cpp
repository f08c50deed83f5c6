// The full-state sequence of a sharing manager made by its factory: one
// desktop of 100 and of 1,000 nodes, each with a metafile content of one
// 4 KiB tile, sent to a viewer in the same process (which rebuilds the
// model and empties it again when it is disconnected), beside a memcpy of
// the bytes the sequence is made of. Time per node should stay within 20 %
// between the two sizes.
//
// Pairs and goals (read by scripts/bench --report):
// | case                      | anchor                    | measure | goal   |
// | BM_FullStateToViewer/1000 | BM_FullStateToViewer/100  | rate    | <= 1.2 |
// | BM_FullStateToViewer/*    | BM_FullStateBytesMemcpy/* | time    | -      |

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "../tests/service_layer/applicationsharing/WindowTestDomain.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"

namespace {

using namespace service_layer;
typedef WindowTypeStore4Client_w_Paint_Capturing_Recording Store;
typedef Store::Manager Sharer;

hx::smart_ptr::Ptr<Store::EmfContent> OneTileContent(Sharer& sharer, int seed) {
    hx::smart_ptr::Ptr<Store::EmfContent> content(new Store::EmfContent(&sharer));
    EmfTile& tile = content->mTiles[0];
    tile.mDrawFlag = true;
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + seed) >> 3);
    tile.mPicture = window_test::Picture(bytes);
    return content;
}

// A sharing manager with one desktop: a root and nodes in rows of ten
// below it, each with a region and a content. A recording sink stays
// connected so that ids, once given, stay.
struct SharedDesktop {
    explicit SharedDesktop(int nodes)
        : sharerPtr(WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF)),
          viewerPtr(WindowManager::CreateClient_w_Painting(settings, 0xFFFFFFFF)),
          sharer(dynamic_cast<Sharer&>(*sharerPtr)) {
        sharer.ActivateModelSharing(true);
        sharer.ConnectSink(sharer.GetChannelId(), keeper);
        Sharer::NodePtr root(new Store::Node(&sharer));
        root->SetRegion(hx::Region(hx::Rect(0, 0, 1920, 1080)));
        sharer.AddDesktop("session_1", root, 0, 0);
        sharer.SelectDesktop("session_1");
        std::vector<Sharer::NodePtr> all{root};
        for (int i = 1; i < nodes; ++i) {
            Sharer::NodePtr node(new Store::Node(&sharer));
            node->mProperties.mRegion = hx::Region(hx::Rect(0, 0, 100 + i % 50, 80 + i % 30));
            node->mProperties.mPosition = hx::Point(i % 640, i % 480);
            node->mProperties.mZValue = i;
            node->SetContent(OneTileContent(sharer, i));
            all[(i - 1) / 10]->AddChild(node);
            all.push_back(node);
        }
    }
    ~SharedDesktop() { sharer.DisconnectAll(sharer.GetChannelId()); }

    // One full state to the viewer; its disconnection empties it again.
    void Round() {
        sharer.ConnectSink(sharer.GetChannelId(), *viewerPtr);
        sharer.DisconnectSink(sharer.GetChannelId(), *viewerPtr);
    }

    hx::configuration::MapPropertyStore settings;
    serial_test::RecordingSink keeper;
    WindowManager::ManagerPtr sharerPtr;
    WindowManager::ManagerPtr viewerPtr;
    Sharer& sharer;
};

void BM_FullStateToViewer(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    SharedDesktop desktop(nodes);
    // The first round builds what later rounds reuse (records, pools):
    // untimed, as the anchor's buffers are made before its loop.
    desktop.Round();
    for (auto _ : state) desktop.Round();
    state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(BM_FullStateToViewer)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_FullStateBytesMemcpy(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    std::size_t bytes = 0;
    {
        SharedDesktop desktop(nodes);
        serial_test::RecordingSink counter;
        desktop.sharer.ConnectSink(desktop.sharer.GetChannelId(), counter);
        for (const auto& packet : counter.Packets()) bytes += packet->size();
        desktop.sharer.DisconnectSink(desktop.sharer.GetChannelId(), counter);
    }
    std::vector<char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * nodes);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullStateBytesMemcpy)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
