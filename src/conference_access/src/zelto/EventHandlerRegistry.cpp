/*
 * Keeps tables of event handlers, each with its context pointer, and has them called on one
 * internal thread. A raised event is looked up under a lock and its handler copied out. The call
 * then goes through a signal bound to the internal thread, or runs directly when the raiser is
 * already on that thread. Single-handle events are the exception: they are queued first and looked
 * up on arrival. ConnectDeliveries has to run before any handler can be reached, and
 * DisconnectDeliveries ends the calls. Registering a new per-handle or transfer entry also sends a
 * registration command through the sender.
 */
#include "zelto/EventHandlerRegistry.h"

#include <cstdint>
#include <vector>

#include "al/ClientConferenceCommandAdapter.h"
#include "graphic/Bitmap.h"
#include "threading/ThreadObj.h"

namespace zelto {

namespace {

// The first of the four service-point transfer events.
constexpr EventId kFirstTransferEvent = 26;
// The range covers events 26 to 29, and mServicePointTransfer is indexed by the distance from 26.
constexpr EventId kTransferEventCount = 4;

// One comparison checks both ends: 26 gives 0 and 29 gives 3, which pass, while 30 gives 4 and
// fails. A value below 26 is turned away only if the subtraction wraps to a large number, so the
// test depends on EventId being unsigned and no narrower than int.
bool IsTransferEvent(EventId event) { return event - kFirstTransferEvent < kTransferEventCount; }

}  // namespace

// Until ConnectDeliveries runs, no slot is connected and mInternalThread is empty, so a raised
// event goes to a signal that has nobody to call. The sender is kept by reference and must outlive
// every registration call.
EventHandlerRegistry::EventHandlerRegistry(FlatInterfaceFacade* facade, al::ClientConferenceCommandAdapter& sender)
    : mFacade(facade), mSender(sender), mDelivering(false), mProxyLogin{nullptr, nullptr} {}

// Deliveries stop before the members are destroyed, since the slots use the tables, the locks and
// mFacade.
EventHandlerRegistry::~EventHandlerRegistry() { DisconnectDeliveries(); }

// Binds each signal to its slot on internalThread. mInternalThread is written without a lock and
// read by IsInternalThread on whichever thread raises an event, so this call belongs before other
// threads start raising events.
void EventHandlerRegistry::ConnectDeliveries(const ThreadInfoPtr& internalThread) {
    mInternalThread = internalThread;
    mProxyLoginSignal.connect(this, &EventHandlerRegistry::ExecuteProxyLoginSettingsCallback, internalThread);
    mSingleHandleSignal.connect(this, &EventHandlerRegistry::FindAndExecuteSingleHandleCallbackAsync, internalThread);
    mDoubleHandleSignal.connect(this, &EventHandlerRegistry::ExecuteDoubleHandleCallback, internalThread);
    mTripleHandleSignal.connect(this, &EventHandlerRegistry::ExecuteTripleHandleCallback, internalThread);
    mSessionInfoSignal.connect(this, &EventHandlerRegistry::ExecuteSessionInfoCallback, internalThread);
    mRoomInfoSignal.connect(this, &EventHandlerRegistry::ExecuteRoomInfoCallback, internalThread);
    mServicePointInfoSignal.connect(this, &EventHandlerRegistry::ExecuteServicePointInfoCallback, internalThread);
    mBlockInfoSignal.connect(this, &EventHandlerRegistry::ExecuteBlockInfoCallback, internalThread);
    mUserInfoSignal.connect(this, &EventHandlerRegistry::ExecuteUserInfoCallback, internalThread);
    mHandleListSignal.connect(this, &EventHandlerRegistry::ExecuteHandleListCallback, internalThread);
    mMemoryBlockSignal.connect(this, &EventHandlerRegistry::ExecuteMemoryBlockCallback, internalThread);
    mDesktopPartSignal.connect(this, &EventHandlerRegistry::ExecuteDesktopPartCallback, internalThread);
    // Set last, so that a direct call in Deliver can't start before all the signals are connected.
    mDelivering.store(true, std::memory_order_seq_cst);
}

// The tables and mInternalThread stay as they are. Registering therefore still works, and an event
// raised on the internal thread still takes the direct path in Deliver, where the cleared flag
// stops it.
void EventHandlerRegistry::DisconnectDeliveries() {
    // Cleared before the delivery gate closes (in disconnect_all), so that a
    // call on the internal thread either sees the flag cleared, or enters the
    // gate before it closes and is waited for (see Deliver).
    mDelivering.store(false, std::memory_order_seq_cst);
    disconnect_all();
}

// False while mInternalThread is empty, which sends events down the signal path in Deliver.
bool EventHandlerRegistry::IsInternalThread() const {
    return mInternalThread && pthread_equal(mInternalThread->threadId(), hx::threading::GetCurrentThreadId());
}

// ---- tables ----

template <class K, class F>
int EventHandlerRegistry::Register(std::map<K, Entry<F>>& table, const K& key, F handler, void* context,
                                   bool& added) {
    // The caller holds the lock that guards the table. A key holds one handler at a time: setting
    // A on a free key sets added, setting B after it is refused and A stays, a null handler
    // removes A, and then B can be set. The callers that send a command do so only when added is
    // true, so a refusal or a removal sends nothing.
    added = false;
    auto it = table.find(key);
    if (it != table.end()) {
        // Refused even when the handler is the one already stored, so changing only the context
        // takes a removal first.
        if (handler) return hx::zelto_EventHandlerCannotBeSetTwice;
        table.erase(it);
        return hx::zelto_Success;
    }
    // Removing a key that isn't there counts as success. A null handler is never stored, which is
    // why the slots can call what they are given without a test.
    if (handler) {
        table.emplace(key, Entry<F>{handler, context});
        added = true;
    }
    return hx::zelto_Success;
}

// Hands out a copy of the entry, so the caller can let go of the lock before the handler runs.
// When the key is missing, out is left untouched and must not be used.
template <class K, class F>
bool EventHandlerRegistry::Find(const std::map<K, Entry<F>>& table, const K& key, Entry<F>& out) {
    auto it = table.find(key);
    if (it == table.end()) return false;
    out = it->second;
    return true;
}

// For the tables whose entries need no command to the server, hence added is dropped.
template <class K, class F>
int EventHandlerRegistry::RegisterLocked(std::map<K, Entry<F>>& table, const K& key, F handler, void* context) {
    hx::threading::Lock guard(mTableLock);
    bool added = false;
    return Register(table, key, handler, context, added);
}

// The lock covers the lookup alone, so a handler may itself register or remove handlers. The price
// is that an event looked up before a removal still reaches the old handler with its old context,
// possibly later from the queue. A context must therefore stay valid beyond the call that removes
// it.
template <class K, class F>
bool EventHandlerRegistry::FindLocked(const std::map<K, Entry<F>>& table, const K& key, Entry<F>& out) const {
    hx::threading::Lock guard(mTableLock);
    return Find(table, key, out);
}

// This table has its own lock, the one FindAndExecuteSingleHandleCallbackAsync takes; mTableLock
// does not guard it.
int EventHandlerRegistry::RegisterSingleHandle(EventId event, SingleHandleEventHandler handler, void* context) {
    hx::threading::Lock guard(mSingleHandleLock);
    bool added = false;
    return Register(mSingleHandle, event, handler, context, added);
}

// These entries apply to an event whatever its handle. RouteHandleEvent falls back on them when
// the event has no per-handle table.
int EventHandlerRegistry::RegisterDoubleHandle(EventId event, DoubleHandleEventHandler handler, void* context) {
    return RegisterLocked(mDoubleHandle, event, handler, context);
}

int EventHandlerRegistry::RegisterMemoryBlock(EventId event, MemoryBlockEventHandler handler, void* context) {
    return RegisterLocked(mMemoryBlock, event, handler, context);
}

int EventHandlerRegistry::RegisterHandleList(EventId event, HandleListEventHandler handler, void* context) {
    return RegisterLocked(mHandleList, event, handler, context);
}

int EventHandlerRegistry::RegisterSessionInformation(EventId event, SessionInformationEventHandler handler,
                                                     void* context) {
    return RegisterLocked(mSessionInformation, event, handler, context);
}

int EventHandlerRegistry::RegisterRoomInformation(EventId event, RoomInformationEventHandler handler, void* context) {
    return RegisterLocked(mRoomInformation, event, handler, context);
}

int EventHandlerRegistry::RegisterServicePointInformation(EventId event, ServicePointInformationEventHandler handler,
                                                          void* context) {
    return RegisterLocked(mServicePointInformation, event, handler, context);
}

int EventHandlerRegistry::RegisterBlockInformation(EventId event, BlockInformationEventHandler handler,
                                                   void* context) {
    return RegisterLocked(mBlockInformation, event, handler, context);
}

int EventHandlerRegistry::RegisterUserInformation(EventId event, UserInformationEventHandler handler, void* context) {
    return RegisterLocked(mUserInformation, event, handler, context);
}

// Entries are keyed by event and then by handle. Rooms, service points and connections share this
// one table, so the same handle and event can't be set twice even through different register
// methods.
int EventHandlerRegistry::RegisterPerHandle(Handle handle, EventId event, DoubleHandleEventHandler handler,
                                            void* context, bool servicePointCommand) {
    bool added = false;
    int result;
    {
        hx::threading::Lock guard(mTableLock);
        // The inner table is made on every call and never removed: the
        // routing of room events depends on its existence alone.
        result = Register(mPerHandle[event], handle, handler, context, added);
    }
    // Sent with no lock held: sending takes the channel's domain lock, which
    // the delivering thread holds while it dispatches.
    if (added) {
        if (servicePointCommand)
            mSender.DoRegisterServicePointEventHandler(handle, event);
        else
            mSender.DoRegisterRoomEventHandler(handle, event);
    }
    // Tells how the table changed; the outcome of the sending is not part of it.
    return result;
}

int EventHandlerRegistry::RegisterRoomEvent(Handle room, EventId event, DoubleHandleEventHandler handler,
                                            void* context) {
    return RegisterPerHandle(room, event, handler, context, false);
}

int EventHandlerRegistry::RegisterServicePointEvent(Handle servicePoint, EventId event,
                                                    DoubleHandleEventHandler handler, void* context) {
    return RegisterPerHandle(servicePoint, event, handler, context, true);
}

// Announced with the room command, like a room event.
int EventHandlerRegistry::RegisterConnectionEvent(Handle connection, EventId event, DoubleHandleEventHandler handler,
                                                  void* context) {
    return RegisterPerHandle(connection, event, handler, context, false);
}

// Each of the four events has its own table keyed by service point; event 27, for instance, uses
// table 1.
int EventHandlerRegistry::RegisterServicePointTransferEvent(Handle servicePoint, EventId event,
                                                            TripleHandleEventHandler handler, void* context) {
    // Has to come before the indexing below, which has no bounds check of its own.
    if (!IsTransferEvent(event)) return hx::zelto_EventTypeNotSupported;
    bool added = false;
    int result;
    {
        hx::threading::Lock guard(mTableLock);
        result = Register(mServicePointTransfer[event - kFirstTransferEvent], servicePoint, handler, context, added);
    }
    // Sent after the lock is released, for the same reason as in RegisterPerHandle.
    if (added) mSender.DoRegisterServicePointEventHandler(servicePoint, event);
    return result;
}

// A single slot with looser rules than Register: setting the same handler again is allowed and
// replaces its context, a different one is refused until the slot has been cleared, and null
// clears it whether or not it was set.
int EventHandlerRegistry::SetProxyLoginRequestHandler(ProxyLoginRequestEventHandler handler, void* context) {
    hx::threading::Lock guard(mTableLock);
    if (handler && mProxyLogin.handler && mProxyLogin.handler != handler)
        return hx::zelto_EventHandlerCannotBeSetTwice;
    mProxyLogin = Entry<ProxyLoginRequestEventHandler>{handler, handler ? context : nullptr};
    return hx::zelto_Success;
}

// Empties the inner tables but keeps them in mPerHandle. An event that once had a per-handle
// registration thus still doesn't fall back to the event-wide handler in RouteHandleEvent. No
// command is sent, and registering the same handle afterwards counts as new and sends one again.
void EventHandlerRegistry::DropPerHandleEntries() {
    hx::threading::Lock guard(mTableLock);
    for (auto& inner : mPerHandle) inner.second.clear();
    for (auto& table : mServicePointTransfer) table.clear();
}

// Reports two things: whether this handle has a handler, and through haveInner whether the event
// has ever had a per-handle registration call. Only RouteHandleEvent makes use of the second.
bool EventHandlerRegistry::FindPerHandle(Handle handle, EventId event, Entry<DoubleHandleEventHandler>& out,
                                         bool& haveInner) const {
    hx::threading::Lock guard(mTableLock);
    auto inner = mPerHandle.find(event);
    haveInner = inner != mPerHandle.end();
    return haveInner && Find(inner->second, handle, out);
}

// ---- dispatch ----

template <class Signal, class... Args>
void EventHandlerRegistry::Emit(const Signal& signal, bool wait, const Args&... args) {
    // Without wait the raiser goes on at once, and the handler may run after it has returned.
    if (!wait) {
        signal(args...);
        return;
    }
    // A queued call raises the event's count and counts it down once the
    // handler has returned (or the call was dropped); when nothing was
    // queued it stays 0.
    EventPtr done(new hx::threading::CountableEvent);
    // The event goes in front of the handler's own arguments and is for the signal, not for the
    // slot.
    signal(done, args...);
    // The count is also 0 when the handler has already finished, so both cases skip the wait. The
    // wait has no time limit: a raiser must not hold a lock that the handler, or a call queued
    // before it, needs.
    if (done->GetTicks() != 0) hx::threading::WaitForObjectEx(done, hx::threading::INFINITE_WAIT);
}

// The one place that chooses between queueing and calling directly. On the internal thread wait
// has no effect, because the direct call returns only after the handler has; queueing and then
// waiting there would block the very thread that has to run the call.
template <class Signal, class Slot, class... Args>
void EventHandlerRegistry::Deliver(const Signal& signal, Slot slot, bool wait, const Args&... args) {
    if (!IsInternalThread()) {
        Emit(signal, wait, args...);
        return;
    }
    // On the internal thread the signal would call the slot at once as well,
    // but inside its emission, holding its reader lock around the handler:
    // every lock the handler takes would then come after that reader lock,
    // while a thread holding such a lock raises an event, taking the reader
    // lock to queue it. With DisconnectDeliveries waiting as writer between
    // the two readers, the three threads would wait for ever. So the slot is
    // called here, with no lock held, through the registry's delivery gate,
    // as a queued call is: DisconnectDeliveries on another thread waits until
    // it has returned, and once DisconnectDeliveries has begun nothing runs.
    const hx::delegate::comfort::DeliveryGate* gate = deliveryGate();
    // The epoch is read before the flag on purpose. If the flag is still set afterwards,
    // DisconnectDeliveries had not cleared it when the epoch was taken; in the reverse order a
    // disconnect could slip in between the two reads.
    const unsigned long epoch = gate->epoch();
    if (!mDelivering.load(std::memory_order_seq_cst)) return;
    // A named object, so that it lasts until the handler has returned. As a temporary it would be
    // gone before the call below, and a disconnecting thread would have nothing to wait for.
    const hx::delegate::comfort::DeliveryGate::Pass pass(gate, epoch);
    if (pass.open()) (this->*slot)(args...);
}

// Queued without a lookup, so the table is consulted when the call arrives. A handler registered
// after the event was raised but before it arrives is still called, and one removed in that time
// is not.
void EventHandlerRegistry::FindAndExecuteSingleHandleCallback(Handle handle, EventId event, hx::ErrorID result) {
    Deliver(mSingleHandleSignal, &EventHandlerRegistry::FindAndExecuteSingleHandleCallbackAsync, false, handle, event,
            result);
}

void EventHandlerRegistry::FindAndExecuteSingleHandleCallbackAsync(Handle handle, EventId event,
                                                                   hx::ErrorID result) {
    Entry<SingleHandleEventHandler> entry;
    {
        hx::threading::Lock guard(mSingleHandleLock);
        if (!Find(mSingleHandle, event, entry)) return;
    }
    // Runs after the block above has released the lock, so the handler may change its own
    // registration.
    entry.handler(mFacade, handle, event, result, entry.context);
}

// The first handle only selects the handler, which receives second and third. With no first handle
// the event-wide table is used; otherwise only the per-handle table counts, with no fallback to
// the event-wide one as in RouteHandleEvent.
void EventHandlerRegistry::FindAndExecuteDoubleHandleCallback(Handle first, Handle second, Handle third,
                                                              EventId event, hx::ErrorID result, bool wait) {
    Entry<DoubleHandleEventHandler> entry;
    bool haveInner = false;
    const bool found = first.IsNone() ? FindLocked(mDoubleHandle, event, entry)
                                      : FindPerHandle(first, event, entry, haveInner);
    if (!found) return;
    Deliver(mDoubleHandleSignal, &EventHandlerRegistry::ExecuteDoubleHandleCallback, wait, entry.handler, second, third,
            event, result, entry.context);
}

void EventHandlerRegistry::FindAndExecuteMemoryBlockCallback(Handle first, Handle second, const MemoryBlock& block,
                                                             EventId event, hx::ErrorID result, bool wait) {
    Entry<MemoryBlockEventHandler> entry;
    if (!FindLocked(mMemoryBlock, event, entry)) return;
    // In both cases the handler is done before this method returns, so the raiser's block can be
    // passed on without copying its bytes.
    if (wait || IsInternalThread()) {
        // The raiser keeps the bytes until the handler has returned.
        Deliver(mMemoryBlockSignal, &EventHandlerRegistry::ExecuteMemoryBlockCallback, wait, entry.handler, first,
                second, block, event, result, entry.context);
        return;
    }
    // A queued call owns a copy of the payload, released after its handler.
    MemoryBlock owned;
    // A null pointer or a length of 0 leaves the copy without bytes; the event is still delivered,
    // with its text.
    if (block.mData && block.mLength > 0) owned.Copy(block.mData, block.mLength);
    owned.mText = block.mText;
    // Emitted directly, since the test above has already ruled out both waiting and the internal
    // thread, the two cases Deliver would handle differently.
    mMemoryBlockSignal(entry.handler, first, second, owned, event, result, entry.context);
}

// The first handle plays no part: one handler serves the event, and it gets the second handle and
// the list.
void EventHandlerRegistry::FindAndExecuteHandleListCallback(Handle, Handle second, const HandleList& list,
                                                            EventId event, hx::ErrorID result, bool wait) {
    Entry<HandleListEventHandler> entry;
    if (!FindLocked(mHandleList, event, entry)) return;
    Deliver(mHandleListSignal, &EventHandlerRegistry::ExecuteHandleListCallback, wait, entry.handler, second, list,
            event, result, entry.context);
}

// Three outcomes. If only room A is registered for event 5, event 5 for A goes to its handler,
// while event 5 for room B is dropped even when an event-wide handler for 5 exists. If event 6 has
// never had a per-handle registration call, it goes to the event-wide handler.
void EventHandlerRegistry::RouteHandleEvent(Handle first, Handle second, Handle third, EventId event,
                                            hx::ErrorID result) {
    Entry<DoubleHandleEventHandler> entry;
    bool haveInner = false;
    if (FindPerHandle(first, event, entry, haveInner)) {
        Deliver(mDoubleHandleSignal, &EventHandlerRegistry::ExecuteDoubleHandleCallback, false, entry.handler, second,
                third, event, result, entry.context);
    } else if (!haveInner) {
        DeliverDoubleHandle(second, third, event, result);
    }
}

// Event-wide lookup only; without an entry the event is dropped.
void EventHandlerRegistry::DeliverDoubleHandle(Handle second, Handle third, EventId event, hx::ErrorID result) {
    Entry<DoubleHandleEventHandler> entry;
    if (FindLocked(mDoubleHandle, event, entry))
        Deliver(mDoubleHandleSignal, &EventHandlerRegistry::ExecuteDoubleHandleCallback, false, entry.handler, second,
                third, event, result, entry.context);
}

void EventHandlerRegistry::DeliverServicePointTransfer(Handle first, Handle second, Handle third, EventId event,
                                                       hx::ErrorID result) {
    // Keeps the index below within the four tables.
    if (!IsTransferEvent(event)) return;
    Entry<TripleHandleEventHandler> entry;
    // The service point both selects the handler and is passed to it, unlike in RouteHandleEvent,
    // where the first handle is used for the lookup alone.
    if (FindLocked(mServicePointTransfer[event - kFirstTransferEvent], first, entry))
        Deliver(mTripleHandleSignal, &EventHandlerRegistry::ExecuteTripleHandleCallback, false, entry.handler, first,
                second, third, event, result, entry.context);
}

// The handler and context are fixed here, when the event is raised, and travel with the queued
// call, so a later change to the table doesn't affect it.
void EventHandlerRegistry::DeliverSessionInformation(const SessionInformation& information, EventId event,
                                                     hx::ErrorID result) {
    Entry<SessionInformationEventHandler> entry;
    if (FindLocked(mSessionInformation, event, entry))
        Deliver(mSessionInfoSignal, &EventHandlerRegistry::ExecuteSessionInfoCallback, false, entry.handler,
                information, event, result, entry.context);
}

// The lookup goes by event alone, so one handler serves all rooms and tells them apart by the
// handle it receives. Service points, blocks and users below work in the same way.
void EventHandlerRegistry::DeliverRoomInformation(Handle room, const RoomInformation& information, EventId event,
                                                  hx::ErrorID result) {
    Entry<RoomInformationEventHandler> entry;
    if (FindLocked(mRoomInformation, event, entry))
        Deliver(mRoomInfoSignal, &EventHandlerRegistry::ExecuteRoomInfoCallback, false, entry.handler, room,
                information, event, result, entry.context);
}

void EventHandlerRegistry::DeliverServicePointInformation(Handle servicePoint,
                                                          const ServicePointInformation& information, EventId event,
                                                          hx::ErrorID result) {
    Entry<ServicePointInformationEventHandler> entry;
    if (FindLocked(mServicePointInformation, event, entry))
        Deliver(mServicePointInfoSignal, &EventHandlerRegistry::ExecuteServicePointInfoCallback, false, entry.handler,
                servicePoint, information, event, result, entry.context);
}

void EventHandlerRegistry::DeliverBlockInformation(Handle block, const BlockInformation& information, EventId event,
                                                   hx::ErrorID result) {
    Entry<BlockInformationEventHandler> entry;
    if (FindLocked(mBlockInformation, event, entry))
        Deliver(mBlockInfoSignal, &EventHandlerRegistry::ExecuteBlockInfoCallback, false, entry.handler, block,
                information, event, result, entry.context);
}

void EventHandlerRegistry::DeliverUserInformation(Handle user, const UserInformation& information, EventId event,
                                                  hx::ErrorID result) {
    Entry<UserInformationEventHandler> entry;
    if (FindLocked(mUserInformation, event, entry))
        Deliver(mUserInfoSignal, &EventHandlerRegistry::ExecuteUserInfoCallback, false, entry.handler, user,
                information, event, result, entry.context);
}

// Unlike FindAndExecuteMemoryBlockCallback, this makes no copy of the payload for a queued call
// and doesn't wait either. Whatever keeps the bytes alive until the handler runs has to come with
// the block itself.
void EventHandlerRegistry::DeliverSharedMemoryBlock(Handle first, Handle second, const MemoryBlock& block,
                                                    EventId event, hx::ErrorID result) {
    Entry<MemoryBlockEventHandler> entry;
    if (FindLocked(mMemoryBlock, event, entry))
        Deliver(mMemoryBlockSignal, &EventHandlerRegistry::ExecuteMemoryBlockCallback, false, entry.handler, first,
                second, block, event, result, entry.context);
}

// The handler comes from the caller and not from a table, hence the null test. Nothing here copies
// what pixels points to, so the memory must stay valid until a queued call has run. The bitmap
// travels with the call, though the handler never receives it.
void EventHandlerRegistry::DeliverDesktopPart(DesktopPartCallback handler, Handle handle, const hx::Rect& part,
                                              void* pixels, const BitmapPtr& bitmap, EventId event,
                                              hx::ErrorID result, void* context) {
    if (handler)
        Deliver(mDesktopPartSignal, &EventHandlerRegistry::ExecuteDesktopPartCallback, false, handler, handle, part,
                pixels, bitmap, event, result, context);
}

// True means that a handler was set when the request was raised, not that it has run or answered;
// on another thread the call is merely queued. False means nobody was asked.
bool EventHandlerRegistry::DeliverProxyLoginRequest(const ProxyLoginSettings& settings) {
    Entry<ProxyLoginRequestEventHandler> entry;
    {
        hx::threading::Lock guard(mTableLock);
        entry = mProxyLogin;
    }
    if (!entry.handler) return false;
    Deliver(mProxyLoginSignal, &EventHandlerRegistry::ExecuteProxyLoginSettingsCallback, false, entry.handler, settings,
            entry.context);
    return true;
}

// ---- delivery slots ----

void EventHandlerRegistry::ExecuteProxyLoginSettingsCallback(ProxyLoginRequestEventHandler handler,
                                                             ProxyLoginSettings settings, void* context) {
    // The slots take their payload by value, although it is raised by reference, so the handler
    // works on the slot's own object. The handler is run with no registry lock held.
    handler(mFacade, settings, context);
}

// First and second here are the raiser's second and third handles; the one used for the lookup has
// been left behind.
void EventHandlerRegistry::ExecuteDoubleHandleCallback(DoubleHandleEventHandler handler, Handle first, Handle second,
                                                       EventId event, hx::ErrorID result, void* context) {
    handler(mFacade, first, second, event, result, context);
}

void EventHandlerRegistry::ExecuteTripleHandleCallback(TripleHandleEventHandler handler, Handle first, Handle second,
                                                       Handle third, EventId event, hx::ErrorID result,
                                                       void* context) {
    handler(mFacade, first, second, third, event, result, context);
}

void EventHandlerRegistry::ExecuteSessionInfoCallback(SessionInformationEventHandler handler,
                                                      SessionInformation information, EventId event,
                                                      hx::ErrorID result, void* context) {
    handler(mFacade, information, event, result, context);
}

void EventHandlerRegistry::ExecuteRoomInfoCallback(RoomInformationEventHandler handler, Handle room,
                                                   RoomInformation information, EventId event, hx::ErrorID result,
                                                   void* context) {
    handler(mFacade, room, information, event, result, context);
}

void EventHandlerRegistry::ExecuteServicePointInfoCallback(ServicePointInformationEventHandler handler,
                                                           Handle servicePoint, ServicePointInformation information,
                                                           EventId event, hx::ErrorID result, void* context) {
    handler(mFacade, servicePoint, information, event, result, context);
}

void EventHandlerRegistry::ExecuteBlockInfoCallback(BlockInformationEventHandler handler, Handle block,
                                                    BlockInformation information, EventId event, hx::ErrorID result,
                                                    void* context) {
    handler(mFacade, block, information, event, result, context);
}

void EventHandlerRegistry::ExecuteUserInfoCallback(UserInformationEventHandler handler, Handle user,
                                                   UserInformation information, EventId event, hx::ErrorID result,
                                                   void* context) {
    handler(mFacade, user, information, event, result, context);
}

void EventHandlerRegistry::ExecuteHandleListCallback(HandleListEventHandler handler, Handle handle, HandleList list,
                                                     EventId event, hx::ErrorID result, void* context) {
    handler(mFacade, handle, list, event, result, context);
}

void EventHandlerRegistry::ExecuteMemoryBlockCallback(MemoryBlockEventHandler handler, Handle first, Handle second,
                                                      MemoryBlock block, EventId event, hx::ErrorID result,
                                                      void* context) {
    handler(mFacade, first, second, block, event, result, context);
}

// Turns the edges of the rectangle into a position and a size: left 10, top 20, right 110, bottom
// 70 become position 10, 20 and size 100 by 50.
void EventHandlerRegistry::ExecuteDesktopPartCallback(DesktopPartCallback handler, Handle handle, hx::Rect part,
                                                      void* pixels, const BitmapPtr&, EventId event, hx::ErrorID result,
                                                      void* context) {
    int width = 0;
    int height = 0;
    // If either direction is empty or reversed, both sizes stay 0: left 10, right 10, top 0,
    // bottom 50 gives 0 by 0, not 0 by 50. The handler is still called, so it learns the event and
    // result even without an area.
    if (part.left < part.right && part.top < part.bottom) {
        // Widened: the difference of two extreme edges overflows 32 bits.
        width = static_cast<int>(static_cast<std::int64_t>(part.right) - part.left);
        height = static_cast<int>(static_cast<std::int64_t>(part.bottom) - part.top);
    }
    handler(mFacade, handle, part.left, part.top, width, height, pixels, event, result, context);
}

}  // namespace zelto
