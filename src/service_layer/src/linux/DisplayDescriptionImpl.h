#pragma once
// The X11 side of DisplayDescription: the screens of the shared display.

#include "ISingleton.h"
#include "applicationsharing/DisplayDescription.h"
#include "graphic/Rect.h"
#include "threading/Lockable.h"

namespace service_layer {

class DisplayDescriptionImpl : public hx::ISingleton<DisplayDescription>, public hx::threading::Lockable {
public:
    DisplayDescriptionImpl();
    ~DisplayDescriptionImpl() override;

    DisplayDescription::MonitorSettingsChanged& GetMonitorSettingsChangedEvent() { return mChanged; }
    unsigned GetNumberDisplays() const;
    hx::Rect GetDisplay(unsigned index) const;

private:
    DisplayDescription::MonitorSettingsChanged mChanged;
};

}  // namespace service_layer
