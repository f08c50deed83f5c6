#pragma once
// HX_CHECK(condition, text) states a programming error that no outside input
// can cause (a lock taken on the wrong thread, an index past a container's
// end). It is checked in every build, with or without NDEBUG: when condition
// is false the process writes "<file>:<line>: check failed: <text>" to
// standard error and aborts, so a fault shows the same way in a test build
// and in a release build.

namespace hx {
namespace detail {
[[noreturn]] void CheckFailed(const char* text, const char* file, int line);
}  // namespace detail
}  // namespace hx

#define HX_CHECK(condition, text) \
    (static_cast<bool>(condition) ? static_cast<void>(0) : ::hx::detail::CheckFailed(text, __FILE__, __LINE__))
