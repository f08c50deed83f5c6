// The tray widgets draw text: fontconfig keeps its caches for the life of
// the process and GTK never hands them back, which LeakSanitizer would
// report at exit of every widget test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
