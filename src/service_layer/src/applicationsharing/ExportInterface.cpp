// The change export and its collector.

#include "ExportInterface.h"

#include <memory>
#include <mutex>

#include "UniqueNameFactory.h"

namespace service_layer {

// Used to turn tile indices into desktop areas. The lock is taken anew for each rectangle, so a
// Consume on another thread may take some rectangles of one call and leave the rest for its next
// pass.
void ExportInterface::ChangeCollector::AddScaledInvalidRegion(const hx::Region& region, const hx::Point& scale,
                                                              const hx::Point& offset) {
    if (region.IsEmpty()) return;
    hx::Rectlist rects;
    region.GetRegionData(rects, true, true, 0);
    for (const hx::Rect& r : rects) {
        // Wrapping arithmetic of 32-bit words, done unsigned so that a far
        // tile cannot overflow a signed value.
        auto scaled = [](std::int32_t v, std::int32_t s, std::int32_t o) {
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) * static_cast<std::uint32_t>(s) +
                                             static_cast<std::uint32_t>(o));
        };
        hx::Rect desktop;
        // With scale (64, 64) and offset (100, 50), the tiles (1, 2, 3, 4) become (164, 178, 292,
        // 306). Right and bottom are scaled like left and top because they are exclusive edges.
        desktop.left = scaled(r.left, scale.x, offset.x);
        desktop.right = scaled(r.right, scale.x, offset.x);
        desktop.top = scaled(r.top, scale.y, offset.y);
        desktop.bottom = scaled(r.bottom, scale.y, offset.y);
        AddInvalidRect(desktop);
    }
}

void ExportInterface::ChangeCollector::AddInvalidRect(const hx::Rect& rect) {
    // Rectangle and count change under one lock, so that a pass which takes the count also takes
    // the rectangle.
    hx::threading::Lock lock(&mLock);
    mInvalidRegion.AddRect(rect);
    mChangeCount.increment();
}

hx::Region ExportInterface::ChangeCollector::Consume(std::int32_t& changes, std::int32_t& layoutChanges) {
    // Nothing counted means nothing to take: a rectangle is only ever added
    // together with a change, and only this subtracts changes. A writer
    // under way is then taken by the next call, as if it came after this one.
    if (mChangeCount.get() == 0 && mLayoutChangeCount.get() == 0) {
        changes = layoutChanges = 0;
        return hx::Region();
    }
    hx::threading::Lock lock(&mLock);
    hx::Region taken(std::move(mInvalidRegion));
    // A moved-from region has no promised contents; clearing it makes sure the next pass starts
    // empty.
    mInvalidRegion.Clear();
    TakeCounts(changes, layoutChanges);
    return taken;
}

void ExportInterface::ChangeCollector::Reset(std::int32_t& changes, std::int32_t& layoutChanges) {
    // As in Consume: nothing counted, nothing to take.
    if (mChangeCount.get() == 0 && mLayoutChangeCount.get() == 0) {
        changes = layoutChanges = 0;
        return;
    }
    hx::threading::Lock lock(&mLock);
    mInvalidRegion.Clear();
    TakeCounts(changes, layoutChanges);
}

// Subtracts what was read instead of storing zero, because UpdateVisibleWindowRegion counts
// without the lock. If 3 is read and one more change is counted before the subtraction, 1 remains
// for the next pass.
void ExportInterface::ChangeCollector::TakeCounts(std::int32_t& changes, std::int32_t& layoutChanges) {
    changes = mChangeCount.get();
    layoutChanges = mLayoutChangeCount.get();
    mChangeCount.add(-changes);
    mLayoutChangeCount.add(-layoutChanges);
}

ExportInterface::ExportInterface() : ExportInterface(nullptr, nullptr, 0) {}

ExportInterface::ExportInterface(ChangeCollector* collector, const hx::threading::SaveCounterBase<long>* passCounter,
                                 unsigned int id)
    : mPosition(0, 0),
      mFillColor(0),
      mColorFilter(),
      mId(id),
      mCollector(collector),
      mPassCounter(passCounter),
      mName(GetNextName(nullptr)),
      mVisible(false) {}

// Copies the parent's present values and keeps no link to it, so the parent has to be connected
// first, and a later change of its collector does not arrive here. The collector is not owned and
// must outlive its use through this export.
void ExportInterface::ConnectEvents(ExportInterface& parent) {
    mCollector = parent.mCollector;
    mPassCounter = parent.mPassCounter;
    mId = parent.mId;
}

void ExportInterface::UpdateVisibleWindowRegion(const hx::Point& position, const hx::Region& window,
                                                const hx::Region& covered, const hx::Region& clip, unsigned int fill,
                                                const hx::ColorFilter& filter, bool visible) {
    // Worked out before mVisible is overwritten below, which would lose the old state.
    const bool hidden = mVisible && !visible;
    mPosition = position;
    mWindowRegion = window;
    mCoveredRegion = covered;
    mClipRegion = clip;
    mFillColor = fill;
    mColorFilter = filter;
    mVisible = visible;
    // Only the count rises and no rectangle is added, so Consume can return an empty region with a
    // change count above zero. Once hidden, the export no longer passes the visibility test of
    // ReportVisibleRect, so this step is counted here.
    if (hidden && mCollector) mCollector->mChangeCount.increment();
}

std::string ExportInterface::GetNextName(const char* prefix) {
    static std::once_flag once;
    static hx::UniqueNameFactory* factory = nullptr;
    // The first caller builds the factory while others wait, so no thread can draw a name before
    // Init has run. The factory is never deleted and so stays usable during static destruction.
    std::call_once(once, [] {
        factory = new hx::UniqueNameFactory(3);
        factory->Init(true);
    });
    return std::string(prefix ? prefix : "_") + factory->GetNextName();
}

}  // namespace service_layer
