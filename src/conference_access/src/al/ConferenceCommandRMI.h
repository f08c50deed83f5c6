#pragma once
// al::ConferenceCommandRMI: the conference-command channel, one serial
// domain whose 40 remote-call members are every command between the client
// and the session server. The client sends 27 of them, the server 13. The
// class declares the members in the order below, each with its argument
// types and a pure receive handler (HandleRpc<member>); the client's channel
// (ClientConferenceCommandRMI) implements the handlers.
//
// Registered as "class ConferenceCommandRMI": class id 0xE077, channel
// 0x2077; class version "$Revision: 1.3 $", compatible with the same. The
// factory makes no object: the channel is built by its owner.
//
// Snapshots carry no member data: both sides number member k as object k
// (1 to 40) from the common member order. A call is one packet: the
// member's object id (6 bytes, big-endian), then its arguments in order, in
// the forms of ConferenceValueCoding.h. Until the first snapshot has been
// sent on a connection, calls are dropped silently.
//
//   no  member                             arguments                                     sent by
//    1  EnterSessionRequest                SessionSettings, UserInformation              client
//    2  EnterSessionAnswer                 Handle, ErrorID                               server
//    3  RegisterEventHandler               EventId, bool                                 client
//    4  SendSingleHandleEvent              Handle, EventId, ErrorID                      server
//    5  SendDoubleHandleEvent              Handle, Handle, Handle, EventId, ErrorID      server
//    6  QuerySessionInformation            -                                             client
//    7  SendSessionInformation             SessionInformation, EventId, ErrorID          server
//    8  CloseSession                       -                                             client
//    9  CreateRoom                         string, Handle, bool                          client
//   10  CloseRoom                          Handle                                        client
//   11  QueryRoomInformation               Handle                                        client
//   12  SendRoomInformation                Handle, RoomInformation, EventId, ErrorID     server
//   13  RegisterRoomEventHandler           Handle, EventId                               client
//   14  CreateServicePoint                 Handle, string, ServiceTypeId, Handle         client
//   15  SendServicePointType               Handle, ServiceTypeId, EventId, ErrorID       server
//   16  CloseServicePoint                  Handle                                        client
//   17  QueryServicePointInformation       Handle                                        client
//   18  SendServicePointInformation        Handle, ServicePointInformation, EventId, ErrorID  server
//   19  RegisterServicePointEventHandler   Handle, EventId                               client
//   20  RequestTransferToServicePoint      Handle, Handle, Handle                        client
//   21  RequestTransferFromServicePoint    Handle, Handle, Handle                        client
//   22  StartTransferConnection            Handle, Handle, bool                          client
//   23  NotStartTransfer                   Handle                                        client
//   24  RequestCancelTransfer              Handle, Handle                                client
//   25  CancelTransferConnection           Handle                                        client
//   26  NotCancelTransfer                  Handle                                        client
//   27  DownloadBlock                      Handle                                        client
//   28  RemoveBlock                        Handle                                        client
//   29  QueryBlockInfo                     Handle                                        client
//   30  SendBlockInfo                      Handle, BlockInformation, EventId, ErrorID    server
//   31  QueryAvailableBlocks               Handle                                        client
//   32  SendAvailableBlocks                Handle, HandleListWrapper, EventId, ErrorID   server
//   33  QueryAllUsers                      -                                             client
//   34  SendAllUsers                       HandleListWrapper, EventId, ErrorID           server
//   35  QueryUserInformation               Handle                                        client
//   36  SendUserInformation                Handle, UserInformation, EventId, ErrorID     server
//   37  SendCustomMessage                  Handle, MemoryBlock                           client
//   38  SendMemoryBlock                    Handle, MemoryBlock, EventId, ErrorID         server
//   39  DisconnectUser                     Handle                                        client
//   40  DoDisconnect                       bool                                          server
//
// Every server packet is peer input: a packet for an object id that no
// member has is logged and dropped here, a malformed one by the domain; no
// handler runs for either and the numbering stays as it was.

#include <array>
#include <cstdint>
#include <string>

