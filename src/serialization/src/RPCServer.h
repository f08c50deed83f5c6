#pragma once
// The endpoint of the XML remote-call model of one node. Held through
// hx::smart_ptr::Ptr; the serialization context names the server a thread
// works for.

#include <string>

#include "ObjectNameGenerator.h"
#include "smart_ptr.h"

namespace sl {

class RPC_Server : public hx::smart_ptr::Obj {
public:
    // A process-unique object name for prefix (see ObjectNameGenerator);
    // works whether or not any server exists. Objects built without a path
    // are named with prefix "s".
    static std::string GetNewObjName(const char* prefix);

    // The period of the server's timer, in milliseconds.
    static constexpr int PING_PERIOD_MS = 2500;
    // The longest a dispatched call may take before it is logged, in µs.
    static constexpr int MAX_TIME_WITHIN_RPC_QS = 10000;

    ~RPC_Server() override {}

protected:
    RPC_Server() {}

private:
    // The name generator shared by all servers.
    static ObjectNameGenerator mNameGenerator;
};

}  // namespace sl
