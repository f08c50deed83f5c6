// The window node on the wire: two domains joined sink to source, with a
// sink that records the sender's packets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FullLog.h"
#include "LogCapture.h"
#include "../../../fuzz/FuzzSupport.h"
#include "WindowTestDomain.h"

namespace {

using namespace service_layer;
using serial_test::Bytes;
using serial_test::Hex;
// The two ends are built on different window stores, so a sent node and its mirror are different
// C++ types. What ties them together is the wire format alone.
typedef window_test::WindowDomain<WindowTypeStore4Client_w_Paint_Capturing> Sender;
typedef window_test::WindowDomain<WindowTypeStore4Client_w_Paint> Receiver;
typedef Sender::NodePtr SenderNodePtr;
typedef Receiver::NodePtr ReceivedPtr;

// Expects two hex digits and one separator per byte, so it steps by three characters and doesn't
// look at the separator. A trailing space is optional: "0a 00" and "0a 00 " both give two bytes.
// std::stoi throws if a pair doesn't start with a hex digit.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

sl::SerialDomain::PacketPtr NodePacket(const std::string& bytes) {
    sl::SerialDomain::PacketPtr packet(new sl::SerialScatterGather);
    packet->push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return packet;
}

// Each call on a sender node reaches both sinks: the recorder keeps the packet for byte checks,
// and the receiver applies it to its own mirror tree. The tests read the mirror straight after the
// call, without waiting.
class WindowNodeWireTest : public ::testing::Test {
protected:
    // Both sinks join before any node exists, so the snapshot holds no nodes and everything a test
    // builds shows up as later packets.
    WindowNodeWireTest() {
        sender.ConnectSink(sender.GetChannelId(), recorder);
        sender.ConnectSink(sender.GetChannelId(), receiver);
    }
    // Runs before the members are destroyed. The recorder, declared last, goes first, so the
    // sender has to let go of its sinks here.
    ~WindowNodeWireTest() override { sender.DisconnectAll(sender.GetChannelId()); }

    // The packets sent after the snapshot, from index `from`.
    std::vector<std::string> Sent(std::size_t from = 1) {
        std::vector<std::string> out;
        const auto packets = recorder.Packets();
        for (std::size_t i = from; i < packets.size(); ++i) out.push_back(Bytes(*packets[i]));
        return out;
    }
    // The mirror of the root added last, or a null pointer if none has arrived.
    ReceivedPtr ReceivedRoot() { return receiver.mRoots.empty() ? ReceivedPtr() : receiver.mRoots.back(); }
    // Feeds raw bytes straight to the receiver, past the sender and the recorder. The object
    // numbers in them must be those the sender has already given out, such as 1 for the first
    // root.
    void Deliver(const std::string& bytes) {
        auto packet = NodePacket(bytes);
        receiver.WriteEvent(packet);
    }

    Receiver receiver;
    Sender sender;
    serial_test::RecordingSink recorder;
};

TEST_F(WindowNodeWireTest, CallsTravelWithTheirIdsAndArgumentCodings) {
    SenderNodePtr root = sender.NewNode();
    sender.AddRoot(root);
    ASSERT_EQ(Sent().size(), 1u);
    // Six bytes of big-endian id come first, object 0 (the domain) and its member 1. Then 80
    // announces a new object, followed by its number 1 and the class id c1 51. That makes 13
    // bytes, and the node's record starts at offset 13.
    EXPECT_EQ(Hex(Sent()[0].substr(0, 13)), "00 00 00 00 00 01 80 00 00 00 01 c1 51");

    SenderNodePtr child = sender.NewNode();
    root->AddChild(child);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Hex(Sent()[1].substr(0, 13)), "00 00 00 01 00 07 80 00 00 00 02 c1 51");
    // The record of a new node: empty region, (0, 0), HIDDEN, identity
    // filter, fill 0, "Default", z 0, its node id, state 0, creation id.
    std::string record = Unhex("00 00 00 00 00 00 02 00 00 00 00 00 00 00 00 07 00 00 00 ") + "Default" +
                         std::string(4, '\0');
    // The two ids differ from run to run with the number of nodes made, so they are copied from
    // the live node in host byte order instead of being written out.
    const std::uint32_t id = child->mProperties.mNodeId;
    record.append(reinterpret_cast<const char*>(&id), 4);
    record += std::string(4, '\0');
    record.append(reinterpret_cast<const char*>(&child->mCreationId), 4);
    EXPECT_EQ(Hex(Sent()[1].substr(13)), Hex(record));

