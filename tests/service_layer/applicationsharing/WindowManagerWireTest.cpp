// The window manager on the wire: the full-state sequence as packets, a
// sharing manager mirrored by viewers of another store, and what a manager
// refuses of its peers (packets while it grabs, bad desktops, deep trees).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "applicationsharing/WindowManager.h"
#include "WindowTestDomain.h"

namespace {

using namespace service_layer;
using serial_test::Bytes;
using serial_test::Hex;
// The sharing side is built from one store and the viewer from another, so their managers and
// nodes are different C++ types. State passes between them as packets, and the tests judge the
// result with Equals or by looking a node up by its id.
typedef WindowTypeStore4Client_w_Paint_Capturing_Recording AllRoles;
typedef AllRoles::Manager WireSharer;
typedef WireSharer::NodePtr WireNodePtr;
typedef WindowTypeStore4Client_w_Paint::Manager Viewer;
typedef Viewer::NodePtr ViewerNodePtr;
typedef AllRoles::EmfContent EmfContent;

// Reads the first six bytes as a big-endian number, so 00 00 00 00 00 02 gives 2. Shorter input
// yields what is there, and empty input gives 0. The cast to an unsigned byte keeps a byte such as
// 0x80 from being sign-extended into the higher bits.
std::uint64_t IdOf(const std::string& bytes) {
    std::uint64_t id = 0;
    for (int i = 0; i < 6 && i < static_cast<int>(bytes.size()); ++i) id = (id << 8) | static_cast<std::uint8_t>(bytes[i]);
    return id;
}

// "snapshot", "<call>:<name>" for the manager's calls, "node+<n>" for a
// call of a node's member n.
std::string Label(const sl::SerialScatterGather& packet) {
    // This has to come before the bytes are read: the snapshot of an empty manager carries no
    // bytes, so its id would come out as 0 and its label as "node+0".
    if (packet.mSnapshot) return "snapshot";
    const std::string bytes = Bytes(packet);
    const std::uint64_t id = IdOf(bytes);
    static const char* const calls[] = {"", "SelectDesktop", "AddDesktop", "RemoveDesktop", "LockOutput"};
    // These three calls carry a name behind the id: four length bytes, then the text from offset
    // 10. The packet must therefore hold at least ten bytes.
    if (id >= 1 && id <= 3) {
        std::uint32_t length = 0;
        // Unlike the id, the length is little-endian: 09 00 00 00 is 9, so the nine characters
        // from offset 10 become the name.
        for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[6 + i])) << (8 * i);
        return std::string(calls[id]) + ":" + bytes.substr(10, length);
    }
    if (id == 4) return "LockOutput";
    // The upper bits tell which object is called and differ between nodes. Masking them off keeps
    // the label steady: ids 0x00030008 and 0x00050008 both give "node+8".
    return "node+" + std::to_string(id & 0xFFFF);
}

// A start index lets a test look at just the packets that a step added: it notes the sink's packet
// count before the step and passes it here. An index at the end gives an empty list.
std::vector<std::string> Labels(const std::vector<serial_test::PacketPtr>& packets, std::size_t from = 0) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < packets.size(); ++i) out.push_back(Label(*packets[i]));
    return out;
}

serial_test::PacketPtr WirePacket(const std::string& bytes, bool snapshot = false) {
    serial_test::PacketPtr packet(new sl::SerialScatterGather);
    packet->mSnapshot = snapshot;
    packet->push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return packet;
}

// Writes a string as the name-carrying calls do: a four-byte length, then the raw characters
// without a terminator. The length is copied in the machine's own byte order, so on a
// little-endian machine "main" starts with 04 00 00 00, which is the order Label reads.
std::string String(const std::string& text) {
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    return std::string(reinterpret_cast<const char*>(&n), 4) + text;
}

// Resumes one character behind the last hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Waits until everything logged so far has reached the capture.
void Settle(hx_test::LogCapture& log) {
    // The marker is logged behind whatever came before it, so once it shows up a count of earlier
    // lines is final. Without this a second, unwanted line could still be on its way when the test
    // counts. A failed ASSERT here leaves this helper, not the test that called it.
    HX_LOG(hx::LogError) << "settled" << std::endl;
    ASSERT_TRUE(log.WaitFor("settled"));
}

hx::smart_ptr::Ptr<EmfContent> TwoTileContent(sl::SerialDomain* domain) {
    hx::smart_ptr::Ptr<EmfContent> emf(new EmfContent(domain));
    for (std::uint32_t id : {1u, 4u}) {
        // The entry comes into being under its key, so ids 1 and 4 make two tiles, the number the
        // mirror test expects at the far end.
        EmfTile& tile = emf->mTiles[id];
        tile.mDrawFlag = true;
        tile.mPicture = window_test::Picture("EMF!");
    }
    return emf;
}

// A sharing manager built through its handlers (no placeholders, nothing
// sent), and a sink that records what it is sent.
class WindowManagerFullStateTest : public ::testing::Test {
protected:
    WindowManagerFullStateTest() : sharer(settings, 0xFFFFFFFF) {}
    // The body of the destructor runs before the members are destroyed, so the manager is still
    // whole when it parts from its sinks.
    ~WindowManagerFullStateTest() override { sharer.DisconnectAll(sharer.GetChannelId()); }

    // Hands the root back so that a test can hang children and content below it through the node's
    // own handlers, which again send nothing.
    WireNodePtr Add(std::string name, std::uint8_t flag = 0, std::uint32_t colour = 0) {
        WireNodePtr root(new AllRoles::Node(&sharer));
        hx::RGBQUAD c(colour);
        sharer.HandleRpcAddDesktop(name, root, flag, c);
        return root;
    }
    void Select(std::string name) { sharer.HandleRpcSelectDesktop(name); }
    // Connecting a sink is what makes the manager send its full state, so a fresh sink sees
    // exactly that sequence. The packets are copied out before the sink is parted and kept in
    // last, for tests that look at bytes as well as labels.
    std::vector<std::string> FullState() {
        serial_test::RecordingSink sink;
        sharer.ConnectSink(sharer.GetChannelId(), sink);
        const auto packets = sink.Packets();
        sharer.DisconnectSink(sharer.GetChannelId(), sink);
        last = packets;
        return Labels(packets);
    }

    // Must stay ahead of sharer: members are built in the order of their declaration, and the
    // manager is constructed from these settings.
    hx::configuration::MapPropertyStore settings;
    WireSharer sharer;
    std::vector<serial_test::PacketPtr> last;
};

TEST_F(WindowManagerFullStateTest, TheSelectedDesktopGoesFirstThenTheOthersInNameOrder) {
    EXPECT_EQ(FullState(), std::vector<std::string>{"snapshot"}) << "an empty manager";
    EXPECT_EQ(Bytes(*last[0]), "");

    // The desktops are added as b, c, a to show that the order on the wire comes from the names
    // and not from the time they were added.
    WireNodePtr b = Add("b");
    WireNodePtr child(new AllRoles::Node(&sharer));
    b->HandleRpcAddChild(child);
    WindowContentPtr content(new window_test::TestContent(&sharer, 5));
    b->HandleRpcSetContent(content);
    Add("c");
    Add("a");
    // The child and the content of b follow as node+8 and node+12 directly behind their own root,
    // before the next desktop starts.
    EXPECT_EQ(FullState(), (std::vector<std::string>{"snapshot", "AddDesktop:a", "AddDesktop:b", "node+8", "node+12",
                                                     "AddDesktop:c"}))
        << "none selected";
    Select("b");
    // The selection follows b's nodes at once, ahead of a and c, so a peer knows the selected
    // desktop before the others arrive. In the check below, byte 11 is the first byte of the
    // root's reference: six id bytes, four length bytes and the one character of "b" come before
    // it.
    EXPECT_EQ(FullState(), (std::vector<std::string>{"snapshot", "AddDesktop:b", "node+8", "node+12",
                                                     "SelectDesktop:b", "AddDesktop:a", "AddDesktop:c"}));
    // Every root travels in the long form.
    EXPECT_EQ(static_cast<std::uint8_t>(Bytes(*last[1])[11]), 0x80);
}

