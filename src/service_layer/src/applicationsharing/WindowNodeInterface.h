#pragma once
// service_layer::WindowNodeInterface: the face of one window of a shared
// desktop. A node is a serial object of its window manager's domain; the
// capture side's commands (the Cap... operations) do nothing except in
// stores with a capturing layer.

#include <cstdint>
#include <ostream>

#include "serial/Serial.h"
#include "TopLevelWindowInfo.h"
#include "smart_ptr.h"

namespace hx {
class ColorFilter;
class Emf;
}  // namespace hx

namespace service_layer {

class CaptureWindowInfo;
class WindowContentInterface;

class WindowNodeInterface : public sl::Serial {
public:
    // How a node is shown.
    enum SHOW_STATE : std::int32_t {
        SHOW_CONTENT = 0,        // the content inside the shape (filled as SHOW_SHAPE without one)
        SHOW_SHAPE = 1,          // the shape filled with the fill colour
        HIDDEN = 2,              // not drawn
        NUMBER_SHOW_STATES = 3,  // count of the states, not a state
    };

    explicit WindowNodeInterface(sl::SerialDomain* domain) : sl::Serial(domain) {}
    ~WindowNodeInterface() override {}

    // The node's own address: an identity, not a type.
    virtual std::int64_t GetTypeId() const { return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this)); }
    virtual bool Compare(const WindowContentInterface&) const { return false; }
    virtual CaptureWindowInfo* CapGetWindowInfoPtr() const { return nullptr; }
    virtual hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> GetTopLevelWindowInfo() const {
        return hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo>();
    }
    virtual void CapShowShape() {}
    virtual void CapShowContent(bool) {}
    virtual void CapHide() {}
    virtual void CapSetColorFilter(const hx::ColorFilter&, unsigned int) {}
    virtual void CapSetEmfContent(hx::smart_ptr::Ptr<hx::Emf>&, unsigned int) {}
    // Writes the readable dump of the node and its subtree.
    virtual std::ostream& operator<<(std::ostream& os) const = 0;
};

inline std::ostream& operator<<(std::ostream& os, const WindowNodeInterface& node) { return node.operator<<(os); }

}  // namespace service_layer
