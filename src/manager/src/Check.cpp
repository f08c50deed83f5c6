/*
 * Ends the process for a failed check, flushing the message first because abort need not.
 */
#include "Check.h"

#include <cstdio>
#include <cstdlib>

namespace hx {
namespace detail {

void CheckFailed(const char* text, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, text);
    std::fflush(stderr);
    std::abort();
}

}  // namespace detail
}  // namespace hx
