// The viewing side's composition: the timer that selecting a desktop
// registers, the composition step (driven directly), the immediate Paint
// and the pointer.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "applicationsharing/WindowManager.h"
#include "time/LayerTimer.h"
#include "unix/MouseCursorBitmap_unix.h"
#include "WindowTestDomain.h"
#include "bitmap_compression/MicroTile.h"
#include "bitmap_compression/PixelMask.h"

namespace {

using namespace service_layer;
using hx::smart_ptr::Ptr;
// Checks how the viewing manager turns collected changes into pixels and events. Handlers and
// pointer reports add areas to mCollector; a tick takes them out, repaints them widened to a
// 16-pixel grid and emits the region, which Recorder keeps. Most tests select a desktop, tick once
// to use up the changes of the setup, cover the bitmap with a marker colour, make one change and
// tick again, so painted and untouched pixels can be told apart. The later tests compare against
// reference pictures, run ticks and pointer reports on two threads, and check when the timer ends
// during destruction.
typedef WindowTypeStore4Client_w_Paint Store;
typedef Store::Manager Manager;
typedef Manager::NodePtr NodePtr;

const std::uint32_t kRootFill = 0x00102030;
// Laid over the bitmap before a step; a pixel that still has it was not painted. It is compared
// with all 32 bits, composed colours mostly with the low 24.
const std::uint32_t kPaintMarker = 0x00ABCDEF;

class Recorder : public hx::delegate::comfort::CallBack {
public:
    // Disconnects before the vectors go. The fixture destroys the recorder before the manager,
    // which could otherwise still call it.
    ~Recorder() { disconnect_all(); }
    void OnRegion(const Ptr<hx::Region>& region) { regions.push_back(region); }
    void OnReplace(const Ptr<hx::Bitmap>& bitmap) { bitmaps.push_back(bitmap); }
    // Keeps the references, not copies of the contents, so a test can see whether a region handed
    // out earlier is changed later.
    std::vector<Ptr<hx::Region>> regions;
    std::vector<Ptr<hx::Bitmap>> bitmaps;
};

// A manager with one desktop "d" (a 64 x 48 root filled with kRootFill),
// selected. The test holds the domain lock throughout, so the timer thread
// never composes behind its back; ticks are driven by Tick().
class WindowManagerPaintingTest : public ::testing::Test {
protected:
    WindowManagerPaintingTest() : manager(settings, 0xFFFFFFFF), hold(manager.GetDomainLock()) {
        manager.mInvalidRegionEvent.connect(&recorder, &Recorder::OnRegion);
        manager.mReplaceBitmapEvent.connect(&recorder, &Recorder::OnReplace);
    }

    // Takes the name by value so that a literal can be passed while the handler gets a named
    // string.
    NodePtr AddDesktop(std::string name, const hx::Rect& area, std::uint32_t fill) {
        NodePtr root(new Store::Node(&manager));
        root->mProperties.mRegion = hx::Region(area);
        root->mProperties.mFillColor = fill;
        std::uint8_t flag = 0;
        // The desktop's background colour, chosen to differ from the root's fill: it shows up once
        // no desktop is left.
        hx::RGBQUAD colour(0x00445566);
        manager.HandleRpcAddDesktop(name, root, flag, colour);
        return root;
    }
    void SelectD() {
        root = AddDesktop("d", hx::Rect(0, 0, 64, 48), kRootFill);
        std::string name = "d";
        manager.HandleRpcSelectDesktop(name);
    }
    // The callback is static and gets the manager as its argument, so this is the same entry the
    // timer uses.
    void Tick() { Manager::LayerTimerCallback(&manager, 0); }
    // Marks every pixel, then drops what the setup emitted.
    void MarkAndForget() {
        Ptr<hx::Bitmap> bitmap = manager.GetBitmap();
        // A composition may have left a narrower clip region on the bitmap, and the marker would
        // then miss the pixels outside it. The collector is not touched here, so tests tick first
        // to empty it.
        bitmap->SetClipping(hx::Region(hx::Rect(0, 0, bitmap->GetWidth(), bitmap->GetHeight())));
        bitmap->FillRect(hx::Rect(0, 0, bitmap->GetWidth(), bitmap->GetHeight()), hx::RGBQUAD(kPaintMarker));
        recorder.regions.clear();
        recorder.bitmaps.clear();
    }
    // Rows follow each other without padding, so pixel (x, y) is at y * width + x. Nothing checks
    // the range.
    std::uint32_t Pixel(int x, int y) { return manager.GetBitmap()->GetPixels()[y * manager.GetBitmap()->GetWidth() + x]; }
    void ExpectCollectorEmpty() {
        EXPECT_TRUE(manager.mCollector.mInvalidRegion.IsEmpty());
        EXPECT_EQ(manager.mCollector.mChangeCount.get(), 0);
        EXPECT_EQ(manager.mCollector.mLayoutChangeCount.get(), 0);
    }

