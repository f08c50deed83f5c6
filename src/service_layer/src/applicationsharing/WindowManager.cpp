// The window-manager factories.

#include "WindowManager.h"

#include "WindowTypeStores.h"

namespace service_layer {

namespace {

// Builds a window manager for a role combination fixed at compile time. Each public factory names
// one store type, and this shared helper allocates that store's Manager and hands it back behind
// the common interface pointer. TS appears in no parameter, so callers must spell it out.
template <class TS>
WindowManager::ManagerPtr Create(WindowManager::Settings& settings, unsigned int bandwidth) {
    // The new object converts to WindowManagerInterface here, so a store whose Manager does not
    // derive from it, or leaves GetTypeId or Compare undefined, fails to compile.
    return WindowManager::ManagerPtr(new typename TS::Manager(settings, bandwidth));
}

}  // namespace

WindowManager::ManagerPtr WindowManager::CreateClient_w_Painting(Settings& settings, unsigned int bandwidth) {
    return Create<WindowTypeStore4Client_w_Paint>(settings, bandwidth);
}

WindowManager::ManagerPtr WindowManager::CreateClient_w_Painting_Capturing(Settings& settings, unsigned int bandwidth) {
    return Create<WindowTypeStore4Client_w_Paint_Capturing>(settings, bandwidth);
}

WindowManager::ManagerPtr WindowManager::CreateClient_w_Capturing(Settings& settings, unsigned int bandwidth) {
    return Create<WindowTypeStore4Client_w_Capturing>(settings, bandwidth);
}

WindowManager::ManagerPtr WindowManager::CreateClient_w_Painting_Capturing_Recording(Settings& settings,
                                                                                   unsigned int bandwidth) {
    // The store argument alone decides the roles; naming another store would still compile, since
    // the return type is the same.
    return Create<WindowTypeStore4Client_w_Paint_Capturing_Recording>(settings, bandwidth);
}

WindowManager::ManagerPtr WindowManager::CreateClient_w_Painting_Recording(Settings& settings, unsigned int bandwidth) {
    return Create<WindowTypeStore4Client_w_Paint_Recording>(settings, bandwidth);
}

// Callers can query the result's roles through HasPaintingAbilities, where NoError means yes, and
// the bool HasCapturingAbilities and HasRecordingAbilities.
WindowManager::ManagerPtr WindowManager::CreateClient_w_Recording(Settings& settings, unsigned int bandwidth) {
    return Create<WindowTypeStore4Client_w_Recording>(settings, bandwidth);
}

}  // namespace service_layer
