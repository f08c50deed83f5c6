/*
 * Keeps a copy of the screen, finds the tiles where the two differ, and serves grabs from the copy
 * so that the display is read again only where needed. SampleLines and ValidateArea compare screen
 * and copy and flag tiles; Grab consumes the flags, refreshes those tiles and copies pixels out.
 * Until Init has run, the other steps find no copy and do nothing. The cache's own lock is taken
 * before the display lock. The generator drives the sampling and raises the collected changes as
 * signals outside the cache's lock.
 */
#include "linux/ScreenGrabberCache.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <ostream>

#include "applicationsharing/DisplayDescription.h"
#include "linux/XlibTools.h"
#include "unix/UserDesktop.h"

namespace service_layer {

using hx::threading::Lock;
using Clock = std::chrono::steady_clock;

ScreenGrabberCache::ScreenGrabberCache() = default;
ScreenGrabberCache::~ScreenGrabberCache() = default;

void ScreenGrabberCache::Init() {
    Lock guard(this);
    if (mImage) return;
    hx::Region screen;
    DisplayDescription::GetDynamicSingletonPtr()->GetVirtualDisplayRgn(screen);
    const hx::Rect box = screen.GetRgnBox();
    // The copy starts at screen point (0, 0), whatever the box's left and top are, so a screen
    // coordinate is also a coordinate of the copy.
    const int width = std::max(0, box.right), height = std::max(0, box.bottom);
    mImage = hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(width, height, false, 0));
    // Rounded up so that a partial tile at the edge counts: a height of 1080 gives 1127 / 48 = 23
    // rows, the last holding 24 lines.
    mColumns = (width + kTile - 1) / kTile;
    mRows = (height + kTile - 1) / kTile;
    mTiles.assign(static_cast<std::size_t>(mColumns * mRows), Tile());
    if (width > 0 && height > 0) ReadArea(hx::Rect(0, 0, width, height));
}

hx::Rect ScreenGrabberCache::Bounds() const {
    Lock guard(this);
    return mImage ? hx::Rect(0, 0, mImage->GetWidth(), mImage->GetHeight()) : hx::Rect(0, 0, 0, 0);
}

// Right and bottom are exclusive, hence the - 1: a rectangle from 40 to 96 touches columns 0 and
// 1, not 2. The four results may be used only after true.
bool ScreenGrabberCache::TileSpan(const hx::Rect& rect, int& c0, int& r0, int& c1, int& r1) const {
    if (rect.IsEmpty() || mColumns == 0) return false;
    c0 = std::max(0, rect.left / kTile);
    r0 = std::max(0, rect.top / kTile);
    c1 = std::min(mColumns - 1, (rect.right - 1) / kTile);
    r1 = std::min(mRows - 1, (rect.bottom - 1) / kTile);
    // Division truncates towards zero, so a rectangle ending at 0 would give (0 - 1) / 48 = 0 and
    // seem to touch the first column; the tests on right and bottom rule that out.
    return rect.right > 0 && rect.bottom > 0 && c0 <= c1 && r0 <= r1;
}

// Reads rect (tile-aligned or not) of the screen into the copy and stamps
// the tiles that lie wholly inside it (all of them for aligned rectangles).
void ScreenGrabberCache::ReadArea(const hx::Rect& rect) {
    mGrabber.GrabFromScreen(*mImage, rect.TopLeft(), rect, 0);
    ++mGrabs;
    int c0, r0, c1, r1;
    // Tiles that rect merely touches are stamped too, so callers pass whole tiles; otherwise old
    // pixels would count as fresh.
    if (!TileSpan(rect, c0, r0, c1, r1)) return;
    const Clock::time_point now = Clock::now();
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            TileAt(c, r)->read = now;
            ++mTilesRead;
        }
}

void ScreenGrabberCache::InjectUpdate(const hx::Region& region) {
    Lock guard(this);
    ForEachTile(region, [](Tile& tile, const hx::Rect&) { tile.changed = true; });
}