    hx::configuration::MapPropertyStore settings;
    // Declared after settings, which it is built with, and before hold, recorder and root. Those
    // three are therefore destroyed while the manager still exists, and the domain lock is free
    // again when the manager goes.
    Manager manager;
    hx::threading::Lock hold;
    Recorder recorder;
    NodePtr root;
};

TEST_F(WindowManagerPaintingTest, SelectingRegistersTheTimerOnceAndLosingTheDesktopKillsIt) {
    EXPECT_EQ(manager.mTimerId, hx::LayerTimer::INVALID_HANDLE) << "no timer before a selection";
    EXPECT_EQ(manager.GetBitmap()->GetWidth(), 800);
    SelectD();
    const unsigned int id = manager.mTimerId;
    ASSERT_NE(id, hx::LayerTimer::INVALID_HANDLE);
    // The id carries the timer's place: the top two bits hold the queue position, the twelve bits
    // below them the order value.
    EXPECT_EQ(id >> 30, 1u) << "queue position QUEUE_MIDDLE";
    EXPECT_EQ((id >> 18) & 0xFFFu, 1u) << "order value 1";
    EXPECT_EQ(manager.GetBitmap()->GetWidth(), 64);
    EXPECT_EQ(manager.GetBitmap()->GetHeight(), 48);
    ASSERT_EQ(recorder.bitmaps.size(), 1u) << "the new bitmap is announced";
    EXPECT_EQ(recorder.bitmaps[0].get(), manager.GetBitmap().get());

    // The same size as "d", so the selection that follows concerns nothing but the timer.
    AddDesktop("e", hx::Rect(0, 0, 64, 48), 0);
    std::string name = "e";
    manager.HandleRpcSelectDesktop(name);
    EXPECT_EQ(manager.mTimerId, id) << "registered once";

    std::string removed = "e";
    manager.HandleRpcRemoveDesktop(removed);
    removed = "d";
    // Now no desktop is left: the selection falls back to the reserved name and the timer has
    // nothing more to compose.
    manager.HandleRpcRemoveDesktop(removed);
    EXPECT_EQ(manager.mSelectedDesktop, "VelmoraInvalidDesktop");
    EXPECT_EQ(manager.mTimerId, hx::LayerTimer::INVALID_HANDLE);
    EXPECT_EQ(Pixel(0, 0) & 0x00FFFFFF, 0x00445566u) << "filled with the desktop's background colour";
}

TEST_F(WindowManagerPaintingTest, ATickRepaintsOnlyCountedChangesWidenedToTheGrid) {
    SelectD();
    // Uses up the changes that selecting the desktop has collected, so the next tick really has
    // none.
    Tick();
    ExpectCollectorEmpty();
    MarkAndForget();
    const long passes = manager.mPassCounter.get();

    Tick();
    EXPECT_TRUE(recorder.regions.empty()) << "no change, no event";
    EXPECT_EQ(Pixel(0, 0), kPaintMarker) << "nothing painted";
    EXPECT_EQ(manager.mPassCounter.get(), passes + 1);

    // One pixel at (17, 17) lies in the grid cell from 16 to 32, so the whole cell is repainted.
    manager.mCollector.AddInvalidRect(hx::Rect(17, 17, 18, 18));
    Tick();
    ASSERT_EQ(recorder.regions.size(), 1u);
    EXPECT_EQ(*recorder.regions[0], hx::Region(hx::Rect(16, 16, 32, 32)));
    EXPECT_EQ(Pixel(16, 16) & 0x00FFFFFF, kRootFill);
    EXPECT_EQ(Pixel(31, 31) & 0x00FFFFFF, kRootFill);
    EXPECT_EQ(Pixel(32, 32), kPaintMarker) << "outside the widened area";
    EXPECT_EQ(Pixel(15, 16), kPaintMarker);
    ExpectCollectorEmpty();

    // Widened to the grid this is (48, 32, 80, 64); the bitmap ends at (64, 48) and cuts it there.
    manager.mCollector.AddInvalidRect(hx::Rect(60, 40, 70, 50));
    Tick();
    ASSERT_EQ(recorder.regions.size(), 2u);
    EXPECT_EQ(*recorder.regions[1], hx::Region(hx::Rect(48, 32, 64, 48))) << "clipped to the bitmap";

    // Raises the count without adding an area. The count decides whether an event is emitted, the
    // region says what it contains.
    manager.mCollector.mChangeCount.increment();
    Tick();
    ASSERT_EQ(recorder.regions.size(), 3u);
    EXPECT_TRUE(recorder.regions[2]->IsEmpty()) << "a count without a region emits an empty region";
    EXPECT_NE(recorder.regions[2].get(), recorder.regions[1].get()) << "a new region every tick";
    EXPECT_EQ(*recorder.regions[1], hx::Region(hx::Rect(48, 32, 64, 48))) << "a kept region stays as it was";
    ExpectCollectorEmpty();
    // Each of the four ticks counts as a pass, including the first, which painted nothing.
    EXPECT_EQ(manager.mPassCounter.get(), passes + 4);
}

TEST_F(WindowManagerPaintingTest, APauseKeepsTheChangesForTheFirstTickAfterIt) {
    SelectD();
    Tick();
    MarkAndForget();
    manager.PausePaint(true);
    manager.mCollector.AddInvalidRect(hx::Rect(0, 0, 1, 1));
    Tick();
    // A second change in a later paused tick, so the pause must add areas up and not just keep the
    // last one.
    manager.mCollector.AddInvalidRect(hx::Rect(40, 40, 41, 41));
    Tick();
    EXPECT_TRUE(recorder.regions.empty());
    EXPECT_FALSE(manager.mCollector.mInvalidRegion.IsEmpty()) << "nothing cleared while paused";
    EXPECT_EQ(Pixel(0, 0), kPaintMarker);

    manager.PausePaint(false);
    Tick();
    ASSERT_EQ(recorder.regions.size(), 1u);
    // Pixel (0, 0) widens to the first cell and (40, 40) to the cell from 32 to 48. The two stay
    // separate areas and are not merged into one bounding box.
    hx::Region expected(hx::Rect(0, 0, 16, 16));
    expected.AssignUnion(hx::Region(hx::Rect(32, 32, 48, 48)));
    EXPECT_EQ(*recorder.regions[0], expected);
    EXPECT_EQ(Pixel(0, 0) & 0x00FFFFFF, kRootFill);
    EXPECT_EQ(Pixel(40, 40) & 0x00FFFFFF, kRootFill);
    ExpectCollectorEmpty();
}

TEST_F(WindowManagerPaintingTest, PaintOnNoDesktopFillsTheBackgroundAndOnlyClearsTheCollector) {
    hx::Bitmap target(8, 8, false, kPaintMarker);
    target.m_defaultColor = hx::RGBQUAD(0x00010203);
    manager.mCollector.AddInvalidRect(hx::Rect(0, 0, 4, 4));
    manager.mCollector.mLayoutChangeCount.increment();
    const long passes = manager.mPassCounter.get();
    manager.Paint(target);
    // The last of the 8 x 8 pixels, far outside the 4 x 4 invalid area, so the fill does not
    // depend on the collected changes.
    EXPECT_EQ(target.GetPixels()[63] & 0x00FFFFFF, 0x00010203u);
    ExpectCollectorEmpty();
    // An immediate Paint empties the collector, but it is not a pass and emits no event.
    EXPECT_EQ(manager.mPassCounter.get(), passes);
    EXPECT_TRUE(recorder.regions.empty());
}

TEST_F(WindowManagerPaintingTest, PaintComposesTheSelectedDesktopIntoTheCallersBitmap) {
    SelectD();
    hx::Bitmap target(64, 48, false, kPaintMarker);
    target.SetClipping(hx::Region(hx::Rect(0, 0, 10, 10)));
    manager.Paint(target);
    EXPECT_EQ(target.GetPixels()[0] & 0x00FFFFFF, kRootFill);
    // Index 10 is the pixel (10, 0), the first one to the right of the clip region.
    EXPECT_EQ(target.GetPixels()[10], kPaintMarker) << "the target's own clip region holds";
    // No tick has run since the selection, so it was Paint that took the collected changes.
    ExpectCollectorEmpty();
}

TEST_F(WindowManagerPaintingTest, PointerPositionsScaleAndMovesReportBothRectangles) {
    NodePtr big = AddDesktop("d", hx::Rect(0, 0, 1024, 768), kRootFill);
    std::string name = "d";
    manager.HandleRpcSelectDesktop(name);
    Tick();
    struct Case {
        hx::Point normalised;
        hx::Point expected;
    };
    // A report runs from 0 to 32767 across the desktop and the division drops the remainder: 16383
    // * 1024 / 32767 is 511.98 and gives 511, and 16383 * 768 / 32767 gives 383.
    for (const Case& c : {Case{{32767, 32767}, {1024, 768}}, Case{{16383, 16383}, {511, 383}}}) {
        manager.OnPaintMouse(zelto::Handle(), InputEvents::MODIFIERS(0), c.normalised, InputEvents::PV_ARROW, false);
        EXPECT_EQ(manager.mMousePos, c.expected);
    }
    std::int32_t changes = 0;
    std::int32_t layoutChanges = 0;
    // Empties the collector, so the checks below see each of the next reports alone.
    manager.mCollector.Consume(changes, layoutChanges);
    manager.OnPaintMouse(zelto::Handle(), InputEvents::MODIFIERS(0), hx::Point(16383, 16383), InputEvents::PV_ARROW,
                         false);
    EXPECT_TRUE(manager.mCollector.mInvalidRegion.IsEmpty()) << "a repeated report adds nothing";
    manager.OnPaintMouse(zelto::Handle(), InputEvents::MODIFIERS(0), hx::Point(0, 0), InputEvents::PV_ARROW, false);
    // The 32 x 32 rectangle at the old place is needed to erase the pointer, the one at the new
    // place to draw it. The collector holds them unwidened; the grid is applied in the tick.
    hx::Region expected(hx::Rect(511, 383, 543, 415));
    expected.AssignUnion(hx::Region(hx::Rect(0, 0, 32, 32)));
    EXPECT_EQ(manager.mCollector.mInvalidRegion, expected);
}

TEST_F(WindowManagerPaintingTest, ClearingTheChildrenRepaintsTheWholeNodeOnTheNextTick) {
    SelectD();
    NodePtr window(new Store::Node(&manager));
    window->mProperties.mRegion = hx::Region(hx::Rect(0, 0, 8, 8));
    window->mProperties.mPosition = hx::Point(40, 30);
    window->mProperties.mFillColor = 0x00FF0000;
    root->HandleRpcAddChild(window);
    Tick();
    // The child has to be visible first, or finding the root's fill at this pixel later would
    // prove nothing.
    ASSERT_EQ(Pixel(40, 30) & 0x00FFFFFF, 0x00FF0000u);
    EXPECT_TRUE(window->mPaintingExport.mVisible);
    recorder.regions.clear();

    root->HandleRpcClearChilds();
    Tick();
    ASSERT_EQ(recorder.regions.size(), 1u);
    EXPECT_EQ(*recorder.regions[0], hx::Region(hx::Rect(0, 0, 64, 48))) << "the node's whole box";
    EXPECT_EQ(Pixel(40, 30) & 0x00FFFFFF, kRootFill) << "the child is gone";
    ExpectCollectorEmpty();
}

// A known picture: a different colour in every pixel.
std::uint32_t PaintedPicture(int x, int y) { return static_cast<std::uint32_t>(x * 7 + y * 1031 + 0x200000) & 0x00FFFFFFu; }

// A bitmap content of w x h pixels (multiples of 16) showing picture.
template <class PictureFn>
Ptr<Store::BmpContent> BitmapContent(Manager& manager, int w, int h, PictureFn picture) {
    Ptr<Store::BmpContent> content(new Store::BmpContent(&manager));
    hx::threading::WriterLock write(&content->mStateBitmap);
    // The bitmap is measured in tiles of 16 x 16 pixels, so 32 x 16 pixels become 2 x 1 tiles.
    content->mStateBitmap.Resize(hx::Point(w / 16, h / 16));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels[y * w + x] = picture(x, y);
    for (int ty = 0; ty < h / 16; ++ty)
        for (int tx = 0; tx < w / 16; ++tx) {
            bmp_processing::MicroTile* t = bmp_processing::MicroTile::Create(bmp_processing::TRUE_COLOR);
            // Copies one tile out of the full picture, with w as the step from row to row. In a
            // picture 32 pixels wide, tile (1, 0) starts at index 16 and tile (0, 1) at 512.
            t->CopyIn(pixels.data() + ty * 16 * w + tx * 16, w, TileMask::g_allSet);
            content->mStateBitmap.SetTile(hx::Point(tx, ty), bmp_processing::TRUECOLOR_LAYER, t);
        }
    return content;
}

// A window node of the manager: its region (0, 0, w, h) at position, its
// fill colour and z level, showing content when given.
NodePtr PaintedWindow(Manager& manager, hx::Point position, int w, int h, std::uint32_t fill, std::int32_t z,
               WindowContentPtr content = WindowContentPtr()) {
    NodePtr window(new Store::Node(&manager));
    window->mProperties.mRegion = hx::Region(hx::Rect(0, 0, w, h));
    window->mProperties.mPosition = position;
    window->mProperties.mFillColor = fill;
    window->mProperties.mZValue = z;
    // Without a content the window shows its fill colour alone.
    if (content) window->HandleRpcSetContent(content);
    return window;
}

TEST_F(WindowManagerPaintingTest, AWindowWithABitmapContentComposesPixelExact) {
    SelectD();
    NodePtr window = PaintedWindow(manager, hx::Point(16, 8), 32, 16, 0, 0,
                            WindowContentPtr(BitmapContent(manager, 32, 16, PaintedPicture).get()));
    root->HandleRpcAddChild(window);
    Tick();
    MarkAndForget();
    // Adds the whole desktop by hand, because the first tick has already used up the changes from
    // adding the window.
    manager.mCollector.AddInvalidRect(hx::Rect(0, 0, 64, 48));
    Tick();
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            // The window's top at 8 is not on the 16-pixel grid, so its content tiles lie across
            // the cells that are repainted.
            const bool inWindow = x >= 16 && x < 48 && y >= 8 && y < 24;
            const std::uint32_t expected = inWindow ? PaintedPicture(x - 16, y - 8) : kRootFill;
            ASSERT_EQ(Pixel(x, y) & 0x00FFFFFF, expected) << "at " << x << ", " << y;
        }
}

