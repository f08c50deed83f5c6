// The conference-command channel: its class data, its snapshots and
// numbering, the bytes of its calls against the Python codec, the client
// side over a real loopback pair of stacks with a server-side channel, and
// the server packets it must drop.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ConferenceFixtures.h"
#include "FullLog.h"
#include "LogCapture.h"

namespace {

using conference_test::ClientSide;
using conference_test::CodecVectors;
using conference_test::ReceivedPacket;
using conference_test::ServerChannel;
using conference_test::ToHex;
using zelto::Handle;

// The codec's member numbers by name.
std::map<std::string, unsigned> ChannelMemberNumbers() {
    // The codec prints number, name and sender in threes; sender is read just to step past it, and
    // the loop stops at the first incomplete triple. Output cut short or a repeated name therefore
    // gives a smaller map, which the size check against 40 catches in the snapshot test.
    std::map<std::string, unsigned> numbers;
    std::istringstream out(conference_test::Codec("members"));
    unsigned k = 0;
    std::string name, sender;
    while (out >> k >> name >> sender) numbers[name] = k;
    return numbers;
}

// The 6-byte object id at the front of a call.
unsigned ChannelObjectId(const std::string& data) {
    // Big-endian, unlike the call arguments: 00 00 00 00 00 21 gives 0x21, member 33. Data shorter
    // than six bytes gives the value of the bytes there are, so an empty snapshot reads as id 0.
    unsigned long long id = 0;
    // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise be sign-extended and set the upper bits of id.
    for (std::size_t i = 0; i < 6 && i < data.size(); ++i) id = id << 8 | static_cast<unsigned char>(data[i]);
    return static_cast<unsigned>(id);
}

// Five bytes with no terminating zero, so the length has to be passed along with the array; they
// come back as 6162636465 in the expected OnMemoryBlock line.
const unsigned char kChannelFive[] = {'a', 'b', 'c', 'd', 'e'};

// The 27 client requests, each made through the adapter.
std::vector<std::pair<std::string, std::function<void(al::ClientConferenceCommandAdapter&)>>> ChannelRequests() {
    // The lambdas that use these handles capture them by value, because the returned functions run
    // after these locals are gone. The order of the list is part of the contract too: the loopback
    // test picks requests out by index, such as 8 for CreateServicePoint and 19 for DownloadBlock.
    const Handle h(0x03000001, 2), k(0x04000001, 0x01000003), t(0x05000001, 4);
    return {
        {"EnterSessionRequest",
         [](auto& a) { a.DoEnterSessionRequest(zelto::SessionSettings(), zelto::UserInformation()); }},
        {"RegisterEventHandler", [](auto& a) { a.DoRegisterEventHandler(5, true); }},
        {"QuerySessionInformation", [](auto& a) { a.DoQuerySessionInformation(); }},
        {"CloseSession", [](auto& a) { a.DoCloseSession(); }},
        {"CreateRoom", [=](auto& a) { a.DoCreateRoom("Main", h, true); }},
        {"CloseRoom", [=](auto& a) { a.DoCloseRoom(h); }},
        {"QueryRoomInformation", [=](auto& a) { a.DoQueryRoomInformation(h); }},
        {"RegisterRoomEventHandler", [=](auto& a) { a.DoRegisterRoomEventHandler(h, 13); }},
        {"CreateServicePoint", [=](auto& a) { a.DoCreateServicePoint(h, "Desktop", 1, k); }},
        {"CloseServicePoint", [=](auto& a) { a.DoCloseServicePoint(k); }},
        {"QueryServicePointInformation", [=](auto& a) { a.DoQueryServicePointInformation(k); }},
        {"RegisterServicePointEventHandler", [=](auto& a) { a.DoRegisterServicePointEventHandler(k, 26); }},
        {"RequestTransferToServicePoint", [=](auto& a) { a.DoRequestTransferToServicePoint(k, h, t); }},
        {"RequestTransferFromServicePoint", [=](auto& a) { a.DoRequestTransferFromServicePoint(k, h, t); }},
        {"StartTransferConnection", [=](auto& a) { a.DoStartTransferConnection(t, k, false); }},
        {"NotStartTransfer", [=](auto& a) { a.DoNotStartTransfer(t); }},
        {"RequestCancelTransfer", [=](auto& a) { a.DoRequestCancelTransfer(t, h); }},
        {"CancelTransferConnection", [=](auto& a) { a.DoCancelTransferConnection(t); }},
        {"NotCancelTransfer", [=](auto& a) { a.DoNotCancelTransfer(t); }},
        {"DownloadBlock", [](auto& a) { a.DoDownloadBlock(Handle(1, 2)); }},
        {"RemoveBlock", [=](auto& a) { a.DoRemoveBlock(t); }},
        {"QueryBlockInfo", [=](auto& a) { a.DoQueryBlockInfo(t); }},
        {"QueryAvailableBlocks", [=](auto& a) { a.DoQueryAvailableBlocks(k); }},
        {"QueryAllUsers", [](auto& a) { a.DoQueryAllUsers(); }},
        {"QueryUserInformation", [=](auto& a) { a.DoQueryUserInformation(h); }},
        {"SendCustomMessage",
         [](auto& a) { a.DoSendCustomMessage(Handle(0x01000002, 7), zelto::MemoryBlock(nullptr, 0, "note")); }},
        {"DisconnectUser", [=](auto& a) { a.DoDisconnectUser(h); }},
    };
}

class ConferenceChannelTest : public stack_test::StackTest {};

}  // namespace

