#pragma once
// The slot list of a signal (SignalObserver), the receiver base (CallBack),
// the owner of a signal's observer (DelegateMemenToProxy) and the gate of a
// receiver's queued calls (DeliveryGate).
//
// Emissions are readers of the observer's ReaderWriterLockable and run at the
// same time; connect and the erasing operations are writers. A thread may
// connect, disconnect or emit again from inside a slot: a writer never blocks
// on the writer mutex while it is still counted as a reader, and no entry is
// erased while any emission walks the list (erasures made meanwhile are
// deferred to the end of the last one), so a walking emission's position
// always stays valid.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

#include "delegate/SlotMemento.h"
#include "mem/CachingAllocator.h"
#include "smart_ptr.h"
#include "threading/Events.h"
#include "threading/Lockable.h"
#include "threading/ThreadCallBack.h"
#include "threading/ThreadInfo.h"

namespace hx {
namespace delegate {
namespace comfort {

class CallBack;

// The gate through which queued calls reach a receiver's slots on other
// threads. A call records the gate's epoch when it is queued and runs only if
// the epoch is unchanged when its thread takes it; Close() (the receiver's
// disconnect_all) moves the epoch on and waits until the calls already inside
// on other threads have left. Counted: queued calls hold it, so a call that
// outlives its receiver still finds the gate closed.
class DeliveryGate : public smart_ptr::Obj {
public:
    DeliveryGate() : mEpoch(0), mInside(0), mWaiters(0) {}
    ~DeliveryGate() override {}

    unsigned long epoch() const { return mEpoch.load(std::memory_order_acquire); }

    // Passes one call with the epoch it was queued under: open() is false
    // when the gate was closed since. Leaves at the end of the scope.
    class Pass {
    public:
        Pass(const DeliveryGate* gate, unsigned long epoch);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        bool open() const { return mOpen; }

    private:
        friend class DeliveryGate;
        const DeliveryGate* mGate;
        const Pass* mOuter;  // the pass this thread held before, for Close()
        bool mOpen;
    };

    // Drops every call queued so far and waits until those running on other
    // threads have returned (a call running on the calling thread, which
    // closes its own receiver, is not waited for; nor is one whose thread
    // lent its passes to the calling thread, see Borrow).
    void Close() const;

    // The calling thread's innermost open pass, or null.
    static const Pass* CurrentPass();

    // Work that a call hands to another thread and waits for is part of
    // that call: while a Borrow lives, Close() on its thread treats the
    // passes lent (the waiting thread's CurrentPass() and those outside
    // it) as its own and does not wait for them, since they wait for this
    // thread. A receiver so closed is, as for a call that closes its own
    // receiver, not touched by the waiting call once the wait returns. The
    // lender keeps its passes (waits) until the borrowing work is done.
    class Borrow {
    public:
        explicit Borrow(const Pass* lent);
        ~Borrow();
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;

    private:
        friend class DeliveryGate;
        const Pass* mLent;
        const Borrow* mOuter;
    };

private:
    void leave() const;
    // Passes of this gate that Close() on the calling thread must not wait for.
    long ownPasses() const;

    mutable std::atomic<unsigned long> mEpoch;
    mutable std::atomic<long> mInside;
    mutable std::atomic<long> mWaiters;
    mutable std::mutex mWakeMutex;
    mutable std::condition_variable mWake;
};

// One slot entry of an observer: the memento and the thread the slot is bound
// to (null when unbound). Entries are ordered by object address alone.
class ComplexMemento {
public:
    ComplexMemento(const SlotMemento& memento, const smart_ptr::Ptr<threading::ThreadInfo>& thread)
        : mMemento(memento), mThread(thread), mErased(false) {}
    ComplexMemento(const ComplexMemento& o) : mMemento(o.mMemento), mThread(o.mThread), mErased(o.erased()) {}
    ComplexMemento& operator=(const ComplexMemento&) = delete;
    ~ComplexMemento() {}

    const SlotMemento& memento() const { return mMemento; }
    const smart_ptr::Ptr<threading::ThreadInfo>& thread() const { return mThread; }
    std::uintptr_t objectAddress() const { return mMemento.objectAddress(); }

