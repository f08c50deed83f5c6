// The internal viewer of the desktop-transfer tests is a GTK window, and
// GLib keeps small per-process allocations of its own that it never hands
// back once a window has been shown and closed (the viewer tests run one
// case per process for the same reason). GLib is not instrumented, so its
// allocations stop at g_malloc: LeakSanitizer leaves GLib's insides alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }
