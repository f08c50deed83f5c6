// The application-sharing host's tree: 1,000 window-appeared events over 50
// processes, then their 1,000 vanished events, beside the same inserts and
// erases in std::sets keyed the same way (applications by process, their
// windows by handle). The windows are real (unmapped) X windows of a private
// Xvfb, so that the window list lists them.
//
// The goal is held against sets that, like the host, make a window object
// for each appearance (as large as the host's window, its bytes written
// once) and end it at its vanishing. The sets of pointers to windows made
// before the loop are shown without a goal: they do less work, since they
// make and end no window at all, where the host's tree holds one window
// object per listed window (at the last measure about 40 % of the host's
// time was the making and ending of those objects).
//
// Pairs and goals (read by scripts/bench --report):
// | case            | anchor                  | measure | goal  |
// | BM_HostTree     | BM_SetTreeMakingWindows | time    | <= 3  |
// | BM_HostTree     | BM_SetTree              | time    | -     |

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <list>
#include <new>
#include <type_traits>
#include <set>
#include <vector>

#include "../tests/service_layer/host/FakeWindowInfo.h"
#include "XServer.h"
#include "applicationsharing/TopLevelWindowInfoList.h"
#include "host/ApplicationSharingHost.h"

namespace {

constexpr int kHostBenchWindows = 1000;
constexpr int kHostBenchProcesses = 50;

// The descriptions of kHostBenchWindows listed windows, window i of
// process i % kHostBenchProcesses.
const std::vector<host_test::Ptr<host_test::TopLevelWindowInfo>>& Descriptions() {
    static const std::vector<host_test::Ptr<host_test::TopLevelWindowInfo>> infos = [] {
        hx_test::UseXServer();
        Display* display = XOpenDisplay(nullptr);
        std::vector<host_test::Ptr<host_test::TopLevelWindowInfo>> made;
        for (int i = 0; i < kHostBenchWindows; ++i) {
            const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), i % 100, i / 100, 10, 10,
                                                      0, 0, 0);
            made.push_back(host_test::Describe(static_cast<unsigned int>(window), i % kHostBenchProcesses));
        }
        XSync(display, False);  // the windows live as long as the process
        hx::windows::TopLevelWindowInfoList* list = hx::windows::TopLevelWindowInfoList::GetDynamicSingleton();
        list->RefreshWindows(hx::windows::TopLevelWindowInfo::AllChanges, 0);
        return made;
    }();
    return infos;
}

void BM_HostTree(benchmark::State& state) {
    const auto& infos = Descriptions();
    service::applicationsharing::ApplicationSharingHost host;
    for (auto _ : state) {
        for (const auto& info : infos) host.OnWindowEvent(1, info);
        if (host.GetApplicationCount() != kHostBenchProcesses) state.SkipWithError("windows missing");
        for (const auto& info : infos) host.OnWindowEvent(2, info);
    }
}
BENCHMARK(BM_HostTree)->Unit(benchmark::kMicrosecond);

// The anchor: applications by process id, each with its windows by handle.
struct AnchorWindow {
    unsigned int handle;
};
struct AnchorByHandle {
    bool operator()(const AnchorWindow* a, const AnchorWindow* b) const { return a->handle < b->handle; }
};
struct AnchorApplication {
    long long process;
    std::set<AnchorWindow*, AnchorByHandle> windows;
};
struct AnchorByProcess {
    bool operator()(const AnchorApplication* a, const AnchorApplication* b) const { return a->process < b->process; }
};

typedef std::set<AnchorApplication*, AnchorByProcess> AnchorTree;

// The application of key's process in tree, taken from applications and
// inserted when missing.
AnchorTree::iterator FindOrInsert(AnchorTree& tree, std::vector<AnchorApplication>& applications,
                                  const AnchorApplication& key) {
    const auto found = tree.find(const_cast<AnchorApplication*>(&key));
    if (found != tree.end()) return found;
    AnchorApplication* application = &applications[static_cast<std::size_t>(key.process)];
    application->process = key.process;
    return tree.insert(application).first;
}

void BM_SetTree(benchmark::State& state) {
    const auto& infos = Descriptions();
    std::vector<AnchorWindow> windows;
    for (const auto& info : infos) windows.push_back(AnchorWindow{info->GetSystemWindowHandle()});
    std::vector<AnchorApplication> applications(kHostBenchProcesses);
    AnchorTree tree;
    AnchorApplication key;
    for (auto _ : state) {
        for (int i = 0; i < kHostBenchWindows; ++i) {
            key.process = infos[i]->GetOwningProcess();
            const auto found = FindOrInsert(tree, applications, key);
            (*found)->windows.insert(&windows[i]);
        }
        for (int i = 0; i < kHostBenchWindows; ++i) {
            key.process = infos[i]->GetOwningProcess();
            auto found = tree.find(&key);
            (*found)->windows.erase(&windows[i]);
            if ((*found)->windows.empty()) tree.erase(found);
        }
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_SetTree)->Unit(benchmark::kMicrosecond);

// The anchor with the host's window making: each appearance makes a window
// object the size of the host's in memory kept mapped (as the host's window
// pool keeps it), writing its bytes once as a constructor writes its fields;
// each vanishing ends it.
struct AnchorWindowObject : AnchorWindow {
    explicit AnchorWindowObject(unsigned int h) : AnchorWindow{h}, fields() {}
    unsigned char fields[sizeof(service::applicationsharing::ApplicationWindow) - sizeof(AnchorWindow)];
};

void BM_SetTreeMakingWindows(benchmark::State& state) {
    const auto& infos = Descriptions();
    std::vector<unsigned int> handles;
    for (const auto& info : infos) handles.push_back(info->GetSystemWindowHandle());
    // One place per window, mapped before the loop.
    std::vector<std::aligned_storage_t<sizeof(AnchorWindowObject), alignof(AnchorWindowObject)>> places(
        kHostBenchWindows);
    std::memset(places.data(), 1, places.size() * sizeof(places[0]));
    std::vector<AnchorApplication> applications(kHostBenchProcesses);
    AnchorTree tree;
    AnchorApplication key;
    AnchorWindow probe{0};
    for (auto _ : state) {
        for (int i = 0; i < kHostBenchWindows; ++i) {
            key.process = infos[i]->GetOwningProcess();
            const auto found = FindOrInsert(tree, applications, key);
            AnchorWindowObject* window = new (&places[static_cast<std::size_t>(i)]) AnchorWindowObject(handles[i]);
            benchmark::DoNotOptimize(window->fields);
            (*found)->windows.insert(window);
        }
        for (int i = 0; i < kHostBenchWindows; ++i) {
            key.process = infos[i]->GetOwningProcess();
            auto found = tree.find(&key);
            probe.handle = handles[i];
            auto window = (*found)->windows.find(&probe);
            AnchorWindowObject* ended = static_cast<AnchorWindowObject*>(*window);
            (*found)->windows.erase(window);
            ended->~AnchorWindowObject();
            if ((*found)->windows.empty()) tree.erase(found);
        }
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_SetTreeMakingWindows)->Unit(benchmark::kMicrosecond);

}  // namespace