    child->Move(hx::Point(10, -2));
    // Object 2, member 3, then x and y as 16-bit little-endian values: 10 is 0a 00 and -2 is fe
    // ff.
    EXPECT_EQ(Hex(Sent()[2]), "00 00 00 02 00 03 0a 00 fe ff");
    child->Move(hx::Point(40000, 32767));
    child->SetRegion(hx::Region());
    child->SetColorFilter(hx::ColorFilter());
    // Packets are indexed in call order: the second Move is 3, the region 4, the filter 5 and this
    // call 6. An empty region takes two bytes, an identity filter one, and an empty text just its
    // four-byte length.
    child->mSetSystemWindowState.Call(-1, 8u, std::string());
    EXPECT_EQ(Hex(Sent()[4]), "00 00 00 02 00 04 00 00");
    EXPECT_EQ(Hex(Sent()[5]), "00 00 00 02 00 01 00");
    EXPECT_EQ(Hex(Sent()[6]), "00 00 00 02 00 02 08 00 00 00 00 00 00 00");

    ReceivedPtr mirror = ReceivedRoot();
    ASSERT_TRUE(mirror);
    ASSERT_EQ(mirror->mChildren.size(), 1u);
    const auto& got = mirror->mChildren.front()->mProperties;
    // Coordinates keep only 16 bits on the wire, so 40000 arrives as 40000 - 65536 = -25536, while
    // 32767 still fits.
    EXPECT_EQ(got.mPosition.x, -25536);
    EXPECT_EQ(got.mPosition.y, 32767);
    EXPECT_EQ(got.mSystemWindowState, 8u);
    EXPECT_EQ(got.mSystemWindowText, "");
}

TEST_F(WindowNodeWireTest, MembersAreNumberedInRecordOrderWithTheirPriorities) {
    SenderNodePtr root = sender.NewNode();
    sender.AddRoot(root);
    struct Row {
        const sl::Serial* member;
        std::uint64_t offset;
        sl::PriorityLevel priority;
    };
    // The offsets are part of the protocol: inserting or reordering a member shifts the numbers
    // after it, and a peer with the old order would run the wrong call.
    const Row rows[] = {{&root->mSetColorFilter, 1, 1}, {&root->mSetSystemWindowState, 2, 1},
                        {&root->mMove, 3, 1},           {&root->mSetRegion, 4, 1},
                        {&root->mSetFillColor, 5, 1},   {&root->mSetShowState, 6, 1},
                        {&root->mAddChild, 7, 1},       {&root->mAddChilds, 8, 1},
                        {&root->mRemoveChild, 9, 5},    {&root->mClearChilds, 10, 5},
                        {&root->mSetZOrder, 11, 1},     {&root->mSetContent, 12, 5},
                        {&root->mClearContent, 13, 5}};
    for (const Row& row : rows) {
        // The object number sits above the low 16 bits, which hold the member. The root is object
        // 1, so mSetZOrder has 0x1000b, sent as 00 00 00 01 00 0b.
        EXPECT_EQ(row.member->mSendId, 0x10000u + row.offset);
        EXPECT_EQ(row.member->mTransportProperties->GetPriority(), row.priority) << row.offset;
    }
    // Sent packets carry the member's level.
    root->SetFillColor(3);
    // No child has id 77, yet the call is still sent; 77 is the 4d in the bytes below.
    root->RemoveChild(77);
    const auto packets = recorder.Packets();
    // Snapshot, AddRoot, SetFillColor and RemoveChild, in that order.
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[2]->GetPriorityLevel(), 1);
    EXPECT_EQ(packets[3]->GetPriorityLevel(), 5);
    EXPECT_EQ(Hex(Bytes(*packets[3])), "00 00 00 01 00 09 4d 00 00 00");
}

