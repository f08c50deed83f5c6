#pragma once
// The monitor layout of the shared display: each X screen is one display,
// screen 0 the main display. A process-wide singleton; every query reads
// the connection's screens afresh.

#include <iosfwd>
#include <memory>

#include "ISingleton.h"
#include "delegate/Signal.h"
#include "graphic/Rect.h"

namespace hx {
class Region;
}

namespace service_layer {

class DisplayDescriptionImpl;

class DisplayDescription : public hx::ISingleton<DisplayDescription> {
public:
    typedef hx::delegate::signal0<> MonitorSettingsChanged;

    DisplayDescription();
    ~DisplayDescription() override;
    DisplayDescription(const DisplayDescription&) = delete;
    DisplayDescription& operator=(const DisplayDescription&) = delete;

    // Raised when the monitors change (never on X11).
    MonitorSettingsChanged& GetMonitorSettingsChangedEvent();
    // Number of X screens; 0 without a display connection.
    unsigned GetNumberDisplays() const;
    // (0, 0, width, height) of X screen index; empty for an index at or past
    // the count.
    hx::Rect GetDisplay(unsigned index) const;
    hx::Rect GetMainDisplay() const;
    unsigned GetMainDisplayId() const { return 0; }
    // The region of the virtual desktop: screen 0 only.
    void GetVirtualDisplayRgn(hx::Region& out) const;
    // The smallest left and top over all displays.
    hx::Point GetVirtualOrigin() const;

private:
    std::unique_ptr<DisplayDescriptionImpl> mImpl;
};

std::ostream& operator<<(std::ostream& os, const DisplayDescription& description);

}  // namespace service_layer
