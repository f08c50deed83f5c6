#pragma once
// zelto::EventHandlerRegistry: the handler tables of the facade and the
// delivery of every handler call on the facade's internal message thread.
//
// A table maps an event id (or, for room, service-point and block-connection
// events, an event id and a handle) to one entry: the application's handler
// function and its context pointer. One entry per key: a second non-null
// handler under a taken key is refused with zelto_EventHandlerCannotBeSetTwice
// and a null handler removes the entry.
//
// Every handler runs on the internal thread, through a delivery signal whose
// slot is bound there; a delivery queued from another thread carries copies
// of its handles, records, list and byte block, so the raiser may free its own
// at once. Deliveries run in the order they were queued; those still queued
// when the registry goes (its disconnect_all) never run. A raise on the
// internal thread runs its handler at once, not inside the delivery signal's
// emission (see Deliver), and not once DisconnectDeliveries has begun.
//
// Locks: the single-handle table has a lock of its own, all other tables
// share one. Both are leaves: no handler runs, no delivery is awaited and no
// conference command is sent while either is held, so a handler may call any
// facade operation and a registration never holds a lock across the channel's
// domain lock. Nor does a handler run under a delivery signal's emission
// (reader) lock: a raiser may hold any lock that a handler takes, since
// raising takes that lock only to queue.

#include <atomic>
#include <map>

#include "ErrorID.h"
#include "delegate/Signal.h"
#include "graphic/Rect.h"
#include "smart_ptr.h"
#include "threading/Events.h"
#include "threading/Lockable.h"
#include "threading/ThreadInfo.h"
#include "conference_types/ConferenceTypes.h"
#include "zelto/FlatInterfaceFacade.h"
#include "handles/Handle.h"
#include "zelto/ProxyLoginSettings.h"
#include "conference_types/UserInformation.h"

namespace hx {
class Bitmap;
}

namespace al {
class ClientConferenceCommandAdapter;
}

namespace zelto {

class EventHandlerRegistry : public hx::delegate::comfort::CallBack {
public:
    typedef hx::smart_ptr::Ptr<hx::threading::ThreadInfo> ThreadInfoPtr;
    typedef hx::smart_ptr::Ptr<hx::threading::CountableEvent> EventPtr;
    typedef hx::smart_ptr::Ptr<hx::Bitmap> BitmapPtr;

    // facade is handed to every handler as its first argument; sender sends
    // the per-handle registration commands.
    EventHandlerRegistry(FlatInterfaceFacade* facade, al::ClientConferenceCommandAdapter& sender);
    ~EventHandlerRegistry();
    EventHandlerRegistry(const EventHandlerRegistry&) = delete;
    EventHandlerRegistry& operator=(const EventHandlerRegistry&) = delete;

    // Binds the twelve delivery signals to their slots on internalThread.
    // Until then nothing is delivered.
    void ConnectDeliveries(const ThreadInfoPtr& internalThread);
    // Drops the twelve slots and every delivery still queued for them; waits
    // for one running on another thread.
    void DisconnectDeliveries();
    // True on the thread the deliveries are bound to.
    bool IsInternalThread() const;
    const ThreadInfoPtr& InternalThread() const { return mInternalThread; }

    // ---- registrations: 0, or 4 for a taken key (see the class comment) ----
    int RegisterSingleHandle(EventId event, SingleHandleEventHandler handler, void* context);
    int RegisterDoubleHandle(EventId event, DoubleHandleEventHandler handler, void* context);
    int RegisterMemoryBlock(EventId event, MemoryBlockEventHandler handler, void* context);
    int RegisterHandleList(EventId event, HandleListEventHandler handler, void* context);
    int RegisterSessionInformation(EventId event, SessionInformationEventHandler handler, void* context);
    int RegisterRoomInformation(EventId event, RoomInformationEventHandler handler, void* context);
    int RegisterServicePointInformation(EventId event, ServicePointInformationEventHandler handler, void* context);
    int RegisterBlockInformation(EventId event, BlockInformationEventHandler handler, void* context);
    int RegisterUserInformation(EventId event, UserInformationEventHandler handler, void* context);
    // Per-handle double-handle table. Every call, a removal too, creates the
    // inner table of event, which then stays: from then on room events of that
    // id reach only per-handle handlers. A new entry sends the room (rooms and
    // block connections) or service-point registration command.
    int RegisterRoomEvent(Handle room, EventId event, DoubleHandleEventHandler handler, void* context);
    int RegisterServicePointEvent(Handle servicePoint, EventId event, DoubleHandleEventHandler handler,
                                  void* context);
    int RegisterConnectionEvent(Handle connection, EventId event, DoubleHandleEventHandler handler, void* context);
    // Service-point transfer tables, one for each of the event ids 26 to 29;
    // other ids answer zelto_EventTypeNotSupported (5).
    int RegisterServicePointTransferEvent(Handle servicePoint, EventId event, TripleHandleEventHandler handler,
                                          void* context);
    // The one proxy-login request entry: a null handler clears it, the
    // registered one again replaces its context, another one while one is
    // registered is refused with zelto_EventHandlerCannotBeSetTwice (4).
    int SetProxyLoginRequestHandler(ProxyLoginRequestEventHandler handler, void* context);

