// The wire forms of the conference value types, checked byte for byte
// against the Python codec written from the wire tables, in both
// directions: our bytes against its vectors and its decoder, its bytes
// through our reader. Then the limits the writers refuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ConferenceFixtures.h"
#include "LogCapture.h"
#include "al/ConferenceValueCoding.h"

namespace {

using conference_test::BytesOf;
using conference_test::CodecVectors;
using zelto::Handle;

// Any value as a remote-call argument; a bare handle list by its own writer.
template <class T>
void ValueCodingWrite(sl::SerialScatterGather& packet, const T& value) {
    // The unqualified calls further down choose between this template and the plain overload below
    // it. For a HandleList both match equally well, and C++ then prefers the non-template, so the
    // list goes to al::WriteValue.
    sl::SerialArgument<T>::Write(packet, value);
}
void ValueCodingWrite(sl::SerialScatterGather& packet, const zelto::HandleList& value) {
    al::WriteValue(packet, value);
}
template <class T>
void ValueCodingReadInto(sl::SerialScatterGather& packet, T& value) {
    // Both read overloads have to stand above ValueCodingRead. A call inside a template finds
    // later declarations only through the namespaces of its argument types, and this unnamed
    // namespace is not one of them.
    sl::SerialArgument<T>::Read(packet, value);
}
void ValueCodingReadInto(sl::SerialScatterGather& packet, zelto::HandleList& value) { al::ReadValue(packet, value); }

// The bytes value writes.
template <class T>
std::string ValueCodingBytes(const T& value) {
    sl::SerialScatterGather packet;
    ValueCodingWrite(packet, value);
    // An EXPECT rather than an ASSERT, because a fatal gtest assertion cannot be used in a
    // function that returns a value. After a failure the caller still gets a string to compare.
    EXPECT_FALSE(packet.Failed());
    return BytesOf(packet);
}

// Reads one T from bytes, which it must fill exactly.
template <class T>
T ValueCodingRead(const std::string& bytes) {
    sl::SerialScatterGather packet;
    // The pair puts the bytes in raw, with no length in front, so the reader meets exactly what
    // the codec produced.
    packet << std::pair<const void*, unsigned int>(bytes.data(), static_cast<unsigned int>(bytes.size()));
    // A field the reader does not set keeps what the constructor gave it. The shape test relies on
    // that when it expects zero for fields that do not travel.
    T value;
    ValueCodingReadInto(packet, value);
    EXPECT_FALSE(packet.Failed());
    // Bytes left over would mean the reader stopped short of the layout that was written, even
    // when every field it did read looks right.
    EXPECT_EQ(packet.size(), 0u);
    return value;
}

// One sample of the codec: our bytes for it, and our bytes for what our
// reader makes of the codec's bytes.
struct ValueCodingRow {
    std::string name;
    // The two functions hide the value's type, so samples of different types fit in one vector and
    // one loop.
    std::function<std::string()> write;
    std::function<std::string(const std::string&)> rewrite;
};

template <class T>
ValueCodingRow ValueCodingSample(const std::string& name, const T& value) {
    // The value is captured by copy because the rows run after ValueCodingSamples has returned and
    // its locals are gone. The second lambda needs no value, only the type T.
    return ValueCodingRow{name, [value] { return ValueCodingBytes(value); },
                          [](const std::string& bytes) { return ValueCodingBytes(ValueCodingRead<T>(bytes)); }};
}

zelto::UserInformation ValueCodingUser() {
    zelto::UserInformation user;
    // The fields hold values that differ from one another, so two fields written in the wrong
    // order change the bytes. They must also equal the codec's own sample called "user".
    user.mUserHandle = Handle(0x01000002, 7);
    user.mUserName = "Anna";
    user.mUserExtraText1 = "x1";
    user.mUserNumber = 3;
    user.mUserSessionIndex = 4;
    user.mPrimaryUserColor = 0xFF0000;
    user.mSecondaryUserColor = 0x00FF00;
    user.mUserExtraValue1 = 11;
    user.mUserExtraValue2 = 12;
    user.mCustomXmlData = "<u/>";
    user.mUserExtraHandle = Handle(5, 6);
    user.mUserExtraText2 = "x2";
    return user;
}

std::vector<ValueCodingRow> ValueCodingSamples() {
    // Only the first two lists are filled. The two single handles stay none, which the shape test
    // looks for right after the pairs.
    zelto::ServicePointInformation threePairs;
    threePairs.mHandleListA = {Handle(1, 1), Handle(1, 2), Handle(1, 3)};
    threePairs.mHandleListB = {Handle(2, 1), Handle(2, 2), Handle(2, 3)};

    zelto::ServicePointInformation full;
    // The A and B lists hold one handle each and the C and D lists two, so a count taken from the
    // wrong pair of lists would show.
    full.mHandleListA = {Handle(0x03000001, 9)};
    full.mHandleListB = {Handle(0x05000001, 10)};
    full.mHandleListC = {Handle(7, 8), Handle(9, 10)};
    full.mHandleListD = {Handle(11, 12), Handle(13, 14)};
    full.mValue1 = 21;
    full.mValue2 = 22;
    full.mHandle1 = Handle(23, 24);
    full.mElementHandle = Handle(0x04000001, 0x01000002);
    full.mServiceType = 1;
    full.mFlag1 = true;
    full.mServicePointName = "Desktop";
    full.mServicePointText = "sp";

    zelto::SessionSettings settings;
    settings.mSessionId = "12345678";
    settings.mSessionPassword = "pw";
    // The codec's bytes carry an empty string here, so a writer that let this text out would fail
    // the byte comparison.
    settings.mConnectionPassword = "never sent";
    settings.mApplicationIdTag = zelto::SessionSettings::kApplicationIdTag;
    settings.mApplicationId = 17;
    settings.mSessionIdType = 3;
    settings.mExtraText1 = "e1";
    settings.mExtraText2 = "e2";

    zelto::SessionInformation session;
    session.mSessionId = "s1";
    session.mRooms = {Handle(0x03000001, 1)};
    session.mSessionHandles2 = {Handle(1, 2), Handle(3, 4)};
    session.mSessionValue = 5;
    session.mSessionText = "t";

    zelto::RoomInformation room;
    room.mServicePoints = {Handle(0x04000001, 0x01000001)};
    room.mElementHandle = Handle(6, 7);
    room.mRoomName = "Main";
    room.mRoomFlag = true;
    room.mRoomText = "r";

    zelto::BlockInformation block;
    // The service type, block type and time stamp do not travel. The reader leaves them at 0, yet
    // rewriting that result gives the same bytes as writing 7, 1 and 123.
    block.mServiceType = 7;
    block.mBlockType = 1;
    block.mTimeStamp = 123;
    block.mSize = 1000;
    block.mProgress = 10;
    block.mName = "a.txt";
    block.mOwnerHandle = Handle(1, 2);
    block.mBlockHandle = Handle(0x07000001, 3);
    block.mRelatedHandle = Handle(4, 5);
    block.mBlockText = "b";

    // Static, so the five bytes still exist when the row is written, after this function has
    // returned.
    static const unsigned char five[] = {1, 2, 3, 4, 5};
    zelto::HandleListWrapper wrapper;
    wrapper.mHandles = {Handle(1, 2), Handle(3, 4)};

    // Each name is a key into the codec's vectors and is also sent back to its decoder, so a new
    // or renamed row needs the same name on the Python side.
    return {
        ValueCodingSample("list_empty", zelto::HandleList()),
        ValueCodingSample("string_empty", std::string()),
        ValueCodingSample("handle_none", Handle()),
        ValueCodingSample("service_point_three_pairs", threePairs),
        ValueCodingSample("service_point_full", full),
        ValueCodingSample("session_settings_password", settings),
        ValueCodingSample("user", ValueCodingUser()),
        ValueCodingSample("session_information", session),
        ValueCodingSample("room_information", room),
        ValueCodingSample("block_information", block),
        ValueCodingSample("memory_block_empty", zelto::MemoryBlock(nullptr, 0, "hello")),
        ValueCodingSample("memory_block_five", zelto::MemoryBlock(five, 5, "hi")),
        ValueCodingSample("wrapper_two", wrapper),
    };
}

}  // namespace

TEST(ConferenceValueCodingTest, EverySampleMatchesTheCodecInBothDirections) {
    const auto& vectors = CodecVectors();
    // Collects one request for the decoder, the word "check" followed by a name=hex item for each
    // sample, so the codec is asked once after the loop.
    std::string check = "check";
    for (const ValueCodingRow& row : ValueCodingSamples()) {
        SCOPED_TRACE(row.name);
        // Fatal, because the at() calls below would throw for a name the codec does not know.
        ASSERT_EQ(vectors.count(row.name), 1u);
        const std::string ours = row.write();
        EXPECT_EQ(conference_test::ToHex(ours), conference_test::ToHex(vectors.at(row.name)));
        // Its bytes read back and written again by us give its bytes.
        EXPECT_EQ(conference_test::ToHex(row.rewrite(vectors.at(row.name))),
                  conference_test::ToHex(vectors.at(row.name)));
        check += " " + row.name + "=" + conference_test::ToHex(ours);
    }
    // Its decoder reads our bytes as its samples.
    std::istringstream verdicts(conference_test::Codec(check));
    // Counting the answers matters: a decoder that printed nothing would never enter the loop, and
    // no line would be found wrong. With the present samples 13 lines are due.
    int ok = 0;
    for (std::string line; std::getline(verdicts, line);) {
        EXPECT_EQ(line.compare(0, 3, "ok "), 0) << line;
        ++ok;
    }
    EXPECT_EQ(ok, static_cast<int>(ValueCodingSamples().size()));
}

TEST(ConferenceValueCodingTest, ReadValuesHaveTheDocumentedShape) {
    const auto& vectors = CodecVectors();
    // The explicit lengths are needed because a string built from a bare literal ends at its first
    // zero byte. An empty list is a two-byte count, an empty string a four-byte length.
    EXPECT_EQ(vectors.at("list_empty"), std::string("\0\0", 2));
    EXPECT_EQ(vectors.at("string_empty"), std::string(4, '\0'));
    EXPECT_EQ(vectors.at("handle_none"), std::string(8, '\xFF'));
    EXPECT_TRUE(ValueCodingRead<Handle>(vectors.at("handle_none")).IsNone());

    // Three pairs: one count 3, then 48 bytes of handles, two lists of three.
    const std::string pairs = vectors.at("service_point_three_pairs");
    // The count is little-endian, low byte first. It is sent once for both lists, so six handles
    // of 8 bytes follow and the next field starts at 2 + 48 = 50.
    EXPECT_EQ(pairs.substr(0, 2), std::string("\x03\x00", 2));
    EXPECT_EQ(pairs.substr(50, 16), std::string(16, '\xFF')) << "mHandle1 and mElementHandle follow the 48 bytes";
    const auto point = ValueCodingRead<zelto::ServicePointInformation>(pairs);
    EXPECT_EQ(point.mHandleListA.size(), 3u);
    EXPECT_EQ(point.mHandleListB.size(), 3u);
    EXPECT_EQ(point.mHandleListB[2], Handle(2, 3));

    // The connection password travels as an empty string; the id type not at all.
    const auto settings = ValueCodingRead<zelto::SessionSettings>(vectors.at("session_settings_password"));
    EXPECT_EQ(settings.mSessionPassword, "pw");
    EXPECT_EQ(settings.mConnectionPassword, "");
    EXPECT_EQ(settings.mSessionIdType, 0u);
    // Compared with the number itself, not the constant. The sample test ties kApplicationIdTag to
    // the same bytes.
    EXPECT_EQ(settings.mApplicationIdTag, 0x082416F3u);

    // The user record round-trips although its custom text travels early.
    EXPECT_TRUE(ValueCodingRead<zelto::UserInformation>(ValueCodingBytes(ValueCodingUser())) == ValueCodingUser());

    const auto block = ValueCodingRead<zelto::BlockInformation>(vectors.at("block_information"));
    EXPECT_EQ(block.mServiceType, 0u);
    EXPECT_EQ(block.mBlockType, 0u);
    EXPECT_EQ(block.mTimeStamp, 0u);
    EXPECT_EQ(block.mName, "a.txt");

    // The length comes first and the text last, so a block without payload still delivers its
    // text, and its data pointer stays null.
    EXPECT_EQ(vectors.at("memory_block_empty").substr(0, 2), std::string("\0\0", 2));
    const auto empty = ValueCodingRead<zelto::MemoryBlock>(vectors.at("memory_block_empty"));
    EXPECT_EQ(empty.mLength, 0);
    EXPECT_EQ(empty.mData, nullptr);
    EXPECT_EQ(empty.mText, "hello");
    auto five = ValueCodingRead<zelto::MemoryBlock>(vectors.at("memory_block_five"));
    // Fatal, because the next line reads five bytes through the pointer.
    ASSERT_EQ(five.mLength, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(five.mData), 5), "\x01\x02\x03\x04\x05");
    // A copy shares the payload, and keeps it when the original goes.
    const zelto::MemoryBlock copy = five;
    EXPECT_EQ(copy.mData, five.mData);
    // Assigning an empty block drops the original's share. The read below then touches memory that
    // only the copy still holds.
    five = zelto::MemoryBlock();
    EXPECT_EQ(copy.mData[4], 5);
}