TEST_F(WindowNodeWireTest, RecordBytesAndTheRecordReadBack) {
    SenderNodePtr root = sender.NewNode();
    // The fields are written directly, before the root is added, so all of these values have to
    // travel in the one AddRoot record.
    root->mProperties.mRegion = hx::Region(hx::Rect(0, 0, 20, 10));
    root->mProperties.mRegion.AssignUnion(hx::Region(hx::Rect(5, 10, 8, 12)));
    root->mProperties.mPosition = hx::Point(3, -4);
    root->mProperties.mShowState = 1;
    root->mProperties.mColorFilter = hx::ColorFilter(1, 1.0f, 2, 1.0f, 3, 1.0f, 4, 1.0f);
    root->mProperties.mFillColor = 0x00112233;
    root->mProperties.mSystemWindowText = "ab";
    root->mProperties.mZValue = 7;
    root->mProperties.mNodeId = 9;
    root->mProperties.mSystemWindowState = 4;
    // The counter is shared by all receiver nodes in the process, so it is read just before the
    // mirror is made. The mirror then takes this value as its own creation id.
    const std::int32_t receiverCount = Receiver::Node::g_countCreatedInstances.load();
    sender.AddRoot(root);

    hx::mem::MemoryAtomList regionBytes;
    hx::Rectlist rects;
    // The region part is built with the library's own serializer, so this test pins where the
    // region stands in the record, not how its rectangles are coded.
    root->mProperties.mRegion.GetRegionData(rects, true, true, 0);
    ASSERT_EQ(rects.size(), 2u);
    rects.Serialize(regionBytes);
    std::string expected = fuzz::Bytes(regionBytes);
    // In order: position (3, -4), show state 1 in four bytes, the filter, fill 0x00112233 as 33 22
    // 11 00, text length 2 with "ab", z 7, node id 9 and state 4. The filter is a tag byte 02 and
    // then its values as 3, 2, 1, 4, not in constructor order.
    expected += Unhex("03 00 fc ff 01 00 00 00 02 03 00 02 00 01 00 04 00 33 22 11 00 02 00 00 00 61 62 "
                      "07 00 00 00 09 00 00 00 04 00 00 00 ");
    expected.append(reinterpret_cast<const char*>(&root->mCreationId), 4);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Hex(Sent()[0].substr(13)), Hex(expected));

    ReceivedPtr mirror = ReceivedRoot();
    ASSERT_TRUE(mirror);
    const WindowPropertiesData& got = mirror->mProperties;
    EXPECT_TRUE(got.mRegion.Equals(root->mProperties.mRegion));
    EXPECT_EQ(got.mPosition.x, 3);
    EXPECT_EQ(got.mPosition.y, -4);
    EXPECT_EQ(got.mShowState, 1);
    EXPECT_TRUE(got.mColorFilter == root->mProperties.mColorFilter);
    EXPECT_EQ(got.mFillColor, 0x00112233u);
    EXPECT_EQ(got.mSystemWindowText, "ab");
    EXPECT_EQ(got.mZValue, 7);
    EXPECT_EQ(got.mNodeId, 9u);
    EXPECT_EQ(got.mSystemWindowState, 4u);
    // A mirror keeps two creation ids: the sender's, taken from the record, and one from its own
    // side's counter.
    EXPECT_EQ(mirror->mRemoteCreationId, root->mCreationId);
    EXPECT_EQ(mirror->mCreationId, receiverCount);
}

TEST_F(WindowNodeWireTest, ASubtreeFollowsItsRecordDepthFirst) {
    int destroyed = 0;
    SenderNodePtr root = sender.NewNode(), a = sender.NewNode(), b = sender.NewNode(), leaf = sender.NewNode();
    a->mProperties.mZValue = 2;
    b->mProperties.mZValue = 1;
    root->AddChild(a);
    root->AddChild(b);
    a->AddChild(leaf);
    a->SetContent(WindowContentPtr(new window_test::TestContent(&sender, 0xA, &destroyed)));
    root->SetContent(WindowContentPtr(new window_test::TestContent(&sender, 0xB, &destroyed)));
    EXPECT_EQ(Sent().size(), 0u) << "nothing travels before the root's record";
    sender.AddRoot(root);

    std::vector<std::string> ids;
    for (const std::string& packet : Sent()) ids.push_back(Hex(packet.substr(0, 6)));
    // Object 3 is a: its child list and its content are sent before the content of the root, which
    // closes the sequence. The childless b and leaf need no packets beyond their records in the
    // lists.
    EXPECT_EQ(ids, (std::vector<std::string>{"00 00 00 00 00 01", "00 00 00 01 00 08", "00 00 00 03 00 08",
                                             "00 00 00 03 00 0c", "00 00 00 01 00 0c"}));
    // AddChilds of the root names b (z 1), then a (z 2): objects 2 and 3.
    EXPECT_EQ(Hex(Sent()[1].substr(6, 9)), "02 00 80 00 00 00 02 c1 51");

    ReceivedPtr mirror = ReceivedRoot();
    ASSERT_TRUE(mirror);
    EXPECT_TRUE(mirror->Equals(*root));
    ASSERT_EQ(mirror->mChildren.size(), 2u);
    // Children are kept in rising z order, so a with z 2 is last although it was added first.
    const ReceivedPtr& gotA = mirror->mChildren.back();
    ASSERT_EQ(gotA->mChildren.size(), 1u);
    ASSERT_TRUE(gotA->mProperties.mContent && mirror->mProperties.mContent);
    EXPECT_EQ(static_cast<window_test::TestContent&>(*gotA->mProperties.mContent).mValue, 0xAu);
    EXPECT_EQ(static_cast<window_test::TestContent&>(*mirror->mProperties.mContent).mValue, 0xBu);

    // A node without children and content: its record alone.
    const std::size_t before = Sent().size();
    sender.AddRoot(sender.NewNode());
    EXPECT_EQ(Sent().size(), before + 1);
}