#include "ErrorID.h"
#include "RegisteredDomain.h"
#include "serial/SerialRemoteCall.h"
#include "al/ConferenceValueCoding.h"
#include "conference_types/ConferenceTypes.h"
#include "handles/Handle.h"
#include "conference_types/UserInformation.h"

namespace al {

// Registers "class ConferenceCommandRMI" once per process; true. Runs at
// program start and whenever a channel is built.
bool RegisterConferenceCommandClass();

class ConferenceCommandRMI : public service_layer::RegisteredDomain<ConferenceCommandRMI> {
public:
    typedef zelto::Handle Handle;
    typedef zelto::EventId EventId;
    typedef zelto::ServiceTypeId ServiceTypeId;
    typedef hx::ErrorID ErrorID;

    static constexpr std::size_t kMemberCount = 40;

    // Domain property 2, no bandwidth accounting.
    ConferenceCommandRMI();
    ~ConferenceCommandRMI() override;

    // Snapshots: each member numbered in declaration order, no data.
    int Serialize(sl::SerialScatterGather& packet) const override;
    int Deserialize(sl::SerialScatterGather& packet) override;
    // Drops (with a log line) a call for an object id that no member has.
    bool AcceptIncoming(const sl::SerialScatterGather& packet) override;

    // The members in declaration order (member k at index k - 1).
    const std::array<sl::Serial*, kMemberCount>& Members() const { return mMembers; }

    // ---- receive handlers, in member order ----
    virtual void HandleRpcEnterSessionRequest(zelto::SessionSettings&, zelto::UserInformation&) = 0;
    virtual void HandleRpcEnterSessionAnswer(Handle&, ErrorID&) = 0;
    virtual void HandleRpcRegisterEventHandler(EventId&, bool&) = 0;
    virtual void HandleRpcSendSingleHandleEvent(Handle&, EventId&, ErrorID&) = 0;
    virtual void HandleRpcSendDoubleHandleEvent(Handle&, Handle&, Handle&, EventId&, ErrorID&) = 0;
    virtual void HandleRpcQuerySessionInformation() = 0;
    virtual void HandleRpcSendSessionInformation(zelto::SessionInformation&, EventId&, ErrorID&) = 0;
    virtual void HandleRpcCloseSession() = 0;
    virtual void HandleRpcCreateRoom(std::string&, Handle&, bool&) = 0;
    virtual void HandleRpcCloseRoom(Handle&) = 0;
    virtual void HandleRpcQueryRoomInformation(Handle&) = 0;
    virtual void HandleRpcSendRoomInformation(Handle&, zelto::RoomInformation&, EventId&, ErrorID&) = 0;
    virtual void HandleRpcRegisterRoomEventHandler(Handle&, EventId&) = 0;
    virtual void HandleRpcCreateServicePoint(Handle&, std::string&, ServiceTypeId&, Handle&) = 0;
    virtual void HandleRpcSendServicePointType(Handle&, ServiceTypeId&, EventId&, ErrorID&) = 0;
    virtual void HandleRpcCloseServicePoint(Handle&) = 0;
    virtual void HandleRpcQueryServicePointInformation(Handle&) = 0;
    virtual void HandleRpcSendServicePointInformation(Handle&, zelto::ServicePointInformation&, EventId&, ErrorID&) = 0;
    virtual void HandleRpcRegisterServicePointEventHandler(Handle&, EventId&) = 0;
    virtual void HandleRpcRequestTransferToServicePoint(Handle&, Handle&, Handle&) = 0;
    virtual void HandleRpcRequestTransferFromServicePoint(Handle&, Handle&, Handle&) = 0;
    virtual void HandleRpcStartTransferConnection(Handle&, Handle&, bool&) = 0;
    virtual void HandleRpcNotStartTransfer(Handle&) = 0;
    virtual void HandleRpcRequestCancelTransfer(Handle&, Handle&) = 0;
    virtual void HandleRpcCancelTransferConnection(Handle&) = 0;
    virtual void HandleRpcNotCancelTransfer(Handle&) = 0;
    virtual void HandleRpcDownloadBlock(Handle&) = 0;
    virtual void HandleRpcRemoveBlock(Handle&) = 0;
    virtual void HandleRpcQueryBlockInfo(Handle&) = 0;
    virtual void HandleRpcSendBlockInfo(Handle&, zelto::BlockInformation&, EventId&, ErrorID&) = 0;
    virtual void HandleRpcQueryAvailableBlocks(Handle&) = 0;
    virtual void HandleRpcSendAvailableBlocks(Handle&, zelto::HandleListWrapper&, EventId&, ErrorID&) = 0;
    virtual void HandleRpcQueryAllUsers() = 0;
    virtual void HandleRpcSendAllUsers(zelto::HandleListWrapper&, EventId&, ErrorID&) = 0;
    virtual void HandleRpcQueryUserInformation(Handle&) = 0;
    virtual void HandleRpcSendUserInformation(Handle&, zelto::UserInformation&, EventId&, ErrorID&) = 0;
    virtual void HandleRpcSendCustomMessage(Handle&, zelto::MemoryBlock&) = 0;
    virtual void HandleRpcSendMemoryBlock(Handle&, zelto::MemoryBlock&, EventId&, ErrorID&) = 0;
    virtual void HandleRpcDisconnectUser(Handle&) = 0;
    virtual void HandleRpcDoDisconnect(bool&) = 0;