    // An entry erased while emissions walked the list; skipped until it is
    // removed. Written only by a writer.
    bool erased() const { return mErased.load(std::memory_order_relaxed); }
    void markErased() const { mErased.store(true, std::memory_order_relaxed); }

    // Live: neither erased nor dead.
    bool live() const { return !erased() && mMemento.cell()->get() != 0; }

    bool operator<(const ComplexMemento& o) const { return objectAddress() < o.objectAddress(); }

private:
    SlotMemento mMemento;
    smart_ptr::Ptr<threading::ThreadInfo> mThread;
    mutable std::atomic<bool> mErased;
};

// Orders entries by object address (unsigned); also compares with a bare address.
struct ByObjectAddress {
    typedef void is_transparent;
    bool operator()(const ComplexMemento& a, const ComplexMemento& b) const { return a.objectAddress() < b.objectAddress(); }
    bool operator()(const ComplexMemento& a, std::uintptr_t b) const { return a.objectAddress() < b; }
    bool operator()(std::uintptr_t a, const ComplexMemento& b) const { return a < b.objectAddress(); }
};

typedef std::multiset<ComplexMemento, ByObjectAddress, mem::PooledNodeAllocator<ComplexMemento>> SlotSet;

// Observers come from a pool: signals are made and released in numbers by
// objects that come and go on many threads.
class SignalObserver : public smart_ptr::Obj,
                       public threading::ReaderWriterLockable,
                       private SlotSet,
                       public mem::CachingAllocator<SignalObserver, 4, 16384> {
public:
    // Orders smart pointers to observers by observer address.
    struct Sort4Ptr {
        bool operator()(const smart_ptr::Ptr<SignalObserver>& a, const smart_ptr::Ptr<SignalObserver>& b) const {
            return reinterpret_cast<std::uintptr_t>(a.get()) < reinterpret_cast<std::uintptr_t>(b.get());
        }
    };

    SignalObserver();
    ~SignalObserver() override;

    // Adds an unbound slot; size is the size in bytes of the receiving object.
    void connect(const SlotMemento& memento, unsigned int size);
    // Adds a slot bound to a thread (null: unbound).
    void connect(const SlotMemento& memento, unsigned int size, const smart_ptr::Ptr<threading::ThreadInfo>& thread);
    // Removes the first slot, in order, that matches the memento.
    void disconnect(const SlotKey& memento);
    // Marks every slot of the receiver dead; removes them unless the calling
    // thread is emitting this signal.
    void disconnect(const CallBack* receiver, unsigned int size);
    // Removes all dead slots.
    void disconnect_empties();
    // Removes every slot.
    void disconnect_all();
    // Number of entries, dead ones not yet removed included.
    int GetNumberConnectedSlots() const;

    // Number of entries read without locking; for the receivers' purge.
    std::size_t EntryCount() const { return mEntryCount.load(std::memory_order_acquire); }
    // True when a live slot of the receiver is connected here.
    bool HasLiveSlotsOf(const CallBack* receiver) const;

    // Calls visit(entry) for every live entry in order, as one emission: the
    // calling thread is registered as a reader for the walk, and dead slots
    // met are removed after the outermost emission of this thread.
    template <class Visit>
    void Walk(Visit&& visit) const {
        Emission emission(*this);
        for (SlotSet::const_iterator it = SlotSet::begin(); it != SlotSet::end(); ++it) {
            const ComplexMemento& entry = *it;
            if (entry.erased()) continue;
            const SlotMemento::Cell& cell = *entry.memento().cell();
            if (cell.get() == 0) {
                emission.sawDead();
                continue;
            }
            visit(entry);
            if (cell.get() == 0) emission.sawDead();
        }
    }

private:
    // The reader registration of one emission, and whether it met dead slots.
    class Emission {
    public:
        explicit Emission(const SignalObserver& observer);
        ~Emission();
        Emission(const Emission&) = delete;
        Emission& operator=(const Emission&) = delete;
        void sawDead() { mSawDead = true; }

    private:
        const SignalObserver& mObserver;
        bool mRegistered;
        bool mSawDead;
    };

    // Erases entry now, or marks it for erasure when emissions walk.
    void eraseOrDefer(SlotSet::const_iterator it);
    void insertEntry(const SlotMemento& memento, unsigned int size, const smart_ptr::Ptr<threading::ThreadInfo>& thread);

    // Under the writer side: true while a walk may hold a position in the
    // list, and then nothing is erased. Every walk runs as a registered
    // reader, so with the writer lock held the only threads that can be
    // inside one are this thread (a reader that writes) and threads that set
    // their registration aside to write. No walk counts itself: a count per
    // emission would cost two locked instructions more.
    bool walksMayHoldPositions() const { return isReader() || setAsideCount() != 0; }

    // Erasures were deferred; the end of the last walk removes them.
    mutable std::atomic<bool> mPendingErase;
    std::atomic<std::size_t> mEntryCount;
};

// Base of every receiver object. Records the observers in which the receiver
// has slots, and disconnects them all in disconnect_all().
//
// A receiver must call disconnect_all() first thing in its most-derived
// destructor: the CallBack destructor runs after the derived members are gone,
// too late to keep an emission on another thread out of them. The CallBack
// destructor checks this in every build and aborts when a live slot of the
// receiver is still connected.
class CallBack {
public:
    CallBack();
    // A copy is a new receiver without connections.
    CallBack(const CallBack&);
    CallBack& operator=(const CallBack&) { return *this; }
    ~CallBack();

