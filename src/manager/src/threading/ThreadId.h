#pragma once
// Thread identities as the platform gives them.

#include <pthread.h>

namespace hx {
namespace threading {

typedef pthread_t ThreadId;

// The id that marks "no thread" (a free slot, an unowned lock).
inline ThreadId NoThreadId() { return static_cast<ThreadId>(-1); }

// The calling thread's id.
inline ThreadId CurrentThreadId() { return pthread_self(); }

}  // namespace threading
}  // namespace hx
