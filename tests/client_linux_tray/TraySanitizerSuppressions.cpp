// The tray widgets draw text through fontconfig, whose caches live for the
// whole process (GTK never hands them back) and which Pango also fills from
// a thread of its own, guarded by fontconfig's own atomics that the
// sanitizers cannot see (the library is not instrumented). Neither is ours:
// LeakSanitizer and ThreadSanitizer leave fontconfig's insides alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __tsan_default_suppressions() { return "race:libfontconfig.so\n"; }