// The class id is worked out twice, by the codec and by ClassIdOf, and both are held to fixed
// values, so a change made to both alike still fails. The channel id is a separate number: 0x2077
// differs from the class id 0xE077 in the top two bits.
TEST_F(ConferenceChannelTest, ClassDataAreThoseOfTheRegisteredName) {
    ClientSide client;
    const auto& vectors = CodecVectors();
    EXPECT_EQ(vectors.at("classid class ConferenceCommandRMI"), "e077");
    EXPECT_EQ(vectors.at("classid 123456789"), "b4c8");
    EXPECT_EQ(sl::ClassVersion::ClassIdOf(std::string("123456789")), 0xB4C8);
    EXPECT_EQ(client.channel.GetClassId(), 0xE077);
    EXPECT_EQ(client.channel.GetName(), "class ConferenceCommandRMI");
    EXPECT_EQ(client.channel.GetChannelId(), 0x2077);

    const sl::ClassVersion* version = client.channel.GetClassVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->mType, sl::ClassVersion::TYPE_SERIAL_CLASS);
    EXPECT_EQ(version->mClassId, 0xE077);
    EXPECT_EQ(version->GetVersion(), "1.3");
    EXPECT_EQ(version->GetCompatibleVersion(), "1.3");

    EXPECT_EQ(client.channel.mDomainProperty, 2);
    EXPECT_EQ(client.channel.mBandwidthController, nullptr) << "no bandwidth accounting";
    const auto factory = sl::Serial::GetClassIdList().find("class ConferenceCommandRMI");
    // An ASSERT, since the next line dereferences the iterator and must not do so at end().
    ASSERT_NE(factory, sl::Serial::GetClassIdList().end());
    EXPECT_EQ(factory->second(&client.channel), nullptr) << "the factory makes no object";
    EXPECT_EQ(sl::Serial::CreateObject({0, 0xE077}, &client.channel), nullptr);
}

