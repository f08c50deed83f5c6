// Seeds for conference_commands: what the test server-side channel sends
// to a client, its snapshot and then each of its 13 members, as packet
// records: one seed per member (snapshot and that call) and one of all.
#include <string>
#include <vector>

#include "../../tests/conference_access/ConferenceServerChannel.h"
#include "../../tests/serialization/serial/SerialTestDomain.h"
#include "../FuzzSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    conference_test::ServerChannel server;
    serial_test::RecordingSink sink;
    // Connecting comes before all calls, because the code below takes the first packet the sink
    // holds as the snapshot and the rest as the calls.
    server.ConnectSink(server.GetChannelId(), sink);

    // These two handles recur throughout, so the calls of the combined seed refer to one another:
    // the room lists point, and the room call uses the same room handle as the session.
    const zelto::Handle h(0x01000002, 7), point(0x04000001, 0x01000002);
    zelto::SessionInformation session;
    session.mSessionId = "12345678";
    session.mRooms = {zelto::Handle(0x03000001, 1)};
    zelto::RoomInformation room;
    room.mServicePoints = {point};
    room.mRoomName = "Main";
    // The four handle lists differ in length or content, with one entry each in A and B and a
    // repeated handle in C and in D.
    zelto::ServicePointInformation information;
    information.mHandleListA = {h};
    information.mHandleListB = {zelto::Handle(0x05000001, 2)};
    information.mHandleListC = {h, h};
    information.mHandleListD = {point, point};
    information.mServicePointName = "Desktop";
    zelto::BlockInformation block;
    block.mName = "a.txt";
    block.mSize = 12;
    zelto::HandleListWrapper users;
    users.mHandles = {h, zelto::Handle(0x01000003, 8)};
    zelto::UserInformation user;
    user.mUserHandle = h;
    user.mUserName = "Anna";
    user.mCustomXmlData = "<u/>";
    // The closing zero is part of the block, as the length of 5 passed below counts it.
    const unsigned char bytes[] = {'<', 'x', '/', '>', 0};
    const zelto::MemoryBlock payload(bytes, 5, "xml");

    // The order of these calls fixes the seed names, as files are numbered by packet:
    // server_member1 is this answer and server_member13 the disconnect. A call inserted in between
    // renumbers those after it. The disconnect stays last, so in the combined seed it follows all
    // the other calls.
    server.mEnterSessionAnswer.Call(-1, h, hx::NoError);
    server.mSendSingleHandleEvent.Call(-1, point, 19u, hx::NoError);
    server.mSendDoubleHandleEvent.Call(-1, point, h, zelto::Handle(0x05000001, 2), 20u, hx::NoError);
    server.mSendSessionInformation.Call(-1, session, 12u, hx::NoError);
    server.mSendRoomInformation.Call(-1, zelto::Handle(0x03000001, 1), room, 14u, hx::NoError);
    server.mSendServicePointType.Call(-1, point, 1u, 15u, hx::NoError);
    server.mSendServicePointInformation.Call(-1, point, information, 16u, hx::NoError);
    server.mSendBlockInfo.Call(-1, zelto::Handle(0x07000001, 3), block, 65u, hx::NoError);
    server.mSendAvailableBlocks.Call(-1, point, users, 32u, hx::NoError);
    server.mSendAllUsers.Call(-1, users, 33u, hx::NoError);
    server.mSendUserInformation.Call(-1, h, user, 35u, hx::NoError);
    server.mSendMemoryBlock.Call(-1, h, payload, 87u, hx::NoError);
    server.mDoDisconnect.Call(-1, true);

    const std::vector<serial_test::PacketPtr> packets = sink.Packets();
    // Without this check, packets[0] would be read from an empty vector.
    if (packets.empty()) return 1;
    const std::string snapshot = serial_test::PacketRecord(*packets[0]);
    std::string all = snapshot;
    // Counting starts at 1 to pass over the snapshot, which is put in front of each single call
    // instead. Each member seed can therefore be replayed by itself, while the combined one
    // carries the snapshot once.
    for (std::size_t i = 1; i < packets.size(); ++i) {
        const std::string record = serial_test::PacketRecord(*packets[i]);
        fuzz::WriteSeed(folder, "server_member" + std::to_string(i), snapshot + record);
        all += record;
    }
    fuzz::WriteSeed(folder, "server_all", all);
    // The sink is destroyed before the server, being declared later, so it is taken off first.
    server.DisconnectSink(server.GetChannelId(), sink);
    return 0;
}