TEST_F(WindowNodeWireTest, ChangesBeforeTheRecordTravelWithIt) {
    SenderNodePtr root = sender.NewNode();
    // Until the root has been added, setters only change the local properties. Nothing is sent,
    // and the record later carries the final values.
    root->Move(hx::Point(5, 6));
    root->SetFillColor(0x445566);
    EXPECT_TRUE(Sent().empty());
    sender.AddRoot(root);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(ReceivedRoot()->mProperties.mPosition.x, 5);
    EXPECT_EQ(ReceivedRoot()->mProperties.mFillColor, 0x445566u);

    // A node made on the receiver by AddChild answers at once.
    SenderNodePtr child = sender.NewNode();
    root->AddChild(child);
    child->Move(hx::Point(-1, 2));
    child->SetZOrder(0, 3);
    // The parent's call comes after the child's own, so 4 is the value that must remain in the
    // mirror.
    root->SetZOrder(child->mProperties.mNodeId, 4);
    ASSERT_EQ(ReceivedRoot()->mChildren.size(), 1u);
    EXPECT_EQ(ReceivedRoot()->mChildren.front()->mProperties.mPosition.x, -1);
    EXPECT_EQ(ReceivedRoot()->mChildren.front()->mProperties.mZValue, 4);

    // A replaced content: ClearContent, then SetContent with the new one.
    const std::size_t before = Sent().size();
    // Three calls give four packets: the first sets, the second clears and sets, and the null
    // content only clears.
    child->SetContent(WindowContentPtr(new window_test::TestContent(&sender, 1)));
    child->SetContent(WindowContentPtr(new window_test::TestContent(&sender, 2)));
    child->SetContent(WindowContentPtr());
    std::vector<std::string> ids;
    for (std::size_t i = before; i < Sent().size(); ++i) ids.push_back(Hex(Sent()[i].substr(4, 2)));
    EXPECT_EQ(ids, (std::vector<std::string>{"00 0c", "00 0d", "00 0c", "00 0d"}));
    EXPECT_FALSE(ReceivedRoot()->mChildren.front()->mProperties.mContent);
    // Both contents taken off the mirror are counted as waiting for deletion under the receiver's
    // domain.
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&receiver), 2u);

    root->RemoveChild(child->mProperties.mNodeId);
    EXPECT_TRUE(ReceivedRoot()->mChildren.empty());
    // The two members differ in number (5 and 9) and priority (1 and 5), so neither can be fixed
    // by the type; both must be held per instance.
    static_assert(std::is_same<decltype(root->mSetFillColor), decltype(root->mRemoveChild)>::value,
                  "SetFillColor and RemoveChild share their member class");
}

