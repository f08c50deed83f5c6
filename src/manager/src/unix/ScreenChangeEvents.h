#pragma once
// Screen changes reported by the platform. X11 offers none: enabling only
// logs that, and the combined updates are always empty.

#include "ISingleton.h"
#include "graphic/Region.h"

namespace hx {

class ScreenChangeEvents : public ISingleton<ScreenChangeEvents> {
public:
    void Enable();
    // The screen region changed since the last call (reset: start afresh).
    Region GetCombinedUpdates(bool reset);
};

}  // namespace hx
