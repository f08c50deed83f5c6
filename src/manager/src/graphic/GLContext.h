#pragma once
// The process-wide lock around OpenGL calls, and the platform stubs for the
// current OpenGL context.

#include "threading/Lockable.h"

namespace hx {

// The recursive lock that every OpenGL context creation and repaint holds;
// created on first use.
threading::Lockable& GLLockable();
// The current OpenGL context of the platform; always 0 here.
int GetCurrentGLContext();
// Makes context current; nothing to do here.
void SetCurrentGLContext(int context);

}  // namespace hx
