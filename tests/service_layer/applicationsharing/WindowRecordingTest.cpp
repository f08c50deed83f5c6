// The recording layers of window nodes and window managers: the command
// texts, node and manager frames read back from the stopped movie's frame
// index, the counting of changes, the recording states, outside names, the
// live path of a sharing side and a viewer, and frames on the timer thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "RecordingIndex.h"
#include "TempDir.h"
#include "WindowTestDomain.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowRecordingCommands.h"
#include "configuration/PropertyStore.h"
#include "delegate/SignalObserver.h"

namespace {

using namespace service_layer;
using swf_test::FrameCommands;
typedef WindowTypeStore4Client_w_Recording Store;
typedef Store::Manager Manager;
typedef Manager::NodePtr NodePtr;
typedef std::vector<std::string> Commands;

// The expected texts, written independently of the writers.
std::string Call(const std::string& ref, const std::string& foo, const std::string& args = "") {
    return "<call ref=\"" + ref + "\" foo=\"" + foo + "\">" + args + "</call>";
}
// The value goes in as it stands, without escaping, so a caller that expects special characters
// must pass them already escaped.
std::string Str(const std::string& value) { return "<arg string=\"" + value + "\"/>"; }
// Takes text and not a number because the commands write integers in two forms: a child's z value
// in decimal, such as -1, and a fill colour in hexadecimal, such as 0xff00.
std::string Int(const std::string& value) { return "<arg int=\"" + value + "\"/>"; }
std::string Uint(const std::string& value) { return "<arg uint=\"" + value + "\"/>"; }

// A frame that is not in the map gives an empty list, so a test can expect "nothing written"
// without knowing whether the index lists such a frame.
Commands Frame(const FrameCommands& frames, int n) {
    const auto found = frames.find(n);
    return found == frames.end() ? Commands() : found->second;
}

// The cases are written into one frame in table order and compared by position, so a command that
// is left out, doubled or moved shifts the entries after it and shows up.
TEST(WindowRecordingCommands, TextsOfEveryCommand) {
    hx_test::TempDir dir;
    swf_test::ManualMovie m(dir);
    ASSERT_EQ(m.Start(), hx::NoError);
    SWF_Movie* movie = m.movie.get();
    // A region is written as left, top, right and bottom of one rectangle after another, so these
    // two side by side give 0,0,10,10,20,0,30,10.
    hx::Region band(hx::Rect(0, 0, 10, 10));
    band.AddRect(hx::Rect(20, 0, 30, 10));
    hx::Region twoBands(band);
    twoBands.AddRect(hx::Rect(5, 20, 8, 22));
    // The four offsets are written first and then the four factors, scaled by 256: 2.0 becomes
    // 512, 1.0 becomes 256 and 0.5 becomes 128.
    hx::ColorFilter scaled(-3, 2.0f, 0, 1.0f, 7, 0.5f, 10, 1.0f);
    // A placement is written as the left and top of its rectangle, multiplied by 16, and then its
    // name: (3,4) with "s1a" gives 48,64,s1a. The right and bottom edges do not reach the text.
    const recording::Placements palette = {{hx::Rect(0, 0, 2, 1), "s2"}, {hx::Rect(3, 4, 5, 6), "s1a"}};
    // The lambdas in write capture the locals above by reference, so the cases must run inside
    // this test.
    struct Case {
        std::function<void()> write;
        std::string text;
    };
    // Edge values to keep: a show state other than 0 or 1, here 2, 7 and -1, is written as Hide.
    // The top byte of a fill colour is dropped, so 0xAB123456 becomes 0x123456. A z value of -1
    // stays -1 in AddChildFS but becomes 4294967295 in SetZOrder, which takes it unsigned.
    // AddContent scales its point by 16 as well, so (1,2) gives 16 and 32, and it keeps its two
    // placement lists as separate arguments even when one is empty.
    const std::vector<Case> cases = {
        {[&] { recording::EncodeSetRegion(movie, "R", band); }, Call("R", "SetRegionFS", Str("0,0,10,10,20,0,30,10"))},
        {[&] { recording::EncodeSetRegion(movie, "R", twoBands); },
         Call("R", "SetRegionFS", Str("0,0,10,10,20,0,30,10,5,20,8,22"))},
        {[&] { recording::EncodeSetRegion(movie, "R", hx::Region()); }, Call("R", "SetRegionFS", Str(""))},
        {[&] { recording::EncodeMove(movie, "R", hx::Point(-3, 7)); }, Call("R", "SetPosFS", Str("-3,7"))},
        {[&] { recording::EncodeSetShowState(movie, "R", 0); }, Call("R", "ShowContent")},
        {[&] { recording::EncodeSetShowState(movie, "R", 1); }, Call("R", "ShowShape")},
        {[&] { recording::EncodeSetShowState(movie, "R", 2); }, Call("R", "Hide")},
        {[&] { recording::EncodeSetShowState(movie, "R", 7); }, Call("R", "Hide")},
        {[&] { recording::EncodeSetShowState(movie, "R", -1); }, Call("R", "Hide")},
        {[&] { recording::EncodeSetColorFilter(movie, "R", hx::ColorFilter()); },
         Call("R", "SetColorFilterFS", Str("0,0,0,0,256,256,256,256"))},
        {[&] { recording::EncodeSetColorFilter(movie, "R", scaled); },
         Call("R", "SetColorFilterFS", Str("-3,0,7,10,512,256,128,256"))},
        {[&] { recording::EncodeSetFillColor(movie, "R", 0x0000FF00); }, Call("R", "SetFillColor", Int("0xff00"))},
        {[&] { recording::EncodeSetFillColor(movie, "R", 0); }, Call("R", "SetFillColor", Int("0x0"))},
        {[&] { recording::EncodeSetFillColor(movie, "R", 0xAB123456); }, Call("R", "SetFillColor", Int("0x123456"))},
        {[&] { recording::EncodeSetContent(movie, "R", "_c"); }, Call("R", "CreateBmpContent", Str("_c"))},
        {[&] { recording::EncodeClearContent(movie, "R"); }, Call("R", "ClearBmpContent")},
        {[&] { recording::EncodeAddChild(movie, "R", -1, "_w"); }, Call("R", "AddChildFS", Int("-1") + Str("_w"))},
        {[&] { recording::EncodeSetZOrder(movie, "R", static_cast<std::uint32_t>(-1), "_w"); },
         Call("R", "SetZOrder", Uint("4294967295") + Str("_w"))},
        {[&] { recording::EncodeRemoveChild(movie, "R", "_w"); }, Call("R", "RemoveChild", Str("_w"))},
        {[&] { recording::EncodeDesktop(movie, "sw0", "AddDesktopFS", "d"); }, Call("sw0", "AddDesktopFS", Str("d"))},
        {[&] { recording::EncodeRemoveDesktops(movie, "sw0"); }, Call("sw0", "RemoveDesktops")},
        {[&] { recording::EncodeAddContent(movie, "_c", hx::Point(0, 0), palette, {}); },
         Call("_c", "AddContent", Int("0") + Int("0") + Str("0,0,s2,48,64,s1a") + Str(""))},
        {[&] { recording::EncodeAddContent(movie, "_c", hx::Point(1, 2), {}, palette); },
         Call("_c", "AddContent", Int("16") + Int("32") + Str("") + Str("0,0,s2,48,64,s1a"))},
    };
    {
        // The encoders write into the movie, so its lock is held over the whole batch; it is
        // released before the frame is closed.
        hx::threading::Lock guard(movie->GetLock());
        for (const Case& c : cases) c.write();
        // Neither an empty AddContent nor anything without a movie is written.
        recording::EncodeAddContent(movie, "_c", hx::Point(0, 0), {}, {});
        recording::EncodeMove(nullptr, "R", hx::Point(1, 1));
    }
    m.Frame();
    const Commands written = Frame(m.Stop(), 1);
    // Equal sizes also show that the two extra calls wrote nothing, and they keep the index in the
    // loop below within range.
    ASSERT_EQ(written.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(written[i], cases[i].text) << i;
}

// A recording-only manager with its movie; handlers are called as a
// receiving domain would.
class Recording {
public:
    Recording() : manager(settings, 0xFFFFFFFF), movie(dir) {}
    // Ends a recording that a test left running, for example after a failed assertion, while
    // manager and movie still exist. The state is asked first because stopping a stopped recording
    // is an error.
    ~Recording() {
        if (!manager.IsRecordingStopped()) manager.StopRecording();
    }

    // Builds a node that belongs to no tree yet. Its z value is written straight into the
    // properties because a later change of z goes through a handler of the parent.
    NodePtr Node(const hx::Rect& area, std::int32_t z = 0, std::uint8_t state = WindowNodeInterface::SHOW_CONTENT) {
        NodePtr node(new Store::Node(&manager));
        node->mProperties.mZValue = z;
        hx::Region region(area);
        // With an empty area the region handler is not called at all, so the node keeps the region
        // it was created with. The desktop scenarios rely on this for roots without a region.
        if (!area.IsEmpty()) node->HandleRpcSetRegion(region);
        node->HandleRpcSetShowState(state);
        return node;
    }
    NodePtr AddDesktop(std::string name, const hx::Rect& area = hx::Rect(0, 0, 0, 0)) {
        // A desktop's root starts hidden, and without a region unless the caller gives an area;
        // BuildTree shows its root afterwards.
        NodePtr root = Node(area, 0, WindowNodeInterface::HIDDEN);
        std::uint8_t flag = 0;
        hx::RGBQUAD colour;
        manager.HandleRpcAddDesktop(name, root, flag, colour);
        return root;
    }
    void Select(std::string name) { manager.HandleRpcSelectDesktop(name); }
    void Remove(std::string name) { manager.HandleRpcRemoveDesktop(name); }
    // The movie is started before the recording that writes into it. The helper returns void
    // because the ASSERT macros of GoogleTest need that; Stop returns a value and so uses EXPECT.
    void Start() {
        ASSERT_EQ(movie.Start(), hx::NoError);
        ASSERT_EQ(manager.StartRecording(movie.movie, "sw0"), hx::NoError);
    }
    // Reverses Start: the recording is stopped first, then the movie, whose Stop hands back the
    // commands by frame number.
    FrameCommands Stop() {
        EXPECT_EQ(manager.StopRecording(), hx::NoError);
        return movie.Stop();
    }
    // A child's name in the index is generated, so expected texts ask the node for it. The root of
    // a desktop is addressed by the desktop's own name instead.
    static std::string Name(const NodePtr& node) { return node->GetRecordingName(); }

    // Builds desktop "R" (shown, selected) with the child A (z 2) and, on
    // request, B (z 4).
    void BuildTree(bool withB = false) {
        // The nodes are kept in members so that the steps of a scenario can change them and ask
        // for their names later. The setups call this before Start, so the first key frame covers
        // the whole tree.
        root = AddDesktop("R", hx::Rect(0, 0, 100, 100));
        std::uint8_t shown = WindowNodeInterface::SHOW_CONTENT;
        root->HandleRpcSetShowState(shown);
        a = Node(hx::Rect(0, 0, 10, 10), 2);
        root->HandleRpcAddChild(a);
        if (withB) {
            b = Node(hx::Rect(0, 0, 20, 20), 4);
            root->HandleRpcAddChild(b);
        }
        Select("R");
    }

    hx_test::TempDir dir;
    hx::configuration::MapPropertyStore settings;
    Manager manager;
    swf_test::ManualMovie movie;
    // The scenarios' nodes and content, released before the manager.
    NodePtr root, a, b;
    // Also keeps the content alive after a node has let go of it, so a scenario can hold one
    // content over several steps.
    WindowContentPtr content;
};

// One step of a scenario: changes, then the expected commands of the frame
// closed after them (a key frame when asked).
struct Step {
    std::function<void(Recording&)> change;
    // Evaluated right after change and before the frame is closed, so it can name nodes and
    // content that change has just created.
    std::function<Commands(Recording&)> expected;
    bool key = false;
};
// The setup runs before the recording starts, so what it builds goes into the first key frame,
// which RunScenarios does not compare.
struct Scenario {
    const char* what;
    std::function<void(Recording&)> setup;
    std::vector<Step> steps;
};

// Runs each scenario on a fresh manager and movie: setup, the first key
// frame, then the steps, each closing one frame.
void RunScenarios(const std::vector<Scenario>& scenarios) {
    for (const Scenario& scenario : scenarios) {
        Recording r;
        scenario.setup(r);
        r.Start();
        r.movie.Frame();  // the first key frame
        std::vector<Commands> expected;
        for (const Step& step : scenario.steps) {
            step.change(r);
            // The texts are collected now but compared after the loop, since the commands can be
            // read back only once the movie is stopped.
            expected.push_back(step.expected(r));
            if (step.key)
                r.movie.KeyFrame();
            else
                r.movie.Frame();
        }
        const FrameCommands frames = r.Stop();
        // Frame numbers start at 1 and the first key frame takes that number, so step 0 is found
        // in frame 2, step 1 in frame 3 and so on.
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(Frame(frames, static_cast<int>(i) + 2), expected[i]) << scenario.what << ", step " << i;
    }
}

// Shows the order inside a key frame: first the manager's commands, then the root's own values,
// then the child. The child's values stand between the AddChildFS that creates it and the
// SetZOrder that places it, both of which are addressed to the parent.
TEST(WindowNodeRecording, TheKeyFrameOfTheExample) {
    Recording r;
    NodePtr root = r.AddDesktop("R", hx::Rect(0, 0, 800, 600));
    std::uint8_t content = WindowNodeInterface::SHOW_CONTENT;
    root->HandleRpcSetShowState(content);
    NodePtr w = r.Node(hx::Rect(10, 20, 50, 60), 1, WindowNodeInterface::SHOW_SHAPE);
    std::uint32_t green = 0xFF00;
    w->HandleRpcSetFillColor(green);
    root->HandleRpcAddChild(w);
    r.Select("R");
    r.Start();
    r.movie.Frame();
    const std::string W = Recording::Name(w);
    const Commands expected = {
        Call("sw0", "RemoveDesktops"),
        Call("sw0", "AddDesktopFS", Str("R")),
        Call("sw0", "SelectDesktop", Str("R")),
        Call("R", "SetRegionFS", Str("0,0,800,600")),
        Call("R", "SetPosFS", Str("0,0")),
        Call("R", "ShowContent"),
        Call("R", "SetFillColor", Int("0x0")),
        Call("R", "AddChildFS", Int("1") + Str(W)),
        Call(W, "SetRegionFS", Str("10,20,50,60")),
        Call(W, "SetPosFS", Str("0,0")),
        Call(W, "ShowShape"),
        Call(W, "SetFillColor", Int("0xff00")),
        Call("R", "SetZOrder", Uint("1") + Str(W)),
    };
    EXPECT_EQ(Frame(r.Stop(), 1), expected);
}

TEST(WindowNodeRecording, DeltaAndKeyFrames) {
    // Takes the fixture as an argument because node a exists only after the scenario's setup has
    // run on it.
    auto A = [](Recording& r) { return Recording::Name(r.a); };
    auto none = [](Recording&) { return Commands(); };
    auto build = [](Recording& r) { r.BuildTree(); };
    const std::vector<Scenario> scenarios = {
        {"a child added and removed between frames leaves nothing",
         build,
         {{[&](Recording& r) {
               // The child is gone before a frame is closed, so the movie has not heard of it and
               // needs neither an AddChildFS nor a RemoveChild.
               NodePtr n = r.Node(hx::Rect(0, 0, 5, 5), 3);
               r.root->HandleRpcAddChild(n);
               std::uint32_t id = n->mProperties.mNodeId;
               r.root->HandleRpcRemoveChild(id);
           },
           none}}},
        {"a removed child's RemoveChild comes before the parent's other commands",
         build,
         {{[&](Recording& r) {
               // The move is made before the removal on purpose: the commands come out in the
               // order of the writer, not in the order of the calls.
               hx::Point at(5, 6);
               r.root->HandleRpcMove(at);
               std::uint32_t id = r.a->mProperties.mNodeId;
               r.root->HandleRpcRemoveChild(id);
           },
           [&](Recording& r) { return Commands{Call("R", "RemoveChild", Str(A(r))), Call("R", "SetPosFS", Str("5,6"))}; }}}},
        {"an empty region holds the position back until it is not empty",
         [&](Recording& r) {
             r.BuildTree();
             hx::Region empty;
             r.a->HandleRpcSetRegion(empty);
         },
         {{[&](Recording& r) {
               // The three moves end at (3,6). None is written while the region is empty; when the
               // next step sets a region, one SetPosFS follows it and carries the last position
               // alone.
               for (int i = 1; i <= 3; ++i) {
                   hx::Point at(i, 2 * i);
                   r.a->HandleRpcMove(at);
               }
           },
           none},
          {[&](Recording& r) {
               hx::Region region(hx::Rect(0, 0, 4, 4));
               r.a->HandleRpcSetRegion(region);
           },
           [&](Recording& r) {
               return Commands{Call(A(r), "SetRegionFS", Str("0,0,4,4")), Call(A(r), "SetPosFS", Str("3,6"))};
           }}}},
        {"a key frame writes active filters only and never ClearBmpContent",
         [&](Recording& r) {
             // Child a keeps the neutral filter and b gets an alpha offset of 10, so
             // SetColorFilterFS may appear for b only. Neither child has content, and still no
             // ClearBmpContent is expected.
             r.BuildTree(true);
             hx::ColorFilter translucent(0, 1.0f, 0, 1.0f, 0, 1.0f, 10, 1.0f);
             r.b->HandleRpcSetColorFilter(translucent);
         },
         {{[](Recording&) {}, [&](Recording& r) {
               const std::string B = Recording::Name(r.b);
               return Commands{Call("sw0", "RemoveDesktops"), Call("sw0", "AddDesktopFS", Str("R")),
                               Call("sw0", "SelectDesktop", Str("R")), Call("R", "SetRegionFS", Str("0,0,100,100")),
                               Call("R", "SetPosFS", Str("0,0")), Call("R", "ShowContent"),
                               Call("R", "SetFillColor", Int("0x0")), Call("R", "AddChildFS", Int("2") + Str(A(r))),
                               Call(A(r), "SetRegionFS", Str("0,0,10,10")), Call(A(r), "SetPosFS", Str("0,0")),
                               Call(A(r), "ShowContent"), Call(A(r), "SetFillColor", Int("0x0")),
                               Call("R", "SetZOrder", Uint("2") + Str(A(r))),
                               Call("R", "AddChildFS", Int("4") + Str(B)), Call(B, "SetRegionFS", Str("0,0,20,20")),
                               Call(B, "SetPosFS", Str("0,0")), Call(B, "ShowContent"),
                               Call(B, "SetColorFilterFS", Str("0,0,0,10,256,256,256,256")),
                               Call(B, "SetFillColor", Int("0x0")), Call("R", "SetZOrder", Uint("4") + Str(B))};
           },
           true}}},
        {"a content removed outside key frames writes ClearBmpContent once",
         [&](Recording& r) {
             r.BuildTree();
             r.content = WindowContentPtr(new Store::BmpContent(&r.manager));
         },
         {{[&](Recording& r) { r.a->HandleRpcSetContent(r.content); },
           [&](Recording& r) { return Commands{Call(A(r), "CreateBmpContent", Str(r.content->GetRecordingName()))}; }},
          {[&](Recording& r) { r.a->HandleRpcClearContent(); },
           [&](Recording& r) { return Commands{Call(A(r), "ClearBmpContent")}; }},
          {[&](Recording& r) {
               // An unrelated change in the following frame shows that ClearBmpContent is not
               // written again while the node stays without content.
               hx::Point at(1, 1);
               r.a->HandleRpcMove(at);
           },
           [&](Recording& r) { return Commands{Call(A(r), "SetPosFS", Str("1,1"))}; }}}},
        {"a node first recorded in a delta frame is written whole, z-order by its parent",
         build,
         {{[&](Recording& r) {
               // The new node is changed in full before it is added. Its commands still come as
               // one block after AddChildFS, and no filter is written because it is neutral. The z
               // value -1 appears twice, as -1 in AddChildFS and as 4294967295 in SetZOrder.
               r.b = r.Node(hx::Rect(0, 0, 8, 8), -1, WindowNodeInterface::SHOW_SHAPE);
               std::uint32_t fill = 0x123456;
               r.b->HandleRpcSetFillColor(fill);
               hx::Point at(3, 4);
               r.b->HandleRpcMove(at);
               r.content = WindowContentPtr(new Store::BmpContent(&r.manager));
               r.b->HandleRpcSetContent(r.content);
               r.root->HandleRpcAddChild(r.b);
           },
           [&](Recording& r) {
               const std::string B = Recording::Name(r.b);
               return Commands{Call("R", "AddChildFS", Int("-1") + Str(B)), Call(B, "SetRegionFS", Str("0,0,8,8")),
                               Call(B, "SetPosFS", Str("3,4")), Call(B, "ShowShape"),
                               Call(B, "SetFillColor", Int("0x123456")),
                               Call(B, "CreateBmpContent", Str(r.content->GetRecordingName())),
                               Call("R", "SetZOrder", Uint("4294967295") + Str(B))};
           }}}},
        {"without a movie nothing is written and the recorded values advance",
         build,
         {{[&](Recording& r) {
               // Disconnects the tree from the movie and records one frame by hand. The new fill
               // colour counts as recorded from then on, so after the reconnection just the move
               // is left to write.
               r.root->ConnectRecordingEvents(r.manager.mRecordingExport, nullptr);
               std::uint32_t fill = 0xFF;
               r.a->HandleRpcSetFillColor(fill);
               r.root->RecordFrame(false);
               r.root->ConnectRecordingEvents(r.manager.mRecordingExport, r.movie.movie.get());
               hx::Point at(2, 2);
               r.a->HandleRpcMove(at);
           },
           [&](Recording& r) { return Commands{Call(A(r), "SetPosFS", Str("2,2"))}; }}}},
        {"a peer's show state 7 is written as Hide; an alpha-only fill change is written again",
         build,
         {{[&](Recording& r) {
               std::uint8_t seven = 7;
               r.a->HandleRpcSetShowState(seven);
               std::uint32_t fill = 0x00FF00;
               r.a->HandleRpcSetFillColor(fill);
           },
           [&](Recording& r) { return Commands{Call(A(r), "Hide"), Call(A(r), "SetFillColor", Int("0xff00"))}; }},
          {[&](Recording& r) {
               // Differs from the colour before in the top byte alone. The comparison sees a
               // change, but the text drops that byte, so the same 0xff00 is written a second
               // time.
               std::uint32_t fill = 0xFF00FF00;
               r.a->HandleRpcSetFillColor(fill);
           },
           [&](Recording& r) { return Commands{Call(A(r), "SetFillColor", Int("0xff00"))}; }},
          {[&](Recording& r) {
               // A new z value for a child the movie already holds needs SetZOrder alone, without
               // another AddChildFS.
               std::uint32_t id = r.a->mProperties.mNodeId;
               std::int32_t z = -1;
               r.root->HandleRpcSetZOrder(id, z);
           },
           [&](Recording& r) { return Commands{Call("R", "SetZOrder", Uint("4294967295") + Str(A(r)))}; }}}},
    };
    RunScenarios(scenarios);
}

// Handlers count in the collector only while the node is exported.
TEST(WindowNodeRecording, CountingOfChangesAndLayoutChanges) {
    hx::configuration::MapPropertyStore settings;
    Manager manager(settings, 0xFFFFFFFF);
    auto node = [&] { return NodePtr(new Store::Node(&manager)); };
    // The function before runs while the node is not yet connected, so it sets a starting state
    // that is not counted. The two numbers are what change must add to each counter.
    struct Row {
        const char* what;
        std::function<void(Store::Node&)> before;
        std::function<void(Store::Node&)> change;
        int changes, layoutChanges;
    };
    // A value captured by copy is const inside the lambda, so a fresh local is made to hand to the
    // handler.
    auto state = [](std::uint8_t s) { return [s](Store::Node& n) { std::uint8_t v = s; n.HandleRpcSetShowState(v); }; };
    auto filter = [](hx::ColorFilter f) { return [f](Store::Node& n) { hx::ColorFilter v = f; n.HandleRpcSetColorFilter(v); }; };
    auto nothing = [](Store::Node&) {};
    // What affects the area a node covers counts as a layout change: region, position, children,
    // z-order, and a switch to hidden. A fill colour, content or a red factor counts as a plain
    // change, and an alpha offset or hiding counts as both. Three children added in one call count
    // once. An equal filter or the id of no child counts nothing, whereas clearing counts even on
    // a node that has nothing to clear.
    const std::vector<Row> rows = {
        {"content to shape", state(WindowNodeInterface::SHOW_CONTENT), state(WindowNodeInterface::SHOW_SHAPE), 1, 0},
        {"shape to hidden", state(WindowNodeInterface::SHOW_SHAPE), state(WindowNodeInterface::HIDDEN), 1, 1},
        {"red factor only", nothing, filter(hx::ColorFilter(0, 2.0f)), 1, 0},
        {"alpha offset 10", nothing, filter(hx::ColorFilter(0, 1.0f, 0, 1.0f, 0, 1.0f, 10, 1.0f)), 1, 1},
        {"the same filter", nothing, filter(hx::ColorFilter()), 0, 0},
        {"move", nothing, [](Store::Node& n) { hx::Point p(1, 2); n.HandleRpcMove(p); }, 0, 1},
        {"region", nothing, [](Store::Node& n) { hx::Region g(hx::Rect(0, 0, 3, 3)); n.HandleRpcSetRegion(g); }, 0, 1},
        {"fill", nothing, [](Store::Node& n) { std::uint32_t c = 5; n.HandleRpcSetFillColor(c); }, 1, 0},
        {"three children at once", nothing,
         [&](Store::Node& n) {
             Store::Node::NodeList list;
             for (int i = 0; i < 3; ++i) list.push_back(node());
             n.HandleRpcAddChilds(list);
         },
         0, 1},
        {"an id of no child", nothing, [](Store::Node& n) { std::uint32_t id = 0xFFFFFF; n.HandleRpcRemoveChild(id); }, 0, 0},
        {"z-order", nothing, [](Store::Node& n) { std::uint32_t id = 1; std::int32_t z = 3; n.HandleRpcSetZOrder(id, z); }, 0, 1},
        {"content", nothing,
         [&](Store::Node& n) {
             WindowContentPtr c(new Store::BmpContent(&manager));
             n.HandleRpcSetContent(c);
         },
         1, 0},
        {"clear content", nothing, [](Store::Node& n) { n.HandleRpcClearContent(); }, 1, 0},
        {"clear children", nothing, [](Store::Node& n) { n.HandleRpcClearChilds(); }, 0, 1},
    };
    // The table runs twice. In the second round the node is connected but not exported, and the
    // same changes must then leave both counters alone.
    for (const bool exported : {true, false}) {
        for (const Row& row : rows) {
            // The collector and the counter are declared before the node that is connected to
            // them, so they are destroyed after it.
            ExportInterface::ChangeCollector collector;
            hx::threading::SaveCounterBase<long> saves;
            ExportInterface parent(&collector, &saves, 0);
            NodePtr n = node();
            row.before(*n);
            n->ConnectRecordingEvents(parent, nullptr);
            hx::Region covered;
            // This call is what makes the node count as exported; ConnectRecordingEvents alone
            // does not.
            if (exported) n->UpdateRecordingRegion(hx::Point(0, 0), hx::Region(), covered, hx::Region(), 0,
                                                   hx::ColorFilter(), true);
            // The counters are read after the export because the export itself may count; only the
            // difference made by the change is compared.
            const int changes = collector.mChangeCount.get();
            const int layout = collector.mLayoutChangeCount.get();
            row.change(*n);
            EXPECT_EQ(collector.mChangeCount.get() - changes, exported ? row.changes : 0) << row.what << exported;
            EXPECT_EQ(collector.mLayoutChangeCount.get() - layout, exported ? row.layoutChanges : 0)
                << row.what << exported;
            // No frame has been recorded, so a removed child is not known to a movie and no
            // RemoveChild may be queued for it.
            EXPECT_TRUE(n->mRemovedChildren.empty()) << row.what;
        }
    }
}

TEST(WindowNodeRecording, TheRecordOfChildrenHoldsTheChildrenTheMovieHolds) {
    hx::configuration::MapPropertyStore settings;
    Manager manager(settings, 0xFFFFFFFF);
    NodePtr root(new Store::Node(&manager));
    std::vector<NodePtr> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back(NodePtr(new Store::Node(&manager)));
        root->HandleRpcAddChild(children.back());
    }
    // RecordFrame is called directly and without a movie. The record of children advances all the
    // same, so the test can watch it without an index.
    for (int i = 0; i < 1000; ++i) root->RecordFrame(true);
    EXPECT_EQ(root->mRecordedChildren.size(), 3u) << "key frames do not repeat names";
    std::uint32_t id = children[0]->mProperties.mNodeId;
    root->HandleRpcRemoveChild(id);
    // The delta frame takes the queued RemoveChild and drops the name from the record, so the
    // later clear no longer includes this child.
    root->RecordFrame(false);
    EXPECT_EQ(root->mRecordedChildren.count(children[0]->GetRecordingName()), 0u) << "RemoveChild was written";
    root->HandleRpcClearChilds();
    // The names are queued in sorted order, not in the order the children were added, hence the
    // minimum before the maximum.
    EXPECT_EQ(root->mRemovedChildren,
              (std::vector<std::string>{std::min(children[1]->GetRecordingName(), children[2]->GetRecordingName()),
                                        std::max(children[1]->GetRecordingName(), children[2]->GetRecordingName())}))
        << "one RemoveChild per child the movie holds";
    // The node has no children left, but the two queued names still wait for a frame; the repeated
    // clear must neither double nor lose them.
    root->HandleRpcClearChilds();
    EXPECT_EQ(root->mRemovedChildren.size(), 2u) << "a second clear queues nothing twice";
    root->RecordFrame(false);
    EXPECT_TRUE(root->mRecordedChildren.empty());
    EXPECT_TRUE(root->mRemovedChildren.empty());
}

TEST(WindowManagerRecording, Frames) {
    auto none = [](Recording&) { return Commands(); };
    // Removing a desktop selects the first one left, so the scenarios that
    // must keep the selection select A.
    auto desktopsSelect = [](const char* selected) {
        return [selected](Recording& r) {
            r.AddDesktop("A");
            r.AddDesktop("B");
            r.Select(selected);
        };
    };
    auto desktops = desktopsSelect("B");
    // The part of a key frame for a root without region: the empty region and the position 0,0 are
    // both written here, unlike in a delta frame.
    auto root = [](const std::string& name) {
        return Commands{Call(name, "SetRegionFS", Str("")), Call(name, "SetPosFS", Str("0,0")), Call(name, "Hide"),
                        Call(name, "SetFillColor", Int("0x0"))};
    };
    // A root first recorded in a delta frame: no region, so no position.
    auto freshRoot = [](const std::string& name) {
        // In a delta frame a new root without content gets a ClearBmpContent, which a key frame
        // leaves out.
        return Commands{Call(name, "Hide"), Call(name, "SetFillColor", Int("0x0")), Call(name, "ClearBmpContent")};
    };
    auto join = [](std::initializer_list<Commands> parts) {
        Commands out;
        for (const Commands& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // These three are filled by the steps through references and checked after RunScenarios, so
    // they must outlive the scenarios.
    long saves = 0;
    std::int32_t selectionFrame = 0;
    int counted = 0;
    const std::vector<Scenario> scenarios = {
        {"a key frame with A and B, B selected", desktops,
         {{[](Recording&) {},
           [&](Recording&) {
               return join({{Call("sw0", "RemoveDesktops"), Call("sw0", "AddDesktopFS", Str("A")),
                             Call("sw0", "AddDesktopFS", Str("B")), Call("sw0", "SelectDesktop", Str("B"))},
                            root("A"),
                            root("B")});
           },
           true}}},
        {"a key frame with no desktop", [](Recording&) {},
         {{[](Recording&) {},
           [](Recording&) {
               // With no desktop to select, the key frame still writes a SelectDesktop, with
               // VelmoraInvalidDesktop as the name.
               return Commands{Call("sw0", "RemoveDesktops"), Call("sw0", "SelectDesktop", Str("VelmoraInvalidDesktop"))};
           },
           true}}},
        {"added and removed between frames", desktopsSelect("A"),
         {{[](Recording& r) {
               r.AddDesktop("C");
               r.Remove("C");
           },
           none}}},
        {"a recorded desktop removed and added again", desktops,
         {{[](Recording& r) {
               // B is selected and stays so, so no SelectDesktop is due. The movie already holds
               // the old A and must drop it before the new root of that name is added.
               r.Remove("A");
               r.AddDesktop("A");
           },
           [&](Recording&) {
               return join({{Call("sw0", "RemoveDesktop", Str("A")), Call("sw0", "AddDesktopFS", Str("A"))},
                            freshRoot("A")});
           }}}},
        {"removing the selected desktop", desktops,
         {{[](Recording& r) { r.Remove("B"); },
           [](Recording&) {
               // A is the first desktop left after the removal, so it becomes the selected one and
               // the frame says so after the RemoveDesktop.
               return Commands{Call("sw0", "RemoveDesktop", Str("B")), Call("sw0", "SelectDesktop", Str("A"))};
           }},
          // The movie makes the next frame a key frame.
          {[&](Recording& r) { selectionFrame = r.movie.movie->mDesktopSelectionFrame; },
           [&](Recording&) {
               // The step asks for a plain frame, yet the full set of commands is expected. A is
               // now the one desktop left, so B's root must not appear.
               return join({{Call("sw0", "RemoveDesktops"), Call("sw0", "AddDesktopFS", Str("A")),
                             Call("sw0", "SelectDesktop", Str("A"))},
                            root("A")});
           }}}},
        {"removing a desktop the model does not hold", desktops,
         {{[](Recording& r) { r.Remove("X"); },
           [](Recording&) { return Commands{Call("sw0", "RemoveDesktop", Str("X"))}; }}}},
        {"selecting the selected desktop or an unknown one", desktops,
         {{[&](Recording& r) {
               // Adds up both kinds of changes, so a selection that wrongly counted as either one
               // would make the difference below nonzero.
               const int before = r.manager.mRecordingCollector.mChangeCount.get() +
                                  r.manager.mRecordingCollector.mLayoutChangeCount.get();
               r.Select("B");
               r.Select("nothing");
               counted = r.manager.mRecordingCollector.mChangeCount.get() +
                         r.manager.mRecordingCollector.mLayoutChangeCount.get() - before;
           },
           none}}},
        {"a held desktop named VelmoraInvalidDesktop", desktops,
         {{[](Recording& r) { r.AddDesktop("VelmoraInvalidDesktop"); }, none},
          {[](Recording&) {},
           [&](Recording&) {
               // The key frame lists the desktop of this name like the others, although the delta
               // frame before it wrote nothing for it. The selection stays on B.
               return join({{Call("sw0", "RemoveDesktops"), Call("sw0", "AddDesktopFS", Str("A")),
                             Call("sw0", "AddDesktopFS", Str("B")),
                             Call("sw0", "AddDesktopFS", Str("VelmoraInvalidDesktop")),
                             Call("sw0", "SelectDesktop", Str("B"))},
                            root("A"), root("B"), root("VelmoraInvalidDesktop")});
           },
           true}}},
        {"an unchanged frame", desktops,
         {{[&](Recording& r) { saves = r.manager.mSaveCounter.get(); }, none},
          {[&](Recording& r) { saves = r.manager.mSaveCounter.get() - saves; }, none}}},
    };
    RunScenarios(scenarios);
    // The step that reads the value runs before its own frame is closed, so it sees the number of
    // the frame before, which is 2.
    EXPECT_EQ(selectionFrame, 2) << "the frame that wrote the new selection";
    EXPECT_EQ(counted, 0);
    // The first step reads the counter before its frame is closed and the second takes the
    // difference, so one unchanged frame adds exactly one.
    EXPECT_EQ(saves, 1);
}

// Walks through stopped, recording and pausing and back to stopped. A refused call must leave the
// state as it was, so the test can go on after each of them.
TEST(WindowManagerRecording, States) {
    Recording r;
    NodePtr root = r.AddDesktop("d", hx::Rect(0, 0, 4, 4));
    r.Select("d");
    // Gives the root a content, so that the test can follow the movie pointer into both a node and
    // its bitmap.
    WindowContentPtr content(new Store::BmpContent(&r.manager));
    root->HandleRpcSetContent(content);
    Store::BmpContent& bitmap = dynamic_cast<Store::BmpContent&>(*content);
    EXPECT_TRUE(r.manager.IsRecordingStopped());
    // Stopping or pausing needs a running recording, while a null movie is refused as a wrong
    // parameter. None of the three calls stands in the way of the real start below.
    EXPECT_EQ(r.manager.StopRecording(), hx::sl_WrongState);
    EXPECT_EQ(r.manager.PauseRecording(true), hx::sl_WrongState);
    EXPECT_EQ(r.manager.StartRecording(hx::smart_ptr::Ptr<SWF_Movie>(), "sw0"), hx::hx_WrongParameter);
    r.Start();
    EXPECT_TRUE(r.manager.IsRecording());
    // Starting hands the movie's plain pointer to the nodes and their content. Stopping must set
    // it back to null, as checked further down, since these pointers do not keep the movie alive.
    EXPECT_EQ(root->mMovie, r.movie.movie.get());
    EXPECT_EQ(bitmap.mMovie, r.movie.movie.get());
    EXPECT_EQ(r.manager.StartRecording(r.movie.movie, "sw0"), hx::sl_WrongState);
    // Resuming a recording that is not paused is accepted and changes nothing; so is pausing a
    // second time below.
    EXPECT_EQ(r.manager.PauseRecording(false), hx::NoError);
    EXPECT_TRUE(r.manager.IsRecording());
    r.movie.Frame();  // 1: the key frame
    EXPECT_EQ(r.manager.PauseRecording(true), hx::NoError);
    EXPECT_EQ(r.manager.PauseRecording(true), hx::NoError);
    EXPECT_TRUE(r.manager.IsRecordingPausing());
    hx::Point at(4, 5);
    // The handler still runs while pausing, so the move is collected. Frame 2 closes without
    // commands, and frame 3 brings the one SetPosFS as a delta and not as a new key frame.
    root->HandleRpcMove(at);
    r.movie.Frame();  // 2: nothing while pausing
    EXPECT_EQ(r.manager.PauseRecording(false), hx::NoError);
    r.movie.Frame();  // 3: what was collected meanwhile
    const FrameCommands first = r.Stop();
    const Commands key = Frame(first, 1);
    // The eight commands are RemoveDesktops, AddDesktopFS, SelectDesktop, the region, the
    // position, Hide, the fill colour and the content. The checks by index below depend on this
    // order: 4 is the position and 7 the content.
    ASSERT_EQ(key.size(), 8u);
    EXPECT_EQ(key[0], Call("sw0", "RemoveDesktops"));
    EXPECT_EQ(key[7], Call("d", "CreateBmpContent", Str(content->GetRecordingName())));
    EXPECT_TRUE(Frame(first, 2).empty());
    EXPECT_EQ(Frame(first, 3), Commands{Call("d", "SetPosFS", Str("4,5"))});
    EXPECT_TRUE(r.manager.IsRecordingStopped());
    EXPECT_EQ(root->mMovie, nullptr);
    EXPECT_EQ(bitmap.mMovie, nullptr);
    EXPECT_EQ(r.manager.StopRecording(), hx::sl_WrongState);
    EXPECT_EQ(r.manager.PauseRecording(false), hx::sl_WrongState);

    // A new movie: its first recorded frame is a key frame again.
    swf_test::ManualMovie second(r.dir, "second.swf");
    ASSERT_EQ(second.Start(), hx::NoError);
    ASSERT_EQ(r.manager.StartRecording(second.movie, "sw0"), hx::NoError);
    second.Frame();
    EXPECT_EQ(r.manager.StopRecording(), hx::NoError);
    Commands again = Frame(second.Stop(), 1);
    ASSERT_EQ(again.size(), key.size());
    EXPECT_EQ(again[4], Call("d", "SetPosFS", Str("4,5")));
    // The position is the one value that changed since the first key frame. With it put back, the
    // rest can be compared as a whole.
    again[4] = key[4];
    EXPECT_EQ(again, key);
    EXPECT_NE(second.Index().find("IsKeyFrame=\"true\""), std::string::npos);
}

// A peer's desktop name reaches the index as quoted text.
TEST(WindowManagerRecording, OutsideNamesAreQuoted) {
    Recording r;
    // Holds the three characters that would break an attribute in XML if written as they are: the
    // quote, the opening bracket and the ampersand.
    const std::string name = "a\"<&b";
    NodePtr root = r.AddDesktop(name, hx::Rect(0, 0, 4, 4));
    r.Select(name);
    r.Start();
    r.movie.Frame();
    r.Remove(name);
    r.movie.Frame();
    const FrameCommands frames = r.Stop();
    // The removed desktop was the only one, so the selection falls to VelmoraInvalidDesktop in the
    // same frame.
    EXPECT_EQ(Frame(frames, 2), (Commands{Call("sw0", "RemoveDesktop", Str("a&quot;&lt;&amp;b")),
                                          Call("sw0", "SelectDesktop", Str("VelmoraInvalidDesktop"))}));
    hx_test::WriteFile(r.dir.file("index.xml"), r.movie.Index());
    hx_test::CommandOutput("xmllint --noout " + hx_test::ShellQuote(r.dir.file("index.xml")));
    // Read back by an XML parser: every place the name stands in.
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "root = E.parse(sys.argv[1]).getroot()\n"
        "for call in root.iter('call'):\n"
        "    if call.get('foo') in ('AddDesktopFS', 'SelectDesktop', 'RemoveDesktop'):\n"
        "        print(call.get('foo'), repr(call.find('arg').get('string')))\n"
        "    elif call.get('ref') != 'sw0':\n"
        "        print('ref', repr(call.get('ref')))\n";
    // The parser undoes the escaping, so the script prints the name as a reader of the index would
    // get it. The script holds quotes and line breaks and therefore goes through ShellQuote.
    const std::string read = hx_test::CommandOutput("/usr/bin/python3 -c " + hx_test::ShellQuote(script) + " " +
                                                    hx_test::ShellQuote(r.dir.file("index.xml")));
    // Python's repr puts the text in single quotes here because the name holds a double quote and
    // no single one.
    const std::string quoted = "'a\"<&b'";
    EXPECT_NE(read.find("AddDesktopFS " + quoted), std::string::npos) << read;
    EXPECT_NE(read.find("SelectDesktop " + quoted), std::string::npos) << read;
    EXPECT_NE(read.find("RemoveDesktop " + quoted), std::string::npos) << read;
    EXPECT_NE(read.find("ref " + quoted), std::string::npos) << read;
    // A name cut off at its own quote would be read as a, so this reference must not appear.
    EXPECT_EQ(read.find("ref 'a'"), std::string::npos) << read;
}

}  // namespace