void ScreenGrabberCache::Grab(const hx::Region& region, hx::Region& changed, const hx::Point& offset,
                              hx::Bitmap& target, unsigned maxAgeMs) {
    Lock guard(this);
    if (!mImage) return;
    const Clock::time_point now = Clock::now();
    hx::Region reread;
    ForEachTile(region, [&](Tile& tile, const hx::Rect& area) {
        if (tile.changed) {
            // Reported once and with the tile's full area, even if region touches only a corner:
            // the flag is cleared, so a later grab does not hear of the same change.
            changed.AddRect(area);
            tile.changed = false;
            tile.frequency += 1;
            reread.AddRect(area);
        } else if (now - tile.read >= std::chrono::milliseconds(maxAgeMs)) {
            // An aged tile is read again but not reported, even if its pixels turn out different.
            // With maxAgeMs 0 the age test always holds.
            reread.AddRect(area);
        }
    });
    hx::Rectlist reads;
    reread.GetRegionData(reads);
    for (const hx::Rect& rect : reads) ReadArea(rect);

    // Copy region (clipped to the copy) into target moved by offset.
    const hx::Region inside = region.Intersect(hx::Region(Bounds()));
    hx::Rectlist copies;
    inside.GetRegionData(copies);
    Lock targetGuard(static_cast<const hx::threading::Lockable&>(target));
    const int tw = target.GetWidth(), th = target.GetHeight(), iw = mImage->GetWidth();
    for (const hx::Rect& rect : copies) {
        // Limits the source so that x + offset.x stays inside the target: offset.x = -100 and a
        // width of 200 leave columns 100 to 299.
        const int left = std::max(rect.left, -offset.x), right = std::min(rect.right, tw - offset.x);
        const int top = std::max(rect.top, -offset.y), bottom = std::min(rect.bottom, th - offset.y);
        // A negative right - left would become a huge size in memcpy; an empty range of rows
        // merely skips the loop.
        if (left >= right) continue;
        for (int y = top; y < bottom; ++y)
            std::memcpy(target.GetPixels() + static_cast<std::ptrdiff_t>(y + offset.y) * tw + left + offset.x,
                        mImage->GetPixels() + static_cast<std::ptrdiff_t>(y) * iw + left,
                        static_cast<std::size_t>(right - left) * 4);
    }
}

void ScreenGrabberCache::ValidateArea(const hx::Region& region, hx::Region& changed) {
    Lock guard(this);
    if (!mImage) return;
    hx::Region aligned(region);
    aligned.AssignScale(hx::Point(1, 1), hx::Point(kTile, kTile), false, hx::Point(1, 1));
    // XGetImage fails with BadMatch for a rectangle that reaches outside the root window.
    aligned.AssignIntersect(hx::Region(Bounds()));
    hx::Rectlist rects;
    aligned.GetRegionData(rects);
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    hx::threading::Lock display(tools);
    if (!tools->IsConnected()) return;
    for (const hx::Rect& rect : rects) {
        XImage* image = XGetImage(tools->mDisplay, DefaultRootWindow(tools->mDisplay), rect.left, rect.top,
                                  static_cast<unsigned>(rect.Width()), static_cast<unsigned>(rect.Height()),
                                  AllPlanes, ZPixmap);
        if (!image) continue;
        hx::Region differs;
        tools->CompareXImage(*image, *mImage, rect.TopLeft(), differs, hx::Point(kTile, kTile));
        XDestroyImage(image);
        // The differences are relative to rect's corner and become screen coordinates here. The
        // copy keeps its old pixels; the flags make the next Grab refresh them.
        differs.OffsetRgn(rect.TopLeft());
        changed.AssignUnion(differs);
        InjectUpdate(differs);
    }
}

