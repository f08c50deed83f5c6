#pragma once
// The same-machine endpoint of local channels, one per channel access type,
// listed in a process-wide registry that holds one reference to each. The
// serialization release empties the registry; an endpoint still referenced
// elsewhere lives on until that reference goes.

#include <cstdint>
#include <map>

#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace sl {

class LocalConnection : public hx::smart_ptr::Obj {
public:
    typedef std::map<std::uint32_t, hx::smart_ptr::Ptr<LocalConnection>> Registry;

    ~LocalConnection() override {}

    // Empties the registry, releasing the reference each entry holds.
    static void Exit();

    // The registry, by channel access type; guarded by gLocalConnectionLock.
    static Registry gLocalConnectionInstances;
    static hx::threading::Lockable gLocalConnectionLock;

protected:
    LocalConnection() {}
};

}  // namespace sl
