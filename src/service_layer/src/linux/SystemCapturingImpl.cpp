/*
 * Runs capture passes and answers per-window questions about what changed and how it looks. Init
 * builds the components and wires their signals; after that each TriggerCapturing call drives one
 * pass. In screen-change mode the pass fetches the combined updates itself and hands them to
 * observer and cache, while otherwise it refreshes the generator, whose signal carries them to the
 * observer. Screen-change mode has to be chosen before Init, which either enables those events or
 * creates the generator. The per-window calls go to the observer and find nothing before Init.
 */
#include "linux/SystemCapturingImpl.h"

#include <list>
#include <ostream>

#include "FullLog.h"
#include "applicationsharing/BitmapViewProperties.h"
#include "applicationsharing/DisplayDescription.h"
#include "linux/InterestingWindowObserver.h"
#include "linux/ScreenGrabberCache.h"
#include "linux/WindowTree.h"
#include "unix/ScreenChangeEvents.h"
#include "unix/UserDesktop.h"

namespace service_layer {

using hx::threading::Lock;

// With the limit of 10, ten large updates in a row are flooded; the eleventh call returns false
// whatever its area and restarts the count, so constant full-screen change cannot silence the
// windows for good. A pass at or below half restarts it too.
bool FloodRule::Pass(std::uint64_t updatedArea) {
    if (mFloodCount >= mFloodLimit) {
        mFlooded = false;
        mFloodCount = 0;
        return mFlooded;
    }
    // Widened before multiplying so that a large display cannot overflow int: 1920 x 1080 gives
    // 1036800, and only an area above that floods. An empty box gives 0, so any non-empty update
    // floods.
    const std::uint64_t half =
        mDisplayBox.IsEmpty()
            ? 0
            : static_cast<std::uint64_t>(mDisplayBox.Width()) * static_cast<std::uint64_t>(mDisplayBox.Height()) / 2;
    if (updatedArea > half) {
        mFlooded = true;
        ++mFloodCount;
    } else {
        mFlooded = false;
        mFloodCount = 0;
    }
    return mFlooded;
}

SystemCapturingImpl::SystemCapturingImpl() {
    hx::Region screen;
    DisplayDescription::GetDynamicSingletonPtr()->GetVirtualDisplayRgn(screen);
    mFlood.mDisplayBox = screen.GetRgnBox();
}

SystemCapturingImpl::~SystemCapturingImpl() {
    disconnect_all();
    if (mInitialized) {
        // The generator goes first because it was built on the cache, then the observer, which was
        // given tree and cache, and these two last.
        mGenerator ? mGenerator->Stop() : void();
        delete mGenerator;
        delete mObserver;
        delete mTree;
        delete mCache;
    }
    mDebugBitmap = hx::smart_ptr::Ptr<hx::Bitmap>();
}

void SystemCapturingImpl::UseScreenChangeEvents(bool) { mUseScreenChangeEvents = true; }

void SystemCapturingImpl::Init(hx::windows::TopLevelWindowInfoList*, hx::smart_ptr::Ptr<hx::threading::ThreadInfo>&) {
    Lock guard(this);
    if (mInitialized) return;
    mCache = new ScreenGrabberCache;
    if (!mUseScreenChangeEvents) mGenerator = new ScreenUpdateEventGenerator(mCache);
    mTree = new WindowTree;
    mObserver = new InterestingWindowObserver;
    mCache->Init();
    mTree->Init();
    std::string desktop;
    hx::UserDesktop::GetCurrentDesktopName(desktop);
    mTree->SetCurrentDesktop(desktop);
    mObserver->Init(mTree, mCache);
    if (mUseScreenChangeEvents) hx::ScreenChangeEvents::GetDynamicSingletonPtr()->Enable();
    {
        // The generator and the tree were made above and reach no other
        // thread before mInitialized is set: nothing emits their signals
        // while they are connected here, so these connects under this lock
        // never meet an emission whose slot (OnScreenUpdateEventDebug) waits
        // for it, and are not checked against it.
        hx::threading::OrderFreeHold unpublished;
        if (mGenerator) {
            mGenerator->mScreenUpdate.connect(mObserver, &InterestingWindowObserver::OnScreenUpdate);
            mGenerator->mDesktopName.connect(mTree, &WindowTree::SetCurrentDesktop);
        }
        mTree->mUncovered.connect(mObserver, &InterestingWindowObserver::OnScreenUpdate);
    }
    // Started only after the connects, so that its first emission already finds the observer and
    // the tree.
    if (mGenerator) mGenerator->Start();
    mInitialized = true;
}

void SystemCapturingImpl::TriggerCapturing() {
    if (!mInitialized) return;
    hx::Region updates;
    if (mUseScreenChangeEvents) {
        updates = hx::ScreenChangeEvents::GetDynamicSingletonPtr()->GetCombinedUpdates(true);
        mObserver->OnScreenUpdate(updates);
        mCache->InjectUpdate(updates);
        // Only this branch feeds the flood rule; with a generator mFlooded stays false and no
        // report is held back. The observer already has the updates, so a flood withholds the
        // answer, not the record.
        if (mSkipOnFlood) {
            Lock guard(this);
            mFlood.Pass(updates.Area());
        }
    } else {
        mGenerator->Refresh();
    }
    // A negative period turns the back check off; 200 runs it on every 200th pass.
    if (mBackCheckPeriod >= 0 && ++mPassCount >= static_cast<std::uint32_t>(mBackCheckPeriod)) {
        mPassCount = 0;
        mObserver->BackCheck();
    }
    bool debug;
    {
        Lock guard(this);
        debug = mDebugEnabled;
    }
    if (debug) PaintDebug(updates);
}

void SystemCapturingImpl::PaintDebug(const hx::Region& updates) {
    // No generator signal fills mDebugUpdates in this mode, so the pass hands its updates over
    // directly.
    if (mUseScreenChangeEvents) OnScreenUpdateEventDebug(updates);
    Lock guard(this);
    // The view may have been detached since the caller read mDebugEnabled.
    if (!mDebugBitmap) return;
    hx::Bitmap& bitmap = *mDebugBitmap;
    const int width = bitmap.GetWidth(), height = bitmap.GetHeight();
    const hx::Region all = width > 0 && height > 0 ? hx::Region(hx::Rect(0, 0, width, height)) : hx::Region();
    hx::Region tiles;
    mCache->Grab(all, tiles, hx::Point(0, 0), bitmap, 1000);
    std::list<unsigned> observed;
    mObserver->PutObserved(observed);
    for (unsigned id : observed) {
        hx::Region visible;
        mTree->PutVisibility(visible, id, false);
        bitmap.FillTransparentRegion(visible, 100, 0xff0000);
    }
    bitmap.FillTransparentRegion(mDebugUpdates, 100, 0x0000ff);
    // Emptied after painting, so the next picture tints only what arrived since this one.
    mDebugUpdates.Clear();
    if (mDebugView) mDebugView->InvalidBitmap();
}

void SystemCapturingImpl::OnScreenUpdateEventDebug(const hx::Region& region) {
    Lock guard(this);
    mDebugUpdates.AssignUnion(region);
}

bool SystemCapturingImpl::GetChangedWindowRegion(hx::Region& out, unsigned window) const {
    {
        Lock guard(this);
        if (mSkipOnFlood && mFlood.mFlooded) {
            // A flooded pass counts as answered: true with an empty region, not false.
            out.Clear();
            return true;
        }
    }
    return mObserver && mObserver->GetChangedWindowRegion(out, window);
}

hx::smart_ptr::Ptr<hx::Bitmap> SystemCapturingImpl::GetWindowRegionContent(const hx::Region& region, unsigned window,
                                                                           unsigned grabOptions, bool reset) {
    if (!mObserver) return hx::smart_ptr::Ptr<hx::Bitmap>();
    return mObserver->GetWindowRegionContent(region, window, grabOptions, reset);
}

void SystemCapturingImpl::ResetChangedWindowRegion(const hx::Region& region, unsigned window) {
    if (mObserver) mObserver->ResetChangedWindowRegion(region, window);
}

// The region is not used; the observer is given the window's id alone.
void SystemCapturingImpl::RegisterCapturingRegion(unsigned window, const hx::Region&) {
    if (mObserver) mObserver->Add(window);
}

void SystemCapturingImpl::ResetCapturingRegion(unsigned window) {
    if (mObserver) mObserver->Remove(window);
}

void SystemCapturingImpl::ResetCapturingRegions() {
    if (mObserver) mObserver->Clear();
}

bool SystemCapturingImpl::HasCapturingRegion(unsigned window) const {
    return mObserver && mObserver->IsObserved(window);
}

void SystemCapturingImpl::SetDebugScreenProperties(int, BitmapViewProperties* view) {
    // Keeps one attachment whole (its slot and its state) against another.
    Lock control(&mDebugControl);
    ScreenUpdateEventGenerator* generator;
    {
        Lock guard(this);
        if (!mInitialized) {
            HX_LOG(hx::LogWarning) << "SetDebugScreenProperties before Init is ignored" << std::endl;
            return;
        }
        generator = mGenerator;
    }
    // The generator's emission holds its signal while
    // OnScreenUpdateEventDebug waits for this lock, and a connect or
    // disconnect waits for the emissions under way: the slot is changed with
    // this lock released.
    if (generator) {
        // Disconnecting first keeps a second attachment from connecting the slot twice; with a
        // null view it is all that is needed here.
        generator->mScreenUpdate.disconnect(this, &SystemCapturingImpl::OnScreenUpdateEventDebug);
        if (view) generator->mScreenUpdate.connect(this, &SystemCapturingImpl::OnScreenUpdateEventDebug);
    }
    Lock guard(this);
    mDebugEnabled = view != nullptr;
    if (view) {
        // A bitmap from an earlier attachment is reused. An empty main display gives a 0 x 0
        // bitmap, for which PaintDebug grabs an empty region.
        if (!mDebugBitmap) {
            const hx::Rect main = DisplayDescription::GetDynamicSingletonPtr()->GetMainDisplay();
            const int width = main.IsEmpty() ? 0 : main.Width(), height = main.IsEmpty() ? 0 : main.Height();
            mDebugBitmap = hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(width, height, false, 0));
        }
        view->SetBitmap(mDebugBitmap);
    } else {
        mDebugBitmap = hx::smart_ptr::Ptr<hx::Bitmap>();
    }
    // A plain pointer that PaintDebug calls into: the view has to be detached with a null call
    // before it is destroyed.
    mDebugView = view;
}

hx::smart_ptr::Ptr<hx::Bitmap> SystemCapturingImpl::DebugBitmap() const {
    Lock guard(this);
    return mDebugBitmap;
}

std::ostream& SystemCapturingImpl::operator<<(std::ostream& os) const {
    os << "SystemCapturingImpl_unix Debug" << std::endl;
    if (mCache) os << *mCache;
    return os << std::endl;
}

}  // namespace service_layer