TEST_F(WindowManagerFullStateTest, ADesktopNamedLikeNoSelectionGoesOnlyBesideASelectedOne) {
    Add("VelmoraInvalidDesktop");
    Add("a");
    // With nothing selected, the desktop of this name is passed over as if it were the selected
    // one, and just a goes out. Once a is selected it travels like any other desktop.
    EXPECT_EQ(FullState(), (std::vector<std::string>{"snapshot", "AddDesktop:a"}));
    Select("a");
    EXPECT_EQ(FullState(), (std::vector<std::string>{"snapshot", "AddDesktop:a", "SelectDesktop:a",
                                                     "AddDesktop:VelmoraInvalidDesktop"}));
}

TEST_F(WindowManagerFullStateTest, FlagAndColourGoBackAsOneByteAndTheirValue) {
    Add("d", 7, 0x11223344);
    FullState();
    // The snapshot and one AddDesktop. An ASSERT, because the next line reads the second packet.
    ASSERT_EQ(last.size(), 2u);
    const std::string bytes = Bytes(*last[1]);
    // Flag and colour are the last five bytes, so counting from the end spares the test the
    // lengths of name and reference. The flag 7 has become 01, and 0x11223344 goes out with its
    // lowest byte first.
    EXPECT_EQ(Hex(bytes.substr(bytes.size() - 5)), "01 44 33 22 11");
}

TEST_F(WindowManagerFullStateTest, LiveCallsCarryTheirBytesAndPriorities) {
    serial_test::RecordingSink sink;
    // Connected while the manager is still empty, so packet 0 is the bare snapshot and the live
    // calls start at index 1.
    sharer.ConnectSink(sharer.GetChannelId(), sink);
    sharer.ActivateModelSharing(true);
    sharer.AddDesktop("ninechars", WireNodePtr(new AllRoles::Node(&sharer)), 0, 0);
    sharer.SelectDesktop("ninechars");
    // There is no such desktop, and no packet appears for this call in the list below.
    sharer.SelectDesktop("unknown");
    sharer.RemoveDesktop("ninechars");
    const auto packets = sink.Packets();
    EXPECT_EQ(Labels(packets, 1), (std::vector<std::string>{"AddDesktop:ninechars", "node+7", "node+7",
                                                           "SelectDesktop:ninechars", "RemoveDesktop:ninechars"}))
        << "the two placeholders hang under the new root";
    // The two number formats side by side: the call id 1 as six bytes with the highest first, then
    // the length 9 as four bytes with the lowest first.
    EXPECT_EQ(Hex(Bytes(*packets[4])), "00 00 00 00 00 01 09 00 00 00 " + Hex("ninechars"));
    // Packet 1 is the AddDesktop and packet 5 the RemoveDesktop; the two go out with different
    // priorities, 1 and 5.
    EXPECT_EQ(packets[1]->GetPriorityLevel(), 1);
    EXPECT_EQ(packets[5]->GetPriorityLevel(), 5);
    sharer.DisconnectSink(sharer.GetChannelId(), sink);
}

