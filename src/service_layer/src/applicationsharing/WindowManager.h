#pragma once
// service_layer::WindowManager: the factories of the window managers, one
// per combination of roles. Each builds its store's final manager over the
// settings store (which becomes the domain's and must outlive the manager)
// and the outgoing bandwidth limit in bytes per second (0xFFFFFFFF: none),
// and returns the one reference to it. A constructor's exception reaches
// the caller, with the storage freed.

#include "WindowManagerInterface.h"
#include "configuration/PropertyStore.h"
#include "smart_ptr.h"

namespace service_layer {

class WindowManager {
public:
    typedef hx::smart_ptr::Ptr<WindowManagerInterface> ManagerPtr;
    typedef hx::configuration::PropertyStoreInterface Settings;

    static ManagerPtr CreateClient_w_Painting(Settings& settings, unsigned int bandwidth);
    static ManagerPtr CreateClient_w_Painting_Capturing(Settings& settings, unsigned int bandwidth);
    static ManagerPtr CreateClient_w_Capturing(Settings& settings, unsigned int bandwidth);
    static ManagerPtr CreateClient_w_Painting_Capturing_Recording(Settings& settings, unsigned int bandwidth);
    static ManagerPtr CreateClient_w_Painting_Recording(Settings& settings, unsigned int bandwidth);
    static ManagerPtr CreateClient_w_Recording(Settings& settings, unsigned int bandwidth);
};

}  // namespace service_layer