    // Drops every per-handle entry (room, service-point and block-connection
    // handlers, service-point transfer handlers); the inner table of each
    // event stays, so that room events of that id still reach only
    // per-handle handlers.
    void DropPerHandleEntries();

    // ---- dispatch, from any thread ----
    // Queues the event; its handler is looked up on the internal thread when
    // it is delivered, so one registered in between receives it.
    void FindAndExecuteSingleHandleCallback(Handle handle, EventId event, hx::ErrorID result);
    // A none first handle selects the plain table's handler of event, any
    // other the per-handle handler of (event, first); the handler receives
    // second and third. With wait set the call returns after the handler ran.
    void FindAndExecuteDoubleHandleCallback(Handle first, Handle second, Handle third, EventId event,
                                            hx::ErrorID result, bool wait);
    void FindAndExecuteMemoryBlockCallback(Handle first, Handle second, const MemoryBlock& block, EventId event,
                                           hx::ErrorID result, bool wait);
    // Queues block to the handler of event without copying its payload:
    // the block keeps what holds its bytes (MemoryBlock::Keep).
    void DeliverSharedMemoryBlock(Handle first, Handle second, const MemoryBlock& block, EventId event,
                                  hx::ErrorID result);
    // The handler receives second and list; first is not used.
    void FindAndExecuteHandleListCallback(Handle first, Handle second, const HandleList& list, EventId event,
                                          hx::ErrorID result, bool wait);
    // Room, service-point and block-connection events from the server: when
    // the per-handle table has an inner table for event, only the handler of
    // first there receives (second, third); otherwise the plain table's.
    void RouteHandleEvent(Handle first, Handle second, Handle third, EventId event, hx::ErrorID result);
    // The plain double-handle table's handler of event receives (second, third).
    void DeliverDoubleHandle(Handle second, Handle third, EventId event, hx::ErrorID result);
    // The handler of first in the transfer table of event (26 to 29) receives
    // all three handles; without one the event is dropped.
    void DeliverServicePointTransfer(Handle first, Handle second, Handle third, EventId event, hx::ErrorID result);
    void DeliverSessionInformation(const SessionInformation& information, EventId event, hx::ErrorID result);
    void DeliverRoomInformation(Handle room, const RoomInformation& information, EventId event, hx::ErrorID result);
    void DeliverServicePointInformation(Handle servicePoint, const ServicePointInformation& information,
                                        EventId event, hx::ErrorID result);
    void DeliverBlockInformation(Handle block, const BlockInformation& information, EventId event,
                                 hx::ErrorID result);
    void DeliverUserInformation(Handle user, const UserInformation& information, EventId event, hx::ErrorID result);
    // Queues handler's call with a desktop part: x and y are the rectangle's
    // left and top, width and height 0 for an empty rectangle. bitmap keeps
    // the picture that pixels points into alive until the handler returned.
    void DeliverDesktopPart(DesktopPartCallback handler, Handle handle, const hx::Rect& part, void* pixels,
                            const BitmapPtr& bitmap, EventId event, hx::ErrorID result, void* context);
    // Queues the proxy-login request to its handler; false without one.
    bool DeliverProxyLoginRequest(const ProxyLoginSettings& settings);

private:
    template <class F>
    struct Entry {
        F handler;
        void* context;
    };
    template <class F>
    using Table = std::map<EventId, Entry<F>>;
    template <class F>
    using HandleTable = std::map<Handle, Entry<F>>;

    template <class K, class F>
    static int Register(std::map<K, Entry<F>>& table, const K& key, F handler, void* context, bool& added);
    template <class K, class F>
    static bool Find(const std::map<K, Entry<F>>& table, const K& key, Entry<F>& out);
    template <class K, class F>
    int RegisterLocked(std::map<K, Entry<F>>& table, const K& key, F handler, void* context);
    template <class K, class F>
    bool FindLocked(const std::map<K, Entry<F>>& table, const K& key, Entry<F>& out) const;
    int RegisterPerHandle(Handle handle, EventId event, DoubleHandleEventHandler handler, void* context,
                          bool servicePointCommand);
    bool FindPerHandle(Handle handle, EventId event, Entry<DoubleHandleEventHandler>& out, bool& haveInner) const;
    // Emits through signal, waiting until the handler ran when wait is set.
    template <class Signal, class... Args>
    void Emit(const Signal& signal, bool wait, const Args&... args);
    // Delivers one call of slot: from another thread queued through signal
    // (Emit), on the internal thread run at once, outside signal's emission.
    template <class Signal, class Slot, class... Args>
    void Deliver(const Signal& signal, Slot slot, bool wait, const Args&... args);

