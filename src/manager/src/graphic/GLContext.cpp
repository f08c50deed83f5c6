/*
 * Supplies one shared OpenGL lock; the context functions are inert stubs.
 */
#include "graphic/GLContext.h"

namespace hx {

threading::Lockable& GLLockable() {
    static threading::Lockable g_glLock;
    return g_glLock;
}

int GetCurrentGLContext() { return 0; }

void SetCurrentGLContext(int) {}

}  // namespace hx