// One recording sink sees the snapshot first and then the calls in the order made, so the test can
// tie a packet to its request by counting. The steps build on each other: connecting the sink is
// what numbers the members, and the calls below need those numbers.
TEST_F(ConferenceChannelTest, SnapshotsNumberTheMembersInTableOrderAndCallsCarryTheCodecsBytes) {
    ClientSide client;
    // Before the first snapshot a request sends nothing and reports nothing.
    client.adapter.DoQueryAllUsers();
    // Had these two early calls been kept for later, the sink would end up with more packets than
    // sent counts, and the exact size check after the refused block would fail.
    client.adapter.DoDownloadBlock(Handle(1, 2));

    stack_test::RecordingSink sink;
    client.channel.ConnectSink(client.channel.GetChannelId(), sink);
    ASSERT_TRUE(sink.WaitFor(1));
    const auto snapshot = sink.Got()[0];
    EXPECT_TRUE(snapshot.snapshot);
    EXPECT_EQ(snapshot.data, "") << "a snapshot carries no member data";
    EXPECT_EQ(snapshot.serviceId, 0x2077);
    // The table index starts at 0 but the ids at 1, because id 0 stands for the channel itself.
    for (std::size_t k = 0; k < al::ConferenceCommandRMI::kMemberCount; ++k)
        EXPECT_EQ(client.channel.Members()[k]->mSendId, k + 1) << "member " << k + 1;

    const auto numbers = ChannelMemberNumbers();
    // 27 client requests and 13 server messages.
    ASSERT_EQ(numbers.size(), 40u);
    // Starts at 1 because the snapshot is already the sink's first packet; the first request is
    // then packet 2.
    std::size_t sent = 1;
    for (const auto& request : ChannelRequests()) {
        SCOPED_TRACE(request.first);
        request.second(client.adapter);
        // Waiting inside the loop makes back() the packet of this request. Without the wait it
        // could still be the one before, and the id would be compared with the wrong name.
        ASSERT_TRUE(sink.WaitFor(++sent));
        EXPECT_EQ(ChannelObjectId(sink.Got().back().data), numbers.at(request.first));
    }
    // One snapshot plus the 27 requests; a request added to or taken from the list shows here.
    EXPECT_EQ(sent, 28u);

    const auto data = sink.Data();
    const auto& vectors = CodecVectors();
    // Returns the first packet with the member's id as hex. The snapshot's empty data reads as id
    // 0 and so matches no member. A call that was not sent gives "none", which makes the failed
    // comparison readable, while a name the codec does not know throws from at().
    auto sentAs = [&](const char* member) {
        for (const std::string& d : data)
            if (ChannelObjectId(d) == numbers.at(member)) return ToHex(d);
        return std::string("none");
    };
    // A call without arguments is just its six-byte id, 0x21 being 33. The literal pins the bytes
    // themselves; the comparison after it pins the agreement with the codec.
    EXPECT_EQ(sentAs("QueryAllUsers"), "000000000021");
    EXPECT_EQ(sentAs("QueryAllUsers"), ToHex(vectors.at("call QueryAllUsers")));
    // Id 0x1b, member 27, then the two halves of Handle(1, 2) as 32-bit little-endian words:
    // 01000000 and 02000000.
    EXPECT_EQ(sentAs("DownloadBlock"), "00000000001b0100000002000000");
    EXPECT_EQ(sentAs("DownloadBlock"), ToHex(vectors.at("call DownloadBlock")));
    EXPECT_EQ(sentAs("SendCustomMessage"), ToHex(vectors.at("call SendCustomMessage_empty")));

    // A block the wire cannot carry fails its call: nothing reaches the sink.
    std::vector<unsigned char> large(40000, 1);
    // Set up before the call, so that the refusal cannot be logged before anything is listening.
    hx_test::LogCapture log(hx::LogError);
    // A block's length travels in 16 bits whose top bit must stay clear, so 32767 is the largest
    // that fits; 40000 is 0x9C40 and has that bit set.
    client.adapter.DoSendCustomMessage(Handle(1, 2), zelto::MemoryBlock(large.data(), 40000, "big"));
    ASSERT_TRUE(log.WaitFor("refused to send"));
    EXPECT_EQ(sink.Got().size(), sent);

    // A later snapshot on the same channel keeps the numbers.
    stack_test::RecordingSink second;
    // The first sink is still connected here. Renumbering now would make a peer that learned the
    // ids from the earlier snapshot read later calls as other members.
    client.channel.ConnectSink(client.channel.GetChannelId(), second);
    ASSERT_TRUE(second.WaitFor(1));
    for (std::size_t k = 0; k < al::ConferenceCommandRMI::kMemberCount; ++k)
        EXPECT_EQ(client.channel.Members()[k]->mSendId, k + 1);
    // The sinks are declared after client and so are destroyed before it; they have to be detached
    // while they still exist.
    client.channel.DisconnectSink(client.channel.GetChannelId(), second);
    client.channel.DisconnectSink(client.channel.GetChannelId(), sink);
}