TEST(ConferenceValueCodingTest, WritersRefuseWhatTheWireCannotCarryAndLogOnce) {
    // Longer than any length claimed below, so a writer that failed to refuse would still read
    // inside the buffer.
    std::vector<unsigned char> bytes(40000, 0xAB);
    zelto::ServicePointInformation uneven;
    // Two handles against one: the pair has a single count on the wire, which cannot describe both
    // lists.
    uneven.mHandleListA = {Handle(1, 1), Handle(1, 2)};
    uneven.mHandleListB = {Handle(2, 1)};
    zelto::RoomInformation tooMany;
    // One more than 32767, the largest value of a signed 16-bit count.
    tooMany.mRoomHandles2.resize(32768);

    const std::vector<std::pair<const char*, std::function<void(sl::SerialScatterGather&)>>> refused = {
        {"a list of 32768 handles", [](sl::SerialScatterGather& p) { al::WriteValue(p, zelto::HandleList(32768)); }},
        {"a room with a list of 32768", [&](sl::SerialScatterGather& p) { al::WriteValue(p, tooMany); }},
        {"a pair of uneven lists", [&](sl::SerialScatterGather& p) { al::WriteValue(p, uneven); }},
        {"a block of 32768 bytes",
         [&](sl::SerialScatterGather& p) { al::WriteValue(p, zelto::MemoryBlock(bytes.data(), 32768)); }},
        {"a negative block",
         [&](sl::SerialScatterGather& p) { al::WriteValue(p, zelto::MemoryBlock(bytes.data(), -1)); }},
        {"a block without bytes",
         [](sl::SerialScatterGather& p) { al::WriteValue(p, zelto::MemoryBlock(nullptr, 3)); }},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.first);
        // A new capture for each row, so the count below covers this row's two calls and not the
        // refusals before it.
        hx_test::LogCapture log(hx::LogError);
        sl::SerialScatterGather packet;
        row.second(packet);
        row.second(packet);  // a second refusal on a failed packet logs nothing more
        EXPECT_TRUE(packet.Failed());
        // This holds for the room too, where the oversized list is just one field among several:
        // no part of the record stays in the packet.
        EXPECT_EQ(packet.size(), 0u) << "nothing written";
        ASSERT_TRUE(log.WaitFor("refused to send"));
        EXPECT_EQ(log.Count("refused to send"), 1);
    }

    // The largest values that fit are written.
    sl::SerialScatterGather packet;
    // Both values share one packet: 2 + 262136 bytes for the list, then 2 + 32767 for the block
    // and 4 for the length of its empty text, 294911 in all.
    al::WriteValue(packet, zelto::HandleList(32767));
    al::WriteValue(packet, zelto::MemoryBlock(bytes.data(), 32767));
    EXPECT_FALSE(packet.Failed());
    EXPECT_EQ(packet.size(), 2u + 32767u * 8u + 2u + 32767u + 4u);
}
