// The remote-control and overlay-pointer providers: the sender handle taken
// from the handle manager on every attachment, steering mapped to sending
// and being steered to receiving (for the granted participant only), the
// overlay's flags switched by sending, receiving and pausing, and no
// properties.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../serialization/serial/SerialTestDomain.h"
#include "../serialization/stack/FactoryLoopback.h"
#include "CallBacks.h"
#include "LogCapture.h"
#include "PeerConnection.h"
#include "ServiceProviderForRemoteControl.h"
#include "ServiceProviderForRemoteOverlayPeer.h"
#include "Threads.h"
#include "applicationsharing/DisplayDescription.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/InputEvents.h"
#include "remote_control/linux/RemoteControlPeerClient_linux.h"

namespace {

using al::ServiceNodeInterface;
using al::ServiceProviderForRemoteControl;
using al::ServiceProviderForRemoteOverlayPeer;
using service_layer::InputEvents;

const zelto::Handle kNode(0x04000003, 1);
const zelto::Handle kUserA(0x00000011, 0x0A);
const zelto::Handle kUserB(0x00000012, 0x0B);
const zelto::Handle kUserC(0x00000013, 0x0C);

// The four property operations answer 2 and leave out-values alone.
template <class Provider>
void ExpectPeerInputNoProperties(Provider& provider) {
    std::string text = "kept";
    int number = 5;
    for (const char* name : {"ViewerMode", "Foo", ""}) {
        EXPECT_EQ(provider.SetPropertyAsString(name, "x"), hx::zelto_NotImplemented);
        EXPECT_EQ(provider.GetPropertyAsString(name, text), hx::zelto_NotImplemented);
        EXPECT_EQ(provider.SetPropertyAsInt(name, 1), hx::zelto_NotImplemented);
        EXPECT_EQ(provider.GetPropertyAsInt(name, number), hx::zelto_NotImplemented);
    }
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(number, 5);
}

service_layer::RemoteControlPeerClient_linux& LinuxClient(ServiceProviderForRemoteControl& provider) {
    return dynamic_cast<service_layer::RemoteControlPeerClient_linux&>(*provider.mClient);
}

zelto::Handle SenderHandle(ServiceProviderForRemoteControl& provider) {
    hx::threading::Lock lock(provider.mClient->GetDomainLock());
    return provider.mClient->mOwnHandle;
}

class PeerInputProvidersTest : public stack_test::StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_TRUE(mPair.Connect());
        mPeer = hx::smart_ptr::Ptr<al::PeerConnection>(new al::PeerConnection(mPair.mClient));
    }
    void TearDown() override {
        mPeer = hx::smart_ptr::Ptr<al::PeerConnection>();
        StackTest::TearDown();
    }

    stack_test::FactoryPair mPair;
    hx::smart_ptr::Ptr<al::PeerConnection> mPeer;
    hx::ZeltoHandleManager mHandles;
};

TEST_F(PeerInputProvidersTest, RemoteControlTakesTheOwnHandleOnEveryAttachmentAndKeepsItOnRemoval) {
    ServiceProviderForRemoteControl provider(nullptr, ServiceProviderForRemoteControl::ServerPtr(), kNode, mHandles);
    EXPECT_EQ(provider.mNodeHandle, kNode);
    EXPECT_EQ(SenderHandle(provider), zelto::Handle()) << "none until the first attachment";
    mHandles.SetOwnHandle(kUserA);
    EXPECT_EQ(provider.AddPeerConnection(*mPeer, ServiceNodeInterface::SEND), hx::NoError);
    EXPECT_EQ(SenderHandle(provider), kUserA) << "sending only sets it too";
    // A new session: the next attachment, of any direction value, takes the new handle.
    mHandles.SetOwnHandle(kUserB);
    EXPECT_EQ(provider.AddPeerConnection(*mPeer, static_cast<ServiceNodeInterface::ServiceDirection>(0)),
              hx::NoError);
    EXPECT_EQ(SenderHandle(provider), kUserB);
    mHandles.SetOwnHandle(kUserC);
    EXPECT_EQ(provider.RemovePeerConnection(*mPeer, ServiceNodeInterface::SEND), hx::NoError);
    EXPECT_EQ(SenderHandle(provider), kUserB) << "removal keeps the handle";
    ExpectPeerInputNoProperties(provider);
}