    // ---- the members, in declaration order ----
    template <class... A>
    using Call = sl::SerialRemoteCall<ConferenceCommandRMI, 0, A...>;

    Call<zelto::SessionSettings, zelto::UserInformation> mEnterSessionRequest;
    Call<Handle, ErrorID> mEnterSessionAnswer;
    Call<EventId, bool> mRegisterEventHandler;
    Call<Handle, EventId, ErrorID> mSendSingleHandleEvent;
    Call<Handle, Handle, Handle, EventId, ErrorID> mSendDoubleHandleEvent;
    Call<> mQuerySessionInformation;
    Call<zelto::SessionInformation, EventId, ErrorID> mSendSessionInformation;
    Call<> mCloseSession;
    Call<std::string, Handle, bool> mCreateRoom;
    Call<Handle> mCloseRoom;
    Call<Handle> mQueryRoomInformation;
    Call<Handle, zelto::RoomInformation, EventId, ErrorID> mSendRoomInformation;
    Call<Handle, EventId> mRegisterRoomEventHandler;
    Call<Handle, std::string, ServiceTypeId, Handle> mCreateServicePoint;
    Call<Handle, ServiceTypeId, EventId, ErrorID> mSendServicePointType;
    Call<Handle> mCloseServicePoint;
    Call<Handle> mQueryServicePointInformation;
    Call<Handle, zelto::ServicePointInformation, EventId, ErrorID> mSendServicePointInformation;
    Call<Handle, EventId> mRegisterServicePointEventHandler;
    Call<Handle, Handle, Handle> mRequestTransferToServicePoint;
    Call<Handle, Handle, Handle> mRequestTransferFromServicePoint;
    Call<Handle, Handle, bool> mStartTransferConnection;
    Call<Handle> mNotStartTransfer;
    Call<Handle, Handle> mRequestCancelTransfer;
    Call<Handle> mCancelTransferConnection;
    Call<Handle> mNotCancelTransfer;
    Call<Handle> mDownloadBlock;
    Call<Handle> mRemoveBlock;
    Call<Handle> mQueryBlockInfo;
    Call<Handle, zelto::BlockInformation, EventId, ErrorID> mSendBlockInfo;
    Call<Handle> mQueryAvailableBlocks;
    Call<Handle, zelto::HandleListWrapper, EventId, ErrorID> mSendAvailableBlocks;
    Call<> mQueryAllUsers;
    Call<zelto::HandleListWrapper, EventId, ErrorID> mSendAllUsers;
    Call<Handle> mQueryUserInformation;
    Call<Handle, zelto::UserInformation, EventId, ErrorID> mSendUserInformation;
    Call<Handle, zelto::MemoryBlock> mSendCustomMessage;
    Call<Handle, zelto::MemoryBlock, EventId, ErrorID> mSendMemoryBlock;
    Call<Handle> mDisconnectUser;
    Call<bool> mDoDisconnect;

private:
    std::array<sl::Serial*, kMemberCount> mMembers;
};

}  // namespace al
