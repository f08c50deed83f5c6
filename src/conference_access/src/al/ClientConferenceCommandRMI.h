/*
 * Connects the incoming calls of the base channel to an adapter object. Each server message
 * arrives as a HandleRpc call with its arguments by reference and becomes one direct call on the
 * adapter, without a queue, a lock or a stored copy. The base channel therefore waits until the
 * adapter operation returns. The channel and the adapter point at each other, so the owner has to
 * set both pointers and keep both objects alive while messages can arrive.
 */
#pragma once
// al::ClientConferenceCommandRMI<Adapter>: the conference-command channel as
// the client builds it. The 27 client requests that come back from a peer
// are read and dropped; each of the 13 server messages goes at once, on the
// delivering thread, to the adapter operation of the same name. Without an
// adapter the server messages are dropped too.

#include "al/ClientConferenceCommandAdapter.h"
#include "al/ConferenceCommandRMI.h"

namespace al {

// Adapter needs no particular base class, only On operations that accept the arguments passed
// below; a mismatch shows up when the template is instantiated.
template <class Adapter>
class ClientConferenceCommandRMI : public ConferenceCommandRMI {
public:
    // The adapter is not owned. With the null default, SetAdapter has to follow before the first
    // server message that matters, because dropped messages are not kept for later.
    explicit ClientConferenceCommandRMI(Adapter* adapter = nullptr) : mAdapter(adapter) {}
    // Runs disconnect_all while the overrides of this class are still in force; once this body has
    // ended, virtual calls resolve to the base class. A class derived from this one has already
    // lost its own part by now and would need the same call in its own destructor.
    ~ClientConferenceCommandRMI() override { disconnect_all(); }

    // The adapter that receives the server messages; set once by the owner.
    void SetAdapter(Adapter* adapter) { mAdapter = adapter; }

    // ---- server messages: passed on ----
    void HandleRpcEnterSessionAnswer(Handle& handle, ErrorID& error) override {
        // The adapter gets the handle by value but the error by reference, so a change to the
        // error reaches the caller's variable and a change to the handle does not.
        if (mAdapter) mAdapter->OnEnterSessionAnswer(handle, error);
    }
    void HandleRpcSendSingleHandleEvent(Handle& handle, EventId& event, ErrorID& error) override {
        if (mAdapter) mAdapter->OnSingleHandleEvent(handle, event, error);
    }
    void HandleRpcSendDoubleHandleEvent(Handle& first, Handle& second, Handle& third, EventId& event,
                                        ErrorID& error) override {
        // The three handles share one type, so their order here is all that keeps their roles
        // apart.
        if (mAdapter) mAdapter->OnDoubleHandleEvent(first, second, third, event, error);
    }
    void HandleRpcSendSessionInformation(zelto::SessionInformation& information, EventId& event,
                                         ErrorID& error) override {
        if (mAdapter) mAdapter->OnSessionInformation(information, event, error);
    }
    void HandleRpcSendRoomInformation(Handle& room, zelto::RoomInformation& information, EventId& event,
                                      ErrorID& error) override {
        if (mAdapter) mAdapter->OnRoomInformation(room, information, event, error);
    }
    void HandleRpcSendServicePointType(Handle& servicePoint, ServiceTypeId& type, EventId& event,
                                       ErrorID& error) override {
        // This adapter operation takes all four arguments by value, so nothing it does to them is
        // seen by the caller.
        if (mAdapter) mAdapter->OnServicePointType(servicePoint, type, event, error);
    }
    void HandleRpcSendServicePointInformation(Handle& servicePoint, zelto::ServicePointInformation& information,
                                              EventId& event, ErrorID& error) override {
        if (mAdapter) mAdapter->OnServicePointInformation(servicePoint, information, event, error);
    }
    void HandleRpcSendBlockInfo(Handle& block, zelto::BlockInformation& information, EventId& event,
                                ErrorID& error) override {
        if (mAdapter) mAdapter->OnBlockInfo(block, information, event, error);
    }
    void HandleRpcSendAvailableBlocks(Handle& servicePoint, zelto::HandleListWrapper& blocks, EventId& event,
                                      ErrorID& error) override {
        // Unwraps the message type: the adapter sees the plain list inside the wrapper. It is a
        // reference into the caller's argument, so an adapter that needs the list after returning
        // must copy it.
        if (mAdapter) mAdapter->OnAvailableBlocks(servicePoint, blocks.mHandles, event, error);
    }
    void HandleRpcSendAllUsers(zelto::HandleListWrapper& users, EventId& event, ErrorID& error) override {
        // The list is unwrapped as for the available blocks, and the same limit on its lifetime
        // applies.
        if (mAdapter) mAdapter->OnAllUsers(users.mHandles, event, error);
    }
    void HandleRpcSendUserInformation(Handle& user, zelto::UserInformation& information, EventId& event,
                                      ErrorID& error) override {
        if (mAdapter) mAdapter->OnUserInformation(user, information, event, error);
    }
    void HandleRpcSendMemoryBlock(Handle& handle, zelto::MemoryBlock& block, EventId& event, ErrorID& error) override {
        // Handle and block go on by reference, event and error by value; the block must not be
        // kept by reference beyond the call.
        if (mAdapter) mAdapter->OnMemoryBlock(handle, block, event, error);
    }
    void HandleRpcDoDisconnect(bool& closeSession) override {
        // The one server message without an error code: the flag is all the adapter learns.
        if (mAdapter) mAdapter->OnDoDisconnect(closeSession);
    }

