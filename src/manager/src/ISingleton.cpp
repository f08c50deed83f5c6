/*
 * Locks and unlocks one process-wide recursive mutex, so a thread holding it may nest calls.
 */
#include "ISingleton.h"

#include <ace/Recursive_Thread_Mutex.h>

namespace hx {
namespace detail {

namespace {
ACE_Recursive_Thread_Mutex& staticObjectLock() {
    // Built on first use, so static initializers can lock it.
    static ACE_Recursive_Thread_Mutex lock;
    return lock;
}
}  // namespace

void LockStaticObjects() { staticObjectLock().acquire(); }
void UnlockStaticObjects() { staticObjectLock().release(); }

}  // namespace detail
}  // namespace hx
