// Linked into the test programs that load Mesa's software OpenGL driver
// under ThreadSanitizer (see MesaSuppressions.h).
#include "MesaSuppressions.h"

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return HX_MESA_TSAN_SUPPRESSIONS; }
#endif
