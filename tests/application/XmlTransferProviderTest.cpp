// The XML-transfer provider: two providers over their real clients, joined
// by a loopback pair of the stack factories. Received strings arrive as
// event 87 with a block that owns the string and its terminating zero; the
// receiver reads those bytes after the provider's own have gone (checked
// by AddressSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../serialization/stack/FactoryLoopback.h"
#include "PeerConnection.h"
#include "ServiceProviderForXmlTransfer.h"
#include "TransferEventRecorder.h"
#include "stack/TransportProperties.h"

namespace {

using al::PeerConnection;
using al::ServiceNodeInterface;
using al::ServiceProviderForXmlTransfer;
using service_layer::XmlServiceRMI;
using transfer_test::TransferEvent;
using transfer_test::TransferEventRecorder;
using zelto::Handle;

// The own handle names a participant and the transfer handle its provider. Event 87 carries the
// receiver's transfer handle first, then the sender's own handle, so all four differ to make a
// swapped pair show.
const Handle kXmlOwnA(0x01000001, 0x000A0001), kXmlOwnB(0x01000002, 0x000B0002);
const Handle kXmlTransferA(0x05000001, 0x21), kXmlTransferB(0x05000002, 0x22);

typedef transfer_test::TransferParticipant<ServiceProviderForXmlTransfer> XmlProviderParticipant;

// Returns a participant the caller owns. The lambda captures these parameters by reference, so it
// is valid only during this call; it ignores the handle manager because the provider gets fixed
// handles.
XmlProviderParticipant* NewXmlProviderParticipant(const Handle& own, const Handle& transfer,
                                                  const hx::smart_ptr::Ptr<sl::ControlConnector>& stack,
                                                  XmlServiceRMI::ServicePrio priority) {
    return new XmlProviderParticipant(own, stack, [&](hx::ZeltoHandleManager&) {
        return new ServiceProviderForXmlTransfer(nullptr, own, transfer, priority);
    });
}

// Tells whether the client's string call has a receive id yet. The id is read under the client's
// domain lock, since the tests poll it while the stack works on its own thread.
bool XmlProviderNumbered(ServiceProviderForXmlTransfer& p) {
    hx::threading::Lock lock(p.mClient.GetDomainLock());
    return p.mClient.mWriteXmlStringCall.mReceiveId != sl::Serial::kNoId;
}

class XmlTransferProviderTest : public stack_test::StackTest {
protected:
    // A sits on the pair's client end and B on its server end. They get opposite priorities, which
    // the priority test later relies on to find their levels different.
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_TRUE(mPair.Connect());
        a.reset(NewXmlProviderParticipant(kXmlOwnA, kXmlTransferA, mPair.mClient, XmlServiceRMI::kHighPriority));
        b.reset(NewXmlProviderParticipant(kXmlOwnB, kXmlTransferB, mPair.mServer, XmlServiceRMI::kLowPriority));
    }
    // Both ways, each receiving side before the other's sending side.
    void JoinBoth() {
        b->Attach(ServiceNodeInterface::RECEIVE);
        a->Attach(ServiceNodeInterface::SEND_AND_RECEIVE);
        b->Attach(ServiceNodeInterface::SEND);
        // Attaching alone does not show that the ids have been settled, so this polls until both
        // ends have theirs; strings sent afterwards can be expected to arrive.
        ASSERT_TRUE(
            stack_test::Eventually([&] { return XmlProviderNumbered(*a->provider) && XmlProviderNumbered(*b->provider); }));
    }
    // The participants were built on the pair's stacks, so they go before the base class tears
    // down.
    void TearDown() override {
        a.reset();
        b.reset();
        StackTest::TearDown();
    }

    stack_test::FactoryPair mPair;
    std::unique_ptr<XmlProviderParticipant> a, b;
};

}  // namespace

