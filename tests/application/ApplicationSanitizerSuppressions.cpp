// The internal viewer of the desktop-transfer tests is a GTK window drawn
// through Mesa's software OpenGL driver. Neither library is instrumented:
// GLib keeps small allocations of its own that it never hands back once a
// window has been shown and closed (the viewer test runs alone in its
// process for the same reason), and the driver's own threads synchronise
// in ways ThreadSanitizer cannot see. Both sanitizers leave their insides
// alone; our code's reports are unaffected.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }
extern "C" const char* __tsan_default_suppressions() { return "race:swrast_dri.so\n"; }
