/*
 * Answers questions about the screen layout by passing them to an implementation object, and
 * derives two results of its own: the region of the main display and the smallest corner over all
 * displays. No layout is stored here, so each answer comes from the implementation at the time of
 * the call. Index 0 is the main display throughout.
 */
#include "applicationsharing/DisplayDescription.h"

#include <algorithm>
#include <ostream>

#include "graphic/Region.h"
#include "linux/DisplayDescriptionImpl.h"

namespace service_layer {

// The facade registers itself (ISingleton's constructor) before it makes the
// implementation, so the implementation never becomes the instance.
DisplayDescription::DisplayDescription() : mImpl(new DisplayDescriptionImpl) {}
DisplayDescription::~DisplayDescription() = default;

DisplayDescription::MonitorSettingsChanged& DisplayDescription::GetMonitorSettingsChangedEvent() {
    return mImpl->GetMonitorSettingsChangedEvent();
}

unsigned DisplayDescription::GetNumberDisplays() const { return mImpl->GetNumberDisplays(); }

hx::Rect DisplayDescription::GetDisplay(unsigned index) const { return mImpl->GetDisplay(index); }

hx::Rect DisplayDescription::GetMainDisplay() const { return mImpl->GetDisplay(0); }

void DisplayDescription::GetVirtualDisplayRgn(hx::Region& out) const {
    // An empty main display clears out, so nothing the caller left in the region survives.
    const hx::Rect main = mImpl->GetDisplay(0);
    if (main.IsEmpty())
        out.Clear();
    else
        out.Reset(main);
}

hx::Point DisplayDescription::GetVirtualOrigin() const {
    // Held over the count and the reads that follow, so that no other holder of this lock comes
    // between them.
    hx::threading::Lock guard(mImpl.get());
    const unsigned count = mImpl->GetNumberDisplays();
    if (count == 0) return hx::Point(0, 0);
    // Starting from display 0, each axis is minimised separately, so the result need not be a
    // corner of any one display: corners (0, 300) and (1920, 0) would give (0, 0).
    hx::Point origin(mImpl->GetDisplay(0).left, mImpl->GetDisplay(0).top);
    for (unsigned i = 1; i < count; ++i) {
        const hx::Rect r = mImpl->GetDisplay(i);
        origin.x = std::min(origin.x, r.left);
        origin.y = std::min(origin.y, r.top);
    }
    return origin;
}

std::ostream& operator<<(std::ostream& os, const DisplayDescription& description) {
    const unsigned count = description.GetNumberDisplays();
    os << "Display Count: " << count << std::endl;
    for (unsigned i = 0; i < count; ++i) os << i << " Rect " << description.GetDisplay(i) << std::endl;
    return os;
}

}  // namespace service_layer
