/*
 * Converts the conference value types to and from their wire bytes, in pairs of WriteValue and
 * ReadValue. No field names or tags are written, so both halves of a pair must handle the same
 * fields in the same order and widths. Lists and byte blocks start with a signed 16-bit count,
 * which readers compare with the bytes that are left before they make room for the content. Errors
 * travel in the packet's result instead of a return value, and writers with a size limit test it
 * before they write anything, so a refused value is not left half written.
 */
#include "al/ConferenceValueCoding.h"

#include <cstdint>
#include <vector>

#include "FullLog.h"

// Handles are copied between the wire and a list as one block of words.
static_assert(sizeof(zelto::Handle) == 8, "a handle is two 32-bit words");
// Counts and handle words are copied straight from memory, so the byte order of the machine is the
// byte order sent: a count of 258 goes out as 02 01.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire is little-endian");

namespace al {

namespace {

constexpr std::uint32_t kHandleBytes = 8;

// Fails the packet being written; the first refusal logs.
void Refuse(sl::SerialScatterGather& packet, const char* what) {
    // Tested before the result is set below; the other way round the packet would already count as
    // failed and no refusal would be logged.
    if (!packet.Failed()) HX_LOG(hx::LogError) << "refused to send " << what << std::endl;
    packet.mResult = hx::sl_DataContentError;
}

// Logs nothing itself, unlike Refuse, because the domain reports malformed packets.
void Malformed(sl::SerialScatterGather& packet) { packet.mResult = hx::sl_DataContentError; }

// Taking the value as uint32_t fixes the width on the wire. ReadU32 takes a reference, so the
// field it fills must itself be a uint32_t.
void WriteU32(sl::SerialScatterGather& packet, std::uint32_t value) {
    sl::SerialArgument<std::uint32_t>::Write(packet, value);
}
void ReadU32(sl::SerialScatterGather& packet, std::uint32_t& value) {
    sl::SerialArgument<std::uint32_t>::Read(packet, value);
}
void WriteBool(sl::SerialScatterGather& packet, bool value) { sl::SerialArgument<bool>::Write(packet, value); }
void ReadBool(sl::SerialScatterGather& packet, bool& value) { sl::SerialArgument<bool>::Read(packet, value); }

// The limit is what a signed 16-bit count can hold. A list of 32768 would be sent as -32768, which
// ReadCount rejects as negative.
bool CountFits(std::size_t count) { return count <= static_cast<std::size_t>(zelto::kMaxWireCount); }

// Narrows without checking, so callers must have tested the size with CountFits or an equal test
// first.
void WriteCount(sl::SerialScatterGather& packet, std::size_t count) {
    const std::int16_t wire = static_cast<std::int16_t>(count);
    packet << std::pair<const void*, unsigned int>(&wire, 2);
}

// The 16-bit count of a list or block: false, the packet marked malformed,
// for a negative count or one cut short.
bool ReadCount(sl::SerialScatterGather& packet, std::int16_t& count) {
    count = 0;
    packet >> std::pair<void*, unsigned int>(&count, 2);
    // Looked at before the sign, since a count that was cut short has no meaningful value to test.
    if (packet.Failed()) return false;
    if (count < 0) {
        Malformed(packet);
        return false;
    }
    return true;
}

// Writes no length, so the caller must have sent the count. Three handles take 24 bytes; an empty
// list adds none, and its data pointer, which may be null, is not used.
void WriteHandles(sl::SerialScatterGather& packet, const zelto::HandleList& list) {
    if (!list.empty())
        packet << std::pair<const void*, unsigned int>(list.data(),
                                                       static_cast<unsigned int>(list.size()) * kHandleBytes);
}

// Reads count handles into list, once the bytes are known to be there.
void ReadHandles(sl::SerialScatterGather& packet, zelto::HandleList& list, std::uint32_t count) {
    if (packet.Failed()) return;
    // Dividing avoids the overflow that count * kHandleBytes could have. With 23 bytes left, 23 /
    // 8 is 2, so a count of 3 is malformed. The test comes before resize, so a short packet with a
    // large count cannot cause a large allocation.
    if (packet.size() / kHandleBytes < count) {
        Malformed(packet);
        return;
    }
    // Replaces the old length, so a count of 0 empties the list. On the failure paths above the
    // list stays as it was.
    list.resize(count);
    if (count > 0) packet >> std::pair<void*, unsigned int>(list.data(), count * kHandleBytes);
}

}  // namespace

void WriteValue(sl::SerialScatterGather& packet, const zelto::HandleList& list) {
    if (!CountFits(list.size())) return Refuse(packet, "a handle list of more than 32767 handles");
    WriteCount(packet, list.size());
    WriteHandles(packet, list);
}

void ReadValue(sl::SerialScatterGather& packet, zelto::HandleList& list) {
    std::int16_t count = 0;
    if (ReadCount(packet, count)) ReadHandles(packet, list, static_cast<std::uint32_t>(count));
}

void WriteValue(sl::SerialScatterGather& packet, const zelto::SessionSettings& v) {
    // Four strings must go out because ReadValue takes four. The last one holds the place of
    // mConnectionPassword, whose own value is not written; without it, the fields after it would
    // be read from the wrong position.
    packet << v.mSessionId << v.mReservedText << v.mSessionPassword << std::string();
    WriteU32(packet, v.mEntryValue);
    WriteU32(packet, v.mApplicationIdTag);
    WriteU32(packet, v.mApplicationId);
    WriteU32(packet, v.mReservedValue1);
    WriteU32(packet, v.mReservedValue2);
    packet << v.mExtraText1 << v.mExtraText2;
}

void ReadValue(sl::SerialScatterGather& packet, zelto::SessionSettings& v) {
    packet >> v.mSessionId >> v.mReservedText >> v.mSessionPassword >> v.mConnectionPassword;
    ReadU32(packet, v.mEntryValue);
    ReadU32(packet, v.mApplicationIdTag);
    ReadU32(packet, v.mApplicationId);
    ReadU32(packet, v.mReservedValue1);
    ReadU32(packet, v.mReservedValue2);
    packet >> v.mExtraText1 >> v.mExtraText2;
}

void WriteValue(sl::SerialScatterGather& packet, const zelto::UserInformation& v) {
    packet << v.mUserHandle << v.mUserName << v.mUserExtraText1;
    WriteU32(packet, v.mUserNumber);
    WriteU32(packet, v.mUserSessionIndex);
    WriteU32(packet, v.mPrimaryUserColor);
    WriteU32(packet, v.mSecondaryUserColor);
    WriteU32(packet, v.mUserExtraValue1);
    WriteU32(packet, v.mUserExtraValue2);
    // The custom text travels before the extra handle and text.
    packet << v.mCustomXmlData << v.mUserExtraHandle << v.mUserExtraText2;
}

// Six words in a row share one type, so two swapped lines would still compile and read without an
// error, only into the wrong fields. Change this together with the writer.
void ReadValue(sl::SerialScatterGather& packet, zelto::UserInformation& v) {
    packet >> v.mUserHandle >> v.mUserName >> v.mUserExtraText1;
    ReadU32(packet, v.mUserNumber);
    ReadU32(packet, v.mUserSessionIndex);
    ReadU32(packet, v.mPrimaryUserColor);
    ReadU32(packet, v.mSecondaryUserColor);
    ReadU32(packet, v.mUserExtraValue1);
    ReadU32(packet, v.mUserExtraValue2);
    packet >> v.mCustomXmlData >> v.mUserExtraHandle >> v.mUserExtraText2;
}

void WriteValue(sl::SerialScatterGather& packet, const zelto::SessionInformation& v) {
    // The list overload checks again, but by then mSessionId would already be in the packet.
    // Testing both lists here keeps a refused value out entirely.
    if (!CountFits(v.mRooms.size()) || !CountFits(v.mSessionHandles2.size()))
        return Refuse(packet, "a handle list of more than 32767 handles");
    packet << v.mSessionId;
    WriteValue(packet, v.mRooms);
    WriteValue(packet, v.mSessionHandles2);
    WriteU32(packet, v.mSessionValue);
    packet << v.mSessionText;
}

void ReadValue(sl::SerialScatterGather& packet, zelto::SessionInformation& v) {
    packet >> v.mSessionId;
    // If this list is malformed, the packet stays failed and ReadCount stops the second list
    // before it is touched.
    ReadValue(packet, v.mRooms);
    ReadValue(packet, v.mSessionHandles2);
    ReadU32(packet, v.mSessionValue);
    packet >> v.mSessionText;
}

void WriteValue(sl::SerialScatterGather& packet, const zelto::RoomInformation& v) {
    // These two lists are independent: each gets its own count and they may differ in length,
    // unlike the paired lists of ServicePointInformation.
    if (!CountFits(v.mServicePoints.size()) || !CountFits(v.mRoomHandles2.size()))
        return Refuse(packet, "a handle list of more than 32767 handles");
    WriteValue(packet, v.mServicePoints);
    WriteValue(packet, v.mRoomHandles2);
    packet << v.mElementHandle << v.mRoomName;
    WriteBool(packet, v.mRoomFlag);
    packet << v.mRoomText;
}

void ReadValue(sl::SerialScatterGather& packet, zelto::RoomInformation& v) {
    ReadValue(packet, v.mServicePoints);
    ReadValue(packet, v.mRoomHandles2);
    packet >> v.mElementHandle >> v.mRoomName;
    ReadBool(packet, v.mRoomFlag);
    packet >> v.mRoomText;
}

namespace {

// Checking the first size against the limit is enough, since the second must equal it. Lists of 3
// and 2 are refused because only one count is sent for both.
bool PairFits(const zelto::HandleList& first, const zelto::HandleList& second) {
    return CountFits(first.size()) && first.size() == second.size();
}

// Two entries give 2 bytes of count, 16 bytes for the first list and 16 for the second, 34 in all.
// PairFits must have held, or the reader would split the handles in the wrong place.
void WritePair(sl::SerialScatterGather& packet, const zelto::HandleList& first, const zelto::HandleList& second) {
    WriteCount(packet, first.size());
    WriteHandles(packet, first);
    WriteHandles(packet, second);
}

// One count, then both lists of that length.
void ReadPair(sl::SerialScatterGather& packet, zelto::HandleList& first, zelto::HandleList& second) {
    std::int16_t count = 0;
    if (!ReadCount(packet, count)) return;
    const std::uint32_t n = static_cast<std::uint32_t>(count);
    // Tests room for both lists at once, 16 bytes an entry. With 40 bytes left, 40 / 16 is 2, so a
    // count of 3 is malformed and neither list changes. The test in ReadHandles alone would let
    // the first list be filled before the second failed.
    if (packet.size() / (2 * kHandleBytes) < n) return Malformed(packet);
    ReadHandles(packet, first, n);
    ReadHandles(packet, second, n);
}

}  // namespace

void WriteValue(sl::SerialScatterGather& packet, const zelto::ServicePointInformation& v) {
    // Both pairs are tested up front because the second is written only after the first pair and
    // two handles are in the packet.
    if (!PairFits(v.mHandleListA, v.mHandleListB) || !PairFits(v.mHandleListC, v.mHandleListD))
        return Refuse(packet, "a pair of handle lists of different lengths or of more than 32767 handles");
    WritePair(packet, v.mHandleListA, v.mHandleListB);
    packet << v.mHandle1 << v.mElementHandle;
    WritePair(packet, v.mHandleListC, v.mHandleListD);
    WriteU32(packet, v.mValue1);
    WriteU32(packet, v.mValue2);
    WriteU32(packet, v.mServiceType);
    WriteBool(packet, v.mFlag1);
    WriteBool(packet, v.mFlag2);
    packet << v.mServicePointName << v.mServicePointText;
}

void ReadValue(sl::SerialScatterGather& packet, zelto::ServicePointInformation& v) {
    ReadPair(packet, v.mHandleListA, v.mHandleListB);
    packet >> v.mHandle1 >> v.mElementHandle;
    ReadPair(packet, v.mHandleListC, v.mHandleListD);
    ReadU32(packet, v.mValue1);
    ReadU32(packet, v.mValue2);
    ReadU32(packet, v.mServiceType);
    ReadBool(packet, v.mFlag1);
    ReadBool(packet, v.mFlag2);
    packet >> v.mServicePointName >> v.mServicePointText;
}

// Nothing here depends on a count: mSize is sent as a plain word and does not set the length of
// any bytes that follow.
void WriteValue(sl::SerialScatterGather& packet, const zelto::BlockInformation& v) {
    WriteU32(packet, v.mSize);
    WriteU32(packet, v.mProgress);
    packet << v.mName << v.mFirstHandle << v.mOwnerHandle << v.mBlockHandle << v.mRelatedHandle;
    WriteU32(packet, v.mBlockValue2);
    packet << v.mBlockText;
}

void ReadValue(sl::SerialScatterGather& packet, zelto::BlockInformation& v) {
    ReadU32(packet, v.mSize);
    ReadU32(packet, v.mProgress);
    // The four handles are told apart by position alone, so their order must match the writer's.
    packet >> v.mName >> v.mFirstHandle >> v.mOwnerHandle >> v.mBlockHandle >> v.mRelatedHandle;
    ReadU32(packet, v.mBlockValue2);
    packet >> v.mBlockText;
}

void WriteValue(sl::SerialScatterGather& packet, const zelto::MemoryBlock& v) {
    // A length of 0 passes even without data and sends just the count and the text. A 5-byte block
    // goes out as 05 00, the five bytes, then the text.
    if (v.mLength < 0 || v.mLength > zelto::kMaxWireCount || (v.mLength > 0 && !v.mData))
        return Refuse(packet, "a byte block that is negative, longer than 32767 bytes or without bytes");
    WriteCount(packet, static_cast<std::size_t>(v.mLength));
    if (v.mLength > 0) packet << std::pair<const void*, unsigned int>(v.mData, static_cast<unsigned int>(v.mLength));
    packet << v.mText;
}

void ReadValue(sl::SerialScatterGather& packet, zelto::MemoryBlock& v) {
    std::int16_t length = 0;
    if (!ReadCount(packet, length)) return;
    // Comes before the vector is created, so a block is allocated only when its bytes have
    // arrived.
    if (packet.size() < static_cast<std::uint32_t>(length)) return Malformed(packet);
    if (length > 0) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
        packet >> std::pair<void*, unsigned int>(bytes.data(), static_cast<unsigned int>(length));
        v.Adopt(std::move(bytes));
    }
    packet >> v.mText;
}

// Has the same wire form as a bare handle list, including the limit of 32767.
void WriteValue(sl::SerialScatterGather& packet, const zelto::HandleListWrapper& v) { WriteValue(packet, v.mHandles); }

void ReadValue(sl::SerialScatterGather& packet, zelto::HandleListWrapper& v) { ReadValue(packet, v.mHandles); }

}  // namespace al