TEST_F(PeerInputProvidersTest, RemoteControlHandlesReceivedCallsOnTheThreadThatBuiltIt) {
    hx::threading::ThreadObj owner;
    owner.Start();
    std::unique_ptr<ServiceProviderForRemoteControl> provider;
    ASSERT_TRUE(hx_test::RunOnThread(owner, [&] {
        provider.reset(new ServiceProviderForRemoteControl(nullptr, ServiceProviderForRemoteControl::ServerPtr(),
                                                           kNode, mHandles));
    }));
    provider->GrantControl(kUserA);
    provider->StartReceiving();
    provider->AddPeerConnection(*mPeer, ServiceNodeInterface::RECEIVE);
    // The partner: a remote-control peer sending on the other stack as C.
    ServiceProviderForRemoteControl::ServerPtr noServer;
    std::unique_ptr<service_layer::RemoteControlPeerClient> partner(
        service_layer::RemoteControlPeerClient::Create(false, noServer));
    {
        hx::threading::Lock lock(partner->GetDomainLock());
        partner->mOwnHandle = kUserC;
    }
    mPair.Send(*partner, *mPair.mServer);
    ASSERT_TRUE(hx_test::RunOnThread(owner, [] {}));

    // While the owner's thread is busy, C's call waits for it.
    hx_test::LogCapture log(hx::LogError);
    std::atomic<bool> release(false), busy(false);
    std::thread blocker([&] {
        hx_test::RunOnThread(owner, [&] {
            busy = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    });
    ASSERT_TRUE(stack_test::Eventually([&] { return busy.load(); }));
    partner->SendRemoteControlMouseEvent(zelto::Handle(), InputEvents::rfbButton1MaskDown, 0, hx::Point(100, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(log.Text().find("dropped the input"), std::string::npos) << "handled off the owner's thread";
    release = true;
    blocker.join();
    EXPECT_TRUE(log.WaitFor("dropped the input")) << "C's call, refused on the owner's thread";

    partner->DisconnectSink(partner->GetChannelId(), *mPair.mServer->GetTopSinkConnector());
    mPair.Forget(*partner);
    provider->RemovePeerConnection(*mPeer, ServiceNodeInterface::RECEIVE);
    ASSERT_TRUE(hx_test::RunOnThread(owner, [&] { provider.reset(); }));
    owner.FinishThread(1000);
}

TEST(PeerInputRemoteControl, SteeringFollowsSendingAndPausingLeavesItRunning) {
    hx::ZeltoHandleManager handles;
    ServiceProviderForRemoteControl provider(nullptr, ServiceProviderForRemoteControl::ServerPtr(), kNode, handles);
    EXPECT_EQ(provider.StartSending(), hx::NoError);
    EXPECT_TRUE(InputEvents::IsRemoteControlling());
    provider.Activate();
    EXPECT_EQ(provider.PauseService(true), hx::NoError);
    EXPECT_TRUE(provider.IsPaused());
    EXPECT_TRUE(InputEvents::IsRemoteControlling()) << "pausing does not stop steering";
    EXPECT_EQ(provider.PauseService(true), hx::zelto_ServiceAlreadyPaused);
    EXPECT_EQ(provider.StopSending(), hx::NoError);
    EXPECT_FALSE(InputEvents::IsRemoteControlling());
}

// Steering switched on and off while a viewer thread's pointer and key
// events are sent: neither side waits for the other's lock for ever.
TEST(PeerInputRemoteControl, SteeringSwitchesRaceTheViewerThreadSafely) {
    hx::ZeltoHandleManager handles;
    ServiceProviderForRemoteControl provider(nullptr, ServiceProviderForRemoteControl::ServerPtr(), kNode, handles);
    std::atomic<bool> ownerDone(false);
    std::atomic<int> viewerEvents(0);
    std::atomic<int> ownerRounds(0);
    hx_test::RunConcurrently(3, [&](int thread) {
        if (thread == 0) {
            for (int round = 0; round < 500; ++round, ++ownerRounds) {
                const int seen = viewerEvents.load();
                while (viewerEvents.load() == seen) std::this_thread::yield();
                if (round % 2)
                    provider.StartSending();
                else
                    provider.StopSending();
            }
            ownerDone = true;
        } else if (thread == 1) {
            for (int round = 0; !ownerDone; round = (round + 1) % 1000) {
                InputEvents::GetRemoteMouseEvent()(zelto::Handle(), InputEvents::rfbNone, 0, hx::Point(round, 1));
                InputEvents::GetRemoteKeyEvent()(zelto::Handle(), 'a', InputEvents::rfbKeyPressed, true);
                ++viewerEvents;
            }
        } else {
            // Threads stuck on each other's locks cannot be ended: say so and stop
            // once the owner has finished no round for a whole minute.
            hx_test::ProgressWatch progress(ownerRounds, std::chrono::seconds(60));
            while (!ownerDone) {
                if (progress.Stalled()) {
                    std::fprintf(stderr, "steering's switches and the viewer's sends deadlocked\n");
                    std::abort();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    });
    provider.StopSending();
    EXPECT_FALSE(InputEvents::IsRemoteControlling());
}

TEST(PeerInputRemoteControl, BeingSteeredIsAllowedToTheGrantedControllerOnly) {
    hx::ZeltoHandleManager handles;
    ServiceProviderForRemoteControl provider(nullptr, ServiceProviderForRemoteControl::ServerPtr(), kNode, handles);
    service_layer::RemoteControlPeerClient_linux& client = LinuxClient(provider);
    auto controller = [&] {
        hx::threading::Lock lock(client.GetDomainLock());
        return client.mController;
    };
    // Nobody granted: receiving allows nobody.
    EXPECT_EQ(provider.StartReceiving(), hx::NoError);
    EXPECT_FALSE(client.IsRemoteControlAllowed());
    // A grant made while receiving applies at once, and a second one moves it.
    provider.GrantControl(kUserA);
    EXPECT_TRUE(client.IsRemoteControlAllowed());
    EXPECT_EQ(controller(), kUserA);
    provider.GrantControl(kUserC);
    EXPECT_EQ(controller(), kUserC);
    // Withdrawn: nobody.
    provider.GrantControl(zelto::Handle());
    EXPECT_FALSE(client.IsRemoteControlAllowed());
    // Not receiving: a grant waits for StartReceiving.
    EXPECT_EQ(provider.StopReceiving(), hx::NoError);
    provider.GrantControl(kUserB);
    EXPECT_FALSE(client.IsRemoteControlAllowed());
    EXPECT_EQ(provider.GetGrantedController(), kUserB);
    provider.StartReceiving();
    EXPECT_TRUE(client.IsRemoteControlAllowed());
    EXPECT_EQ(controller(), kUserB);
    provider.StopReceiving();
    EXPECT_FALSE(client.IsRemoteControlAllowed()) << "StopReceiving denies";
}

TEST(PeerInputOverlay, SendingConnectsOnceAndStoppingLeavesNothingSent) {
    hx::ZeltoHandleManager handles;
    ServiceProviderForRemoteOverlayPeer provider(nullptr, kNode, handles);
    serial_test::RecordingSink sink;
    provider.mClient.ConnectSink(provider.mClient.GetChannelId(), sink);
    const std::size_t snapshot = sink.Packets().size();
    auto emit = [] { InputEvents::GetRemoteMouseEvent()(zelto::Handle(), InputEvents::rfbNone, 0, hx::Point(3, 4)); };
    EXPECT_EQ(provider.StartSending(), hx::NoError);
    EXPECT_EQ(provider.StartSending(), hx::NoError);
    EXPECT_EQ(provider.StopSending(), hx::NoError);
    EXPECT_FALSE(provider.mClient.IsSending());
    emit();
    EXPECT_EQ(sink.Packets().size(), snapshot) << "nothing is sent once stopped";
    // Started again, one emission sends one call: no slot was left behind.
    provider.StartSending();
    emit();
    EXPECT_EQ(sink.Packets().size(), snapshot + 1);
    provider.StopSending();
    provider.mClient.DisconnectSink(provider.mClient.GetChannelId(), sink);
    ExpectPeerInputNoProperties(provider);
}

TEST_F(PeerInputProvidersTest, OverlayStampsTheNodeHandleUntilTheFirstAttachment) {
    ServiceProviderForRemoteOverlayPeer provider(nullptr, kNode, mHandles);
    EXPECT_EQ(provider.mNodeHandle, kNode);
    EXPECT_EQ(provider.mClient.GetOwnHandle(), kNode);
    mHandles.SetOwnHandle(kUserA);
    EXPECT_EQ(provider.AddPeerConnection(*mPeer, static_cast<ServiceNodeInterface::ServiceDirection>(4)),
              hx::NoError);
    EXPECT_EQ(provider.mClient.GetOwnHandle(), kUserA);
    EXPECT_EQ(provider.AddPeerConnection(*mPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
    EXPECT_EQ(provider.RemovePeerConnection(*mPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
    EXPECT_EQ(provider.mClient.GetOwnHandle(), kUserA);
}

TEST(PeerInputOverlay, ReceivedPointersPassOnlyWhileReceiving) {
    hx::ZeltoHandleManager handles;
    ServiceProviderForRemoteOverlayPeer provider(nullptr, kNode, handles);
    int received = 0;
    struct Counter : hx::delegate::comfort::CallBack {
        int* count;
        ~Counter() { disconnect_all(); }
        void On(zelto::Handle, InputEvents::MODIFIERS, hx::Point, unsigned char shape, bool flag) {
            EXPECT_EQ(shape, 0);
            EXPECT_FALSE(flag);
            ++*count;
        }
    } counter;
    counter.count = &received;
    provider.mClient.mOverlayPeerMouseSignal.connect(&counter, &Counter::On);
    zelto::Handle sender = kUserA;
    InputEvents::MODIFIERS modifiers = InputEvents::rfbNone;
    hx::Point at(10, 20);
    provider.mClient.HandleRcpOverlayPeerMouse(sender, modifiers, at);
    EXPECT_EQ(received, 0) << "dropped while the receiving flag is clear";
    provider.StartReceiving();
    hx::Point again(10, 20);
    provider.mClient.HandleRcpOverlayPeerMouse(sender, modifiers, again);
    EXPECT_EQ(received, 1);
    provider.StopReceiving();
    hx::Point third(10, 20);
    provider.mClient.HandleRcpOverlayPeerMouse(sender, modifiers, third);
    EXPECT_EQ(received, 1);
}

TEST(PeerInputOverlay, PausingSwitchesBothSidesBeforeTheStateAnswers) {
    hx::ZeltoHandleManager handles;
    ServiceProviderForRemoteOverlayPeer provider(nullptr, kNode, handles);
    auto both = [&](bool on) { return provider.mClient.IsSending() == on && provider.mClient.IsReceiving() == on; };
    provider.Activate();
    provider.StartSending();
    provider.StartReceiving();
    EXPECT_EQ(provider.PauseService(true), hx::NoError);
    EXPECT_TRUE(both(false));
    EXPECT_EQ(provider.PauseService(true), hx::zelto_ServiceAlreadyPaused);
    EXPECT_TRUE(both(false));
    EXPECT_EQ(provider.PauseService(false), hx::NoError);
    EXPECT_TRUE(both(true));
    EXPECT_EQ(provider.PauseService(false), hx::zelto_ServiceAlreadyRunning);
    EXPECT_TRUE(both(true));
    provider.Deactivate();
    provider.PauseService(true);
    EXPECT_TRUE(both(false)) << "an inactive provider still stops both";
    EXPECT_EQ(provider.PauseService(false), hx::zelto_ServiceIsInactive);
    EXPECT_TRUE(both(true)) << "and starts both before answering 56";
    provider.StopSending();
}

// The partners' pointers an overlay provider reports, as
// "first,second modifiers x,y shape flag" lines.
class OverlayPointerNotes : public hx::delegate::comfort::CallBack {
public:
    explicit OverlayPointerNotes(ServiceProviderForRemoteOverlayPeer& provider) {
        provider.mClient.mOverlayPeerMouseSignal.connect(this, &OverlayPointerNotes::On);
    }
    ~OverlayPointerNotes() { disconnect_all(); }
    std::vector<std::string> Notes() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mNotes;
    }

private:
    void On(zelto::Handle handle, InputEvents::MODIFIERS modifiers, hx::Point at, unsigned char shape, bool flag) {
        std::ostringstream note;
        note << std::hex << handle.first << "," << handle.second << std::dec << " " << static_cast<int>(modifiers)
             << " " << at.x << "," << at.y << " " << int(shape) << " " << flag;
        std::lock_guard<std::mutex> guard(mMutex);
        mNotes.push_back(note.str());
    }
    std::mutex mMutex;
    std::vector<std::string> mNotes;
};

// A partner's pointer over the stacks: its calls reach the provider's client
// through the receiving attachment and come out with the partner's handle
// and modifiers, the point shifted by this display's virtual origin, shape 0
// and false. (The X11 display description starts every screen at (0, 0);
// the shift by another origin, (-1280, 0), is the overlay client's own test,
// and the drop while receiving is off is ReceivedPointersPassOnlyWhileReceiving:
// over the stacks a call sent before StartReceiving may still arrive after it.)
TEST_F(PeerInputProvidersTest, OverlayReportsAPartnersPointerShiftedByTheVirtualOrigin) {
    ServiceProviderForRemoteOverlayPeer provider(nullptr, kNode, mHandles);
    OverlayPointerNotes notes(provider);
    EXPECT_EQ(provider.AddPeerConnection(*mPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
    EXPECT_EQ(provider.StartReceiving(), hx::NoError);
    service_layer::RemoteOverlayPeerClient partner{kUserC};
    partner.SetSending(true);
    mPair.Send(partner, *mPair.mServer);
    const hx::Point origin = service_layer::DisplayDescription::GetDynamicSingletonPtr()->GetVirtualOrigin();
    auto note = [&](InputEvents::MODIFIERS modifiers, int x, int y) {
        return "13,c " + std::to_string(static_cast<int>(modifiers)) + " " + std::to_string(x + origin.x) + "," +
               std::to_string(y + origin.y) + " 0 0";
    };
    partner.SendMouseEvent(zelto::Handle(), InputEvents::rfbButton1MaskDown, 0, hx::Point(10, 20));
    partner.SendMouseEvent(kUserA, InputEvents::rfbButton1MaskUp, 3, hx::Point(30, 40));
    EXPECT_TRUE(stack_test::Eventually([&] { return notes.Notes().size() == 2; }));
    EXPECT_EQ(notes.Notes(), (std::vector<std::string>{note(InputEvents::rfbButton1MaskDown, 10, 20),
                                                       note(InputEvents::rfbButton1MaskUp, 30, 40)}));

    partner.DisconnectSink(partner.GetChannelId(), *mPair.mServer->GetTopSinkConnector());
    mPair.Forget(partner);
    EXPECT_EQ(provider.RemovePeerConnection(*mPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
}

// The owner switches sending, receiving, pausing and the sender handle while
// a viewer thread sends and a partner's calls arrive: every call sent carries
// one whole handle, nothing is sent once sending has stopped, and no thread
// waits for another's lock for ever. Clean under ThreadSanitizer.
TEST_F(PeerInputProvidersTest, OverlaySwitchesRaceTheViewerThreadsSafely) {
    ServiceProviderForRemoteOverlayPeer provider(nullptr, kNode, mHandles);
    serial_test::RecordingSink sink;
    provider.mClient.ConnectSink(provider.mClient.GetChannelId(), sink);
    OverlayPointerNotes notes(provider);
    provider.Activate();
    provider.StartSending();
    // The owner's 500 rounds, each after a new viewer event; the viewer and
    // the partner go on until they end.
    std::atomic<bool> ownerDone(false);
    std::atomic<int> viewerEvents(0);
    std::atomic<int> ownerRounds(0);
    hx_test::RunConcurrently(3, [&](int thread) {
        if (thread == 0) {
            for (int round = 0; round < 500; ++round, ++ownerRounds) {
                const int seen = viewerEvents.load();
                while (viewerEvents.load() == seen) std::this_thread::yield();
                // A direction that attaches nothing still takes the own handle.
                mHandles.SetOwnHandle(round % 2 ? kUserA : kUserB);
                provider.AddPeerConnection(*mPeer, static_cast<ServiceNodeInterface::ServiceDirection>(0));
                if (round % 3 == 0) provider.StartSending();
                if (round % 5 == 0) provider.StopSending();
                if (round % 4 == 0) provider.StartReceiving();
                if (round % 7 == 0) provider.PauseService(round % 2 == 0);
                std::this_thread::yield();
            }
            ownerDone = true;
            return;
        }
        // The partner watches the owner: no round finished for a whole minute.
        hx_test::ProgressWatch progress(ownerRounds, std::chrono::seconds(60));
        for (int round = 0; !ownerDone; round = (round + 1) % 1000) {
            if (thread == 1) {
                InputEvents::GetRemoteMouseEvent()(zelto::Handle(), InputEvents::rfbNone, 0, hx::Point(round, 1));
                ++viewerEvents;
                continue;
            }
            zelto::Handle sender = kUserC;
            InputEvents::MODIFIERS modifiers = InputEvents::rfbNone;
            hx::Point at(round, 2);
            provider.mClient.HandleRcpOverlayPeerMouse(sender, modifiers, at);
            if (progress.Stalled()) {
                // Threads stuck on each other's locks cannot be ended: say so and stop.
                std::fprintf(stderr, "the owner's switches and the viewer's sends deadlocked\n");
                std::abort();
            }
        }
    });
    provider.StopSending();
    const std::size_t stopped = sink.Packets().size();
    InputEvents::GetRemoteMouseEvent()(zelto::Handle(), InputEvents::rfbNone, 0, hx::Point(7, 7));
    EXPECT_EQ(sink.Packets().size(), stopped) << "sent after StopSending";
    provider.mClient.DisconnectSink(provider.mClient.GetChannelId(), sink);

    // A call is 22 bytes; its handle, 8 bytes from byte 6, is one the owner set.
    auto handleBytes = [](const zelto::Handle& h) {
        std::string bytes;
        for (std::uint32_t word : {h.first, h.second})
            for (int i = 0; i < 4; ++i) bytes += static_cast<char>((word >> (8 * i)) & 0xFF);
        return bytes;
    };
    const std::set<std::string> whole{handleBytes(kNode), handleBytes(kUserA), handleBytes(kUserB)};
    int calls = 0;
    for (const auto& packet : sink.Packets()) {
        const std::string bytes = serial_test::Bytes(*packet);
        if (bytes.size() != 22) continue;  // a snapshot
        ++calls;
        EXPECT_EQ(whole.count(bytes.substr(6, 8)), 1u) << serial_test::Hex(bytes.substr(6, 8));
    }
    EXPECT_GT(calls, 0) << "the viewer thread never sent";
}

}  // namespace