TEST_F(WindowManagerFullStateTest, GrabbingOffHoldsTheDesktopsBackAndOnSendsThemAgain) {
    serial_test::RecordingSink sink;
    sharer.ActivateModelSharing(true);
    sharer.ConnectSink(sharer.GetChannelId(), sink);
    WireNodePtr a(new AllRoles::Node(&sharer));
    sharer.AddDesktop("a", a, 1, 0x10);
    sharer.AddDesktop("b", WireNodePtr(new AllRoles::Node(&sharer)), 0, 0);
    sharer.SelectDesktop("b");
    // Kept to show later that switching the sharing off and on brings back the very same
    // placeholder node and not a new one.
    const WireNodePtr placeholder = sharer.mDesktops["a"].mAccessDeniedNode;
    const std::size_t before = sink.Packets().size();
    const std::string firstAdd = Bytes(*sink.Packets()[1]);

    sharer.ActivateModelSharing(false);
    // Peers see the desktops vanish through ordinary removals. The manager holds them back outside
    // mDesktops, and from now on it takes packets from peers again.
    EXPECT_EQ(Labels(sink.Packets(), before), (std::vector<std::string>{"RemoveDesktop:a", "RemoveDesktop:b"}));
    EXPECT_TRUE(sharer.mDesktops.empty());
    EXPECT_TRUE(sharer.AcceptsPeerPackets());

    const std::size_t off = sink.Packets().size();
    sharer.ActivateModelSharing(true);
    // This order is not that of the full state: both desktops go by name and the selection comes
    // last, although b is selected. The placeholders travel as one node+8 per root, where a live
    // AddDesktop sends two node+7 calls.
    EXPECT_EQ(Labels(sink.Packets(), off),
              (std::vector<std::string>{"AddDesktop:a", "node+8", "AddDesktop:b", "node+8", "SelectDesktop:b"}))
        << "each root travels again with its placeholders as children";
    EXPECT_EQ(sharer.mDesktops["a"].mRootNode, a);
    EXPECT_EQ(sharer.mDesktops["a"].mAccessDeniedNode, placeholder);
    // The flag 1 given to AddDesktop at the start has survived the pause together with the root,
    // the placeholder and the selection.
    EXPECT_TRUE(sharer.mDesktops["a"].mAutoBackground);
    EXPECT_EQ(sharer.mSelectedDesktop, "b");
    // The ids were forgotten: the root travels as a new object.
    const std::string again = Bytes(*sink.Packets()[off]);
    // The name "a" has one character, so the root's reference starts at 6 + 4 + 1 = 11. The five
    // bytes compared are the form byte and the four bytes of the object id; as the form byte is
    // the same, it is the id that differs.
    EXPECT_NE(Hex(again.substr(11, 5)), Hex(firstAdd.substr(11, 5)));
    sharer.DisconnectSink(sharer.GetChannelId(), sink);
}

TEST_F(WindowManagerFullStateTest, TheOutputLockIsReceivedButNotPartOfTheFullState) {
    bool locked = true;
    sharer.HandleRpcLockOutput(locked);
    Add("a");
    Viewer viewer(settings, 0xFFFFFFFF);
    // A manager is itself a sink, so connecting the viewer delivers the full state straight into
    // it.
    sharer.ConnectSink(sharer.GetChannelId(), viewer);
    EXPECT_EQ(viewer.mDesktops.size(), 1u);
    EXPECT_FALSE(viewer.mOutputLocked);
    // Six id bytes for call 4, then the value 7. The length is passed explicitly because a plain C
    // string would end at the first zero byte.
    auto lock = WirePacket(std::string("\0\0\0\0\0\4\7", 7));
    viewer.WriteEvent(lock);
    EXPECT_TRUE(viewer.mOutputLocked) << "any non-zero byte";
    sharer.DisconnectSink(sharer.GetChannelId(), viewer);
}

// ---- mirror ----------------------------------------------------------------

