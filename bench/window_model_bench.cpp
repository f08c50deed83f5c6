// The window model: a tree of nodes written by one domain and read by
// another (records, AddChilds and SetContent packets) beside a memcpy of the
// same bytes, per node for 100 and 1,000 nodes (goal: the time per node at
// 1,000 within 1.2 x the time per node of ten trees of 100 sent in turn,
// then forgotten in turn);
// AddScaledInvalidRegion of 1,000 tile rectangles beside
// hx::Region::AddRect of the same desktop rectangles; and a lazy-delete
// sweep over 10 and 10,000 entries none of which is due.
//
// The tree's goal is that a node costs the same in a large tree as in a
// small one. One tree of 100 is set beside it for report only: its work
// stays in the core's caches (the rate per node holds from 30 to 200 nodes
// and falls from 300 on, up to 5,000), while the instructions and the
// simulated first-level cache misses per node are the same at 100 and
// 1,000 (callgrind: 1.01 and 0.98). Ten trees of 100 hold as much in
// memory as one of 1,000 and differ from it by the tree's size alone.
//
// The ten trees are all sent before any of them is forgotten, as one tree
// of 1,000 is sent in full before it is. Forgotten each right after its own
// send, a tree of 100 found its mirror, sent table and nodes still in the
// core's second-level cache (1 MB here) when the receiver dropped the
// mirror and the sender reset its ids, which the 1,000 nodes' 3 MB or so
// cannot be: that anchor did less memory work than one tree must. With the
// same instructions per node (callgrind: 31.9 k for it, 32.5 k for the
// tree), its data missed a simulated 1 MB cache 53 times per node against the
// tree's 201, most of the difference in dropping the mirror (105) and
// resetting the sent ids (24); timed apart, those two phases took 260 and
// 50 ns more per node in the tree while sending took the same. Sent in
// full first, the ten trees miss 176 times per node at 32.0 k
// instructions.
//
// On the benchmark machine a run of the trees goes at one of two speeds,
// about 300 k and 200 k nodes per second, the same for the tree and the
// ten trees, from one process to the next and at times within one (where
// the 3 MB land in memory): one run of each, one after the other, read
// from 0.72 to 1.46. The tree and the ten trees therefore take turns, five
// runs each, and the report takes the medians.
//
// Pairs and goals (read by scripts/bench --report):
// | case                            | anchor                             | measure | goal   |
// | BM_TreeWriteRead/turns:5/1000   | BM_TreesWriteRead/turns:5/100/10   | rate    | <= 1.2 |
// | BM_TreeWriteRead/turns:5/1000   | BM_TreeWriteRead/turns:5/100       | rate    | -      |
// | BM_TreeWriteRead/turns:5/100    | BM_TreeBytesMemcpy/100             | time    | -      |
// | BM_TreeWriteRead/turns:5/1000   | BM_TreeBytesMemcpy/1000            | time    | -      |
// | BM_AddScaledInvalidRegion | BM_RegionAddRect         | time    | <= 1.3 |
// | BM_SweepNoneDue/10000     | BM_SweepNoneDue/10       | time    | <= 1.2 |

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../tests/service_layer/applicationsharing/WindowTestDomain.h"
#include "applicationsharing/ExportInterface.h"
#include "BoundedWait.h"

