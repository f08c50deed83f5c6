/*
 * Takes answers and events of the session server, does the bookkeeping they call for and then
 * passes them to the registry. A transfer enters the table without a provider when event 19 or 20
 * requests it, and EndTransferLocally takes it out and hands the copy to UnbindTransfer. The right
 * to steer this desktop follows from that table: a sender is granted only while a receiving
 * remote-control transfer has a provider, and the grant goes with the last such transfer.
 * Providers, the registry and the grant are reached only after mFacadeLock is released.
 */
#include "zelto/ConferenceEventDispatch.h"

#include "FullLog.h"
#include "PeerConnection.h"
#include "ServiceProviderInterface.h"

namespace zelto {

namespace {

// The kind of a handle: the top byte of its first word.
constexpr std::uint32_t kKindLocalWindow = 8;
// The service types of remote control and of the pointing mouse.
constexpr ServiceTypeId kRemoteControl = 3;
constexpr ServiceTypeId kPointingMouse = 4;

// Picks the events that OnDoubleHandleEvent gives to RouteHandleEvent. The run has a gap: 16 is
// not in it and so ends up in DeliverDoubleHandle.
bool IsHandleRoutedEvent(EventId event) {
    switch (event) {
        case 12: case 13: case 14: case 15: case 17: case 18:
            return true;
        default:
            return false;
    }
}

// The range includes 27 and 29, which are delivered with all three handles like 26 and 28 but
// leave the grant alone.
bool IsTransferTableEvent(EventId event) { return event >= 26 && event <= 29; }

}  // namespace

// The registry receives *this while mRemoteControlGrant and mGrantLock, declared after it, are not
// yet constructed, so its constructor must not call back into the dispatch.
ConferenceEventDispatch::ConferenceEventDispatch(FlatInterfaceFacade* facade)
    : mRegistry(facade, *this) {}

// Deliveries are disconnected while the members are still whole. The derived part is already gone
// by now, so a virtual call made from here reaches the empty defaults of this class.
ConferenceEventDispatch::~ConferenceEventDispatch() { mRegistry.DisconnectDeliveries(); }

// A local window such as {0x08000001, 3} gives 3 from its whole second word; another service point
// such as {0x01000005, 0x03000012} gives 3 from the top byte.
ServiceTypeId ConferenceEventDispatch::ServiceTypeOf(Handle servicePoint) {
    if ((servicePoint.first >> 24) == kKindLocalWindow) return servicePoint.second;
    return servicePoint.second >> 24;
}

SessionInformation ConferenceEventDispatch::GetSessionInformation() const {
    hx::threading::Lock guard(mFacadeLock);
    return mSessionInformation;
}

void ConferenceEventDispatch::SetSessionId(const std::string& sessionId) {
    hx::threading::Lock guard(mFacadeLock);
    mSessionInformation.mSessionId = sessionId;
}

// Leaves out untouched when nothing is found. The copy does not raise the provider's
// mReferenceCount, so its mProvider is usable only while something else keeps that provider alive.
bool ConferenceEventDispatch::FindTransfer(Handle transfer, TransferConnectionDescriptor& out) const {
    hx::threading::Lock guard(mFacadeLock);
    auto it = mTransfers.find(transfer);
    if (it == mTransfers.end()) return false;
    out = it->second;
    return true;
}

void ConferenceEventDispatch::OnSingleHandleEvent(Handle& handle, EventId& event, hx::ErrorID& error) {
    // Only a failed end is cleaned up here; event 24 with success goes straight to the handlers
    // and leaves the table as it is.
    if (error != hx::zelto_Success && event == kTransferEnded) EndFailedTransfer(handle);
    // A participant who left steers nothing here any more, whatever his
    // transfers still do.
    if (event == kUserLeft && GetRemoteControlGrant() == handle) ChangeGrant(Handle());
    mRegistry.FindAndExecuteSingleHandleCallback(handle, event, error);
}

// Finding and erasing happen under one lock, so of two threads ending the same transfer only one
// gets the record, and the provider's counters are lowered once. An unknown transfer is ignored.
void ConferenceEventDispatch::EndTransferLocally(Handle transfer) {
    TransferConnectionDescriptor record;
    {
        hx::threading::Lock guard(mFacadeLock);
        auto it = mTransfers.find(transfer);
        if (it == mTransfers.end()) return;
        record = it->second;
        mTransfers.erase(it);
    }
    UnbindTransfer(record);
}

// Works on a copy of the record because the table entry is already gone. Order matters: the
// directions are stopped first, then the counters fall, then the provider is deactivated, and its
// reference is given up last.
hx::ErrorID ConferenceEventDispatch::UnbindTransfer(const TransferConnectionDescriptor& record) {
    al::ServiceProviderInterface* provider = record.mProvider;
    if (!provider) return hx::zelto_InvalidHandle;
    // The provider is stopped and detached outside the facade lock: both
    // take the locks of its serial domains. A sending side stops before it
    // is detached, a receiving side is detached before it stops. A block
    // connection is attached both ways, and both sides go.
    al::PeerConnection* connection = ServerPeerConnection();
    // A provider without a stream interface is the block kind, for which mSending does not tell
    // which sides are in use.
    const bool bothWays = provider->GetStreamBasedInterface() == nullptr;
    ProviderUse others;
    {
        hx::threading::Lock guard(mFacadeLock);
        // The ended transfer is no longer in the table, so this counts only the remaining ones.
        // With two sending transfers on one provider, ending the first finds others.sending true
        // and skips the stop; ending the second stops and detaches it.
        others = UseOf(provider);
    }
    hx::ErrorID stopped = hx::NoError, removed = hx::NoError;
    if ((record.mSending || bothWays) && !others.sending) {
        stopped = StepProvider(*provider, &al::ServiceProviderInterface::StopSending);
        SendingStopped(provider);
        if (connection) removed = provider->RemovePeerConnection(*connection, al::ServiceNodeInterface::SEND);
    }
    if ((!record.mSending || bothWays) && !others.receiving) {
        hx::ErrorID detached = hx::NoError;
        if (connection) detached = provider->RemovePeerConnection(*connection, al::ServiceNodeInterface::RECEIVE);
        const hx::ErrorID ended = StepProvider(*provider, &al::ServiceProviderInterface::StopReceiving);
        // The first failure is kept: an error from the sending side is not overwritten by the
        // result of the receiving side.
        if (removed == hx::NoError) removed = detached;
        if (stopped == hx::NoError) stopped = ended;
    }
    // Both decisions are made under the lock from one state of the table and carried out after it
    // is released, since hiding the pointers and changing the grant call out of this class.
    bool hideMice = false;
    bool steeredNoMore = false;
    {
        hx::threading::Lock guard(mFacadeLock);
        // A block connection's provider forgets it, unless another
        // connection took the provider over since.
        al::BlockServiceProviderInterface* blocks = provider->GetBlockBasedSpInterface();
        if (blocks && blocks->mTransferHandle == record.mTransfer) blocks->mTransferHandle = Handle();
        const int left = --provider->mTransferCount;
        hideMice = left == 0 && record.mServiceType == kPointingMouse && !record.mSending;
        steeredNoMore = record.mServiceType == kRemoteControl && !record.mSending;
        for (const auto& entry : mTransfers)
            if (entry.second.mServiceType == kRemoteControl && !entry.second.mSending && entry.second.mProvider)
                steeredNoMore = false;
    }
    if (hideMice) HideAllPointerMouses();
    // The last receiving remote-control transfer took the grant with it.
    if (steeredNoMore) ChangeGrant(Handle());
    if (!others.any()) provider->Deactivate();
    // The reference is counted apart from mTransferCount, so a provider without transfers can live
    // on. Only the thread that brings the count to 0 reports the release, and Deactivate has to
    // come before, while this transfer's reference still holds the provider.
    bool released = false;
    {
        hx::threading::Lock guard(mFacadeLock);
        released = --provider->mReferenceCount == 0;
    }
    // The provider may be gone from here on.
    if (released) ProviderReleased(provider, record.mServiceType);
    return removed != hx::NoError ? removed : stopped;
}

// Entries without this provider are skipped, among them requests that have no provider yet. One
// sending and one receiving entry together give both directions.
ConferenceEventDispatch::ProviderUse ConferenceEventDispatch::UseOf(al::ServiceProviderInterface* provider) const {
    ProviderUse use;
    const bool bothWays = provider->GetStreamBasedInterface() == nullptr;
    for (const auto& entry : mTransfers) {
        if (entry.second.mProvider != provider) continue;
        use.sending = use.sending || bothWays || entry.second.mSending;
        use.receiving = use.receiving || bothWays || !entry.second.mSending;
    }
    return use;
}

// mRecorderLock is a plain std::mutex, so the caller must not hold it already and the step must
// not come back here on the same thread.
hx::ErrorID ConferenceEventDispatch::StepProvider(al::ServiceProviderInterface& provider,
                                                  hx::ErrorID (al::ServiceProviderInterface::*step)()) {
    std::lock_guard<std::mutex> recorder(mRecorderLock);
    return (provider.*step)();
}

Handle ConferenceEventDispatch::GetRemoteControlGrant() const {
    hx::threading::Lock guard(mGrantLock);
    return mRemoteControlGrant;
}

void ConferenceEventDispatch::ChangeGrant(const Handle& controller) {
    // Held across the call, so that two changes reach the provider in the
    // order they were made here. The provider takes only its own lock.
    hx::threading::Lock guard(mGrantLock);
    // A repeated grant ends here and does not reach the provider again, which lets callers revoke
    // without first checking whether anybody holds the grant.
    if (mRemoteControlGrant == controller) return;
    mRemoteControlGrant = controller;
    GrantRemoteControl(controller);
}

// The latest sender wins: if A starts and then B, B holds the grant, and A's later end changes
// nothing because A no longer holds it.
void ConferenceEventDispatch::FollowRemoteControlSender(Handle servicePoint, Handle user, bool started) {
    bool receiving = false;
    {
        hx::threading::Lock guard(mFacadeLock);
        for (const auto& entry : mTransfers) {
            const TransferConnectionDescriptor& record = entry.second;
            if (record.mServicePoint == servicePoint && record.mServiceType == kRemoteControl && !record.mSending &&
                record.mProvider)
                receiving = true;
        }
    }
    // A start or end on a service point where this client does not receive remote control, or has
    // no provider for it yet, must not touch the grant.
    if (!receiving) return;
    if (started) {
        ChangeGrant(user);
    } else {
        // Comparing and revoking under one hold of the lock keeps a grant made in between from
        // being wiped out. ChangeGrant takes mGrantLock again, so this lock has to be re-entrant.
        hx::threading::Lock guard(mGrantLock);
        if (mRemoteControlGrant == user) ChangeGrant(Handle());
    }
}

void ConferenceEventDispatch::RecordTransfer(Handle servicePoint, Handle transfer, bool sending) {
    hx::threading::Lock guard(mFacadeLock);
    // The lookup creates an empty record for a new transfer. A record still without a provider is
    // simply overwritten, so a renewed request may change its direction or service point.
    TransferConnectionDescriptor& record = mTransfers[transfer];
    if (record.mProvider) {
        // A repeated or forged request for a running transfer would orphan
        // its provider's counts: the record stays as it is.
        HX_LOG(hx::LogWarning) << "transfer request for a running transfer ignored" << std::endl;
        return;
    }
    record.mSending = sending;
    record.mServicePoint = servicePoint;
    record.mServiceType = ServiceTypeOf(servicePoint);
    record.mTransfer = transfer;
    record.mProvider = nullptr;
}

// The place of the handles depends on the event: for 26 and 28 the service point is first and the
// user third, while for 19 and 20 the service point is second and the transfer third.
void ConferenceEventDispatch::OnDoubleHandleEvent(Handle& first, Handle& second, Handle& third, EventId& event,
                                                  hx::ErrorID& error) {
    if (IsHandleRoutedEvent(event)) {
        mRegistry.RouteHandleEvent(first, second, third, event, error);
    } else if (IsTransferTableEvent(event)) {
        // Read whether or not the application registered for them: they
        // decide who may steer this desktop.
        if (error == hx::zelto_Success && (event == kSenderStarted || event == kSenderEnded))
            FollowRemoteControlSender(first, third, event == kSenderStarted);
        mRegistry.DeliverServicePointTransfer(first, second, third, event, error);
    } else {
        // Recorded before delivery, so that a handler answering the request already finds the
        // transfer in the table.
        if (event == kSendingTransferRequested || event == kReceivingTransferRequested)
            RecordTransfer(second, third, event == kSendingTransferRequested);
        mRegistry.DeliverDoubleHandle(second, third, event, error);
    }
}

void ConferenceEventDispatch::OnServicePointType(Handle handle, ServiceTypeId, EventId event, hx::ErrorID error) {
    mRegistry.FindAndExecuteSingleHandleCallback(handle, event, error);
}

// Handlers get the merged record, not the server's structure, and so see this client's own session
// id. The copy is taken under the lock and delivered after it.
void ConferenceEventDispatch::OnSessionInformation(SessionInformation& information, EventId& event,
                                                   hx::ErrorID& error) {
    SessionInformation record;
    {
        // Everything but the session id, which is the one this client entered.
        hx::threading::Lock guard(mFacadeLock);
        mSessionInformation.mRooms = information.mRooms;
        mSessionInformation.mSessionHandles2 = information.mSessionHandles2;
        mSessionInformation.mSessionValue = information.mSessionValue;
        mSessionInformation.mSessionText = information.mSessionText;
        record = mSessionInformation;
    }
    mRegistry.DeliverSessionInformation(record, event, error);
}

void ConferenceEventDispatch::OnRoomInformation(Handle& room, RoomInformation& information, EventId& event,
                                                hx::ErrorID& error) {
    mRegistry.DeliverRoomInformation(room, information, event, error);
}

void ConferenceEventDispatch::OnServicePointInformation(Handle& servicePoint, ServicePointInformation& information,
                                                        EventId& event, hx::ErrorID& error) {
    mRegistry.DeliverServicePointInformation(servicePoint, information, event, error);
}

void ConferenceEventDispatch::OnBlockInfo(Handle& handle, BlockInformation& information, EventId& event,
                                          hx::ErrorID& error) {
    mRegistry.DeliverBlockInformation(handle, information, event, error);
}

void ConferenceEventDispatch::OnAvailableBlocks(Handle& handle, HandleList& blocks, EventId& event,
                                                hx::ErrorID& error) {
    mRegistry.FindAndExecuteHandleListCallback(Handle(), handle, blocks, event, error, false);
}

void ConferenceEventDispatch::OnAllUsers(HandleList& users, EventId& event, hx::ErrorID& error) {
    mRegistry.FindAndExecuteHandleListCallback(Handle(), Handle(), users, event, error, false);
}

void ConferenceEventDispatch::OnUserInformation(Handle& user, UserInformation& information, EventId& event,
                                                hx::ErrorID& error) {
    // The update comes before the delivery is handed over, so it does not wait for the
    // application's handlers.
    UpdateUser(information);
    mRegistry.DeliverUserInformation(user, information, event, error);
}

void ConferenceEventDispatch::OnMemoryBlock(Handle& handle, MemoryBlock& block, EventId event, hx::ErrorID error) {
    mRegistry.FindAndExecuteMemoryBlockCallback(handle, Handle(), block, event, error, false);
}

}  // namespace zelto
