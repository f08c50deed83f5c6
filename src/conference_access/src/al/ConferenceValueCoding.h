#pragma once
// The wire forms of the conference value types inside a remote call of the
// conference-command channel: raw little-endian bytes, no tags, no padding,
// fields in wire order.
//
//   u32 value         4 bytes            bool   1 byte (0 or 1; any non-zero reads true)
//   string            u32 length n, n bytes, no terminator
//   handle            u32 first word, u32 second word
//   handle list       i16 count n (0..32767), n handles of 8 bytes
//
//   SessionSettings         string mSessionId, string mReservedText,
//                           string mSessionPassword, string "" (always empty in
//                           the place of mConnectionPassword), u32 mEntryValue,
//                           u32 mApplicationIdTag, u32 mApplicationId,
//                           u32 mReservedValue1, u32 mReservedValue2,
//                           string mExtraText1, string mExtraText2
//                           (mSessionIdType does not travel)
//   UserInformation         handle mUserHandle, string mUserName,
//                           string mUserExtraText1, u32 mUserNumber,
//                           u32 mUserSessionIndex, u32 mPrimaryUserColor,
//                           u32 mSecondaryUserColor, u32 mUserExtraValue1,
//                           u32 mUserExtraValue2, string mCustomXmlData,
//                           handle mUserExtraHandle, string mUserExtraText2
//   SessionInformation      string mSessionId, list mRooms, list mSessionHandles2,
//                           u32 mSessionValue, string mSessionText
//   RoomInformation         list mServicePoints, list mRoomHandles2,
//                           handle mElementHandle, string mRoomName,
//                           bool mRoomFlag, string mRoomText
//   ServicePointInformation i16 n, n handles of A, n handles of B,
//                           handle mHandle1, handle mElementHandle,
//                           i16 m, m handles of C, m handles of D,
//                           u32 mValue1, u32 mValue2, u32 mServiceType,
//                           bool mFlag1, bool mFlag2,
//                           string mServicePointName, string mServicePointText
//   BlockInformation        u32 mSize, u32 mProgress, string mName,
//                           handle mFirstHandle, handle mOwnerHandle,
//                           handle mBlockHandle, handle mRelatedHandle,
//                           u32 mBlockValue2, string mBlockText
//                           (mServiceType, mBlockType, mTimeStamp stay local)
//   MemoryBlock             i16 length n (0..32767), n payload bytes, string mText
//   HandleListWrapper       list mHandles
//
// Writers refuse what the wire cannot carry: a list of more than 32,767
// handles, a pair of lists of different lengths, a byte block longer than
// 32,767 bytes, negative or without bytes. They write nothing, mark the
// packet failed (so the domain sends none) and log once.
//
// Readers check every count and length against the bytes left before they
// size anything: a negative count (top bit set) or a value cut short marks
// the packet malformed, and the domain drops it without calling a handler.

#include "serial/SerialRemoteCall.h"
#include "stack/SerialScatterGather.h"
#include "conference_types/ConferenceTypes.h"
#include "conference_types/UserInformation.h"

namespace al {

void WriteValue(sl::SerialScatterGather& packet, const zelto::HandleList& list);
void ReadValue(sl::SerialScatterGather& packet, zelto::HandleList& list);
void WriteValue(sl::SerialScatterGather& packet, const zelto::SessionSettings& value);
void ReadValue(sl::SerialScatterGather& packet, zelto::SessionSettings& value);
void WriteValue(sl::SerialScatterGather& packet, const zelto::UserInformation& value);
void ReadValue(sl::SerialScatterGather& packet, zelto::UserInformation& value);
void WriteValue(sl::SerialScatterGather& packet, const zelto::SessionInformation& value);
void ReadValue(sl::SerialScatterGather& packet, zelto::SessionInformation& value);
void WriteValue(sl::SerialScatterGather& packet, const zelto::RoomInformation& value);
void ReadValue(sl::SerialScatterGather& packet, zelto::RoomInformation& value);
void WriteValue(sl::SerialScatterGather& packet, const zelto::ServicePointInformation& value);
void ReadValue(sl::SerialScatterGather& packet, zelto::ServicePointInformation& value);
void WriteValue(sl::SerialScatterGather& packet, const zelto::BlockInformation& value);
void ReadValue(sl::SerialScatterGather& packet, zelto::BlockInformation& value);
void WriteValue(sl::SerialScatterGather& packet, const zelto::MemoryBlock& value);
void ReadValue(sl::SerialScatterGather& packet, zelto::MemoryBlock& value);
void WriteValue(sl::SerialScatterGather& packet, const zelto::HandleListWrapper& value);
void ReadValue(sl::SerialScatterGather& packet, zelto::HandleListWrapper& value);

// The coding of a conference value as a remote-call argument.
template <class T>
struct ConferenceArgument {
    static void Write(sl::SerialScatterGather& packet, const T& value) { WriteValue(packet, value); }
    static void Read(sl::SerialScatterGather& packet, T& value) { ReadValue(packet, value); }
};

}  // namespace al

namespace sl {

template <>
struct SerialArgument<zelto::SessionSettings> : al::ConferenceArgument<zelto::SessionSettings> {};
template <>
struct SerialArgument<zelto::UserInformation> : al::ConferenceArgument<zelto::UserInformation> {};
template <>
struct SerialArgument<zelto::SessionInformation> : al::ConferenceArgument<zelto::SessionInformation> {};
template <>
struct SerialArgument<zelto::RoomInformation> : al::ConferenceArgument<zelto::RoomInformation> {};
template <>
struct SerialArgument<zelto::ServicePointInformation> : al::ConferenceArgument<zelto::ServicePointInformation> {};
template <>
struct SerialArgument<zelto::BlockInformation> : al::ConferenceArgument<zelto::BlockInformation> {};
template <>
struct SerialArgument<zelto::MemoryBlock> : al::ConferenceArgument<zelto::MemoryBlock> {};
template <>
struct SerialArgument<zelto::HandleListWrapper> : al::ConferenceArgument<zelto::HandleListWrapper> {};

}  // namespace sl
