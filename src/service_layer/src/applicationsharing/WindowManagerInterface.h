#pragma once
// service_layer::WindowManagerInterface: the face of a window manager, the
// serial domain of one application-sharing channel. Its virtual operations
// stand in slot order; the optional abilities of the painting, capturing and
// recording roles are defaults that do nothing and answer
// dl_ServiceNotSupported, false, an empty value or null, until a role layer
// replaces them. In a store without painting the two painting events are
// process-wide placeholders that never fire.

#include <cstdint>
#include <list>
#include <string>

#include "ErrorID.h"
#include "serial/SerialDomain.h"
#include "TopLevelWindowInfo.h"
#include "delegate/Signal.h"
#include "graphic/Bitmap.h"
#include "graphic/Emf.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "remote_control/InputEvents.h"
#include "smart_ptr.h"
#include "handles/Handle.h"

namespace hx {
namespace io {
class File;
}
}  // namespace hx

namespace service {
namespace applicationsharing {
class IDesktopSwitching;
}
}  // namespace service

namespace service_layer {

class SWF_Movie;
class WindowNodeInterface;

class WindowManagerInterface : public sl::SerialDomain {
public:
    typedef hx::delegate::signal1<hx::smart_ptr::Ptr<hx::Bitmap>> ReplaceBitmapEvent;
    typedef hx::delegate::signal1<hx::smart_ptr::Ptr<hx::Region>> InvalidRegionEvent;
    typedef hx::delegate::signal2<hx::windows::TopLevelWindowInfo::WindowChange,
                                  hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo>>
        CapturingWindowEvent;

    // The domain's property and bandwidth limit (0xFFFFFFFF: none).
    WindowManagerInterface(DomainProperty property, const hx::smart_ptr::Ptr<sl::TransportProperties>& properties,
                           std::uint32_t bandwidth)
        : sl::SerialDomain(property, properties, bandwidth) {}
    ~WindowManagerInterface() override {}

    // The domain's recursive lock.
    hx::threading::Lockable* GetDomainLock() const override { return sl::SerialDomain::GetDomainLock(); }

    virtual bool IsClient() const { return false; }
    virtual std::uint64_t GetTypeId() const = 0;
    virtual bool Compare(const WindowManagerInterface& other) const = 0;
    virtual hx::ErrorID InsertSnapshot(hx::io::File&) { return hx::dl_ServiceNotSupported; }

    // ---- painting ----
    // NoError when the manager paints.
    virtual hx::ErrorID HasPaintingAbilities() const { return hx::dl_ServiceNotSupported; }
    virtual ReplaceBitmapEvent& GetReplaceBitmapEvent();
    virtual InvalidRegionEvent& GetInvalidRegionEvent();
    virtual hx::smart_ptr::Ptr<hx::Bitmap> GetBitmap() { return hx::smart_ptr::Ptr<hx::Bitmap>(); }
    virtual void Paint(hx::Bitmap&) {}
    virtual void OnPaintMouse(zelto::Handle, InputEvents::MODIFIERS, hx::Point, unsigned char, bool) {}
    virtual void PausePaint(bool) {}
    virtual bool IsPaintPausing() const { return false; }
    // Ends the composition timer (a tick under way ends first); a manager's
    // most-derived destructor calls it before any layer goes, since a tick
    // calls into the whole manager.
    virtual void StopCompositionTimer() {}

    // ---- capturing ----
    virtual bool HasCapturingAbilities() const { return false; }
    virtual hx::ErrorID ActivateVisualGrabbing(bool, service::applicationsharing::IDesktopSwitching*) {
        return hx::NoError;
    }
    virtual hx::ErrorID PauseVisualGrabbing(bool) { return hx::NoError; }
    virtual void SetVisibleMonitorRegion(const hx::Region&) {}
    virtual bool IsGrabbing() const { return false; }
    // Ends the capture passes (a pass under way ends first); a manager's
    // most-derived destructor calls it before any layer goes.
    virtual void StopGrabbingPasses() {}
    virtual bool IsGrabbingPausing() const { return false; }
    virtual const hx::Region& GetVisibleMonitorRegion() const;
    // Null outside capturing stores: nothing may connect to it there.
    virtual CapturingWindowEvent* GetCapturingWindowEvent() { return nullptr; }
    virtual void GetWindowList(std::list<unsigned int>&) const {}
    virtual WindowNodeInterface* GetWindowNode(unsigned int) { return nullptr; }

    // ---- recording ----
    virtual bool HasRecordingAbilities() const { return false; }
    virtual hx::ErrorID StartRecording(const hx::smart_ptr::Ptr<SWF_Movie>&, const std::string&) {
        return hx::dl_ServiceNotSupported;
    }
    virtual hx::ErrorID StopRecording() { return hx::dl_ServiceNotSupported; }
    virtual hx::ErrorID PauseRecording(bool) { return hx::dl_ServiceNotSupported; }
    virtual bool IsRecordingStopped() const { return false; }
    virtual bool IsRecording() const { return false; }
    virtual bool IsRecordingPausing() const { return false; }

    virtual bool IsServer() const { return false; }
    // Whether the manager applies what its peers send now. A manager that
    // shares its own desktops (its capturing layer grabs) refuses, so a
    // viewer's packets cannot rewrite or wipe the shared model.
    virtual bool AcceptsPeerPackets() const { return true; }
    virtual hx::ErrorID SetDesktopContent(hx::smart_ptr::Ptr<hx::Emf>&, const std::string&) {
        return hx::dl_ServiceNotSupported;
    }
};

}  // namespace service_layer
