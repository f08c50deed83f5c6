// Being steered through the remote-control provider, end to end: a partner
// sends clicks over a loopback pair of the factories' stacks to the
// provider's client, which was built on the owner's thread; the X server
// (seen by a full-screen observer window) gets only the clicks of the
// controller granted to the provider, and nothing once receiving stops.

// First the stacks, one of whose template parameters X11/X.h names as a
// macro (Below), then the observer, which orders GoogleTest before Xlib.
#include "../serialization/stack/FactoryLoopback.h"
#include "../service_layer/remote_control/InputObserver.h"

#include <chrono>
#include <memory>
#include <thread>

#include "CallBacks.h"
#include "LogCapture.h"
#include "PeerConnection.h"
#include "ServiceProviderForRemoteControl.h"
#include "XServer.h"
#include "remote_control/linux/RemoteControlPeerClient_linux.h"
#include "threading/ThreadObj.h"

namespace {

using al::ServiceNodeInterface;
using al::ServiceProviderForRemoteControl;
using hx_test::InputObserver;
using service_layer::InputEvents;

const zelto::Handle kSteeringA(0x00000021, 0x0A);
const zelto::Handle kSteeringC(0x00000023, 0x0C);

class GrantedSteeringTest : public stack_test::StackTest {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::WithWindowManager); }
    void SetUp() override {
        StackTest::SetUp();
        mObserver.reset(new InputObserver);
        ASSERT_TRUE(mPair.Connect());
        mPeer = hx::smart_ptr::Ptr<al::PeerConnection>(new al::PeerConnection(mPair.mClient));
        mOwner.Start();
        ASSERT_TRUE(hx_test::RunOnThread(mOwner, [this] {
            mProvider.reset(new ServiceProviderForRemoteControl(nullptr, ServiceProviderForRemoteControl::ServerPtr(),
                                                                zelto::Handle(), mHandles));
        }));
        mProvider->AddPeerConnection(*mPeer, ServiceNodeInterface::RECEIVE);
        // The whole desktop is shown with remote control: clicks anywhere
        // on the screen count.
        mProvider->mClient->ShowApplication(static_cast<std::uint32_t>(DefaultRootWindow(mObserver->display())));
        ServiceProviderForRemoteControl::ServerPtr none;
        mPartner.reset(service_layer::RemoteControlPeerClient::Create(false, none));
        mPair.Send(*mPartner, *mPair.mServer);
    }
    void TearDown() override {
        mPartner->DisconnectSink(mPartner->GetChannelId(), *mPair.mServer->GetTopSinkConnector());
        mPair.Forget(*mPartner);
        mPartner.reset();
        mProvider->RemovePeerConnection(*mPeer, ServiceNodeInterface::RECEIVE);
        hx_test::RunOnThread(mOwner, [this] { mProvider.reset(); });
        mOwner.FinishThread(1000);
        mPeer = hx::smart_ptr::Ptr<al::PeerConnection>();
        StackTest::TearDown();
    }

    // The partner clicks at at as sender.
    void Click(const zelto::Handle& sender, hx::Point at) {
        {
            hx::threading::Lock lock(mPartner->GetDomainLock());
            mPartner->mOwnHandle = sender;
        }
        mPartner->SendRemoteControlMouseEvent(sender, InputEvents::rfbButton1MaskDown, 0, at);
        mPartner->SendRemoteControlMouseEvent(sender, InputEvents::rfbButton1MaskUp, 0, at);
    }

    hx::ZeltoHandleManager mHandles;
    hx::threading::ThreadObj mOwner;
    std::unique_ptr<ServiceProviderForRemoteControl> mProvider;
    std::unique_ptr<service_layer::RemoteControlPeerClient> mPartner;
    std::unique_ptr<InputObserver> mObserver;
    stack_test::FactoryPair mPair;
    hx::smart_ptr::Ptr<al::PeerConnection> mPeer;
};

TEST_F(GrantedSteeringTest, OnlyTheGrantedControllersClicksLandAndNoneAfterReceivingStops) {
    hx_test::LogCapture log(hx::LogError);
    mProvider->GrantControl(kSteeringA);
    mProvider->StartReceiving();
    Click(kSteeringA, hx::Point(300, 400));
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(4)), "motion 300,400 press 1 motion 300,400 release 1");

    // C is not granted: its click is dropped (and said so once).
    Click(kSteeringC, hx::Point(500, 510));
    ASSERT_TRUE(log.WaitFor("dropped the input"));
    EXPECT_EQ(InputObserver::Describe(mObserver->Drain()), "");
    EXPECT_EQ(mObserver->Pointer(), std::make_pair(300, 400));

    // Receiving stopped: A's click goes nowhere. Nothing tells when a
    // dropped call was handled, so the absence is read after a while.
    mProvider->StopReceiving();
    Click(kSteeringA, hx::Point(600, 610));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(InputObserver::Describe(mObserver->Drain()), "");
    EXPECT_EQ(mObserver->Pointer(), std::make_pair(300, 400));
}

}  // namespace