TEST_F(ConferenceChannelTest, OverALoopbackPairServerMessagesReachTheAdapterAndRequestsTheServer) {
    ClientSide client;
    ServerChannel server;
    stack_test::RecordingSink serverBytes;
    stack_test::FactoryPair pair;
    ASSERT_TRUE(pair.Connect());
    ASSERT_TRUE(conference_test::JoinChannels(pair, client.channel, server));
    // Connected after the join, this sink records what the server channel sends, for the
    // comparison with the codec's bytes at the end.
    server.ConnectSink(server.GetChannelId(), serverBytes);
    // Both sides number member k as object k from the peer's snapshot.
    for (al::ConferenceCommandRMI* side : {static_cast<al::ConferenceCommandRMI*>(&client.channel),
                                           static_cast<al::ConferenceCommandRMI*>(&server)}) {
        // The ids are read under the channel's domain lock, which is released at the end of each
        // pass and so is not held while the calls below are made.
        hx::threading::Lock lock(side->GetDomainLock());
        for (std::size_t k = 0; k < al::ConferenceCommandRMI::kMemberCount; ++k)
            EXPECT_EQ(side->Members()[k]->mReceiveId, k + 1);
    }

    // The 27 requests reach the server in order, with their values.
    for (const auto& request : ChannelRequests()) request.second(client.adapter);
    ASSERT_TRUE(server.WaitFor(27));
    const auto requests = server.Lines();
    // The values are default-constructed: an unset handle prints as ffffffff,ffffffff, and empty
    // strings leave the bare runs of spaces, which are part of the expected text.
    EXPECT_EQ(requests[0], "EnterSessionRequest settings(  '' 0 0) user(ffffffff,ffffffff  0  ffffffff,ffffffff )");
    EXPECT_EQ(requests[8], "CreateServicePoint 3000001,2 'Desktop' 1 4000001,1000003");
    EXPECT_EQ(requests[19], "DownloadBlock 1,2");
    EXPECT_EQ(requests[25], "SendCustomMessage 1000002,7 bytes( note)");

    // The server sends back every request: each is read and dropped.
    const Handle h(1, 2);
    const zelto::MemoryBlock none(nullptr, 0, "");
    // These go out ahead of the 13 real messages on the same channel. Once those have arrived the
    // echoes have been read as well, so the exact comparison of the adapter's lines proves that
    // none got through.
    server.mEnterSessionRequest.Call(-1, zelto::SessionSettings(), zelto::UserInformation());
    server.mRegisterEventHandler.Call(-1, 5u, true);
    server.mQuerySessionInformation.Call(-1);
    server.mCloseSession.Call(-1);
    server.mCreateRoom.Call(-1, std::string("r"), h, true);
    server.mCloseRoom.Call(-1, h);
    server.mQueryRoomInformation.Call(-1, h);
    server.mRegisterRoomEventHandler.Call(-1, h, 13u);
    server.mCreateServicePoint.Call(-1, h, std::string("s"), 1u, h);
    server.mCloseServicePoint.Call(-1, h);
    server.mQueryServicePointInformation.Call(-1, h);
    server.mRegisterServicePointEventHandler.Call(-1, h, 26u);
    server.mRequestTransferToServicePoint.Call(-1, h, h, h);
    server.mRequestTransferFromServicePoint.Call(-1, h, h, h);
    server.mStartTransferConnection.Call(-1, h, h, true);
    server.mNotStartTransfer.Call(-1, h);
    server.mRequestCancelTransfer.Call(-1, h, h);
    server.mCancelTransferConnection.Call(-1, h);
    server.mNotCancelTransfer.Call(-1, h);
    server.mDownloadBlock.Call(-1, h);
    server.mRemoveBlock.Call(-1, h);
    server.mQueryBlockInfo.Call(-1, h);
    server.mQueryAvailableBlocks.Call(-1, h);
    server.mQueryAllUsers.Call(-1);
    server.mQueryUserInformation.Call(-1, h);
    server.mSendCustomMessage.Call(-1, h, none);
    server.mDisconnectUser.Call(-1, h);

    // Then the 13 server messages, each to its adapter operation.
    zelto::SessionInformation session;
    session.mSessionId = "s1";
    session.mRooms = {Handle(0x03000001, 1)};
    zelto::RoomInformation room;
    room.mRoomName = "Main";
    zelto::ServicePointInformation point;
    point.mServicePointName = "Desktop";
    point.mHandleListA = {Handle(1, 1)};
    point.mHandleListB = {Handle(2, 1)};
    zelto::BlockInformation block;
    block.mName = "a.txt";
    block.mSize = 9;
    block.mServiceType = 7;
    zelto::HandleListWrapper blocks;
    blocks.mHandles = {Handle(7, 1), Handle(7, 2)};
    zelto::UserInformation user;
    user.mUserName = "Anna";
    user.mUserNumber = 3;
    user.mCustomXmlData = "<u/>";
    user.mUserExtraHandle = Handle(5, 6);
    user.mUserExtraText2 = "x2";
    const zelto::MemoryBlock payload(kChannelFive, 5, "payload");
    const Handle point1(0x04000001, 0x01000002);
    server.mEnterSessionAnswer.Call(-1, Handle(0x01000002, 0x00000007), hx::NoError);
    server.mSendSingleHandleEvent.Call(-1, point1, 19u, hx::NoError);
    server.mSendDoubleHandleEvent.Call(-1, h, Handle(3, 4), Handle(5, 6), 24u, hx::sl_ConnectionClosed);
    server.mSendSessionInformation.Call(-1, session, 12u, hx::NoError);
    server.mSendRoomInformation.Call(-1, Handle(0x03000001, 1), room, 14u, hx::NoError);
    server.mSendServicePointType.Call(-1, point1, 1u, 15u, hx::NoError);
    server.mSendServicePointInformation.Call(-1, point1, point, 16u, hx::NoError);
    server.mSendBlockInfo.Call(-1, Handle(7, 1), block, 65u, hx::NoError);
    server.mSendAvailableBlocks.Call(-1, point1, blocks, 32u, hx::NoError);
    server.mSendAllUsers.Call(-1, zelto::HandleListWrapper(), 33u, hx::NoError);
    server.mSendUserInformation.Call(-1, Handle(1, 2), user, 35u, hx::NoError);
    server.mSendMemoryBlock.Call(-1, h, payload, 87u, static_cast<hx::ErrorID>(50));
    server.mDoDisconnect.Call(-1, true);

    // Waits for the count and then compares the whole list, so an extra, missing or reordered
    // message fails.
    ASSERT_TRUE(client.adapter.WaitFor(13));
    const std::vector<std::string> expected = {
        "OnEnterSessionAnswer 1000002,7 0",
        "OnSingleHandleEvent 4000001,1000002 19 0",
        "OnDoubleHandleEvent 1,2 3,4 5,6 24 " + std::to_string(static_cast<int>(hx::sl_ConnectionClosed)),
        "OnSessionInformation session(s1 [3000001,1]) 12 0",
        "OnRoomInformation 3000001,1 room(Main []) 14 0",
        "OnServicePointType 4000001,1000002 1 15 0",
        "OnServicePointInformation 4000001,1000002 servicepoint(Desktop [1,1] [2,1]) 16 0",
        "OnBlockInfo 7,1 block(a.txt 9 0) 65 0",
        "OnAvailableBlocks 4000001,1000002 [7,1 7,2] 32 0",
        "OnAllUsers [] 33 0",
        "OnUserInformation 1,2 user(ffffffff,ffffffff Anna 3 <u/> 5,6 x2) 35 0",
        "OnMemoryBlock 1,2 bytes(6162636465 payload) 87 50",
        "OnDoDisconnect true",
    };
    EXPECT_EQ(client.adapter.Lines(), expected) << "the echoed requests reached nothing";
    EXPECT_EQ(server.Lines().size(), 27u);

    // The server's bytes are the codec's.
    const auto& vectors = CodecVectors();
    // A later packet with the same id would replace an earlier one, which does no harm as the
    // server calls a member once. An id that was never sent yields an empty string from the map
    // and fails the comparison.
    std::map<unsigned, std::string> byId;
    for (const std::string& d : serverBytes.Data()) byId[ChannelObjectId(d)] = ToHex(d);
    EXPECT_EQ(byId[4], ToHex(vectors.at("call SendSingleHandleEvent")));
    EXPECT_EQ(byId[34], ToHex(vectors.at("call SendAllUsers_empty")));
    EXPECT_EQ(byId[38], ToHex(vectors.at("call SendMemoryBlock")));
    server.DisconnectSink(server.GetChannelId(), serverBytes);
}