TEST_F(XmlTransferProviderTest, ReceivedStringsArriveAsOwnedBlocksWithTheirZero) {
    JoinBoth();
    struct Case {
        const char* from;
        // The length 7 counts two letters, the zero and four letters. Without it the string would
        // end at the zero and hold only "in", and the case would not test embedded zeros.
        std::string text;
    } cases[] = {{"a", "<doc attr=\"1\">text</doc>"}, {"b", ""}, {"a", std::string("in\0side", 7)},
                 {"b", std::string(100000, 'x')}};
    // Events expected so far at each side. The senders alternate a, b, a, b, so n runs 1, 1, 2, 2
    // and each check looks at the receiver's newest event, at index n - 1.
    std::size_t atA = 0, atB = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        const bool fromA = std::string(c.from) == "a";
        XmlProviderParticipant& sender = fromA ? *a : *b;
        XmlProviderParticipant& receiver = fromA ? *b : *a;
        const std::size_t n = fromA ? ++atB : ++atA;
        EXPECT_EQ(sender.provider->SendXmlString(c.text), hx::NoError);
        ASSERT_TRUE(receiver.recorder.WaitFor(87, n));
        const TransferEvent e = receiver.recorder.Of(87)[n - 1];
        EXPECT_EQ(e.signal, "memory");
        EXPECT_EQ(e.handles, (std::vector<Handle>{fromA ? kXmlTransferB : kXmlTransferA, fromA ? kXmlOwnA : kXmlOwnB}));
        EXPECT_EQ(e.result, hx::NoError);
        EXPECT_FALSE(e.wait);
        // The length includes the terminating zero: the empty string gives 1, the one with the
        // inner zero 8, and the long one 100001.
        EXPECT_EQ(e.length, static_cast<std::int32_t>(c.text.size() + 1));
        EXPECT_EQ(e.text, "");
        // Read now, long after the provider's emission has returned.
        EXPECT_EQ(transfer_test::TransferBlockBytes(e), c.text + std::string(1, '\0'));
        EXPECT_NE(e.thread, hx::threading::GetCurrentThreadId());
    }
    // A string longer than the transport carries is refused to the caller.
    const std::string tooLong(service_layer::XmlServiceRMI::kMaxXmlStringBytes + 1, 'x');
    EXPECT_EQ(a->provider->SendXmlString(tooLong), hx::hx_WrongParameter);
    EXPECT_EQ(a->recorder.Count(), atA);
    EXPECT_EQ(b->recorder.Count(), atB);
}

TEST_F(XmlTransferProviderTest, AStringSentBeforeASendingSideIsAttachedArrivesNowhere) {
    // B receives; A has no sending side yet.
    b->Attach(ServiceNodeInterface::RECEIVE);
    a->Attach(ServiceNodeInterface::RECEIVE);
    // Sending succeeds even though no sending side is attached, so the answer does not tell
    // whether a string was delivered.
    EXPECT_EQ(a->provider->SendXmlString("lost"), hx::NoError);
    a->Attach(ServiceNodeInterface::SEND);
    ASSERT_TRUE(stack_test::Eventually([&] { return XmlProviderNumbered(*b->provider); }));
    // The marker bounds the wait: once it has arrived and is the only event, the earlier string
    // was neither delivered nor held back for the later attach.
    EXPECT_EQ(a->provider->SendXmlString("marker"), hx::NoError);
    ASSERT_TRUE(b->recorder.WaitFor(87));
    const std::vector<TransferEvent> got = b->recorder.Events();
    ASSERT_EQ(got.size(), 1u);
    // Length 7 takes the six letters and the literal's own terminating zero, matching the block's
    // bytes.
    EXPECT_EQ(transfer_test::TransferBlockBytes(got[0]), std::string("marker", 7));

    // Directions 0 and 4 attach nothing.
    sl::SourceConnector* source = mPair.mClient->GetTopSourceConnector();
    // A's receiving side is already registered on this channel, so the loop compares with this
    // count instead of zero.
    const int receivers = source->HasReceivers(0x32D2);
    for (int direction : {0, 4}) {
        const auto d = static_cast<ServiceNodeInterface::ServiceDirection>(direction);
        ServiceProviderForXmlTransfer c(nullptr, kXmlOwnA, kXmlTransferA, XmlServiceRMI::kHighPriority);
        EXPECT_EQ(c.AddPeerConnection(*a->peer, d), hx::NoError);
        EXPECT_EQ(source->HasReceivers(0x32D2), receivers);
        // Removing answers NoError too, although the matching add registered nothing.
        EXPECT_EQ(c.RemovePeerConnection(*a->peer, d), hx::NoError);
    }
}

