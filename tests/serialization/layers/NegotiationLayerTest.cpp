// The negotiation layer over a scripted wire: the exchange step by step,
// refusals, closes at every step, listening and accepting, and the stack's
// version lists.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

#include "NegotiationFixtures.h"
#include "LogCapture.h"

using namespace stack_test;
using hx::smart_ptr::Ptr;

namespace {

// Drives the negotiation layer without a socket: a scripted wire keeps what the layer writes, and
// each test feeds it the peer's bytes and the transport's reports. The wire's connected report
// makes the layer send its own lists, and the upper side hears of success only once all three
// lists of the peer have been read and accepted. Refusals, closes and timeouts before that point
// come up as a failed connect carrying their reason. Tests that loop over cases build a new stack
// for each case, so no step or peer record carries over.
typedef sl::NegotiationLayer<WireBottom> Nego;
typedef sl::BottomStack<Nego> NegoStack;

// Each layer derives from the one beneath it, so a static cast of the chain reaches the wire at
// its bottom.
WireBottom& Wire(NegoStack& s) { return static_cast<WireBottom&>(s.GetLayerChain()); }

class NegotiationLayerTest : public StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        stack = Ptr<NegoStack>(new NegoStack);
        rec.Attach(*stack);
    }
    void TearDown() override {
        // Releases the stack before the base class tears down what it set up.
        stack = Ptr<NegoStack>();
        StackTest::TearDown();
    }
    // Connects the stack; the wire reports the connection made.
    void Connect() {
        // NoError here means only that the attempt has begun; its outcome arrives later through
        // the recorder.
        ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        Wire(*stack).ReportConnected(hx::NoError);
    }
    Ptr<NegoStack> stack;
    SignalRecorder rec;
};

