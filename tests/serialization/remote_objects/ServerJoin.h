#pragma once
// Two RPC servers joined in one process, as the tests join them (no program
// joins servers: a server meets its peers through a transport stack, whose
// reception runs on the stack's own threads). The upper server's packets
// reach the lower one on the sending thread; the lower one's reach the
// upper one on a delivery thread of the join's own.
//
// Joined on the sending thread both ways, a call dispatched on one server
// (under its lock) sends into the other, whose dispatch (under its own lock)
// may answer into the first: the lower server's name registration does so
// on every join. Two threads driving the two servers then take the two
// servers' locks, and the write and sink events emitted under them, in
// opposite orders, a real deadlock. With the upward direction queued, every
// thread takes the upper server's locks before the lower one's.

#include <gtest/gtest.h>

#include "CallBacks.h"
#include "remote_objects/RPCServer.h"
#include "smart_ptr.h"

namespace rpc_test {

class ServerJoin {
public:
    // Joins lower below upper and waits until the lower server has
    // registered with the upper one.
    ServerJoin(const hx::smart_ptr::Ptr<sl::RPC_Server>& upper, const hx::smart_ptr::Ptr<sl::RPC_Server>& lower)
        : mUpper(upper), mLower(lower) {
        mUpper->Connect(*mLower, *mLower, mDelivery.Description());
        Settle();
    }
    ~ServerJoin() { Part(); }
    ServerJoin(const ServerJoin&) = delete;
    ServerJoin& operator=(const ServerJoin&) = delete;

    // Parts the two servers unless they are parted already. Packets still
    // queued upwards are delivered first.
    void Part() {
        if (mUpper->IsConnected(mLower->GetOwnId())) mUpper->Disconnect(*mLower, *mLower);
    }

    // Returns once every packet queued upwards so far has been delivered,
    // with those that their dispatch caused to be queued in turn.
    void Settle() { ASSERT_TRUE(mDelivery.Settle()) << "the delivery thread does not run"; }

private:
    hx::smart_ptr::Ptr<sl::RPC_Server> mUpper;
    hx::smart_ptr::Ptr<sl::RPC_Server> mLower;
    hx_test::DeliveryThread mDelivery;
};

}  // namespace rpc_test