// While the sender holds the output back, a repaint over the window shows
// the picture as it was before the lock (not the fill colour, not the delta
// half applied); releasing reports the delta and the next tick shows it.
TEST_F(WindowManagerPaintingTest, ALockedContentShowsItsPictureFromBeforeTheLock) {
    SelectD();
    Ptr<Store::BmpContent> content = BitmapContent(manager, 32, 16, PaintedPicture);
    NodePtr window = PaintedWindow(manager, hx::Point(16, 8), 32, 16, 0x00FF0000, 0, WindowContentPtr(content.get()));
    root->HandleRpcAddChild(window);
    Tick();
    bool locked = true;
    content->HandleRpcLockOutput(locked);
    // The sum 0xFFFFFF is odd, so a colour and its inverse are never equal and every pixel shows
    // which picture it came from.
    auto inverse = [](int x, int y) { return 0x00FFFFFFu - PaintedPicture(x, y); };
    {
        Ptr<Store::BmpContent> next = BitmapContent(manager, 32, 16, inverse);
        // The three bitmaps stay locked for the whole update. The block ends before the next tick,
        // which has to read the content again.
        hx::threading::WriterLock state(&content->mStateBitmap);
        hx::threading::WriterLock delta(&content->mDeltaBitmap);
        hx::threading::WriterLock from(&next->mStateBitmap);
        content->mDeltaBitmap.Resize(hx::Point(2, 1));
        hx::BitArray first(hx::Point(2, 1));
        // Only the left of the two tiles is part of the delta. After the release the left half
        // must change and the right half must stay.
        first.Set(0, 0);
        content->mDeltaBitmap.Update(hx::Point(0, 0), next->mStateBitmap, hx::Rect(0, 0, 2, 1),
                                     bmp_processing::PALETTE_LAYER, bmp_processing::LAYER_END, first);
        content->UpdateBitmapWithDelta(bmp_processing::PALETTE_LAYER, bmp_processing::LAYER_END,
                                       hx::Region(hx::Rect(0, 0, 1, 1)), first, nullptr, false);
    }
    EXPECT_TRUE(manager.mCollector.mInvalidRegion.IsEmpty()) << "held back while locked";
    MarkAndForget();
    manager.mCollector.AddInvalidRect(hx::Rect(0, 0, 64, 48));
    Tick();
    for (int y = 8; y < 24; ++y)
        for (int x = 16; x < 48; ++x)
            ASSERT_EQ(Pixel(x, y) & 0x00FFFFFF, PaintedPicture(x - 16, y - 8)) << "at " << x << ", " << y;

    locked = false;
    content->HandleRpcLockOutput(locked);
    // Tile (0, 0) is 16 x 16 pixels and the window stands at (16, 8), which gives (16, 8, 32, 24)
    // on the desktop.
    EXPECT_EQ(manager.mCollector.mInvalidRegion, hx::Region(hx::Rect(16, 8, 32, 24))) << "reported on release";
    Tick();
    for (int y = 8; y < 24; ++y)
        for (int x = 16; x < 48; ++x)
            ASSERT_EQ(Pixel(x, y) & 0x00FFFFFF, x < 32 ? inverse(x - 16, y - 8) : PaintedPicture(x - 16, y - 8))
                << "at " << x << ", " << y;
}

// The reference painter of the three-window test: a plain pixel array that
// paints each window's rectangle back to front from the same sources.
class ReferenceDesktop {
public:
    ReferenceDesktop(int w, int h, std::uint32_t fill) : mWidth(w), mHeight(h), mPixels(std::size_t(w) * h, fill) {}
    // Paints rect with source(x, y) in window coordinates, clipped to the desktop.
    template <class Source>
    void Paint(const hx::Rect& rect, Source source) {
        // Clipping limits the loop but not the source coordinates: a window starting at -5 would
        // show its column 5 at the desktop's left edge.
        for (int y = std::max(rect.top, 0); y < std::min(rect.bottom, mHeight); ++y)
            for (int x = std::max(rect.left, 0); x < std::min(rect.right, mWidth); ++x)
                mPixels[y * mWidth + x] = source(x - rect.left, y - rect.top) & 0x00FFFFFFu;
    }
    std::uint32_t At(int x, int y) const { return mPixels[y * mWidth + x]; }

private:
    int mWidth;
    int mHeight;
    std::vector<std::uint32_t> mPixels;
};

// A row step of 517 is more than the 189 that x adds across 64 pixels, so no two pixels of the
// window share a colour and a shift by a single pixel is found.
std::uint32_t PictureA(int x, int y) { return static_cast<std::uint32_t>(0x400000 + x * 3 + y * 517); }
std::uint32_t PictureB(int x, int y) { return static_cast<std::uint32_t>(0x00F000 + (x ^ y) * 0x010101); }