class WindowManagerMirrorTest : public ::testing::Test {
protected:
    // The factories return the base pointer, and the casts to references give the tests access to
    // the members of the concrete types. A factory that built another type would make the cast
    // throw std::bad_cast. The pointers are declared ahead of the references, so they are filled
    // by the time they are cast.
    WindowManagerMirrorTest()
        : sharerPtr(WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF)),
          viewerPtr(WindowManager::CreateClient_w_Painting(settings, 0xFFFFFFFF)),
          sharer(dynamic_cast<WireSharer&>(*sharerPtr)),
          viewer(dynamic_cast<Viewer&>(*viewerPtr)) {}
    // The teardown test releases the sharing manager itself, and the reference then points at
    // nothing, hence the check. In the other tests the sinks are parted here, before the viewer
    // and the recorders are destroyed as members.
    ~WindowManagerMirrorTest() override {
        if (sharerPtr) sharer.DisconnectAll(sharer.GetChannelId());
    }

    void Connect(sl::SinkConnector& sink) { sharer.ConnectSink(sharer.GetChannelId(), sink); }
    // A new node is hidden and has an empty region, so both are set here. The z value is written
    // before the node gets a parent, because the parent places a child by the z value it brings
    // along.
    WireNodePtr NewNode(const hx::Rect& area, std::int32_t z = 0) {
        WireNodePtr node(new AllRoles::Node(&sharer));
        node->mProperties.mZValue = z;
        node->SetRegion(hx::Region(area));
        node->SetShowState(WindowNodeInterface::SHOW_CONTENT);
        return node;
    }
    // Walks the trees of all desktops with a stack of its own and returns an empty pointer when no
    // node has the id. It is a template because the two managers have different node pointer
    // types.
    template <class M>
    static typename M::NodePtr Find(M& manager, std::uint32_t nodeId) {
        typename M::NodePtr found;
        std::vector<typename M::NodePtr> pending;
        for (const auto& entry : manager.mDesktops) pending.push_back(entry.second.mRootNode);
        while (!pending.empty()) {
            typename M::NodePtr node = pending.back();
            pending.pop_back();
            if (node->mProperties.mNodeId == nodeId) found = node;
            for (const auto& child : node->mChildren) pending.push_back(child);
        }
        return found;
    }

    hx::configuration::MapPropertyStore settings;
    serial_test::RecordingSink recorder;
    // Connected late in a test, to compare what a newcomer gets with what recorder got at the
    // beginning.
    serial_test::RecordingSink again;
    WindowManager::ManagerPtr sharerPtr;
    WindowManager::ManagerPtr viewerPtr;
    WireSharer& sharer;
    Viewer& viewer;
};