TEST_F(XmlTransferProviderTest, ChannelPriorityPauseAndProperties) {
    ServiceProviderForXmlTransfer& p = *a->provider;
    EXPECT_EQ(p.GetChannelId(), 0x32D2);
    EXPECT_EQ(p.mNodeHandle, kXmlTransferA);
    EXPECT_EQ(p.GetStreamBasedInterface(), &p);
    // Callers get a null block interface here, so they must test the pointer before using it.
    EXPECT_EQ(p.GetBlockBasedSpInterface(), nullptr);
    // The priority reaches the client: high sends at the client's high level.
    for (XmlServiceRMI::ServicePrio priority : {XmlServiceRMI::kHighPriority, XmlServiceRMI::kLowPriority}) {
        // A client built directly with the same priority serves as the reference, so the test
        // fixes no level number of its own.
        ServiceProviderForXmlTransfer provider(nullptr, kXmlOwnA, kXmlTransferA, priority);
        service_layer::XmlServiceClient direct(0, kXmlTransferA, kXmlOwnA, priority);
        EXPECT_EQ(provider.mClient.mTransportProperties->GetPriority(), direct.mTransportProperties->GetPriority());
    }
    EXPECT_NE(a->provider->mClient.mTransportProperties->GetPriority(),
              b->provider->mClient.mTransportProperties->GetPriority());

    // Pausing sets the state without the base's checks.
    EXPECT_TRUE(p.IsInactive());
    // Resuming a service that was never active makes it active, and pausing one already paused
    // also answers NoError.
    EXPECT_EQ(p.PauseService(false), hx::NoError);
    EXPECT_FALSE(p.IsInactive());
    EXPECT_FALSE(p.IsPaused());
    EXPECT_EQ(p.PauseService(true), hx::NoError);
    EXPECT_EQ(p.PauseService(true), hx::NoError);
    EXPECT_TRUE(p.IsPaused());

    // Preset values show that the refused getters leave their output arguments alone.
    std::string text = "old";
    int number = 5;
    for (hx::ErrorID answer : {p.SetPropertyAsString("a", "b"), p.GetPropertyAsString("a", text),
                               p.SetPropertyAsInt("a", 1), p.GetPropertyAsInt("a", number)})
        EXPECT_EQ(answer, hx::zelto_NotImplemented);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(number, 5);
    for (hx::ErrorID answer : {p.StartSending(), p.StopSending(), p.StartReceiving(), p.StopReceiving()})
        EXPECT_EQ(answer, hx::NoError);
}

// B sends without pause while A, which raises event 87 for each string on
// the stack's thread, is detached and destroyed (clean under
// AddressSanitizer and ThreadSanitizer).
TEST_F(XmlTransferProviderTest, DestroyedWhileStringsArrive) {
    JoinBoth();
    std::atomic<bool> running{true};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        while (running) {
            // The answer is ignored because B goes on sending after its receiver has left.
            b->provider->SendXmlString("<tick/>");
            ++sent;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Twenty strings in, delivery is well under way, so A leaves in the middle of the stream and
    // not before it starts.
    ASSERT_TRUE(a->recorder.WaitFor(87, 20));
    a->Leave();
    const int after = sent;
    // B must get more than 20 further sends through after A has left; with after at 50, the wait
    // ends at 71. A sender blocked by the departure would time out here.
    ASSERT_TRUE(stack_test::Eventually([&] { return sent > after + 20; }));
    // The flag must be cleared before the join, or the loop would never end.
    running = false;
    flood.join();
}