// Three overlapping windows on a 128 x 96 desktop: A (a bitmap content),
// B (a bitmap content with a plain child window), C (a metafile content
// with one tile), composed against the reference painter; then A moves
// and B is raised, each in a tick of its own.
TEST_F(WindowManagerPaintingTest, ThreeWindowsComposeExactlyThroughAMoveAndARaise) {
    root = AddDesktop("d", hx::Rect(0, 0, 128, 96), kRootFill);
    std::string name = "d";
    manager.HandleRpcSelectDesktop(name);
    const std::uint32_t fillB = 0x00203040, fillChild = 0x00FF8000, fillC = 0x00405060;
    NodePtr a = PaintedWindow(manager, hx::Point(8, 8), 64, 48, 0, 1,
                       WindowContentPtr(BitmapContent(manager, 64, 48, PictureA).get()));
    NodePtr b = PaintedWindow(manager, hx::Point(40, 30), 48, 32, fillB, 2,
                       WindowContentPtr(BitmapContent(manager, 48, 32, PictureB).get()));
    // At (4, 20) inside B, which stands at (40, 30), so on the desktop the child covers (44, 50,
    // 60, 62) and ends exactly at B's lower edge.
    NodePtr child = PaintedWindow(manager, hx::Point(4, 20), 16, 12, fillChild, 0);
    b->HandleRpcAddChild(child);
    Ptr<Store::EmfContent> metafile(new Store::EmfContent(&manager));
    EmfTile tile;
    // The tile spans (4, 4) to (44, 28) in C, that is 40 x 24 pixels, and lies at (24, 54) on the
    // desktop.
    tile.mPlacement.leftTop.Set(hx::RelativeCorner::Left, 0, 4, hx::RelativeCorner::Top, 0, 4);
    tile.mPlacement.rightBottom.Set(hx::RelativeCorner::Left, 0, 44, hx::RelativeCorner::Top, 0, 28);
    tile.mPicture = window_test::Picture("three windows");
    std::uint16_t tileId = 1;
    metafile->HandleRpcAddEmf(tileId, tile);
    NodePtr c = PaintedWindow(manager, hx::Point(20, 50), 64, 32, fillC, 3, WindowContentPtr(metafile.get()));
    Store::Node::NodeList windows;
    // Added in an order that differs from the z levels 1, 2 and 3, so the stacking has to come
    // from mZValue.
    for (const NodePtr& w : {c, a, b}) windows.push_back(w);
    root->HandleRpcAddChilds(windows);

    // The metafile's pixels, as its drawing makes them on its own.
    hx::Bitmap tilePixels(40, 24, false, 0);
    tile.mPicture->BitBlt(tilePixels, hx::Point(40, 24), tile.mPlacement, false, nullptr);
    // Paints the expected desktop from back to front: A is at the bottom in both cases, and bOnTop
    // decides whether B with its child comes before or after C.
    auto reference = [&](hx::Point aAt, bool bOnTop) {
        ReferenceDesktop desktop(128, 96, kRootFill);
        auto paintA = [&] { desktop.Paint(hx::Rect(aAt.x, aAt.y, aAt.x + 64, aAt.y + 48), PictureA); };
        auto paintB = [&] {
            desktop.Paint(hx::Rect(40, 30, 88, 62), PictureB);
            desktop.Paint(hx::Rect(44, 50, 60, 62), [&](int, int) { return fillChild; });
        };
        auto paintC = [&] {
            desktop.Paint(hx::Rect(20, 50, 84, 82), [&](int, int) { return fillC; });
            desktop.Paint(hx::Rect(24, 54, 64, 78), [&](int x, int y) { return tilePixels.GetPixels()[y * 40 + x]; });
        };
        paintA();
        if (!bOnTop) paintB();
        paintC();
        if (bOnTop) paintB();
        return desktop;
    };
    // Inside the repainted area the pixels must equal the reference, outside it the marker must
    // still be there. So this finds both too little and too much painting. A failing ASSERT leaves
    // only the lambda.
    auto expectDesktop = [&](const ReferenceDesktop& expected, const hx::Region& repainted) {
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 128; ++x) {
                if (repainted.PointInRegion(hx::Point(x, y)))
                    ASSERT_EQ(Pixel(x, y) & 0x00FFFFFF, expected.At(x, y)) << "at " << x << ", " << y;
                else
                    ASSERT_EQ(Pixel(x, y), kPaintMarker) << "repainted outside the area, at " << x << ", " << y;
            }
    };

    Tick();
    MarkAndForget();
    manager.mCollector.AddInvalidRect(hx::Rect(0, 0, 128, 96));
    Tick();
    expectDesktop(reference(hx::Point(8, 8), false), hx::Region(hx::Rect(0, 0, 128, 96)));

    // A moves from (8, 8) to (70, 41): only the union of its old and new
    // boxes, each widened to the 16-pixel grid, is repainted.
    MarkAndForget();
    hx::Point to(70, 41);
    a->HandleRpcMove(to);
    Tick();
    // The old box (8, 8, 72, 56) widens to (0, 0, 80, 64). The new one, (70, 41, 134, 89), widens
    // to (64, 32, 144, 96) and is cut at the desktop's right edge, 128.
    hx::Region moved(hx::Rect(0, 0, 80, 64));
    moved.AssignUnion(hx::Region(hx::Rect(64, 32, 128, 96)));
    ASSERT_EQ(recorder.regions.size(), 1u);
    EXPECT_EQ(*recorder.regions[0], moved);
    expectDesktop(reference(to, false), moved);

    // B is raised above C: its parent's (the desktop's) box is repainted.
    MarkAndForget();
    std::uint32_t idB = b->mProperties.mNodeId;
    // Any level above C's 3 puts B on top.
    std::int32_t top = 9;
    root->HandleRpcSetZOrder(idB, top);
    Tick();
    expectDesktop(reference(to, true), hx::Region(hx::Rect(0, 0, 128, 96)));
}

