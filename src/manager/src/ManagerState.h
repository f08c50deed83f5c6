#pragma once
// Whether the base library is started, and with which command line. Written
// only by the library's start-up and release; read by code far below them.

namespace hx {

// The build-number and source-revision texts of this program.
extern const char* const BUILD_NUMBER;
extern const char* const SOURCE_REVISION_NUMBER;

// True while starts outnumber releases.
bool IsManagerInitialized();
// The argument count and vector of the first effective start (0 and null before it).
int GetArgc();
char** GetArgv();

namespace detail {
// Counts one start and returns the new count; the first start stores argc/argv.
long CountManagerStart(int argc, char** argv);
// Counts one release and returns the new count; never goes below 0.
long CountManagerRelease();
}  // namespace detail

}  // namespace hx
