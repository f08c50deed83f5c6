// The tray widgets draw text through fontconfig, whose caches live for the
// whole process (GTK never hands them back) and which Pango also fills from
// a thread of its own, guarded by fontconfig's own atomics that the
// sanitizers cannot see (the library is not instrumented). Neither is ours:
// LeakSanitizer and ThreadSanitizer leave fontconfig's insides alone.
// The file chooser starts GLib's own worker threads ("pool", "gmain"),
// which hand objects and memory to the GTK thread through GLib's futex-based
// locks and atomic reference counts, equally invisible to ThreadSanitizer
// (none of GLib, GObject, GDK or GTK is instrumented); GLib keeps those
// threads' data where LeakSanitizer does not look.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n";
}
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\n"
           "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgdk-x11-2.0.so\n"
           "race:libgtk-x11-2.0.so\n";
}