// A partner reports any 32-bit place. On a desktop wider than the scale the
// scaled place passes the int range; it is held at the range's ends, and the
// pointer's rectangle ends there too instead of overflowing (the sanitizer
// stops the test on an overflow).
TEST_F(WindowManagerPaintingTest, ExtremePointerReportsOnAWideDesktopStayInRange) {
    // Wider than the scale of 32767, so scaling the largest report gives more than an int holds,
    // while a height of 2 keeps the other coordinate in range.
    AddDesktop("d", hx::Rect(0, 0, 40000, 2), kRootFill);
    std::string name = "d";
    manager.HandleRpcSelectDesktop(name);
    Tick();
    const int most = std::numeric_limits<int>::max();
    const int least = std::numeric_limits<int>::min();
    struct Case {
        hx::Point normalised;
        hx::Point expected;
    };
    // The x values are held at the ends of the int range. For y, 2147483647 * 2 / 32767 is 131076
    // without its remainder, and the negative case is likewise cut towards zero.
    for (const Case& c : {Case{{most, most}, {most, 131076}}, Case{{least, least}, {least, -131076}},
                          Case{{32767, 32767}, {40000, 2}}}) {
        manager.OnPaintMouse(zelto::Handle(), InputEvents::MODIFIERS(0), c.normalised, InputEvents::PV_ARROW, false);
        EXPECT_EQ(manager.mMousePos, c.expected);
    }
    // The right edge would be most - 5 + 32 and is held at most. Starting at most, the rectangle
    // has no height left at all.
    EXPECT_EQ(MouseCursorBitmap::GetDynamicSingletonPtr()->CalcMouseRect(hx::Point(most - 5, most), InputEvents::PV_ARROW),
              hx::Rect(most - 5, most, most, most));
    // Composes with the extreme rectangles collected above, which must not overflow here either.
    Tick();
}

