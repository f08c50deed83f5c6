/*
 * Logs an error when enabled and answers each query with a default-built region, whatever the
 * flag.
 */
#include "unix/ScreenChangeEvents.h"

#include <ostream>

#include "FullLog.h"

namespace hx {

void ScreenChangeEvents::Enable() {
    HX_LOG(LogError) << "ScreenChangeEvents not implemented on this platform." << std::endl;
}

Region ScreenChangeEvents::GetCombinedUpdates(bool) { return Region(); }

}  // namespace hx
