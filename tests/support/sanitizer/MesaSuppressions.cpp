// Linked into the test programs that load Mesa's software OpenGL driver
// (swrast_dri.so) under ThreadSanitizer. The driver runs its rasteriser on
// threads of its own that meet at pthread barriers; ThreadSanitizer's model
// of a barrier's destruction reads as a race between the last waiter leaving
// and the thread that destroys it, both inside the driver (the library is not
// instrumented, so nothing else of its is seen). Only the calls the driver
// itself makes into the sanitizer's interceptors are left out: a race where
// our code touches memory from two threads, OpenGL calls included, is still
// reported at our frames.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:swrast_dri.so\n"; }
#endif