    // ---- client requests that came back: dropped ----
    void HandleRpcEnterSessionRequest(zelto::SessionSettings&, zelto::UserInformation&) override {}
    void HandleRpcRegisterEventHandler(EventId&, bool&) override {}
    void HandleRpcQuerySessionInformation() override {}
    void HandleRpcCloseSession() override {}
    void HandleRpcCreateRoom(std::string&, Handle&, bool&) override {}
    void HandleRpcCloseRoom(Handle&) override {}
    void HandleRpcQueryRoomInformation(Handle&) override {}
    void HandleRpcRegisterRoomEventHandler(Handle&, EventId&) override {}
    void HandleRpcCreateServicePoint(Handle&, std::string&, ServiceTypeId&, Handle&) override {}
    void HandleRpcCloseServicePoint(Handle&) override {}
    void HandleRpcQueryServicePointInformation(Handle&) override {}
    void HandleRpcRegisterServicePointEventHandler(Handle&, EventId&) override {}
    void HandleRpcRequestTransferToServicePoint(Handle&, Handle&, Handle&) override {}
    void HandleRpcRequestTransferFromServicePoint(Handle&, Handle&, Handle&) override {}
    void HandleRpcStartTransferConnection(Handle&, Handle&, bool&) override {}
    void HandleRpcNotStartTransfer(Handle&) override {}
    void HandleRpcRequestCancelTransfer(Handle&, Handle&) override {}
    void HandleRpcCancelTransferConnection(Handle&) override {}
    void HandleRpcNotCancelTransfer(Handle&) override {}
    void HandleRpcDownloadBlock(Handle&) override {}
    void HandleRpcRemoveBlock(Handle&) override {}
    void HandleRpcQueryBlockInfo(Handle&) override {}
    void HandleRpcQueryAvailableBlocks(Handle&) override {}
    void HandleRpcQueryAllUsers() override {}
    void HandleRpcQueryUserInformation(Handle&) override {}
    // Carries a handle and a memory block just as HandleRpcSendMemoryBlock does, but only that one
    // reaches the adapter.
    void HandleRpcSendCustomMessage(Handle&, zelto::MemoryBlock&) override {}
    // Dropping this does not affect a disconnect ordered by the server, which arrives through
    // HandleRpcDoDisconnect.
    void HandleRpcDisconnectUser(Handle&) override {}

private:
    // Null means that server messages are dropped. The pointer must be cleared before the adapter
    // is destroyed, since the handlers test only for null.
    Adapter* mAdapter;
};

// Lets including files rely on the single explicit instantiation in
// ClientConferenceCommandAdapter.cpp. A channel for another adapter type is not covered and is
// instantiated where it is used.
extern template class ClientConferenceCommandRMI<ClientConferenceCommandAdapter>;

}  // namespace al
