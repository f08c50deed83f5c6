// Linked into the test programs that load Mesa's software OpenGL driver
// (swrast_dri.so) under ThreadSanitizer. The driver runs its rasteriser on
// threads of its own that meet at pthread barriers, and ThreadSanitizer
// reads a barrier's destruction as a race with the last waiter leaving it,
// both inside the driver. Only races whose access is the barrier call itself
// are left out (our code uses no pthread barrier); every other report, the
// driver's copies from our memory included, still shows. The driver's other
// calls stay in view: leaving them all out (called_from_lib) loses the
// unlocks of LLVM's locks that the driver's JIT takes, and the sanitizer then
// reports them as held for ever.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race_top:pthread_barrier_destroy\n"
           "race_top:pthread_barrier_wait\n";
}
#endif
