// The recording layer of metafile contents: lazy rendering in bands, the
// refresh timer of animated tiles, and the tiles written into a movie.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "FullLog.h"
#include "LogCapture.h"
#include "RecordingIndex.h"
#include "TempDir.h"
#include "WindowTestDomain.h"
#include "graphic/Bitmap.h"

namespace emf_recording_test {

using namespace service_layer;
// Drives one recording metafile content by hand and checks when it renders and what it writes.
// Layout gives the content its region, the RPC handlers change its tiles, and Frame records one
// movie frame and closes it. TestDraw takes the place of the real drawing and counts its calls in
// g_drawing, which the fixture resets for each test. A test that expects commands in the movie has
// to call Start before its frames; Stop then returns the commands by frame number. Bands, changed
// tiles and the refresh timer are checked by calling the rendering directly.
typedef WindowTypeStore4Client_w_Paint_Capturing_Recording Store;
typedef Store::EmfContent Content;

// What the test drawing did and is to do: each call fills its tile's
// rectangle with colour (unless blank) and answers animate.
struct Drawing {
    int calls = 0;
    bool animate = false;
    bool blank = false;
    std::uint32_t colour = 0x3366CC;
};
// Global because TestDraw is a free function and none of its parameters can carry the test's
// state.
Drawing g_drawing;

bool TestDraw(const hx::Emf&, hx::Bitmap& target, hx::Point size, const hx::RelativeRectRegion&, bool,
              hx::configuration::PropertyStoreInterface*) {
    // Counted before the blank check, so a drawing that paints nothing still counts as a
    // rendering.
    ++g_drawing.calls;
    if (!g_drawing.blank) target.FillRect(hx::Rect(0, 0, size.x, size.y), hx::RGBQUAD(g_drawing.colour));
    return g_drawing.animate;
}

// The text with the regular-expression characters escaped (recording names are
// Base64 and may hold "+").
std::string EmfRegexQuote(const std::string& text) {
    std::string out;
    for (char c : text) {
        // For example "a+b=" becomes "a\+b=", while "/" and "=" pass unchanged because they have
        // no special meaning in the pattern.
        if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// A tile from (left, top) to (right, bottom) of the box, anchored at the
// box's left-top corner, or at its right-bottom corner for the far edges.
EmfTile EmfAt(int left, int top, int right, int bottom, bool farEdges = false) {
    EmfTile tile;
    const auto x = farEdges ? hx::RelativeCorner::Right : hx::RelativeCorner::Left;
    const auto y = farEdges ? hx::RelativeCorner::Bottom : hx::RelativeCorner::Top;
    tile.mPlacement.leftTop.Set(hx::RelativeCorner::Left, 0, left, hx::RelativeCorner::Top, 0, top);
    // farEdges moves the anchor of this corner alone; the left-top corner is measured from the
    // box's left-top either way. EmfAt(0, 0, 0, 0, true) therefore covers the whole box, whatever
    // its size.
    tile.mPlacement.rightBottom.Set(x, 0, right, y, 0, bottom);
    tile.mPicture = window_test::Picture("metafile");
    return tile;
}

// A metafile content of a window at (100, 50), bound to a collector and to
// a movie whose frames the test closes.
class EmfRecordingTest : public ::testing::Test {
protected:
    EmfRecordingTest()
        : top(&collector, &passes, 0), content(hx::smart_ptr::MakePtr<Content>(&domain)), movie(dir) {
        // An earlier test may have left animate or blank set.
        g_drawing = Drawing();
        content->mDraw = &TestDraw;
    }
    void Start() {
        // A failing ASSERT returns from Start alone: the test goes on, but with a content that is
        // not connected to the movie.
        ASSERT_EQ(movie.Start(), hx::NoError);
        content->ConnectRecordingEvents(top, movie.movie.get());
    }
    void Layout(const hx::Region& window, bool shown = true, const hx::Point& at = hx::Point(100, 50)) {
        hx::Region covered;
        content->UpdateRecordingRegion(at, window, covered, hx::Region(hx::Rect(0, 0, 1024, 768)), kFill,
                                       hx::ColorFilter(), shown);
    }
    // Records the content's part of one frame and closes the frame.
    hx::ErrorID Frame(bool key = false) {
        hx::ErrorID result;
        {
            // The movie's lock covers the recording alone and is released at the end of this
            // block, before the frame is closed.
            hx::threading::Lock guard(movie.movie->GetLock());
            result = content->RecordFrame(key);
        }
        movie.Frame();
        return result;
    }
    // The parameters are named copies, so tests can pass literals and temporaries whatever kind of
    // reference the handler takes.
    void Add(std::uint16_t id, EmfTile tile) { content->HandleRpcAddEmf(id, tile); }

    // The high byte is set so that a test can see it dropped: the pixels hold 0x102030.
    static constexpr std::uint32_t kFill = 0xAB102030;
    // Declared before content, which is built with its address, so it is destroyed after it.
    window_test::WindowDomain<Store> domain;
    ExportInterface::ChangeCollector collector;
    hx::threading::SaveCounterBase<long> passes;
    ExportInterface top;
    hx::smart_ptr::Ptr<Content> content;
    hx_test::TempDir dir;
    swf_test::ManualMovie movie;
};

TEST_F(EmfRecordingTest, EachTileCallRendersOnceAtTheNextShownFrame) {
    Start();
    Layout(hx::Region(hx::Rect(0, 0, 64, 32)));
    Add(1, EmfAt(0, 0, 32, 32));
    Add(2, EmfAt(32, 0, 64, 32));
    ASSERT_EQ(Frame(), hx::NoError);
    ASSERT_EQ(g_drawing.calls, 2) << "the first frame renders both tiles";

    std::uint16_t one = 1, three = 3, nine = 9;
    hx::RelativeRectRegion placement = EmfAt(0, 0, 16, 16).mPlacement;
    std::uint8_t property = 0;
    bool flag = false;
    hx::mem::MemoryAtomList record;
    std::uint32_t index = 0;
    struct Call {
        const char* what;
        std::function<void()> call;
        bool renders;
    };
    // The rows run in order on the same content: the first adds tile 3 and the second erases it,
    // so the expected renderings are 3, 2, 2, 2, 2 and, for the unknown id, 0.
    const std::vector<Call> calls = {
        {"AddEmf", [&] { Add(3, EmfAt(0, 16, 16, 32)); }, true},
        {"EraseEmf", [&] { content->HandleRpcEraseEmf(three); }, true},
        {"SetEmfProperties", [&] { content->HandleRpcSetEmfProperties(one, placement, property, flag); }, true},
        {"PushBackEmfRecord", [&] { content->HandleRpcPushBackEmfRecord(one, record); }, true},
        {"RemoveEmfRecord", [&] { content->HandleRpcRemoveEmfRecord(one, index); }, true},
        {"SetEmfProperties of an unknown id", [&] { content->HandleRpcSetEmfProperties(nine, placement, property, flag); },
         false},
    };
    for (const Call& c : calls) {
        const long changes = collector.mChangeCount.get();
        c.call();
        EXPECT_EQ(content->mDirty, c.renders) << c.what;
        EXPECT_EQ(collector.mChangeCount.get() - changes, c.renders ? 1 : 0) << c.what;
        const int before = g_drawing.calls;
        const std::size_t tiles = content->mTiles.size();
        // The first frame uses up the dirty flag; the second would raise the count if the flag had
        // stayed set.
        Frame();
        Frame();
        EXPECT_EQ(g_drawing.calls - before, c.renders ? static_cast<int>(tiles) : 0)
            << c.what << ": one rendering of every tile, at the next frame only";
    }
}

TEST_F(EmfRecordingTest, AHiddenContentRecordsNothingAndKeepsItsState) {
    Add(1, EmfAt(0, 0, 32, 32));
    EXPECT_EQ(content->RecordFrame(true), hx::hx_CouldNotOpenFile) << "no movie";
    Start();
    Layout(hx::Region(hx::Rect(0, 0, 64, 32)), false);
    ASSERT_TRUE(content->mDirty);
    EXPECT_EQ(Frame(true), hx::NoError);
    EXPECT_EQ(g_drawing.calls, 0);
    EXPECT_TRUE(content->mDirty);
    Layout(hx::Region(hx::Rect(0, 0, 64, 32)));
    Frame(true);
    EXPECT_EQ(g_drawing.calls, 1);
    const swf_test::FrameCommands frames = movie.Stop();
    int adds = 0;
    for (const auto& frame : frames)
        for (const std::string& c : frame.second) adds += c.find("foo=\"AddContent\"") != std::string::npos;
    EXPECT_EQ(adds, 1) << "only the shown key frame";
    // The hidden frame was the first to be closed, so the shown one has number 2.
    ASSERT_EQ(frames.at(2).size(), 1u);
    // regex_match has to cover the whole command, so an additional argument fails the test. The
    // hexadecimal part may have any value.
    EXPECT_TRUE(std::regex_match(frames.at(2)[0],
                                 std::regex("<call ref=\"" + EmfRegexQuote(content->GetRecordingName()) +
                                            "\" foo=\"AddContent\"><arg int=\"0\"/><arg int=\"0\"/>"
                                            "<arg string=\"0,0,s[0-9a-f]+\"/><arg string=\"\"/></call>")))
        << frames.at(2)[0];
}

TEST_F(EmfRecordingTest, OnlyPlacementChangesMakeTheContentDirty) {
    Start();
    Add(1, EmfAt(0, 0, 16, 16));
    // Its right-bottom corner sits on that of the box, at (64, 32) first and at (64, 48) once the
    // box has grown.
    Add(2, EmfAt(-16, -16, 0, 0, true));
    Layout(hx::Region(hx::Rect(0, 0, 64, 32)));
    Frame();
    ASSERT_FALSE(content->mDirty);
    Layout(hx::Region(hx::Rect(0, 0, 64, 32)), true, hx::Point(300, 200));
    EXPECT_FALSE(content->mDirty) << "a move keeps the shape";
    // From (10, 10) to (74, 42) is again 64 x 32, so no tile changes its place relative to the
    // box.
    Layout(hx::Region(hx::Rect(10, 10, 74, 42)));
    EXPECT_FALSE(content->mDirty) << "the same shape elsewhere in the node";
    Layout(hx::Region(hx::Rect(0, 0, 64, 48)));
    EXPECT_TRUE(content->mDirty) << "the right-bottom tile moves with the grown box";
}

TEST_F(EmfRecordingTest, RenderingInBandsOfFortyEightRows) {
    Add(1, EmfAt(0, 0, 0, 0, true));
    Layout(hx::Region(hx::Rect(0, 0, 40, 100)));
    content->UpdateLayeredBitmapW_Emf();
    // 100 rows make the bands 0-48, 48-96 and 96-100. The marks lie on a grid of 16 pixels, which
    // widens 40 x 100 to 48 x 112; tile (2, 6) is the last one, at (32, 96).
    ASSERT_EQ(g_drawing.calls, 3) << "one drawing per band";
    EXPECT_EQ(content->mPendingRegion, hx::Region(hx::Rect(0, 0, 48, 112)))
        << "the last band is classified down to the content's last row only";
    EXPECT_TRUE(content->mChangedTiles.Get(2, 6));

    // The same picture again changes no tile.
    content->mPendingRegion.Clear();
    // Both results of the first rendering are emptied, so whatever is found afterwards comes from
    // the second.
    content->mChangedTiles.Reset(hx::Rect(0, 0, content->mChangedTiles.Width(), content->mChangedTiles.Height()));
    content->UpdateLayeredBitmapW_Emf();
    EXPECT_TRUE(content->mPendingRegion.IsEmpty());
    int set = 0;
    content->mChangedTiles.GetRgnBox(set);
    EXPECT_EQ(set, 0);

    // With the fill-background flag a blank drawing leaves the fill colour.
    content->mFillBackground = 1;
    g_drawing.blank = true;
    content->UpdateLayeredBitmapW_Emf();
    EXPECT_EQ(content->mBandBitmap->GetPixels()[0], kFill & 0xFFFFFFu);
    EXPECT_FALSE(content->mPendingRegion.IsEmpty()) << "the fill replaced the drawn colour";
}

TEST_F(EmfRecordingTest, ANewRowOfATallerContentIsWrittenInTheNextFrame) {
    Start();
    Add(1, EmfAt(0, 0, 0, 0, true));
    Layout(hx::Region(hx::Rect(0, 0, 16, 48)));
    Frame();
    ASSERT_TRUE(content->mPendingRegion.IsEmpty());
    Layout(hx::Region(hx::Rect(0, 0, 16, 96)));
    ASSERT_TRUE(content->mDirty);
    content->UpdateLayeredBitmapW_Emf();
    // Tile row 5 holds the pixel rows 80 to 95, which did not exist at the first rendering. Rows 0
    // to 47 get the same colour again and stay out of the frame.
    EXPECT_TRUE(content->mChangedTiles.Get(0, 5)) << "the grown rows are marked";
    Frame();
    EXPECT_TRUE(content->mPendingRegion.IsEmpty());
    const swf_test::FrameCommands frames = movie.Stop();
    ASSERT_EQ(frames.at(2).size(), 1u);
    EXPECT_TRUE(std::regex_search(frames.at(2)[0], std::regex("<arg string=\"0,48,s[0-9a-f]+\"/>")))
        << "only the rows below the first rendering: " << frames.at(2)[0];
}

// How many registered timers carry name, as the timer's own profile dump
// lists them.
int TimersNamed(const std::string& name) {
    hx_test::LogCapture log(hx::LogProfile);
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    // Placed last in the tick. Its own entry in the dump is what the wait below looks for.
    unsigned dump = timer->SetTimer(hx::LayerTimer::QUEUE_LAST, 0, &hx::LayerTimer::DumpProfile, timer, 1, nullptr,
                                    "emf dump");
    EXPECT_TRUE(log.WaitFor("percent relative usage by \"emf dump\""));
    timer->KillTimer(dump, nullptr);
    // Log text arrives with a delay; once this marker is seen, everything logged before it is in
    // the capture too.
    HX_LOG(hx::LogError) << "emf dump marker" << std::endl;
    EXPECT_TRUE(log.WaitFor("emf dump marker"));
    const std::string text = log.Text();
    // The dump may run in several ticks before it is killed. Cutting at the second heading keeps
    // one dump, or the whole text if there was just one, so no timer is counted twice.
    const std::string first = text.substr(0, text.find("LayerTimer used", text.find("LayerTimer used") + 1));
    int n = 0;
    for (std::size_t at = first.find(name); at != std::string::npos; at = first.find(name, at + 1)) ++n;
    return n;
}

TEST_F(EmfRecordingTest, AnAnimatedTileRunsOneRefreshTimer) {
    // Has to equal the registered name to the letter. The check for a count of 1 proves that it
    // does; without it the later checks for 0 would pass with any misspelt name.
    const std::string name = "service_layer::WindowEmfContentRecording<t_Parent>::UpdateLayeredBitmapW_Emf (Line 458)";
    Start();
    Add(1, EmfAt(0, 0, 32, 32));
    Layout(hx::Region(hx::Rect(0, 0, 32, 32)));
    Frame();
    EXPECT_EQ(content->mRefreshTimer, hx::LayerTimer::INVALID_HANDLE) << "no animation, no timer";

    g_drawing.animate = true;
    content->UpdateLayeredBitmapW_Emf();
    content->UpdateLayeredBitmapW_Emf();
    ASSERT_NE(content->mRefreshTimer, hx::LayerTimer::INVALID_HANDLE);
    EXPECT_EQ(TimersNamed(name), 1);
    // The id carries where the timer runs within a tick: position, then order.
    EXPECT_EQ(content->mRefreshTimer >> 30, static_cast<unsigned>(hx::LayerTimer::QUEUE_MIDDLE));
    EXPECT_EQ((content->mRefreshTimer >> 18) & 0xFFFu, 0u);
    // The expected 12 belongs to a tick value of 16000, so the check is left out for other values.
    if (hx::LayerTimer::GetDynamicSingletonPtr()->GetTickQs() == 16000) {
        EXPECT_EQ(Content::RefreshIntervalTicks(), 12);
    }

    // While animated a frame renders again only in a new wall-clock second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int before = g_drawing.calls;
        const std::time_t second = std::time(nullptr);
        content->mLastRenderTime = second;
        Frame();
        // The clock moved on during the frame, so a rendering would have been correct; try again.
        if (std::time(nullptr) != second) continue;
        EXPECT_EQ(g_drawing.calls, before) << "the same second";
        break;
    }
    // Makes the last rendering look one second old without waiting for the clock.
    content->mLastRenderTime -= 1;
    const int before = g_drawing.calls;
    Frame();
    EXPECT_EQ(g_drawing.calls, before + 1) << "a new second";

    g_drawing.animate = false;
    content->UpdateLayeredBitmapW_Emf();
    EXPECT_EQ(content->mRefreshTimer, hx::LayerTimer::INVALID_HANDLE) << "a still rendering kills it";
    EXPECT_EQ(TimersNamed(name), 0);

    g_drawing.animate = true;
    content->UpdateLayeredBitmapW_Emf();
    ASSERT_NE(content->mRefreshTimer, hx::LayerTimer::INVALID_HANDLE);
    // Drops the fixture's reference while the timer is running, so the destructor has to end it.
    content.reset();
    EXPECT_EQ(TimersNamed(name), 0) << "the destructor kills it";
}

}  // namespace emf_recording_test
