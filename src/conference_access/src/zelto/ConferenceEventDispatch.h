#pragma once
// zelto::ConferenceEventDispatch: the facade's receiver of the session
// server's answers and events. The client channel calls its On operations
// on the delivering thread with the channel's domain lock held; each hands
// its answer or event to the registry, whose handlers then run on the
// internal message thread. On the way it keeps the session information
// record, records the transfers a peer asks for (events 19 and 20) and ends
// locally a transfer that failed (event 24 with an error; the facade does
// that on its internal thread).
//
// The facade lock guards the transfer table and the session record. It is
// taken only around their use: no provider is called, no command sent and
// no handler run while it is held, so the order channel domain lock, then
// facade lock holds from every thread.
//
// The session entry's two receivers (OnEnterSessionAnswer, OnDoDisconnect)
// are the facade's own.

#include <memory>
#include <mutex>

#include "ErrorID.h"
#include "al/ClientConferenceCommandAdapter.h"
#include "threading/Lockable.h"
#include "conference_types/ConferenceTypes.h"
#include "zelto/EventHandlerRegistry.h"
#include "zelto/TransferConnectionDescriptor.h"

namespace al {
class PeerConnection;
class ServiceProviderInterface;
}  // namespace al

namespace zelto {

// The event ids the dispatch itself looks at.
enum ConferenceEventIds : EventId {
    kSendingTransferRequested = 19,
    kReceivingTransferRequested = 20,
    kTransferEnded = 24,
    kSenderStarted = 26,
    kSenderEnded = 28,
    kUserLeft = 33
};

class ConferenceEventDispatch : public al::ClientConferenceCommandAdapter {
public:
    // facade is what the handlers receive as their first argument.
    explicit ConferenceEventDispatch(FlatInterfaceFacade* facade);
    ~ConferenceEventDispatch() override;

    void OnSingleHandleEvent(Handle& handle, EventId& event, hx::ErrorID& error) override;
    void OnDoubleHandleEvent(Handle& first, Handle& second, Handle& third, EventId& event,
                             hx::ErrorID& error) override;
    void OnServicePointType(Handle handle, ServiceTypeId type, EventId event, hx::ErrorID error) override;
    void OnSessionInformation(SessionInformation& information, EventId& event, hx::ErrorID& error) override;
    void OnRoomInformation(Handle& room, RoomInformation& information, EventId& event, hx::ErrorID& error) override;
    void OnServicePointInformation(Handle& servicePoint, ServicePointInformation& information, EventId& event,
                                   hx::ErrorID& error) override;
    void OnBlockInfo(Handle& handle, BlockInformation& information, EventId& event, hx::ErrorID& error) override;
    void OnAvailableBlocks(Handle& handle, HandleList& blocks, EventId& event, hx::ErrorID& error) override;
    void OnAllUsers(HandleList& users, EventId& event, hx::ErrorID& error) override;
    void OnUserInformation(Handle& user, UserInformation& information, EventId& event, hx::ErrorID& error) override;
    void OnMemoryBlock(Handle& handle, MemoryBlock& block, EventId event, hx::ErrorID error) override;

    EventHandlerRegistry& Registry() { return mRegistry; }
    // A copy of the session information record.
    SessionInformation GetSessionInformation() const;
    // Sets the record's session id, which answers never change.
    void SetSessionId(const std::string& sessionId);
    // A copy of the transfer table's record of transfer; false without one.
    bool FindTransfer(Handle transfer, TransferConnectionDescriptor& out) const;
    // The participant granted to steer this desktop; none without one.
    Handle GetRemoteControlGrant() const;

protected:
    // The service type a transfer on servicePoint carries: a local window
    // (kind 8) names it in its whole second word, any other service point in
    // the top byte of its second word.
    static ServiceTypeId ServiceTypeOf(Handle servicePoint);

    // ---- what the facade adds; each is called with no lock held ----
    // A user record arrived (the virtual mouse manager's update).
    virtual void UpdateUser(const UserInformation&) {}
    // The server connection the providers are attached to; null before one.
    virtual al::PeerConnection* ServerPeerConnection() { return nullptr; }
    // The last receiving pointing-mouse transfer of a provider ended.
    virtual void HideAllPointerMouses() {}
    // The last use of provider (of type) ended; it may delete provider.
    virtual void ProviderReleased(al::ServiceProviderInterface*, ServiceTypeId) {}
    // A provider's sending side has stopped (UnbindTransfer, no lock held).
    virtual void SendingStopped(al::ServiceProviderInterface*) {}
    // Being steered is granted to controller (none: to nobody). Called with
    // no lock held, in the order the grants were decided.
    virtual void GrantRemoteControl(const Handle&) {}
    // The grant changes to controller (none: nobody); the last change wins.
    void ChangeGrant(const Handle& controller);
    // Stops and detaches the provider of a transfer already taken out of
    // the table (a block connection's in both directions), lowers its
    // counters (hiding the remote pointers when the last receiving
    // pointing-mouse transfer ends) and deactivates it; the detach result
    // when it failed, else the stop result, and zelto_InvalidHandle (1) for
    // a record without provider. A direction that another transfer in the
    // table still uses stays started and attached, and a provider any other
    // transfer uses stays active. No lock held.
    hx::ErrorID UnbindTransfer(const TransferConnectionDescriptor& record);
    // Which of provider's directions the transfers in the table use (a
    // block connection uses both); the caller holds mFacadeLock.
    struct ProviderUse {
        bool sending = false, receiving = false;
        bool any() const { return sending || receiving; }
    };
    ProviderUse UseOf(al::ServiceProviderInterface* provider) const;
    // Runs one of provider's StartSending, StopSending, StartReceiving or
    // StopReceiving under mRecorderLock: the desktop-transfer provider
    // attaches its pointer source to its session recorder there, or
    // detaches it. No lock held.
    hx::ErrorID StepProvider(al::ServiceProviderInterface& provider,
                             hx::ErrorID (al::ServiceProviderInterface::*step)());

    // Ends locally a transfer that failed (event 24 with an error). It takes
    // the recorder lock, which the connection's threads must not take (they
    // hold the channel's and the stack's locks, which a holder of the
    // recorder lock takes while a provider attaches to the connection): the
    // facade moves it to its internal thread. Here it runs at once.
    virtual void EndFailedTransfer(Handle transfer) { EndTransferLocally(transfer); }
    // Takes transfer out of the table and unbinds its provider. No lock held.
    void EndTransferLocally(Handle transfer);

    // Serialises every use of the desktop-transfer provider's session
    // recorder: the session recording's operations and the starts and stops
    // of transfers. Taken with no facade lock held, before any provider or
    // domain lock (the recorder takes the window manager's domain lock,
    // which painting threads hold while they take the facade lock).
    std::mutex mRecorderLock;

    // Guards mTransfers and mSessionInformation; a leaf while dispatching.
    hx::threading::Lockable mFacadeLock;
    TransferTable mTransfers;
    SessionInformation mSessionInformation;

private:
    void RecordTransfer(Handle servicePoint, Handle transfer, bool sending);
    // A participant started (26) or ended (28) sending on servicePoint:
    // while this client receives remote control there, the sender is
    // granted, or loses the grant.
    void FollowRemoteControlSender(Handle servicePoint, Handle user, bool started);

    EventHandlerRegistry mRegistry;
    // The granted controller, and the lock that orders grant changes.
    Handle mRemoteControlGrant;
    hx::threading::Lockable mGrantLock;
};

}  // namespace zelto
