/*
 * Supplies the defaults for engines that do not override the optional queries: no debug screens,
 * accessible monitors and a fixed text for logs.
 */
#include "applicationsharing/SystemCapturing.h"

#include <ostream>

#include "FullLog.h"

namespace service_layer {

SystemCapturing::SystemCapturing() = default;
SystemCapturing::~SystemCapturing() = default;

std::uint32_t SystemCapturing::GetNumberDebugScreens() const { return 0; }

bool SystemCapturing::HasAccessibleMonitors() const { return true; }

void SystemCapturing::SetDebugScreenProperties(int, BitmapViewProperties*) {}

std::ostream& SystemCapturing::operator<<(std::ostream& os) const {
    hx::WriteLogLinePrefix(os, __FILE__, __LINE__);
    return os << "SystemCapturing Empty LogOut Implementation";
}

// Calls the virtual member, so a base reference still prints the actual engine's description.
std::ostream& operator<<(std::ostream& os, const SystemCapturing& engine) { return engine.operator<<(os); }

}  // namespace service_layer
