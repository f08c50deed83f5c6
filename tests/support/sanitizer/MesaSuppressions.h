#pragma once
// ThreadSanitizer suppressions for what Mesa's software OpenGL driver
// (swrast_dri.so) does inside itself. The driver is not instrumented and
// orders its own threads through barriers and futex-based waits that the
// sanitizer cannot see, so it reads the driver's teardown of a barrier or of
// a mutex that its rasteriser threads used as a race with their last use.
// Only races whose access is the barrier or mutex call itself are left out
// (our code makes no pthread barrier and destroys no pthread mutex of its
// own); every other report, the driver's copies from our memory included,
// still shows. The driver's other calls stay in view: leaving them all out
// (called_from_lib) loses the unlocks of LLVM's locks that the driver's JIT
// takes, and the sanitizer then reports them as held for ever.
#define HX_MESA_TSAN_SUPPRESSIONS          \
    "race_top:pthread_barrier_destroy\n" \
    "race_top:pthread_barrier_wait\n"    \
    "race_top:pthread_mutex_destroy\n"
