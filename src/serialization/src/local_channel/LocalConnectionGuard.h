#pragma once
// A scoped hold of an endpoint's segment guard (nested holds counted).

#include "local_channel/LocalConnection.h"

namespace sl {

class LocalConnection::Guard {
public:
    Guard(LocalConnection& endpoint, unsigned ms) : mEndpoint(endpoint), mTaken(endpoint.AcquireSegment(ms)) {}
    ~Guard() { Release(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool Taken() const { return mTaken; }
    void Release() {
        if (!mTaken) return;
        mTaken = false;
        mEndpoint.ReleaseSegment();
    }

private:
    LocalConnection& mEndpoint;
    bool mTaken;
};

}  // namespace sl