void ScreenGrabberCache::SampleLines(int offset, hx::Region& changed) {
    Lock guard(this);
    if (!mImage || mColumns == 0) return;
    const int width = mImage->GetWidth(), height = mImage->GetHeight();
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    hx::Region found;
    {
        hx::threading::Lock display(tools);
        if (!tools->IsConnected()) return;
        hx::Bitmap line(width, 1, false, 0);
        for (int row = 0; row < mRows; ++row) {
            const int y = row * kTile + offset;
            // The last tile row may be cut short: with 1080 lines, row 22 starts at 1056 and has
            // no line for offsets from 24 up.
            if (y >= height) continue;
            XImage* image =
                XGetImage(tools->mDisplay, DefaultRootWindow(tools->mDisplay), 0, y, width, 1, AllPlanes, ZPixmap);
            if (!image) continue;
            const hx::ErrorID result = tools->InsertXImage(*image, line, hx::Point(0, 0));
            XDestroyImage(image);
            ++mLinesSampled;
            if (result != hx::NoError) continue;
            const std::uint32_t* cached = mImage->GetPixels() + static_cast<std::ptrdiff_t>(y) * width;
            for (int c = 0; c < mColumns; ++c) {
                const int x0 = c * kTile, x1 = std::min(width, x0 + kTile);
                if (std::memcmp(line.GetPixels() + x0, cached + x0, static_cast<std::size_t>(x1 - x0) * 4) != 0)
                    found.AddRect(hx::Rect(x0, row * kTile, x0 + kTile, (row + 1) * kTile));
            }
        }
    }
    hx::Rectlist rects;
    found.GetRegionData(rects);
    // Refreshing the copy keeps the next sample from finding the same difference again; the flag
    // still lets the next Grab report it.
    for (const hx::Rect& rect : rects) ReadArea(rect);
    InjectUpdate(found);
    // The rectangles in found are not cut at the screen's edge, so its area is a whole multiple of
    // 48 * 48.
    mTilesChanged += static_cast<std::uint64_t>(found.Area() / (kTile * kTile));
    changed.AssignUnion(found);
}

void ScreenGrabberCache::AgeFrequencies() {
    Lock guard(this);
    // A decaying count: a tile at 8 that stops changing goes to 4, 2 and 1 over the next calls.
    for (Tile& tile : mTiles) tile.frequency *= 0.5;
}

void ScreenGrabberCache::Corrupt(const hx::Rect& r, std::uint32_t colour) {
    Lock guard(this);
    if (mImage) mImage->FillRect(r, hx::RGBQUAD(colour));
}

std::ostream& operator<<(std::ostream& os, const ScreenGrabberCache& cache) {
    Lock guard(&cache);
    return os << "ScreenGrabberCache tiles " << cache.mColumns << "x" << cache.mRows << " grabs " << cache.mGrabs
              << " tiles read " << cache.mTilesRead << " lines sampled " << cache.mLinesSampled
              << " tiles changed " << cache.mTilesChanged;
}

ScreenUpdateEventGenerator::ScreenUpdateEventGenerator(ScreenGrabberCache* cache) : mCache(cache) {}

void ScreenUpdateEventGenerator::Start() {
    // Recorded first, so that the desktop in use at the start is not reported as new.
    hx::UserDesktop::GetCurrentDesktopName(mDesktop);
    mRunning = true;
}

// Changes not yet raised are kept and go out after a later Start.
void ScreenUpdateEventGenerator::Stop() { mRunning = false; }

void ScreenUpdateEventGenerator::Refresh() {
    if (!mRunning) return;
    ++mStep;
    bool newDesktop = false;
    {
        Lock guard(mCache);
        // 7 and 48 share no factor: every line of a tile row once per 48
        // steps, neighbouring steps far apart.
        mCache->SampleLines(static_cast<int>((mStep * 7) % ScreenGrabberCache::kTile), mPending);
        if (mStep % 10 == 0) {
            std::string name;
            hx::UserDesktop::GetCurrentDesktopName(name);
            if (name != mDesktop) {
                mDesktop = name;
                newDesktop = true;
                // Another desktop can differ anywhere, so all 48 offsets are compared at once
                // instead of over 48 steps.
                for (int offset = 0; offset < ScreenGrabberCache::kTile; ++offset)
                    mCache->SampleLines(offset, mPending);
            }
        }
        if (mStep % 35 == 0) mCache->AgeFrequencies();
    }
    // Raised outside the cache's lock.
    if (newDesktop) mDesktopName(mDesktop);
    // Changes from an odd step wait for the next even one. The pending region is emptied before
    // the signal is raised, so later changes collect afresh.
    if (mStep % 2 == 0 && !mPending.IsEmpty()) {
        const hx::Region updates(std::move(mPending));
        mPending.Clear();
        mScreenUpdate(updates);
    }
}

}  // namespace service_layer
