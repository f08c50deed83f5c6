#pragma once
// service_layer::ExportInterface: what one painting, capturing or recording
// layer of a manager, node or content was handed down in the last region
// walk (position, window, covered and clip regions, fill colour, colour
// filter, visibility), linked to its manager layer's ChangeCollector. Nodes
// and contents report the desktop areas they changed to the collector; the
// manager layer consumes and resets it on its own pass.
//
// An export has no lock: its owner layer changes it during connection and
// walks under the manager's domain lock. The collector's invalid region is
// guarded by the collector's lock; its counters are atomic.

#include <cstdint>
#include <string>

#include "graphic/ColorFilter.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "threading/Lockable.h"

namespace service_layer {

class ExportInterface {
public:
    // Collects the changes that the nodes and contents of one manager layer
    // report between two passes of its owner.
    class ChangeCollector {
    public:
        ChangeCollector() : mChangeCount(0), mLayoutChangeCount(0) {}

        // Adds each rectangle of region, scaled by scale and moved by offset,
        // to the invalid region, counting one change per rectangle, each
        // under the lock. An empty region changes nothing.
        void AddScaledInvalidRegion(const hx::Region& region, const hx::Point& scale, const hx::Point& offset);
        // Adds one desktop rectangle and counts one change in one locked step.
        void AddInvalidRect(const hx::Rect& rect);
        // The owner's reset: empties the invalid region and subtracts from
        // each counter the value read under the lock, so that counts made
        // meanwhile by writers survive. Returns the region that was taken.
        hx::Region Consume(std::int32_t& changes, std::int32_t& layoutChanges);
        // Consume for an owner that has no use for the region: it is emptied
        // in place, keeping its room for the next rectangles, so that a pass
        // with nothing counted allocates and frees nothing.
        void Reset(std::int32_t& changes, std::int32_t& layoutChanges);

        hx::threading::Lockable mLock;
        hx::threading::SaveCounterBase<std::int32_t> mChangeCount;
        hx::threading::SaveCounterBase<std::int32_t> mLayoutChangeCount;
        hx::Region mInvalidRegion;

    private:
        // Reads both counters and subtracts what was read; under the lock.
        void TakeCounts(std::int32_t& changes, std::int32_t& layoutChanges);
    };

    // Unconnected: position (0, 0), fill 0, identity filter, id 0, a new
    // unique name, not visible, empty regions.
    ExportInterface();
    // The same, with collector, pass counter and id set (a manager layer's
    // root export).
    ExportInterface(ChangeCollector* collector, const hx::threading::SaveCounterBase<long>* passCounter,
                    unsigned int id);
    ExportInterface(const ExportInterface&) = delete;
    ExportInterface& operator=(const ExportInterface&) = delete;

    // Takes over the parent's collector, pass counter and id; the rest stays.
    void ConnectEvents(ExportInterface& parent);
    // Stores the seven values of a walk; a step from visible to hidden
    // counts one change in a connected collector.
    void UpdateVisibleWindowRegion(const hx::Point& position, const hx::Region& window, const hx::Region& covered,
                                   const hx::Region& clip, unsigned int fill, const hx::ColorFilter& filter,
                                   bool visible);
    // A new name unique in the process: prefix ("_" when null) and 16
    // Base64 characters of the process's name factory.
    static std::string GetNextName(const char* prefix);

    hx::Point mPosition;
    // The window's fill colour.
    std::uint32_t mFillColor;
    hx::ColorFilter mColorFilter;
    unsigned int mId;
    ChangeCollector* mCollector;
    const hx::threading::SaveCounterBase<long>* mPassCounter;
    // Drawn at construction and kept, except that a window manager's
    // recording layer gives a desktop's root node the desktop's name.
    std::string mName;
    bool mVisible;
    hx::Region mWindowRegion;
    hx::Region mCoveredRegion;
    hx::Region mClipRegion;
};

}  // namespace service_layer