TEST_F(WindowManagerPaintingTest, ThePointerIsBlendedWithTheBaseLibrarysFormulaUpToTheEdges) {
    settings.SetPropertyAsInt("ShowRemoteMouse", 1, true);
    SelectD();
    Tick();
    MouseCursorBitmap* cursors = MouseCursorBitmap::GetDynamicSingletonPtr();
    const Ptr<hx::Bitmap> picture = cursors->GetCursor(InputEvents::PV_ARROW);
    // (48, 40): the 32 x 32 picture is cut by the right and bottom edges.
    manager.OnPaintMouse(zelto::Handle(), InputEvents::MODIFIERS(0), hx::Point(48 * 32767 / 64 + 1, 40 * 32767 / 48 + 1),
                         InputEvents::PV_ARROW, false);
    // The + 1 in the report makes up for the two divisions that drop remainders: 48 * 32767 / 64
    // is 24575, which would scale back to 47, while 24576 gives 48.
    ASSERT_EQ(manager.mMousePos, hx::Point(48, 40));
    Tick();
    hx::Bitmap reference(64, 48, false, kRootFill);
    reference.BitBltAlpha(hx::Point(48, 40), *picture, hx::Rect(0, 0, picture->GetWidth(), picture->GetHeight()));
    // The comparison covers all 32 bits here, so the high byte left by the blend has to match as
    // well.
    for (int y = 32; y < 48; ++y)
        for (int x = 32; x < 64; ++x)
            ASSERT_EQ(Pixel(x, y), reference.GetPixels()[y * 64 + x]) << "at " << x << ", " << y;

    struct Case {
        int show;
        const char* desktop;
        InputEvents::MOUSE_SHAPE_NAME shape;
    };
    // Each case has one reason for not drawing the pointer: the setting is off, the shape is none,
    // or the pause desktop is selected.
    for (const Case& c : {Case{0, "d", InputEvents::PV_ARROW}, Case{1, "d", InputEvents::PV_NONE},
                          Case{1, "VelmoraPauseDesktop", InputEvents::PV_ARROW}}) {
        SCOPED_TRACE(c.desktop);
        if (std::string(c.desktop) != "d") {
            AddDesktop(c.desktop, hx::Rect(0, 0, 64, 48), kRootFill);
            std::string name = c.desktop;
            manager.HandleRpcSelectDesktop(name);
        }
        // Changed while the manager is in use, so it has to follow the setting after its
        // construction too.
        settings.SetPropertyAsInt("ShowRemoteMouse", c.show, true);
        manager.OnPaintMouse(zelto::Handle(), InputEvents::MODIFIERS(0), hx::Point(0, 0), c.shape, false);
        EXPECT_FALSE(manager.mCollector.mInvalidRegion.IsEmpty()) << "moves still invalidate";
        Tick();
        EXPECT_EQ(Pixel(0, 0) & 0x00FFFFFF, kRootFill) << "no pointer drawn";
        // (50, 42) lies inside the pointer drawn at (48, 40) before the loop.
        EXPECT_EQ(Pixel(50, 42) & 0x00FFFFFF, kRootFill) << "the old pointer is erased";
        // Moves the pointer to (64, 48), just outside the bitmap, so the next case starts without
        // its rectangle on the desktop.
        manager.OnPaintMouse(zelto::Handle(), InputEvents::MODIFIERS(0), hx::Point(32767, 32767), c.shape, false);
        Tick();
    }
}

// A tick that repaints an area beside the pointer, or a part of it, leaves
// the pointer blended once: the blend has no clip of its own, so blending
// the whole picture at every tick would darken it where the tree was not
// repainted (and nobody would be told).
TEST_F(WindowManagerPaintingTest, TicksBesideOrAcrossThePointerLeaveItBlendedOnce) {
    // Sets the manager's own copy directly instead of going through the settings.
    manager.mShowRemoteMouse = 1;
    SelectD();
    Tick();
    manager.OnPaintMouse(zelto::Handle(), InputEvents::MODIFIERS(0), hx::Point(8 * 32767 / 64 + 1, 8 * 32767 / 48 + 1),
                         InputEvents::PV_ARROW, false);
    ASSERT_EQ(manager.mMousePos, hx::Point(8, 8));
    Tick();
    const Ptr<hx::Bitmap> picture = MouseCursorBitmap::GetDynamicSingletonPtr()->GetCursor(InputEvents::PV_ARROW);
    // The pointer blended exactly once over the plain fill. It stays the same for all three
    // changes, so a second blend in any tick shows as a difference.
    hx::Bitmap reference(64, 48, false, kRootFill);
    reference.BitBltAlpha(hx::Point(8, 8), *picture, hx::Rect(0, 0, picture->GetWidth(), picture->GetHeight()));
    // Widened to the grid, the first change lies beside the pointer's rectangle (8, 8, 40, 40),
    // the second covers the cell (16, 16, 32, 32) inside it, and the third is a strip from row 32
    // down that cuts across its lower part.
    for (const hx::Rect& change : {hx::Rect(50, 2, 51, 3), hx::Rect(17, 17, 18, 18), hx::Rect(0, 40, 64, 41)}) {
        manager.mCollector.AddInvalidRect(change);
        Tick();
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(Pixel(x, y) & 0x00FFFFFF, reference.GetPixels()[y * 64 + x] & 0x00FFFFFF)
                    << "at " << x << ", " << y << " after a change at " << change;
    }

    // A place at the ends of the coordinate range (a peer's report on a
    // huge desktop) blends nothing and overflows nothing.
    for (const hx::Point& far : {hx::Point(2147483647 - 8, 8), hx::Point(8, -2147483647 - 1)}) {
        // Set directly, so no report marks the old place; the whole desktop is therefore added by
        // hand, which also erases the pointer at (8, 8).
        manager.mMousePos = far;
        manager.mCollector.AddInvalidRect(hx::Rect(0, 0, 64, 48));
        Tick();
        EXPECT_EQ(Pixel(8, 8) & 0x00FFFFFF, kRootFill);
    }
}