TEST_F(WindowManagerMirrorTest, AViewerOfAnotherStoreFollowsTheSharingSide) {
    sharer.ActivateModelSharing(true);
    WireNodePtr root = NewNode(hx::Rect(0, 0, 800, 600));
    sharer.AddDesktop("main", root, 0, 0x00FF00);
    WireNodePtr a = NewNode(hx::Rect(10, 10, 200, 100), 2);
    WireNodePtr b = NewNode(hx::Rect(50, 50, 90, 90), 5);
    root->AddChild(a);
    root->AddChild(b);
    a->SetContent(TwoTileContent(&sharer));
    sharer.AddDesktop("other", NewNode(hx::Rect(0, 0, 10, 10)), 0, 0);
    sharer.SelectDesktop("main");

    Connect(recorder);
    Connect(viewer);
    EXPECT_TRUE(viewer.Equals(sharer));
    EXPECT_TRUE(sharer.Equals(viewer));
    EXPECT_EQ(viewer.mSelectedDesktop, "main");
    // Compare is stricter than Equals here: the two managers are equal in state, yet Compare
    // denies it.
    EXPECT_FALSE(sharer.Compare(viewer)) << "managers of two stores";
    EXPECT_TRUE(sharer.Compare(sharer));
    ASSERT_EQ(viewer.mDesktops["main"].mRootNode->mChildren.size(), 4u) << "two windows, two placeholders";

    // A late peer gets the tiles with the full state; nobody else does.
    const std::size_t recorded = recorder.Packets().size();
    // The content of a was set before anyone connected, so the tiles can reach this viewer just
    // through the full state sent on connecting.
    Viewer late(settings, 0xFFFFFFFF);
    Connect(late);
    ViewerNodePtr lateA = Find(late, a->mProperties.mNodeId);
    ASSERT_TRUE(lateA && lateA->mProperties.mContent);
    EXPECT_EQ(dynamic_cast<WindowTypeStore4Client_w_Paint::EmfContent&>(*lateA->mProperties.mContent).mTiles.size(),
              2u);
    // The full state went to the newcomer alone: the recorder, connected all the while, has
    // received nothing more.
    EXPECT_EQ(recorder.Packets().size(), recorded);
    // Parted on purpose, so that it misses the move below and serves as the counter-check that
    // Equals does notice a difference.
    sharer.DisconnectSink(sharer.GetChannelId(), late);

    // Live changes keep the two equal.
    a->Move(hx::Point(30, 40));
    EXPECT_TRUE(viewer.Equals(sharer));
    EXPECT_FALSE(late.Equals(sharer)) << "parted before the move";
    root->SetZOrder(a->mProperties.mNodeId, 9);
    // Children stand in ascending z order, so with 9 against b's 5 the window moves to the end of
    // the viewer's list as well.
    EXPECT_EQ(viewer.mDesktops["main"].mRootNode->mChildren.back()->mProperties.mNodeId, a->mProperties.mNodeId);
    EXPECT_TRUE(viewer.Equals(sharer));
    root->RemoveChild(b->mProperties.mNodeId);
    EXPECT_FALSE(Find(viewer, b->mProperties.mNodeId));
    EXPECT_TRUE(viewer.Equals(sharer));
    a->SetContent(TwoTileContent(&sharer));
    ViewerNodePtr viewerA = Find(viewer, a->mProperties.mNodeId);
    ASSERT_TRUE(viewerA && viewerA->mProperties.mContent);
    // An empty pointer takes the content away. viewerA is the viewer's own live node, so the
    // effect of the packet shows through it without another search.
    a->SetContent(WindowContentPtr());
    EXPECT_FALSE(viewerA->mProperties.mContent);
    EXPECT_TRUE(viewer.Equals(sharer));

    // A reconnecting peer gets every node again in the long form, with the
    // ids they had.
    const std::string first = Bytes(*recorder.Packets()[1]);
    Connect(again);
    const auto packets = again.Packets();
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(Label(*packets[1]), "AddDesktop:main");
    const std::string second = Bytes(*packets[1]);
    // The name "main" has four characters, so the reference starts at 6 + 4 + 4 = 14. The seven
    // bytes are the form byte, four bytes of object id and two of class id. They match because the
    // sharing was not restarted in between, which would have given new ids.
    EXPECT_EQ(Hex(second.substr(14, 7)), Hex(first.substr(14, 7)));
    EXPECT_EQ(static_cast<std::uint8_t>(second[14]), 0x80);
}

// A viewer that connected before the sharing began got the desktops under
// ids the sharing start forgets: it gets them again, and their later
// changes with them.
TEST_F(WindowManagerMirrorTest, AViewerConnectedBeforeTheSharingBeganFollowsItsDesktops) {
    WireNodePtr root = NewNode(hx::Rect(0, 0, 800, 600));
    sharer.AddDesktop("main", root, 0, 0);
    sharer.AddDesktop("other", NewNode(hx::Rect(0, 0, 10, 10)), 0, 0);
    sharer.SelectDesktop("main");
    Connect(viewer);
    ASSERT_TRUE(viewer.Equals(sharer));

    sharer.ActivateModelSharing(true);
    EXPECT_TRUE(viewer.Equals(sharer));
    EXPECT_EQ(viewer.mSelectedDesktop, "main");
    WireNodePtr a = NewNode(hx::Rect(10, 10, 200, 100), 2);
    root->AddChild(a);
    a->Move(hx::Point(30, 40));
    ViewerNodePtr viewerA = Find(viewer, a->mProperties.mNodeId);
    ASSERT_TRUE(viewerA) << "the new window reached the viewer";
    // NewNode sets the region and leaves the position at (0, 0), so this value can have come from
    // the live move alone.
    EXPECT_EQ(viewerA->mProperties.mPosition, hx::Point(30, 40));
    EXPECT_TRUE(viewer.Equals(sharer));
}

