// The peer connection over a real loopback pair of stacks from the stack
// factories, with a test serial domain on each side: what each direction
// attaches and detaches, on which thread packets arrive, and Disconnect.
#include <gtest/gtest.h>

#include <atomic>

#include "../serialization/serial/SerialTestDomain.h"
#include "../serialization/stack/FactoryLoopback.h"
#include "PeerConnection.h"
#include "threading/ThreadObj.h"

namespace {

using al::PeerConnection;
using al::ServiceNodeInterface;
using serial_test::TestDomain;
using stack_test::Eventually;

// The calls a domain received so far, read under its lock.
std::vector<std::string> PeerCalls(TestDomain& domain) {
    hx::threading::Lock lock(domain.GetDomainLock());
    return domain.mCalls;
}

int PeerSnapshots(TestDomain& domain) {
    hx::threading::Lock lock(domain.GetDomainLock());
    return domain.mResetCount;
}

class PeerConnectionTest : public stack_test::StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_TRUE(mPair.Connect());
        mPeer = hx::smart_ptr::Ptr<PeerConnection>(new PeerConnection(mPair.mClient));
    }
    void TearDown() override {
        mPeer = hx::smart_ptr::Ptr<PeerConnection>();
        StackTest::TearDown();
    }

    TestDomain mLocal, mRemote;
    stack_test::FactoryPair mPair;
    hx::smart_ptr::Ptr<PeerConnection> mPeer;
};

}  // namespace

TEST_F(PeerConnectionTest, SendMakesTheSnapshotAndCallsReachThePeer) {
    mPair.Receive(mRemote, *mPair.mServer);
    mPeer->Attach(mLocal, ServiceNodeInterface::SEND);
    ASSERT_TRUE(Eventually([&] { return PeerSnapshots(mRemote) == 1; }));
    mLocal.mCall.Call(-1, 5, "over");
    ASSERT_TRUE(Eventually([&] { return mRemote.mCallCount.load() == 1; }));
    EXPECT_EQ(PeerCalls(mRemote), std::vector<std::string>{"5:over"});

    // Sending only: what the peer sends does not reach the local domain.
    mPair.Send(mRemote, *mPair.mServer);
    mRemote.mCall.Call(-1, 6, "back");
    mLocal.mCall.Call(-1, 7, "marker");
    ASSERT_TRUE(Eventually([&] { return mRemote.mCallCount.load() == 2; }));
    EXPECT_EQ(mLocal.mCallCount.load(), 0);

    // Detaching the sending side: later calls go nowhere.
    mPeer->Detach(mLocal, ServiceNodeInterface::SEND);
    EXPECT_NE(mLocal.mCall.Call(-1, 8, "lost"), hx::NoError);
}

TEST_F(PeerConnectionTest, ReceiveDeliversThePeersPacketsOnTheGivenThread) {
    hx::threading::ThreadObj worker;
    worker.Start();
    mPeer->Attach(mLocal, ServiceNodeInterface::RECEIVE, worker.GetDescription());
    mPair.Send(mRemote, *mPair.mServer);
    ASSERT_TRUE(Eventually([&] { return PeerSnapshots(mLocal) == 1; }));
    mRemote.mCall.Call(-1, 1, "in");
    ASSERT_TRUE(Eventually([&] { return mLocal.mCallCount.load() == 1; }));
    {
        hx::threading::Lock lock(mLocal.GetDomainLock());
        ASSERT_EQ(mLocal.mCallThreads.size(), 1u);
        EXPECT_EQ(mLocal.mCallThreads[0], worker.GetThreadId());
    }
    // The receiving side alone sends nothing: the local domain has no sink.
    EXPECT_NE(mLocal.mCall.Call(-1, 2, "out"), hx::NoError);

    // Removing the sending side of a receiving attachment leaves it.
    mPeer->Detach(mLocal, ServiceNodeInterface::SEND);
    mRemote.mCall.Call(-1, 3, "still");
    ASSERT_TRUE(Eventually([&] { return mLocal.mCallCount.load() == 2; }));
    mPeer->Detach(mLocal, ServiceNodeInterface::RECEIVE);
    mPair.Forget(mLocal);
    worker.FinishThread(5000);
}

TEST_F(PeerConnectionTest, BothDirectionsAttachTheSendingSideFirstAndOtherValuesNothing) {
    // When the snapshot goes out, the receiving side is not attached yet:
    // the domain receives from no source. (Read from the domain's own count,
    // which takes no lock: the snapshot is written under the domain's lock,
    // and the source's connections are read under the source's signal
    // lock, which a delivery to the domain holds while it takes the
    // domain's.)
    std::atomic<int> receiversAtSnapshot{-1};
    sl::SourceConnector* source = mPair.mClient->GetTopSourceConnector();
    mLocal.mOnSerialize = [&] { receiversAtSnapshot = mLocal.GetReceiveCount(); };
    mPair.Receive(mRemote, *mPair.mServer);
    mPair.Send(mRemote, *mPair.mServer);
    mPeer->Attach(mLocal, ServiceNodeInterface::SEND_AND_RECEIVE);
    EXPECT_EQ(receiversAtSnapshot.load(), 0);
    ASSERT_TRUE(Eventually([&] { return PeerSnapshots(mRemote) == 1; }));
    mRemote.mCall.Call(-1, 1, "in");
    mLocal.mCall.Call(-1, 2, "out");
    ASSERT_TRUE(Eventually([&] { return mLocal.mCallCount.load() == 1 && mRemote.mCallCount.load() == 1; }));
    mPeer->Detach(mLocal, ServiceNodeInterface::SEND_AND_RECEIVE);
    EXPECT_EQ(source->HasReceivers(mLocal.GetChannelId()), 0);
    EXPECT_NE(mLocal.mCall.Call(-1, 3, "gone"), hx::NoError);

    // 0 and 4 attach nothing.
    TestDomain other(0x1A2C);
    for (int direction : {0, 4}) {
        mPeer->Attach(other, static_cast<ServiceNodeInterface::ServiceDirection>(direction));
        EXPECT_EQ(source->HasReceivers(other.GetChannelId()), 0);
        EXPECT_NE(other.mCall.Call(-1, 1, "none"), hx::NoError);
        mPeer->Detach(other, static_cast<ServiceNodeInterface::ServiceDirection>(direction));
    }
}

TEST_F(PeerConnectionTest, DisconnectClosesOnceAndTheConnectionOutlivesThePeer) {
    // Destroying the peer connection leaves the stack open and drops
    // exactly its own reference.
    const long held = mPair.mClient->GetRefCount();
    {
        hx::smart_ptr::Ptr<PeerConnection> second(new PeerConnection(mPair.mClient));
        EXPECT_EQ(mPair.mClient->GetRefCount(), held + 1);
    }
    EXPECT_EQ(mPair.mClient->GetRefCount(), held);
    EXPECT_TRUE(mPair.mClient->IsConnected());

    stack_test::SignalRecorder closes;
    closes.Attach(*mPair.mClient);
    EXPECT_EQ(mPeer->Disconnect(), hx::NoError);
    ASSERT_TRUE(closes.WaitCloses(1));
    EXPECT_EQ(closes.Closes()[0], hx::sl_UserCancelsConnection);
    EXPECT_EQ(mPeer->Disconnect(), hx::sl_ConnectionClosed);
    EXPECT_EQ(closes.Closes().size(), 1u) << "no second close";
}
