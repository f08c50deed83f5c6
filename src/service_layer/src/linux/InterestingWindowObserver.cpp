/*
 * Keeps, for a set of chosen windows, the region that changed since it was last reset and the last
 * grabbed picture. Changes come in two ways: screen updates are mapped through the window tree
 * into each window, and a move or resize marks the whole window as pending until it has been still
 * for a quiet period. Callers read the changed region, fetch the picture through the grabber cache
 * and reset what they handled. A lock on the object guards the window map, and Init has to supply
 * tree and cache before regions or pictures can be had.
 */
#include "linux/InterestingWindowObserver.h"

#include "applicationsharing/TopLevelWindowInfoList.h"
#include "linux/ScreenGrabberCache.h"
#include "linux/WindowTree.h"

namespace service_layer {

using hx::threading::Lock;
using hx::windows::TopLevelWindowInfo;
using hx::windows::TopLevelWindowInfoList;

InterestingWindowObserver::InterestingWindowObserver() = default;

// Disconnects first, so that no window event is delivered to an object whose members are already
// gone.
InterestingWindowObserver::~InterestingWindowObserver() { disconnect_all(); }

void InterestingWindowObserver::Init(WindowTree* tree, ScreenGrabberCache* cache) {
    {
        Lock guard(this);
        mTree = tree;
        mCache = cache;
    }
    // Connected after the lock is released, so the lock is not held across the call; tree and
    // cache are already set when the first event arrives.
    TopLevelWindowInfoList::GetDynamicSingleton()->GetWindowEvent().connect(this,
                                                                            &InterestingWindowObserver::WindowEvent);
}

void InterestingWindowObserver::WindowEvent(TopLevelWindowInfo::WindowChange change,
                                            hx::smart_ptr::Ptr<TopLevelWindowInfo> info) {
    if (!info) return;
    Lock guard(this);
    const auto it = mWindows.find(info->GetSystemWindowHandle());
    if (it == mWindows.end()) return;
    // The change value is a set of bits; removal is tested first because it drops the entry, with
    // its picture and changed region, and leaves nothing to mark.
    if (change & TopLevelWindowInfo::WindowRemoved) {
        mWindows.erase(it);
        return;
    }
    if (change & (TopLevelWindowInfo::PositionChanged | TopLevelWindowInfo::SizeChanged)) {
        it->second.fullPending = true;
        // Each further move or resize restarts the quiet period.
        it->second.changedAt = std::chrono::steady_clock::now();
    }
}

void InterestingWindowObserver::Add(const unsigned& id) {
    if (!TopLevelWindowInfoList::GetDynamicSingleton()->GetWindow(id)) return;
    Lock guard(this);
    // Adding an id that is already observed keeps its entry, with the changes and picture
    // collected so far.
    mWindows.emplace(id, Observed());
}

void InterestingWindowObserver::Remove(const unsigned& id) {
    Lock guard(this);
    mWindows.erase(id);
}

void InterestingWindowObserver::Clear() {
    Lock guard(this);
    mWindows.clear();
}

bool InterestingWindowObserver::IsObserved(unsigned id) const {
    Lock guard(this);
    return mWindows.count(id) != 0;
}

void InterestingWindowObserver::PutObserved(std::list<unsigned>& out) const {
    Lock guard(this);
    out.clear();
    for (const auto& entry : mWindows) out.push_back(entry.first);
}

void InterestingWindowObserver::OnScreenUpdate(const hx::Region& screen) {
    Lock guard(this);
    if (!mTree) return;
    for (auto& entry : mWindows) {
        // Settle takes the window's whole visible area later, so single updates need not be
        // collected until then.
        if (entry.second.fullPending) continue;
        hx::Region part;
        mTree->Screen2Window(part, screen, entry.first, true);
        entry.second.changed.AssignUnion(part);
    }
}

// Called with the lock held and mTree set. Returns false while the window is still moving: with a
// quiet period of 200 ms, say, and moves at 0 and 150 ms, it settles from 350 ms on. The first
// call after that marks the whole visible area as changed.
bool InterestingWindowObserver::Settle(unsigned id, Observed& window) {
    if (!window.fullPending) return true;
    if (std::chrono::steady_clock::now() - window.changedAt < mQuietPeriod) return false;
    mTree->PutVisibility(window.changed, id, true);
    window.fullPending = false;
    return true;
}

bool InterestingWindowObserver::GetChangedWindowRegion(hx::Region& out, const unsigned& id) {
    Lock guard(this);
    const auto it = mWindows.find(id);
    if (it == mWindows.end() || !mTree) return false;
    // A window that has not settled reports success with an empty region; false is kept for an
    // unobserved id or a missing tree.
    if (!Settle(id, it->second)) {
        out.Clear();
        return true;
    }
    out = it->second.changed;
    // Only the caller's copy is scaled; the stored region stays exact.
    out.AssignScale(hx::Point(1, 1), hx::Point(kStep, kStep), false, hx::Point(1, 1));
    return true;
}

void InterestingWindowObserver::ResetChangedWindowRegion(const hx::Region& region, unsigned id) {
    Lock guard(this);
    const auto it = mWindows.find(id);
    if (it != mWindows.end()) it->second.changed.AssignSubtract(region);
}

// Ignores the region passed in and grabs the whole visible part. Until the window settles, the
// previous picture is returned, which may be null, and reset has no effect. The bitmap returned is
// the stored one, which later calls grab into again while its size still fits.
hx::smart_ptr::Ptr<hx::Bitmap> InterestingWindowObserver::GetWindowRegionContent(const hx::Region&,
                                                                                 const unsigned& id,
                                                                                 unsigned maxAgeMs, bool reset) {
    Lock guard(this);
    const auto it = mWindows.find(id);
    if (it == mWindows.end() || !mTree || !mCache) return hx::smart_ptr::Ptr<hx::Bitmap>();
    Observed& window = it->second;
    if (Settle(id, window)) {
        hx::Region local, screen;
        mTree->PutVisibility(local, id, true);
        mTree->PutVisibility(screen, id, false);
        const hx::smart_ptr::Ptr<TopLevelWindowInfo> info = TopLevelWindowInfoList::GetDynamicSingleton()->GetWindow(id);
        if (info && !local.IsEmpty()) {
            const hx::Rect box = info->GetWindowRegion().GetRgnBox();
            // Sized by the box's right and bottom edges rather than its extent, so window
            // coordinates index the picture directly: a box from (10, 20) to (300, 200) needs 300
            // x 200.
            const int width = std::max(0, box.right), height = std::max(0, box.bottom);
            if (!window.picture || window.picture->GetWidth() != width || window.picture->GetHeight() != height)
                window.picture = hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(width, height, false, 0));
            const hx::Rect localBox = local.GetRgnBox(), screenBox = screen.GetRgnBox();
            // Both boxes enclose the same visible part, so their corners give the shift from
            // screen to window: local left 0 and screen left 500 give -500.
            const hx::Point offset(localBox.left - screenBox.left, localBox.top - screenBox.top);
            hx::Region tiles;
            mCache->Grab(screen, tiles, offset, *window.picture, maxAgeMs);
            window.picture->SetClipping(local);
        }
        // Still under the lock, so an update reported during the grab is added after this and not
        // lost.
        if (reset) window.changed.Clear();
    }
    return window.picture;
}

// Finds changes that no screen update reported, by having the cache validate what is visible and
// not yet marked as changed. Windows without a picture or with a full update pending are passed
// over.
void InterestingWindowObserver::BackCheck() {
    Lock guard(this);
    if (!mTree || !mCache) return;
    for (auto& entry : mWindows) {
        Observed& window = entry.second;
        if (!window.picture || window.fullPending) continue;
        hx::Region visible, changedOnScreen;
        mTree->PutVisibility(visible, entry.first, false);
        mTree->Window2Screen(changedOnScreen, window.changed, entry.first, true);
        hx::Region differs;
        mCache->ValidateArea(visible.Subtract(changedOnScreen), differs);
        hx::Region part;
        mTree->Screen2Window(part, differs, entry.first, true);
        window.changed.AssignUnion(part);
    }
}

}  // namespace service_layer