TEST_F(WindowManagerMirrorTest, ComparisonsInOppositeDirectionsDoNotDeadlock) {
    sharer.ActivateModelSharing(true);
    sharer.AddDesktop("main", NewNode(hx::Rect(0, 0, 8, 8)), 0, 0);
    Connect(viewer);
    // If a comparison locked its own manager first and then the other one, two threads comparing
    // in opposite directions could each hold one lock and wait for the other. The 2000 rounds make
    // such a meeting likely. A deadlock would show as a test that hangs, not as a failed check.
    std::thread other([this] {
        for (int i = 0; i < 2000; ++i) ASSERT_TRUE(viewer.Equals(sharer));
    });
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(sharer.Equals(viewer));
    other.join();
}

// ---- what a manager refuses -----------------------------------------------

TEST_F(WindowManagerMirrorTest, AGrabbingManagerRefusesEveryPeerPacketUnread) {
    sharer.ActivateModelSharing(true);
    WireNodePtr root = NewNode(hx::Rect(0, 0, 8, 8));
    sharer.AddDesktop("main", root, 0, 0);
    sharer.SelectDesktop("main");
    const std::size_t ids = sharer.mReceivedObjects.Size();
    hx_test::LogCapture log(hx::LogError);
    // What a peer would send: a removal of our desktop and its snapshot.
    auto remove = WirePacket(std::string("\0\0\0\0\0\3", 6) + String("main"));
    sharer.WriteEvent(remove);
    auto snapshot = WirePacket("", true);
    sharer.WriteEvent(snapshot);
    // The snapshot is written second, so once its log line is there the line for the removal is
    // there too, and the count below needs no Settle.
    ASSERT_TRUE(log.WaitFor("(snapshot)"));
    EXPECT_EQ(Occurrences(log.Text(), "refused a packet from a peer"), 2u);
    EXPECT_FALSE(sharer.AcceptsPeerPackets());
    EXPECT_EQ(sharer.mDesktops.size(), 1u);
    EXPECT_EQ(sharer.mDesktops["main"].mRootNode, root);
    EXPECT_EQ(sharer.mSelectedDesktop, "main");
    // The table of received objects has the size it had before.
    EXPECT_EQ(sharer.mReceivedObjects.Size(), ids);
}

TEST_F(WindowManagerMirrorTest, AddDesktopWithoutANodeReferenceIsDroppedWithOneLogLine) {
    auto snapshot = WirePacket("", true);
    viewer.WriteEvent(snapshot);
    // Call 2 with the name "d". Head and tail stay the same in all rounds, so a dropped packet can
    // be put down to the reference between them.
    const std::string head = std::string("\0\0\0\0\0\2", 6) + String("d");
    const std::string tail("\1\0\0\0\0", 5);
    // The long forms consist of 0x80, four bytes of object id and two of class id. They use the
    // object ids 1, 2 and 3, as all rounds write to the same viewer.
    const std::string references[] = {
        std::string("\0", 1),                                                    // short form
        std::string("\x80\0\0\0\1\xAC\xE8", 7) + std::string(1, '\0'),          // a metafile content
        std::string("\x80\0\0\0\2\x43\x95", 7),                                 // a manager
        std::string("\x80\0\0\0\3\xBE\xEF", 7),                                 // an unknown class
    };
    for (const std::string& reference : references) {
        // A new capture per round, so that the lines of an earlier round are not counted again.
        hx_test::LogCapture log(hx::LogError);
        auto packet = WirePacket(head + reference + tail);
        viewer.WriteEvent(packet);
        ASSERT_TRUE(log.WaitFor("dropped a malformed packet")) << Hex(reference);
        Settle(log);
        EXPECT_EQ(Occurrences(log.Text(), "dropped"), 1u);
        EXPECT_TRUE(viewer.mDesktops.empty());
    }
}