// Pointer reports from another thread while ticks compose (the timer's own
// and driven ones); run under ThreadSanitizer too. Destroying the manager
// afterwards stops its timer before anything is released.
TEST(WindowManagerPaintingThreads, PointerReportsAndTicksShareOneLock) {
    hx::configuration::MapPropertyStore settings;
    settings.SetPropertyAsInt("ShowRemoteMouse", 1, true);
    // Held by pointer so that the test decides when the manager is destroyed.
    std::unique_ptr<Manager> manager(new Manager(settings, 0xFFFFFFFF));
    {
        // Selecting the desktop starts the timer, whose thread may tick at once, so the setup runs
        // under the domain lock.
        hx::threading::Lock lock(manager->GetDomainLock());
        NodePtr root(new Store::Node(manager.get()));
        root->mProperties.mRegion = hx::Region(hx::Rect(0, 0, 128, 96));
        std::string name = "d";
        std::uint8_t flag = 0;
        hx::RGBQUAD colour(0);
        manager->HandleRpcAddDesktop(name, root, flag, colour);
        manager->HandleRpcSelectDesktop(name);
    }
    ASSERT_NE(manager->mTimerId, hx::LayerTimer::INVALID_HANDLE);
    // Reports without holding the lock, so OnPaintMouse has to do its own locking. The remainder
    // keeps the coordinates within 0 to 32767.
    std::thread mover([&] {
        for (int i = 0; i < 400; ++i)
            manager->OnPaintMouse(zelto::Handle(), InputEvents::MODIFIERS(0), hx::Point((i * 97) % 32768, (i * 31) % 32768),
                                  InputEvents::PV_ARROW, false);
    });
    for (int i = 0; i < 200; ++i) {
        // Taken anew for each tick, which gives the mover and the timer's thread a chance to run
        // in between.
        hx::threading::Lock lock(manager->GetDomainLock());
        Manager::LayerTimerCallback(manager.get(), 0);
    }
    // The mover uses the manager by reference, so it must have ended before the reset below.
    mover.join();
    manager.reset();
}

// A layer put between the painting layer and the one above it: when it goes,
// every layer above it has gone, so the composition timer must have ended.
bool g_compositionTimerOutlivedUpperLayers = false;

template <class t_Parent>
class CompositionTimerProbe : public t_Parent {
public:
    CompositionTimerProbe(hx::configuration::PropertyStoreInterface& settings, unsigned int bandwidth)
        : t_Parent(settings, bandwidth) {}
    ~CompositionTimerProbe() override {
        // Destructors run from the topmost layer down. At this point the layer above is gone, but
        // the painting layer still exists, so its timer id can be read.
        g_compositionTimerOutlivedUpperLayers = CompositionTimerId() != hx::LayerTimer::INVALID_HANDLE;
    }
    // The painting layer's timer (the capturing layer has one of its own).
    unsigned int CompositionTimerId() const { return this->mTimerId; }
};

// The painting stores with the capturing or the recording layer on top and
// the probe right under it.
struct CompositionProbeCapturingStore {
    typedef WindowBmpContentPainting<WindowBmpContentClient<CompositionProbeCapturingStore>> BmpContent;
    typedef WindowEmfContentPainting<WindowEmfContentClient<CompositionProbeCapturingStore>> EmfContent;
    typedef WindowNodeCapturing<WindowNodePainting<WindowNodeClient<CompositionProbeCapturingStore>>> Node;
    typedef WindowManagerCapturing<
        CompositionTimerProbe<WindowManagerPainting<WindowManagerClient<CompositionProbeCapturingStore>>>>
        Manager;
    // Takes over the id of the matching regular store, so adding the probe does not change the
    // manager's identity.
    static constexpr std::uint64_t ManagerTypeId = WindowTypeStore4Client_w_Paint_Capturing::ManagerTypeId;
};
struct CompositionProbeRecordingStore {
    // Here the contents have the recording layer as well; in the capturing store above only the
    // node and the manager carry the additional layer.
    typedef WindowBmpContentRecording<WindowBmpContentPainting<WindowBmpContentClient<CompositionProbeRecordingStore>>>
        BmpContent;
    typedef WindowEmfContentRecording<WindowEmfContentPainting<WindowEmfContentClient<CompositionProbeRecordingStore>>>
        EmfContent;
    typedef WindowNodeRecording<WindowNodePainting<WindowNodeClient<CompositionProbeRecordingStore>>> Node;
    typedef WindowManagerRecording<
        CompositionTimerProbe<WindowManagerPainting<WindowManagerClient<CompositionProbeRecordingStore>>>>
        Manager;
    static constexpr std::uint64_t ManagerTypeId = WindowTypeStore4Client_w_Paint_Recording::ManagerTypeId;
};

template <class ProbeStore>
void ExpectCompositionTimerEndsWithTheTopLayer() {
    hx::configuration::MapPropertyStore settings;
    std::unique_ptr<typename ProbeStore::Manager> manager(new typename ProbeStore::Manager(settings, 0xFFFFFFFF));
    {
        // The block also drops the root reference and the lock, so both are gone before the
        // manager is destroyed.
        hx::threading::Lock lock(manager->GetDomainLock());
        typename ProbeStore::Manager::NodePtr root(new typename ProbeStore::Node(manager.get()));
        root->mProperties.mRegion = hx::Region(hx::Rect(0, 0, 32, 32));
        std::string name = "d";
        std::uint8_t flag = 0;
        hx::RGBQUAD colour(0);
        manager->HandleRpcAddDesktop(name, root, flag, colour);
        manager->HandleRpcSelectDesktop(name);
    }
    // Without a running timer the probe would find an invalid id in any case, and the test would
    // show nothing.
    ASSERT_NE(manager->CompositionTimerId(), hx::LayerTimer::INVALID_HANDLE);
    // Starts at the failing value: the test passes only if the probe's destructor really ran and
    // set it to false.
    g_compositionTimerOutlivedUpperLayers = true;
    manager.reset();
    EXPECT_FALSE(g_compositionTimerOutlivedUpperLayers) << "a tick could call into a half-destroyed manager";
}

// A tick calls into the whole manager, so the composition timer ends before
// the capturing or recording layer above the painting layer goes.
TEST(WindowManagerPaintingThreads, TheCompositionTimerEndsBeforeTheLayersAboveGo) {
    ExpectCompositionTimerEndsWithTheTopLayer<CompositionProbeCapturingStore>();
    ExpectCompositionTimerEndsWithTheTopLayer<CompositionProbeRecordingStore>();
}

}  // namespace