TEST_F(NegotiationLayerTest, SendsItsListsAndConnectsOnlyAfterAllThreeOfThePeersAgree) {
    Connect();
    WireBottom& wire = Wire(*stack);
    const std::string own = PacketOf(OwnTcpLayers());
    EXPECT_EQ(wire.mWritten, own);
    // Three count bytes and two layer records of 18 bytes each make 39 bytes; the class list and
    // the flagged list are empty and cost only their counts.
    ASSERT_EQ(own.size(), 3u + 2 * 18);
    // Each piece of the peer's packet arrives alone: no decision before the
    // last list, and nothing is read beyond the packet.
    const std::string peer = PacketOf(OwnTcpLayers()) + "after";
    // The text is 44 bytes long with its five-letter tail, so i runs from 0 to 38 and feeds
    // exactly the 39 packet bytes. The state is checked before each byte goes in, so the stack
    // must still be connecting when only the last count is missing.
    for (std::size_t i = 0; i + 5 < peer.size(); ++i) {
        EXPECT_EQ(stack->GetState(), sl::CONNECTING) << "at byte " << i;
        wire.Feed(peer.substr(i, 1));
    }
    wire.Feed("after");
    ASSERT_TRUE(rec.WaitConnects(1));
    EXPECT_EQ(rec.Connects()[0], hx::NoError);
    EXPECT_EQ(stack->GetState(), sl::CONNECTED);
    EXPECT_EQ(stack->GetLayerChain().GetStep(), 7);
    EXPECT_EQ(wire.mConsumed, own.size());
    // Bytes behind the packet belong to the layers above, so they must stay unread in the wire.
    EXPECT_EQ(wire.mInput, "after");
    // Completions now go past the layer, straight to the stack.
    EXPECT_EQ(wire.mUpper.mReadFinished.mContext, static_cast<void*>(stack.get()));
    EXPECT_EQ(wire.mUpper.mWriteFinished.mContext, static_cast<void*>(stack.get()));
    // The peer's records, with type 1.
    const sl::ClassVersionList peers = stack->GetPeerVersions();
    ASSERT_EQ(peers.size(), 2u);
    for (const sl::ClassVersion& v : peers) EXPECT_EQ(v.mType, 1u);
    // The version text is reduced to its number: "$Revision: 1.23 $" gives "1.23".
    EXPECT_EQ(stack->GetPeerVersion("NegotiationLayer").GetVersion(), "1.23");

    // A reconnection negotiates afresh, and the peer list holds only the new peer.
    ASSERT_EQ(stack->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(rec.WaitCloses(1));
    EXPECT_EQ(stack->GetLayerChain().GetStep(), 0);
    // The wire gathers bytes across connections. Without these two resets the second packet could
    // not be compared with own, and the leftover "after" would stand in front of the new peer's
    // first count.
    wire.mWritten.clear();
    wire.mInput.clear();
    Connect();
    // The old records are gone as soon as the new attempt runs, before the new peer has sent
    // anything.
    EXPECT_TRUE(stack->GetPeerVersions().empty());
    EXPECT_EQ(wire.mWritten, own);
    wire.Feed(PacketOf(OwnTcpLayers()));
    ASSERT_TRUE(rec.WaitConnects(2));
    EXPECT_EQ(rec.Connects()[1], hx::NoError);
    EXPECT_EQ(stack->GetPeerVersions().size(), 2u);
}

// The peer list holds the records of the current connection's peer only: a
// stack that starts again by listening or by accepting begins with none.
TEST_F(NegotiationLayerTest, ListeningOrAcceptingAgainEmptiesThePeerList) {
    // Each entry starts the same stack again in another way; the rest of the test is common to
    // both.
    const std::vector<std::pair<const char*, std::function<ErrorID(NegoStack&)>>> starts = {
        {"listen", [](NegoStack& s) { return s.Listen(sl::CONNECTION_SETTINGS(), 5); }},
        {"accept", [](NegoStack& s) { return s.Accept(sl::CONNECTION_SETTINGS(), sl::AcceptHandle(9)); }},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.first);
        Ptr<NegoStack> s(new NegoStack);
        SignalRecorder r;
        r.Attach(*s);
        ASSERT_EQ(s->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        Wire(*s).ReportConnected(hx::NoError);
        Wire(*s).Feed(PacketOf(OwnTcpLayers()));
        ASSERT_TRUE(r.WaitConnects(1));
        ASSERT_EQ(s->GetPeerVersions().size(), 2u);
        ASSERT_EQ(s->Close(hx::sl_UserCancelsConnection), hx::NoError);
        ASSERT_TRUE(r.WaitCloses(1));
        EXPECT_EQ(s->GetPeerVersions().size(), 2u) << "a close keeps the last peer's records";
        // No peer bytes follow this call, so it is the start itself that must empty the list.
        ASSERT_EQ(start.second(*s), hx::NoError);
        EXPECT_TRUE(s->GetPeerVersions().empty());
        // Looking up a name that has no record yields an empty record with class id 0, not an
        // error.
        EXPECT_EQ(s->GetPeerVersion("NegotiationLayer").mClassId, 0u);
        ASSERT_EQ(s->Close(hx::sl_UserCancelsConnection), hx::NoError);
    }
}

TEST_F(NegotiationLayerTest, RefusesABadCountOrAMismatchingListWithTheRightCode) {
    const sl::ClassVersionList own = OwnTcpLayers();
    // Only the name differs and the revisions stay equal, so the class id alone must cause the
    // refusal.
    sl::ClassVersionList otherId = own;
    otherId[1] = Layer("LocalConnectionLayer", "$Revision: 1.83 $", "$Revision: 1.62 ");
    sl::ClassVersionList older = own;
    older[0] = Layer("NegotiationLayer", "$Revision: 1.1.2.11 $", "Revision: 1.0 $");
    // Here the peer's own limit decides: it accepts nothing before 1.24, while our layer is 1.23.
    // The code names our side as too old.
    sl::ClassVersionList newer = own;
    newer[0] = Layer("NegotiationLayer", "$Revision: 1.30 $", "Revision: 1.24 $");
    sl::ClassVersionList tenVsNine = own;
    // Own compatible 1.62 against a peer 1.100: parts compare as numbers.
    tenVsNine[1] = Layer("TcpIpDirectLayer_w_Select", "$Revision: 1.100 $", "$Revision: 1.9 ");
    sl::ClassVersionList shorter = List({own[0]});
    struct Case {
        // A null logged means that no log line about negotiation may appear. The field peerRecords
        // counts the records kept at the moment of refusal, those of the failing list included:
        // two layers and one class make 3 in the last case.
        const char* name;
        std::string peer;
        ErrorID expected;
        const char* logged;
        std::size_t peerRecords;
    } cases[] = {
        {"count 16", std::string(1, '\x10') + std::string(40, '\0'), hx::sl_DataContentError, nullptr, 0},
        {"a list shorter", PacketOf(shorter), hx::sl_ProtocollVersionMismatch, "own size: 2, remote size: 1", 1},
        {"a class id differs", PacketOf(otherId), hx::sl_ProtocollVersionMismatch, "sl_ProtocollVersionMismatch", 2},
        {"the peer too old", PacketOf(older), hx::sl_ProtocollVersionToNew, "sl_ProtocollVersionToNew", 2},
        {"the peer too new", PacketOf(newer), hx::sl_ProtocollVersionToOld, "sl_ProtocollVersionToOld", 2},
        {"a failing class list", PacketOf(own, List({sl::ClassVersion(sl::ClassVersion::TYPE_SERIAL_CLASS, "Foo", "$R: 1 $",
                                                                    "$R: 1 $")})),
         hx::sl_ProtocollVersionMismatch, "own size: 0, remote size: 1", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ptr<NegoStack> s(new NegoStack);
        SignalRecorder r;
        r.Attach(*s);
        // A capture for each case keeps the lines of an earlier refusal from satisfying the waits
        // of a later one.
        hx_test::LogCapture log;
        ASSERT_EQ(s->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        WireBottom& wire = Wire(*s);
        wire.ReportConnected(hx::NoError);
        wire.Feed(c.peer);
        ASSERT_TRUE(r.WaitConnects(1));
        EXPECT_EQ(r.Connects()[0], c.expected);
        // The reason must go both ways, up as the result of the connect and down as the reason for
        // closing the wire.
        EXPECT_EQ(wire.mCloseReason, c.expected);
        const sl::ClassVersionList peers = s->GetPeerVersions();
        EXPECT_EQ(peers.size(), c.peerRecords) << "the failing list is kept too";
        // Records are kept in the order of the lists, so index 2 is the first one after the two
        // layers.
        if (c.peerRecords == 3) { EXPECT_EQ(peers[2].mType, 0x28u); }
        if (c.logged) {
            EXPECT_TRUE(log.WaitFor(c.logged)) << log.Text();
            EXPECT_TRUE(log.WaitFor("an error occured during negotiation: ")) << log.Text();
        } else {
            // The absence of a line cannot be waited for. A marker is logged last instead, and
            // once it has arrived any earlier negotiation line would be in the capture too.
            HX_LOG(hx::LogError) << "end of case" << std::endl;
            ASSERT_TRUE(log.WaitFor("end of case"));
            EXPECT_EQ(log.Find("negotiation"), -1) << log.Text();
            EXPECT_EQ(wire.mConsumed, 1u) << "nothing is read after the bad count";
        }
    }
    // A compatible version with a two-digit part agrees.
    Connect();
    // The opposite check needs numbers as well: the peer accepts 1.9 and later, and our 1.83
    // passes because 83 is above 9, though as text it would sort before it.
    Wire(*stack).Feed(PacketOf(tenVsNine));
    ASSERT_TRUE(rec.WaitConnects(1));
    EXPECT_EQ(rec.Connects()[0], hx::NoError);
}

TEST_F(NegotiationLayerTest, AFlaggedListArrivesWithItsType) {
    const sl::ClassVersion flagged(static_cast<sl::ClassVersion::Type>(0x18), "Flagged", "$R: 2 $", "$R: 1 $");
    const sl::ClassVersion plain(sl::ClassVersion::TYPE_SERIAL_CLASS, "Plain", "$R: 2 $", "$R: 1 $");
    // Both records go in as one list, and the layer sorts them by type into the class list and the
    // flagged list. This comes before Connect because the lists are sent as soon as the wire
    // reports its connection.
    stack->SetUpperVersions(List({flagged, plain}));
    const sl::negotiation::SendLists& lists = stack->GetLayerChain().GetSendLists();
    ASSERT_EQ(lists.mClasses.size(), 1u);
    ASSERT_EQ(lists.mFlagged.size(), 1u);
    Connect();
    EXPECT_EQ(Wire(*stack).mWritten, PacketOf(OwnTcpLayers(), List({plain}), List({flagged})));
    Wire(*stack).Feed(PacketOf(OwnTcpLayers(), List({plain}), List({flagged})));
    ASSERT_TRUE(rec.WaitConnects(1));
    EXPECT_EQ(rec.Connects()[0], hx::NoError);
    const sl::ClassVersionList peers = stack->GetPeerVersions();
    ASSERT_EQ(peers.size(), 4u);
    // The peer's records follow the wire order of layers, classes, flagged, whatever order the
    // upper versions were given in.
    EXPECT_EQ(peers[2].mType, 0x28u);
    EXPECT_EQ(peers[3].mType, 0x18u);
}

TEST_F(NegotiationLayerTest, ACloseFromAboveAtAnyStepEndsTheConnectWithItsReason) {
    const std::string peer = PacketOf(OwnTcpLayers());
    // Bytes of the peer before the close, and the step they leave.
    const struct {
        bool holdWrite;  // the own packet's write has not finished
        std::size_t bytes;
        int step;
    } cases[] = {{true, 0, 1}, {false, 0, 2}, {false, 1, 3}, {false, 37, 4}, {false, 38, 6}};
    // In the 39 byte packet, byte 1 is the layer count and leads to step 3. Byte 37 ends the 36
    // bytes of layer records and leads to step 4. Byte 38 is a class count of zero, so there are
    // no class records to wait for and the layer goes straight to step 6.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        Ptr<NegoStack> s(new NegoStack);
        SignalRecorder r;
        r.Attach(*s);
        ASSERT_EQ(s->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        WireBottom& wire = Wire(*s);
        // Must be set before the connected report, since that report triggers the write that is to
        // be held.
        wire.mHoldWrites = c.holdWrite;
        wire.ReportConnected(hx::NoError);
        wire.Feed(peer.substr(0, c.bytes));
        EXPECT_EQ(s->GetLayerChain().GetStep(), c.step);
        ASSERT_EQ(s->Close(hx::sl_UserCancelsConnection), hx::NoError);
        ASSERT_TRUE(r.WaitConnects(1));
        // The connection was never announced, so the close is reported as the failed connect and
        // not as a close.
        EXPECT_EQ(r.Connects()[0], hx::sl_UserCancelsConnection);
        EXPECT_EQ(s->GetLayerChain().GetStep(), 0);
        // A late write completion changes nothing.
        wire.FinishHeldWrites();
        EXPECT_EQ(s->GetLayerChain().GetStep(), 0);
        // The same stack negotiates again from the start.
        wire.mHoldWrites = false;
        // Drops the output and any unread bytes of the aborted attempt, so that the second run is
        // compared and fed from a clean start.
        wire.mWritten.clear();
        wire.mInput.clear();
        ASSERT_EQ(s->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        wire.ReportConnected(hx::NoError);
        // Our packet equals the peer's because both are built from the same layer list.
        EXPECT_EQ(wire.mWritten, peer);
        wire.Feed(peer);
        ASSERT_TRUE(r.WaitConnects(2));
        EXPECT_EQ(r.Connects()[1], hx::NoError);
    }
}

TEST_F(NegotiationLayerTest, TheLayerBelowFailingToConnectOrThePeerClosingMidwayFailsTheConnect) {
    Connect();
    WireBottom& wire = Wire(*stack);
    // 20 bytes are the count and 19 of the 36 record bytes, so the layer is left waiting within
    // the first list.
    wire.Feed(PacketOf(OwnTcpLayers()).substr(0, 20));
    wire.ReportClosed(hx::sl_ConnectionClosed);
    ASSERT_TRUE(rec.WaitConnects(1));
    EXPECT_EQ(rec.Connects()[0], hx::sl_ConnectionClosed);
    EXPECT_EQ(wire.mConsumed, 1u) << "half a list is never taken for a whole one";

    ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    // This time the transport itself fails, so negotiation never begins and the error passes up
    // unchanged.
    wire.ReportConnected(hx::sl_ConnectionRefused);
    ASSERT_TRUE(rec.WaitConnects(2));
    EXPECT_EQ(rec.Connects()[1], hx::sl_ConnectionRefused);
    EXPECT_EQ(stack->GetLayerChain().mState, sl::CLOSED);
}

TEST_F(NegotiationLayerTest, TooManyOwnEntriesAreRefusedBeforeSending) {
    sl::ClassVersionList many;
    // Sixteen entries are one list too long, the same count that is refused when a peer sends it.
    for (int i = 0; i < 16; ++i)
        many.push_back(sl::ClassVersion(sl::ClassVersion::TYPE_SERIAL_CLASS, ("C" + std::to_string(i)).c_str(),
                                        "$R: 1 $", "$R: 1 $"));
    stack->SetUpperVersions(many);
    hx_test::LogCapture log;
    Connect();
    ASSERT_TRUE(rec.WaitConnects(1));
    // Connect itself returned NoError, so the refusal can only be seen in the report. It comes
    // before the first byte is written, and the peer never gets a partial packet.
    EXPECT_EQ(rec.Connects()[0], hx::sl_ProtocollVersionMismatch);
    EXPECT_TRUE(Wire(*stack).mWritten.empty());
    EXPECT_TRUE(log.WaitFor("too many class versions")) << log.Text();
}

TEST_F(NegotiationLayerTest, ASilentPeerIsEndedByTheDeadline) {
    // The wire stays connected and the peer sends nothing, so only the deadline can end this
    // attempt. It has to be set before connecting.
    stack->SetMaxTimeOut(1200);
    Connect();
    ASSERT_TRUE(rec.WaitConnects(1));
    EXPECT_EQ(rec.Connects()[0], hx::sl_TimeOut);
    EXPECT_EQ(Wire(*stack).mCloseReason, hx::sl_TimeOut);
}

// Records what a layer reports upward while listening or accepting.
struct ListenReports {
    // The callbacks are static and find their object through the context pointer. They take no
    // lock: the test reads the vectors right after each call on the wire or the layer, without
    // waiting, and so relies on the reports being made within that call.
    static void OnListening(ErrorID e, const std::string& a, void* self) {
        static_cast<ListenReports*>(self)->listens.push_back({e, a});
    }
    static void OnAccepted(ErrorID e, sl::AcceptHandle h, void* self) {
        static_cast<ListenReports*>(self)->accepts.push_back({e, h});
    }
    static void OnConnected(ErrorID e, void* self) { static_cast<ListenReports*>(self)->connects.push_back(e); }
    static void OnClosed(ErrorID e, void* self) { static_cast<ListenReports*>(self)->closes.push_back(e); }
    std::vector<std::pair<ErrorID, std::string>> listens;
    std::vector<std::pair<ErrorID, sl::AcceptHandle>> accepts;
    std::vector<ErrorID> connects;
    std::vector<ErrorID> closes;
};

TEST_F(NegotiationLayerTest, ListeningWithBacklogOneConnectsAndOtherwiseAccepts) {
    for (int backlog : {1, 5}) {
        SCOPED_TRACE(backlog);
        Ptr<NegoStack> s(new NegoStack);
        Nego& nego = s->GetLayerChain();
        ListenReports reports;
        // These callbacks take the place of the stack's own, so the layer reports straight to the
        // test. For the same reason the calls below go to the layer and not to the stack.
        LayerCallBacks upper;
        upper.mListening = {&ListenReports::OnListening, &reports};
        upper.mAccepted = {&ListenReports::OnAccepted, &reports};
        upper.mConnected = {&ListenReports::OnConnected, &reports};
        upper.mClosed = {&ListenReports::OnClosed, &reports};
        upper.HandTo(nego);
        ASSERT_EQ(nego.Listen(sl::CONNECTION_SETTINGS(), backlog), hx::NoError);
        EXPECT_EQ(nego.mState, sl::LISTENING);
        Wire(*s).ReportListening(hx::NoError);
        ASSERT_EQ(reports.listens.size(), 1u);
        EXPECT_EQ(reports.listens[0].second, "127.0.0.1:1");
        if (backlog == 1) {
            // With a backlog of one there is no accept step: the same layer moves on to connecting
            // and negotiates with whoever arrives.
            EXPECT_EQ(nego.mState, sl::CONNECTING);
            // The listening end is the connection to its first peer.
            Wire(*s).ReportConnected(hx::NoError);
            Wire(*s).Feed(PacketOf(OwnTcpLayers()));
            ASSERT_EQ(reports.connects.size(), 1u);
            EXPECT_EQ(reports.connects[0], hx::NoError);
        } else {
            EXPECT_EQ(nego.mState, sl::ACCEPTING);
            // With a larger backlog the layer passes the handle up and does not negotiate on the
            // listening end.
            Wire(*s).ReportAccepted(sl::AcceptHandle(77));
            ASSERT_EQ(reports.accepts.size(), 1u);
            EXPECT_EQ(reports.accepts[0].second.Value(), 77u);
            ASSERT_EQ(nego.Close(hx::sl_UserCancelsConnection), hx::NoError);
            ASSERT_EQ(reports.accepts.size(), 2u) << "a close while accepting is an accept report";
            // The list now holds the real accept with handle 77 and, after it, the close reason
            // with a different handle.
            EXPECT_EQ(reports.accepts[1].first, hx::sl_UserCancelsConnection);
            EXPECT_NE(reports.accepts[1].second, sl::AcceptHandle(77));
            EXPECT_TRUE(reports.closes.empty());
        }
        // A failed listen below reaches the listening callback with an empty address.
        if (nego.mState == sl::CONNECTED) { ASSERT_EQ(nego.Close(hx::sl_UserCancelsConnection), hx::NoError); }
        reports.listens.clear();
        ASSERT_EQ(nego.Listen(sl::CONNECTION_SETTINGS(), backlog), hx::NoError);
        Wire(*s).ReportListening(hx::sl_PortNameIsBusy);
        ASSERT_EQ(reports.listens.size(), 1u);
        EXPECT_EQ(reports.listens[0].first, hx::sl_PortNameIsBusy);
        EXPECT_EQ(reports.listens[0].second, "");
    }
}

TEST_F(NegotiationLayerTest, UpperVersionsComeFirstAndAnEmptyListRestoresTheLayersAlone) {
    // Kept as a copy, because the stack's list changes below and is compared with this one at the
    // end.
    const sl::ClassVersionList layersOnly = stack->GetVersions();
    ASSERT_EQ(layersOnly.size(), 2u);
    EXPECT_EQ(stack->GetUpperVersions().size(), 0u);
    const sl::ClassVersion a(sl::ClassVersion::TYPE_SERIAL_CLASS, "A", "Revision: 1 $", "Revision: 1 $");
    const sl::ClassVersion b(sl::ClassVersion::TYPE_REFLECTED_CLASS, "B", "Revision: 1.1.2.12 $", "Revision: 1 $");
    stack->SetUpperVersions(List({a, b}));
    const sl::ClassVersionList& v = stack->GetVersions();
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].mClassId, a.mClassId);
    EXPECT_EQ(v[1].mClassId, b.mClassId);
    EXPECT_EQ(v[2].mClassId, sl::ClassVersion::ClassIdOf("NegotiationLayer"));
    ASSERT_EQ(stack->GetUpperVersions().size(), 2u);
    // A version has four numeric parts and missing ones are zero, so "1" is stored as 1, 0, 0, 0.
    EXPECT_EQ(a.mVersion[0], 1u);
    EXPECT_EQ(a.mVersion[1] + a.mVersion[2] + a.mVersion[3], 0u);
    EXPECT_EQ(b.GetVersion(), "1.1.2.12");
    // Setting replaces the earlier upper versions and does not add to them, so an empty list
    // leaves just the two layers.
    stack->SetUpperVersions(sl::ClassVersionList());
    EXPECT_EQ(stack->GetVersions().size(), 2u);
    EXPECT_EQ(stack->GetVersions()[0].mClassId, layersOnly[0].mClassId);
    EXPECT_TRUE(stack->GetUpperVersions().empty());
    // Before any negotiation the peer's record is the empty one.
    const sl::ClassVersion none = stack->GetPeerVersion("NegotiationLayer");
    EXPECT_EQ(none.mType, 0u);
    EXPECT_EQ(none.mClassId, 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(none.mVersion[i] + none.mCompatibleVersion[i], 0);
}

TEST_F(NegotiationLayerTest, TheChecksumEntryIsShownAndNeverNegotiated) {
    typedef sl::BottomStack<sl::CheckSumLayer<Nego>> Framed;
    Ptr<Framed> s(new Framed);
    const sl::ClassVersionList& v = s->GetVersions();
    ASSERT_EQ(v.size(), 3u);
    // The checksum entry has type 4 while the negotiated layers have type 1. That is why the stack
    // shows three entries but the send lists hold only two layers.
    EXPECT_EQ(v[0].mType, 4u);
    EXPECT_EQ(v[0].mClassId, sl::ClassVersion::ClassIdOf("CheckSumLayer"));
    EXPECT_EQ(v[1].mType, 1u);
    EXPECT_EQ(v[2].mType, 1u);
    const sl::negotiation::SendLists& lists = static_cast<Nego&>(s->GetLayerChain()).GetSendLists();
    EXPECT_EQ(lists.mLayers.size(), 2u);
    EXPECT_TRUE(lists.mClasses.empty());
    EXPECT_TRUE(lists.mFlagged.empty());
    std::ostringstream text;
    s->operator<<(text);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the text and leaves the rest open.
    EXPECT_EQ(text.str().rfind("BottomStack consists of 3 layers.\n  currently connected with 0 sources and 0 sinks.", 0),
              0u)
        << text.str();
    typedef sl::BottomStack<WireBottom> One;
    Ptr<One> one(new One);
    std::ostringstream oneText;
    one->operator<<(oneText);
    EXPECT_EQ(oneText.str().rfind("BottomStack consists of 1 layers.", 0), 0u) << oneText.str();
}

TEST_F(NegotiationLayerTest, NewUpperVersionsDuringANegotiationAreOrderedByTheStateLock) {
    Connect();
    std::atomic<bool> stop{false};
    // Our packet has already been written by Connect, so the thread competes only with the reading
    // of the peer's lists. It sets an empty list each time, which leaves the versions unchanged
    // and the outcome predictable.
    std::thread setter([&] {
        while (!stop) stack->SetUpperVersions(sl::ClassVersionList());
    });
    Wire(*stack).Feed(PacketOf(OwnTcpLayers()));
    // Set only after Feed has returned, so that the setter can run during the whole exchange; the
    // join then ends it before the result is checked.
    stop = true;
    setter.join();
    ASSERT_TRUE(rec.WaitConnects(1));
    EXPECT_EQ(rec.Connects()[0], hx::NoError);
}

}  // namespace