    // Called by SignalObserver::connect, never by users.
    void connect(SignalObserver* observer, unsigned int size) const;
    // Disconnects every slot of this receiver from every observer. Returns
    // once no emission on another thread is inside one of its slots, except
    // emissions of a signal that the calling thread is itself emitting.
    void disconnect_all() const;
    // True when a live slot of this receiver is still connected anywhere.
    bool HasLiveSlots() const;
    // The gate of this receiver's queued calls, made on first use.
    DeliveryGate* deliveryGate() const;

private:
    // Guards mObservers and the purge and size bounds. A plain mutex: it is
    // only ever held for a few set operations and never taken twice by one
    // thread (taken under an observer's writer lock, never the other way).
    mutable std::mutex mLock;
    mutable std::set<smart_ptr::Ptr<SignalObserver>, SignalObserver::Sort4Ptr> mObservers;
    // mObservers.size(), written under mLock: a receiver that was never
    // connected (most objects) disconnects and is checked without locking.
    mutable std::atomic<std::size_t> mObserverCount;
    mutable int mPurgeThreshold;
    mutable unsigned int mSizeBound;
    mutable std::atomic<DeliveryGate*> mGate;  // holds one count of the gate
};

// The storage of every signal: one counted reference to its observer, made
// on the signal's first connection (or the first call of observer()): most
// signals of short-lived objects are never connected, and emitting or
// disconnecting a signal without observer does nothing. Its destructor
// disconnects all slots and releases the observer (receivers and pending
// queued calls that still list it keep it alive).
class DelegateMemenToProxy {
public:
    DelegateMemenToProxy() : mObserver(nullptr) {}
    ~DelegateMemenToProxy();
    DelegateMemenToProxy(const DelegateMemenToProxy&) = delete;
    DelegateMemenToProxy& operator=(const DelegateMemenToProxy&) = delete;

    // The observer, made now if the signal has none yet (safe on any thread).
    SignalObserver* observer() const;
    // The observer if it has been made, else null.
    SignalObserver* peekObserver() const { return mObserver.load(std::memory_order_acquire); }
    smart_ptr::Ptr<SignalObserver> observerPtr() const { return smart_ptr::Ptr<SignalObserver>(observer()); }

private:
    mutable std::atomic<SignalObserver*> mObserver;  // holds one count
};

}  // namespace comfort

namespace detail {
// Queues cb on the thread that info describes (ThreadObj::ScheduleOperation by
// description); a refused call counts event down. Taken by value: a caller
// that moves its pointer in keeps no count on the call once it is queued.
bool ScheduleOnThread(const threading::ThreadInfo& info, smart_ptr::Ptr<threading::ThreadCallBackBase> cb,
                      const smart_ptr::Ptr<threading::CountableEvent>& event);
}  // namespace detail

}  // namespace delegate
}  // namespace hx