TEST_F(WindowManagerMirrorTest, NodesHangAtMostSixtyFourLevelsBelowTheirRoot) {
    sharer.ActivateModelSharing(true);
    WireNodePtr root = NewNode(hx::Rect(0, 0, 8, 8));
    sharer.AddDesktop("deep", root, 0, 0);
    WireNodePtr parent = root;
    for (int level = 1; level <= 70; ++level) {
        WireNodePtr child = NewNode(hx::Rect(0, 0, 8, 8));
        parent->AddChild(child);
        parent = child;
    }
    // Started after the tree is built, so the lines counted are those that appear while the viewer
    // receives it.
    hx_test::LogCapture log(hx::LogError);
    Connect(viewer);
    ASSERT_TRUE(log.WaitFor("deeper than 64"));
    Settle(log);
    // Of the 70 levels, level 65 is the first one too deep. It is refused once, and levels 66 to
    // 70 below it cause no further line.
    EXPECT_EQ(Occurrences(log.Text(), "refused"), 1u);
    // The levels below the root, counted by walking the received tree.
    std::uint32_t deepest = 0;
    std::vector<std::pair<ViewerNodePtr, std::uint32_t>> pending{{viewer.mDesktops["deep"].mRootNode, 0}};
    while (!pending.empty()) {
        const auto next = pending.back();
        pending.pop_back();
        // The depth stored in a received node must match the distance counted on this walk, with
        // the root at 0.
        EXPECT_EQ(next.first->mTreeDepth, next.second);
        deepest = std::max(deepest, next.second);
        for (const auto& child : next.first->mChildren) pending.emplace_back(child, next.second + 1);
    }
    EXPECT_EQ(deepest, 64u);
}

// ---- teardown --------------------------------------------------------------

TEST_F(WindowManagerMirrorTest, ReleasingAManagerReleasesItsNodesAndThenItsCachedContents) {
    int destroyed = 0;
    sharer.ActivateModelSharing(true);
    WireNodePtr root = NewNode(hx::Rect(0, 0, 8, 8));
    sharer.AddDesktop("main", root, 0, 0);
    for (int i = 0; i < 3; ++i) {
        WireNodePtr node = NewNode(hx::Rect(0, 0, 4, 4));
        node->SetContent(WindowContentPtr(new window_test::TestContent(&sharer, 1, &destroyed)));
        // The second content pushes the first one into the lazy-delete cache. After three rounds
        // three contents are cached and three are still held by their nodes.
        node->SetContent(WindowContentPtr(new window_test::TestContent(&sharer, 2, &destroyed)));
        root->AddChild(node);
    }
    // Drops the test's own reference, which would otherwise keep the tree alive beyond its
    // manager.
    root.reset();
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&sharer), 3u);
    // The other manager keeps its own cache entries.
    int othersDestroyed = 0;
    WindowContentInterface::ScheduleForLazyDelete(
        WindowContentPtr(new window_test::TestContent(&viewer, 3, &othersDestroyed)));
    // Kept as the key for asking the cache once the manager is gone; the reference sharer must not
    // be used after the reset.
    const sl::SerialDomain* gone = &sharer;
    sharerPtr.reset();
    // The nodes go first and hand their three contents to the cache, which already holds three;
    // then the manager's entries are cleared, 3 + 3 = 6. In the opposite order the contents of the
    // nodes would stay behind in the cache.
    EXPECT_EQ(destroyed, 6);
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(gone), 0u);
    EXPECT_EQ(othersDestroyed, 0);
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&viewer), 1u);
    // The cached content holds a pointer to the local counter, so it has to be destroyed before
    // this test returns.
    WindowContentInterface::ClearLazyDeleteCache(&viewer);
    EXPECT_EQ(othersDestroyed, 1);
}

}  // namespace