TEST_F(WindowNodeWireTest, MalformedCallsAreDroppedWithOneLogLineAndNoChange) {
    SenderNodePtr root = sender.NewNode();
    sender.AddRoot(root);
    SenderNodePtr child = sender.NewNode();
    root->AddChild(child);
    // A valid packet kept as the template for the broken ones: bytes 0 to 5 are the id, 6 to 12
    // the new object's header, and the record starts at 13. Removing the child then leaves the
    // mirror empty, so a child wrongly accepted would show.
    const std::string addChild = Sent().back();
    root->RemoveChild(child->mProperties.mNodeId);
    ReceivedPtr mirror = ReceivedRoot();
    ASSERT_TRUE(mirror && mirror->mChildren.empty());
    const std::uint32_t rootId = mirror->mProperties.mNodeId;

    // A class registered process-wide that the domain does not know.
    struct Stranger : public window_test::TestContent {
        using TestContent::TestContent;
        std::uint16_t GetClassId() const override { return 0xFED4; }
        static sl::Serial* Create(sl::SerialDomain* d) { return new Stranger(d); }
    };
    sl::Serial::GetClassId2Object()[0xFED4] = &Stranger::Create;

    std::vector<std::string> packets;
    // Every truncation that leaves at least one argument byte. The whole packet is 13 + 42 = 55
    // bytes, so cuts 7 to 54 give 48 packets.
    for (std::size_t cut = 7; cut < addChild.size(); ++cut) packets.push_back(addChild.substr(0, cut));
    // The header's 80 becomes 00, and the object number and class id are left out, with the record
    // following directly.
    std::string shortForm = addChild.substr(0, 6) + std::string(1, '\0') + addChild.substr(13);
    packets.push_back(shortForm);
    // Swaps only the two class id bytes at offset 11; fe d4 is the class registered above.
    for (const char* classId : {"43 95", "9c 27", "fe d4", "00 00"})
        packets.push_back(addChild.substr(0, 11) + Unhex(std::string(classId) + " ") + addChild.substr(13));
    // AddChilds with a count of 32768, and below with 65535. Both are above the 32767 limit, and
    // no entries follow.
    packets.push_back(Unhex("00 00 00 01 00 08 00 80 "));
    packets.push_back(Unhex("00 00 00 01 00 08 ff ff "));
    // A Move one byte short: x is complete, y has only its low byte.
    packets.push_back(Unhex("00 00 00 01 00 03 0a 00 fe "));
    // SetContent on the root, but the new object 9 carries the class id of a window node, which is
    // not a content.
    packets.push_back(Unhex("00 00 00 01 00 0c 80 00 00 00 09 c1 51 "));
    // A record addressed to the node itself, not to one of its calls.
    packets.push_back(Unhex("00 00 00 01 00 00 ") + addChild.substr(13));

    {
        hx_test::LogCapture log(hx::LogError);
        for (const std::string& packet : packets) Deliver(packet);
        // A marker logged after the last packet. Once it has been captured, the earlier lines can
        // be counted without missing a late one.
        HX_LOG(hx::LogError) << "end of malformed packets" << std::endl;
        ASSERT_TRUE(log.WaitFor("end of malformed packets"));
        int lines = 0;
        for (const auto& piece : log.Pieces())
            if (piece.text.find("dropped a malformed packet") != std::string::npos) ++lines;
        EXPECT_EQ(lines, static_cast<int>(packets.size()));
    }
    // The registry outlives this test, so the entry would otherwise stay visible to later tests in
    // the same process.
    sl::Serial::GetClassId2Object().erase(0xFED4);
    EXPECT_TRUE(mirror->mChildren.empty());
    EXPECT_EQ(mirror->mProperties.mPosition.x, 0);
    EXPECT_EQ(mirror->mProperties.mNodeId, rootId);
    EXPECT_FALSE(mirror->mProperties.mContent);
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&receiver), 0u);

    // The whole packet still works.
    Deliver(addChild);
    EXPECT_EQ(mirror->mChildren.size(), 1u);
}

TEST_F(WindowNodeWireTest, ASenderRefusesListsBeyond32767Children) {
    SenderNodePtr root = sender.NewNode();
    sender.AddRoot(root);
    Sender::Node::NodeList many;
    // One more than the largest signed 16-bit value. The nodes are only created, not added, so
    // building the list sends nothing.
    for (int i = 0; i < 32768; ++i) many.push_back(sender.NewNode());
    const std::size_t before = Sent().size();
    // The member is called directly to reach the list coding itself. A nonzero result reports the
    // refusal, and the unchanged packet count shows that no partial list went out.
    EXPECT_NE(root->mAddChilds.Call(-1, many), 0);
    EXPECT_EQ(Sent().size(), before);
}

}  // namespace