TEST_F(ConferenceChannelTest, MalformedServerPacketsAreLoggedAndDroppedBeforeAnyHandler) {
    ClientSide client;
    // A snapshot without data is enough to number the members, so no second stack is needed. The
    // numbering must come first: otherwise the rows below would not be tested for their own
    // defects.
    sl::SerialScatterGatherPtr snapshot = ReceivedPacket("", true);
    client.channel.WriteEvent(snapshot);
    ASSERT_TRUE(conference_test::Numbered(client.channel));

    // Five zero bytes and the number in the last, which is enough for the small ids used here:
    // id(34) is 00 00 00 00 00 22.
    auto id = [](unsigned k) { return std::string(5, '\0') + static_cast<char>(k); };
    // Handle(1, 2) in wire form. The explicit length is needed because a plain literal would end
    // at its first zero byte; the same goes for the strings in the rows.
    const std::string handle = std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8);
    // Counts and lengths are little-endian: "\x01\x80" is 0x8001, and "\x64\x00\x00\x00" claims
    // 100 characters where two follow. The zero padding after the oversized counts keeps the
    // packet from being merely cut off right there. Id 41 is one past the last of the 40 members.
    const struct {
        const char* what;
        std::string data;
    } rows[] = {
        {"a handle-list count with the top bit set", id(34) + std::string("\x01\x80", 2) + std::string(16, '\0')},
        {"a byte-block length with the top bit set",
         id(38) + handle + std::string("\xFF\xFF", 2) + std::string(12, '\0')},
        {"a pair count with the top bit set", id(18) + handle + std::string("\x00\x80", 2) + std::string(40, '\0')},
        {"a string length past the packet's end", id(7) + std::string("\x64\x00\x00\x00", 4) + "ab"},
        {"a count of handles that do not follow", id(34) + std::string("\x05\x00", 2) + handle + std::string(8, '\0')},
        {"a packet that ends inside an argument", id(4) + handle.substr(0, 6)},
        {"a packet that ends before its last argument", id(4) + handle + std::string(4, '\0')},
        {"an object id no member has", id(41) + handle},
        {"object id 0, the channel itself", id(0) + handle},
        {"a packet shorter than its id", std::string(3, '\0')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh capture for each row, so that the count of "dropped" below belongs to this
        // packet alone.
        hx_test::LogCapture log(hx::LogWarning);
        sl::SerialScatterGatherPtr packet = ReceivedPacket(row.data);
        client.channel.WriteEvent(packet);
        // A marker logged after the packet: once it shows up in the capture, what was logged
        // before it is there too, and counting is sound. It is an error so that it passes the
        // capture's warning level.
        HX_LOG(hx::LogError) << "malformed-row-end" << std::endl;
        ASSERT_TRUE(log.WaitFor("malformed-row-end"));
        // Exactly one: zero would mean a packet ignored in silence, two a packet reported twice.
        EXPECT_EQ(log.Count("dropped"), 1) << log.Text();
        EXPECT_TRUE(client.adapter.Lines().empty());
    }

    // The numbering is intact: a good packet still reaches its handler.
    const std::string good = CodecVectors().at("call SendSingleHandleEvent");
    sl::SerialScatterGatherPtr packet = ReceivedPacket(good);
    client.channel.WriteEvent(packet);
    // Read without a wait, so this relies on WriteEvent having run the handler by the time it
    // returns. A size of exactly 1 also shows that none of the malformed rows reached the adapter
    // late.
    ASSERT_EQ(client.adapter.Lines().size(), 1u);
    EXPECT_EQ(client.adapter.Lines()[0], "OnSingleHandleEvent 4000001,1000002 19 0");
}
