// The registry of same-machine endpoints.

#include "LocalConnection.h"

namespace sl {

LocalConnection::Registry LocalConnection::gLocalConnectionInstances;
hx::threading::Lockable LocalConnection::gLocalConnectionLock;

void LocalConnection::Exit() {
    Registry released;
    {
        hx::threading::Lock guard(gLocalConnectionLock);
        released.swap(gLocalConnectionInstances);
    }
    // The references go outside the lock: the last one destroys an endpoint,
    // which waits for its channel thread.
}

}  // namespace sl