    // ---- delivery slots, run on the internal thread ----
    void FindAndExecuteSingleHandleCallbackAsync(Handle handle, EventId event, hx::ErrorID result);
    void ExecuteProxyLoginSettingsCallback(ProxyLoginRequestEventHandler handler, ProxyLoginSettings settings,
                                           void* context);
    void ExecuteDoubleHandleCallback(DoubleHandleEventHandler handler, Handle first, Handle second, EventId event,
                                     hx::ErrorID result, void* context);
    void ExecuteTripleHandleCallback(TripleHandleEventHandler handler, Handle first, Handle second, Handle third,
                                     EventId event, hx::ErrorID result, void* context);
    void ExecuteSessionInfoCallback(SessionInformationEventHandler handler, SessionInformation information,
                                    EventId event, hx::ErrorID result, void* context);
    void ExecuteRoomInfoCallback(RoomInformationEventHandler handler, Handle room, RoomInformation information,
                                 EventId event, hx::ErrorID result, void* context);
    void ExecuteServicePointInfoCallback(ServicePointInformationEventHandler handler, Handle servicePoint,
                                         ServicePointInformation information, EventId event, hx::ErrorID result,
                                         void* context);
    void ExecuteBlockInfoCallback(BlockInformationEventHandler handler, Handle block, BlockInformation information,
                                  EventId event, hx::ErrorID result, void* context);
    void ExecuteUserInfoCallback(UserInformationEventHandler handler, Handle user, UserInformation information,
                                 EventId event, hx::ErrorID result, void* context);
    void ExecuteHandleListCallback(HandleListEventHandler handler, Handle handle, HandleList list, EventId event,
                                   hx::ErrorID result, void* context);
    void ExecuteMemoryBlockCallback(MemoryBlockEventHandler handler, Handle first, Handle second, MemoryBlock block,
                                    EventId event, hx::ErrorID result, void* context);
    // The picture is taken by reference: the queued call's own reference
    // keeps it alive until the call has run.
    void ExecuteDesktopPartCallback(DesktopPartCallback handler, Handle handle, hx::Rect part, void* pixels,
                                    const BitmapPtr& bitmap, EventId event, hx::ErrorID result, void* context);

    FlatInterfaceFacade* const mFacade;
    al::ClientConferenceCommandAdapter& mSender;
    ThreadInfoPtr mInternalThread;
    // Set by ConnectDeliveries, cleared as DisconnectDeliveries begins: calls
    // run at once on the internal thread run only while it is set.
    std::atomic<bool> mDelivering;

    // The single-handle table and its lock.
    hx::threading::Lockable mSingleHandleLock;
    Table<SingleHandleEventHandler> mSingleHandle;

    // Every other table, under mTableLock.
    hx::threading::Lockable mTableLock;
    Table<DoubleHandleEventHandler> mDoubleHandle;
    std::map<EventId, HandleTable<DoubleHandleEventHandler>> mPerHandle;
    HandleTable<TripleHandleEventHandler> mServicePointTransfer[4];
    Table<MemoryBlockEventHandler> mMemoryBlock;
    Table<HandleListEventHandler> mHandleList;
    Table<SessionInformationEventHandler> mSessionInformation;
    Table<RoomInformationEventHandler> mRoomInformation;
    Table<ServicePointInformationEventHandler> mServicePointInformation;
    Table<BlockInformationEventHandler> mBlockInformation;
    Table<UserInformationEventHandler> mUserInformation;
    Entry<ProxyLoginRequestEventHandler> mProxyLogin;

    // ---- the twelve delivery signals ----
    hx::delegate::signal3<ProxyLoginRequestEventHandler, ProxyLoginSettings, void*> mProxyLoginSignal;
    hx::delegate::signal3<Handle, EventId, hx::ErrorID> mSingleHandleSignal;
    hx::delegate::signal6<DoubleHandleEventHandler, Handle, Handle, EventId, hx::ErrorID, void*> mDoubleHandleSignal;
    hx::delegate::signal7<TripleHandleEventHandler, Handle, Handle, Handle, EventId, hx::ErrorID, void*>
        mTripleHandleSignal;
    hx::delegate::signal5<SessionInformationEventHandler, SessionInformation, EventId, hx::ErrorID, void*>
        mSessionInfoSignal;
    hx::delegate::signal6<RoomInformationEventHandler, Handle, RoomInformation, EventId, hx::ErrorID, void*>
        mRoomInfoSignal;
    hx::delegate::signal6<ServicePointInformationEventHandler, Handle, ServicePointInformation, EventId, hx::ErrorID,
                          void*>
        mServicePointInfoSignal;
    hx::delegate::signal6<BlockInformationEventHandler, Handle, BlockInformation, EventId, hx::ErrorID, void*>
        mBlockInfoSignal;
    hx::delegate::signal6<UserInformationEventHandler, Handle, UserInformation, EventId, hx::ErrorID, void*>
        mUserInfoSignal;
    hx::delegate::signal6<HandleListEventHandler, Handle, HandleList, EventId, hx::ErrorID, void*> mHandleListSignal;
    hx::delegate::signal7<MemoryBlockEventHandler, Handle, Handle, MemoryBlock, EventId, hx::ErrorID, void*>
        mMemoryBlockSignal;
    hx::delegate::signal8<DesktopPartCallback, Handle, hx::Rect, void*, BitmapPtr, EventId, hx::ErrorID, void*>
        mDesktopPartSignal;
};

}  // namespace zelto
