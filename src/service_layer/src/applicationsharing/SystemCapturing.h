#pragma once
// The capture-engine interface: through it the window capturing side learns
// which parts of the shared X windows changed in a pass and reads their
// pixels. Every window argument is an X window id. The engines (damage,
// polling, remote) implement the same operations in the same order.

#include <cstdint>
#include <iosfwd>

#include "graphic/Region.h"
#include "smart_ptr.h"

namespace hx {
class Bitmap;
namespace threading {
class ThreadInfo;
}
namespace windows {
class TopLevelWindowInfoList;
}
}  // namespace hx

namespace service_layer {

class BitmapViewProperties;

class SystemCapturing : public virtual hx::smart_ptr::Obj {
public:
    SystemCapturing();
    ~SystemCapturing() override;

    // A new engine owned by the caller: the damage engine when the server
    // offers usable damage and composite extensions, else the polling one.
    static SystemCapturing* Create();

    // Starts the engine, once, with the process-wide window list and the
    // capture thread.
    virtual void Init(hx::windows::TopLevelWindowInfoList* windows,
                      hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) = 0;
    // Starts one capture pass.
    virtual void TriggerCapturing() = 0;
    // The window's change of the current pass (window coordinates); false
    // for a window the engine does not know.
    virtual bool GetChangedWindowRegion(hx::Region& out, unsigned window) const = 0;
    // The window's picture; its clipping holds the pixels this call
    // refreshed. Null for an unknown or unreadable window. grabOptions is the
    // maximum age in ms of cached pixels that may be handed out unread.
    virtual hx::smart_ptr::Ptr<hx::Bitmap> GetWindowRegionContent(const hx::Region& region, unsigned window,
                                                                  unsigned grabOptions, bool reset) = 0;
    virtual void ResetChangedWindowRegion(const hx::Region& region, unsigned window) = 0;
    virtual void RegisterCapturingRegion(unsigned window, const hx::Region& region) = 0;
    virtual void ResetCapturingRegion(unsigned window) = 0;
    virtual void ResetCapturingRegions() = 0;
    virtual bool HasCapturingRegion(unsigned window) const = 0;
    virtual std::uint32_t GetNumberDebugScreens() const;
    virtual bool HasAccessibleMonitors() const;
    virtual void SetDebugScreenProperties(int screen, BitmapViewProperties* view);
    virtual std::ostream& operator<<(std::ostream& os) const;

    SystemCapturing(const SystemCapturing&) = delete;
    SystemCapturing& operator=(const SystemCapturing&) = delete;
};

// Forwards to the engine's own description.
std::ostream& operator<<(std::ostream& os, const SystemCapturing& engine);

}  // namespace service_layer
