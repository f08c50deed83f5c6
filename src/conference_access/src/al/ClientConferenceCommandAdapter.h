#pragma once
// al::ClientConferenceCommandAdapter: the facade's face towards the
// conference-command channel. Its Do operations send the 27 client
// requests through the client channel; its 13 On operations receive the
// server's answers and events, which the client channel passes on at once,
// on the delivering thread, with the domain lock held. The facade derives
// from the adapter and implements the On operations.
//
// The adapter holds a pointer to the channel, null until the facade has
// built the channel and set it; neither owns the other. A Do operation
// without a channel, or before the channel is numbered on a connection,
// sends nothing and reports nothing: the caller learns of it only by the
// missing answer.

#include <string>

#include "ErrorID.h"
#include "conference_types/ConferenceTypes.h"
#include "handles/Handle.h"
#include "conference_types/UserInformation.h"

namespace al {

template <class Adapter>
class ClientConferenceCommandRMI;

class ClientConferenceCommandAdapter {
public:
    typedef ClientConferenceCommandRMI<ClientConferenceCommandAdapter> Channel;

    ClientConferenceCommandAdapter() : mConferenceChannel(nullptr) {}
    virtual ~ClientConferenceCommandAdapter() {}
    ClientConferenceCommandAdapter(const ClientConferenceCommandAdapter&) = delete;
    ClientConferenceCommandAdapter& operator=(const ClientConferenceCommandAdapter&) = delete;

    // The channel the requests go through; set once by the owner.
    void SetConferenceChannel(Channel* channel) { mConferenceChannel = channel; }
    Channel* GetConferenceChannel() const { return mConferenceChannel; }

    // ---- receivers: the 13 server messages ----
    virtual void OnEnterSessionAnswer(zelto::Handle handle, hx::ErrorID& error) = 0;
    virtual void OnSingleHandleEvent(zelto::Handle& handle, zelto::EventId& event, hx::ErrorID& error) = 0;
    virtual void OnDoubleHandleEvent(zelto::Handle& first, zelto::Handle& second, zelto::Handle& third,
                                     zelto::EventId& event, hx::ErrorID& error) = 0;
    virtual void OnServicePointType(zelto::Handle handle, zelto::ServiceTypeId type, zelto::EventId event,
                                    hx::ErrorID error) = 0;
    virtual void OnSessionInformation(zelto::SessionInformation& information, zelto::EventId& event,
                                      hx::ErrorID& error) = 0;
    virtual void OnRoomInformation(zelto::Handle& room, zelto::RoomInformation& information, zelto::EventId& event,
                                   hx::ErrorID& error) = 0;
    virtual void OnServicePointInformation(zelto::Handle& servicePoint, zelto::ServicePointInformation& information,
                                           zelto::EventId& event, hx::ErrorID& error) = 0;
    virtual void OnBlockInfo(zelto::Handle& handle, zelto::BlockInformation& information, zelto::EventId& event,
                             hx::ErrorID& error) = 0;
    virtual void OnAvailableBlocks(zelto::Handle& handle, zelto::HandleList& blocks, zelto::EventId& event,
                                   hx::ErrorID& error) = 0;
    virtual void OnAllUsers(zelto::HandleList& users, zelto::EventId& event, hx::ErrorID& error) = 0;
    virtual void OnUserInformation(zelto::Handle& user, zelto::UserInformation& information, zelto::EventId& event,
                                   hx::ErrorID& error) = 0;
    virtual void OnMemoryBlock(zelto::Handle& handle, zelto::MemoryBlock& block, zelto::EventId event,
                               hx::ErrorID error) = 0;
    virtual void OnDoDisconnect(bool closeSession) = 0;

    // ---- senders: the 27 client requests ----
    virtual void DoEnterSessionRequest(const zelto::SessionSettings& settings, const zelto::UserInformation& user);
    virtual void DoRegisterEventHandler(zelto::EventId event, bool enable);
    virtual void DoQuerySessionInformation();
    virtual void DoCloseSession();
    virtual void DoCreateRoom(std::string name, zelto::Handle room, bool flag);
    virtual void DoCloseRoom(zelto::Handle room);
    virtual void DoQueryRoomInformation(zelto::Handle room);
    virtual void DoRegisterRoomEventHandler(zelto::Handle room, zelto::EventId event);
    virtual void DoCreateServicePoint(zelto::Handle room, std::string name, zelto::ServiceTypeId type,
                                      zelto::Handle servicePoint);
    virtual void DoCloseServicePoint(zelto::Handle servicePoint);
    virtual void DoQueryServicePointInformation(zelto::Handle servicePoint);
    virtual void DoRegisterServicePointEventHandler(zelto::Handle servicePoint, zelto::EventId event);
    virtual void DoRequestTransferToServicePoint(zelto::Handle first, zelto::Handle second, zelto::Handle third);
    virtual void DoRequestTransferFromServicePoint(zelto::Handle first, zelto::Handle second, zelto::Handle third);
    virtual void DoStartTransferConnection(zelto::Handle first, zelto::Handle second, bool flag);
    virtual void DoNotStartTransfer(zelto::Handle transfer);
    virtual void DoRequestCancelTransfer(zelto::Handle first, zelto::Handle second);
    virtual void DoCancelTransferConnection(zelto::Handle transfer);
    virtual void DoNotCancelTransfer(zelto::Handle transfer);
    virtual void DoDownloadBlock(zelto::Handle block);
    virtual void DoRemoveBlock(zelto::Handle block);
    virtual void DoQueryBlockInfo(zelto::Handle block);
    virtual void DoQueryAvailableBlocks(zelto::Handle servicePoint);
    virtual void DoQueryAllUsers();
    virtual void DoQueryUserInformation(zelto::Handle user);
    virtual void DoSendCustomMessage(zelto::Handle target, zelto::MemoryBlock block);
    virtual void DoDisconnectUser(zelto::Handle user);

private:
    Channel* mConferenceChannel;
};

}  // namespace al