namespace {

using namespace service_layer;
typedef window_test::WindowDomain<WindowTypeStore4Client_w_Paint_Capturing> Sender;
typedef window_test::WindowDomain<WindowTypeStore4Client_w_Paint> Receiver;

// A root with nodes in rows of ten below it, each with a region, a text and
// a content.
Sender::NodePtr BuildTree(Sender& sender, int nodes) {
    Sender::NodePtr root = sender.NewNode();
    std::vector<Sender::NodePtr> all{root};
    for (int i = 1; i < nodes; ++i) {
        Sender::NodePtr node = sender.NewNode();
        node->mProperties.mRegion = hx::Region(hx::Rect(0, 0, 100 + i % 50, 80 + i % 30));
        node->mProperties.mPosition = hx::Point(i % 640, i % 480);
        node->mProperties.mZValue = i;
        node->mProperties.mSystemWindowText = "window";
        WindowContentPtr content(new window_test::TestContent(&sender, static_cast<std::uint32_t>(i)));
        node->HandleRpcSetContent(content);
        all[(i - 1) / 10]->HandleRpcAddChild(node);
        all.push_back(node);
    }
    return root;
}

struct TreePair {
    explicit TreePair(int nodes) {
        sender.ConnectSink(sender.GetChannelId(), receiver);
        root = BuildTree(sender, nodes);
    }
    ~TreePair() { sender.DisconnectAll(sender.GetChannelId()); }
    // One full send: the receiver mirrors the tree, then both sides forget it.
    void Round() {
        Send();
        Forget();
    }
    void Send() { sender.AddRoot(root); }
    void Forget() {
        sender.mRoots.clear();
        sender.StopSend();
        receiver.mRoots.clear();
        WindowContentInterface::ClearLazyDeleteCache(&receiver);
    }
    Receiver receiver;
    Sender sender;
    Sender::NodePtr root;
};

void BM_TreeWriteRead(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    TreePair pair(nodes);
    pair.Round();  // first use outside the timed loop, as for the anchor
    for (auto _ : state) pair.Round();
    state.SetItemsProcessed(state.iterations() * nodes);
}

// Ten trees of 100 nodes sent in turn, and forgotten in turn once all ten
// are mirrored: the nodes, packets and mirrors of 1,000 nodes in memory at
// once, as in one tree of 1,000, so that a per-node cost set beside that
// tree's differs by the tree's size alone, not by how much of the work
// stays in the core's caches. Forgetting each tree right after its send
// would find its mirror and sent table still in the caches, which one tree
// of 1,000 cannot.
void BM_TreesWriteRead(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const int trees = static_cast<int>(state.range(1));
    std::vector<std::unique_ptr<TreePair>> pairs;
    for (int i = 0; i < trees; ++i) {
        pairs.emplace_back(new TreePair(nodes));
        pairs.back()->Round();
    }
    for (auto _ : state) {
        for (auto& pair : pairs) pair->Send();
        for (auto& pair : pairs) pair->Forget();
    }
    state.SetItemsProcessed(state.iterations() * nodes * trees);
}

const int kTreeTurns = bench::RegisterTurns<BM_TreeWriteRead, BM_TreesWriteRead>(
    "BM_TreeWriteRead/turns:5", "BM_TreesWriteRead/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->Arg(100)->Arg(1000); },
    [](benchmark::internal::Benchmark* b) { b->Args({100, 10}); });

void BM_TreeBytesMemcpy(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    std::size_t bytes = 0;
    {
        TreePair pair(nodes);
        serial_test::RecordingSink counter;
        pair.sender.ConnectSink(pair.sender.GetChannelId(), counter);
        pair.Round();
        for (const auto& packet : counter.Packets()) bytes += packet->size();
    }
    std::vector<char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * nodes);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TreeBytesMemcpy)->Arg(100)->Arg(1000);

// 1,000 tiles of a checkerboard: no two touch, so each stays a rectangle.
hx::Region Tiles() {
    hx::Region tiles;
    for (int i = 0; i < 1000; ++i) {
        const int x = (i % 40) * 2 + (i / 40) % 2;
        const int y = i / 40;
        tiles.AssignUnion(hx::Region(hx::Rect(x, y, x + 1, y + 1)));
    }
    return tiles;
}

void BM_AddScaledInvalidRegion(benchmark::State& state) {
    const hx::Region tiles = Tiles();
    for (auto _ : state) {
        ExportInterface::ChangeCollector collector;
        collector.AddScaledInvalidRegion(tiles, hx::Point(16, 16), hx::Point(100, 50));
        benchmark::DoNotOptimize(collector.mInvalidRegion);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AddScaledInvalidRegion);

void BM_RegionAddRect(benchmark::State& state) {
    hx::Rectlist rects;
    Tiles().GetRegionData(rects, true, true, 0);
    for (hx::Rect& r : rects) r = hx::Rect(r.left * 16 + 100, r.top * 16 + 50, r.right * 16 + 100, r.bottom * 16 + 50);
    for (auto _ : state) {
        hx::Region region;
        for (const hx::Rect& r : rects) region.AddRect(r);
        benchmark::DoNotOptimize(region);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RegionAddRect);

std::uint64_t FixedClock() { return 1000; }

void BM_SweepNoneDue(benchmark::State& state) {
    WindowContentInterface::SetLazyDeleteClock(&FixedClock);
    serial_test::TestDomain domain;
    for (int i = 0; i < state.range(0); ++i)
        WindowContentInterface::ScheduleForLazyDelete(WindowContentPtr(new window_test::TestContent(&domain)));
    WindowContentPtr sweeper(new window_test::TestContent(&domain));
    for (auto _ : state) sweeper->ClearLazyDeleteCache();
    sweeper.reset();
    WindowContentInterface::ClearLazyDeleteCache(&domain);
    WindowContentInterface::SetLazyDeleteClock(nullptr);
}
BENCHMARK(BM_SweepNoneDue)->Arg(10)->Arg(10000);

}  // namespace
