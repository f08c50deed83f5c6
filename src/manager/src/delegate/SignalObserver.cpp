#include "delegate/SignalObserver.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FullLog.h"
#include "threading/ThreadObj.h"

namespace hx {
namespace delegate {
namespace comfort {

using smart_ptr::Ptr;
using threading::ReaderLock;
using threading::WriterLock;

// ---- DeliveryGate ---------------------------------------------------------

namespace {
// The innermost open pass of the calling thread; passes nest when a queued
// call waits and runs further calls.
thread_local const DeliveryGate::Pass* tInnermostPass = nullptr;
// The innermost borrow of the calling thread (passes lent by threads that
// wait for its work).
thread_local const DeliveryGate::Borrow* tInnermostBorrow = nullptr;
}  // namespace

const DeliveryGate::Pass* DeliveryGate::CurrentPass() { return tInnermostPass; }

DeliveryGate::Borrow::Borrow(const Pass* lent) : mLent(lent), mOuter(tInnermostBorrow) { tInnermostBorrow = this; }

DeliveryGate::Borrow::~Borrow() { tInnermostBorrow = mOuter; }

long DeliveryGate::ownPasses() const {
    long own = 0;
    for (const Pass* p = tInnermostPass; p; p = p->mOuter)
        if (p->mGate == this) ++own;
    for (const Borrow* b = tInnermostBorrow; b; b = b->mOuter)
        for (const Pass* p = b->mLent; p; p = p->mOuter)
            if (p->mGate == this) ++own;
    return own;
}

DeliveryGate::Pass::Pass(const DeliveryGate* gate, unsigned long epoch) : mGate(gate), mOuter(nullptr), mOpen(true) {
    if (!mGate) return;
    // Counted in before the epoch is read, and Close() moves the epoch on
    // before it reads the count (both sequentially consistent): either this
    // pass sees the new epoch, or Close() sees this pass inside and waits.
    mGate->mInside.fetch_add(1, std::memory_order_seq_cst);
    if (mGate->mEpoch.load(std::memory_order_seq_cst) != epoch) {
        mOpen = false;
        mGate->leave();
        mGate = nullptr;
        return;
    }
    mOuter = tInnermostPass;
    tInnermostPass = this;
}

DeliveryGate::Pass::~Pass() {
    if (!mGate) return;
    tInnermostPass = mOuter;
    mGate->leave();
}

void DeliveryGate::leave() const {
    mInside.fetch_sub(1, std::memory_order_seq_cst);
    if (mWaiters.load(std::memory_order_seq_cst) != 0) {
        // Taking the mutex orders this against a closer about to wait.
        { std::lock_guard<std::mutex> guard(mWakeMutex); }
        mWake.notify_all();
    }
}

void DeliveryGate::Close() const {
    mEpoch.fetch_add(1, std::memory_order_seq_cst);
    // Passes of this thread (a call that closes its own receiver), and those
    // lent to it by threads waiting for it, stay inside until this returns:
    // they are not waited for.
    const long own = ownPasses();
    if (mInside.load(std::memory_order_seq_cst) <= own) return;
    mWaiters.fetch_add(1, std::memory_order_seq_cst);
    {
        std::unique_lock<std::mutex> lock(mWakeMutex);
        mWake.wait(lock, [this, own] { return mInside.load(std::memory_order_seq_cst) <= own; });
    }
    mWaiters.fetch_sub(1, std::memory_order_seq_cst);
}

// ---- SignalObserver -------------------------------------------------------

SignalObserver::SignalObserver() : mPendingErase(false), mEntryCount(0) {}

SignalObserver::~SignalObserver() {}

SignalObserver::Emission::Emission(const SignalObserver& observer)
    : mObserver(observer), mRegistered(observer.acquire_read()), mSawDead(false) {}

SignalObserver::Emission::~Emission() {
    // Flag dead entries before the registration ends, so that the last
    // reader to leave sees the flag.
    if (mSawDead) mObserver.mPendingErase.store(true, std::memory_order_release);
    if (!mRegistered) return;  // nested: the outer emission of this thread cleans up
    mObserver.release_read();
    // Dead entries are removed by a walk that leaves no reader behind, nor a
    // reader that set its registration aside to write (it may be walking);
    // while other readers go on they stay flagged, for the next such walk.
    if (mObserver.readerCount() == 0 && mObserver.setAsideCount() == 0 &&
        mObserver.mPendingErase.load(std::memory_order_acquire))
        const_cast<SignalObserver&>(mObserver).disconnect_empties();
}

void SignalObserver::insertEntry(const SlotMemento& memento, unsigned int size,
                                 const Ptr<threading::ThreadInfo>& thread) {
    WriterLock guard(static_cast<const ReaderWriterLockable&>(*this));
    // A multiset inserts after the entries with the same object: connection order.
    SlotSet::insert(ComplexMemento(memento, thread));
    mEntryCount.fetch_add(1, std::memory_order_acq_rel);
    if (const CallBack* receiver = memento.receiver()) receiver->connect(this, size);
}

void SignalObserver::connect(const SlotMemento& memento, unsigned int size) {
    insertEntry(memento, size, Ptr<threading::ThreadInfo>());
}

void SignalObserver::connect(const SlotMemento& memento, unsigned int size,
                             const Ptr<threading::ThreadInfo>& thread) {
    insertEntry(memento, size, thread);
}

void SignalObserver::eraseOrDefer(SlotSet::const_iterator it) {
    // Called under the writer side: no other thread reads, but walks that are
    // suspended in a writer wait (and this thread's own walks) hold positions.
    if (!walksMayHoldPositions()) {
        SlotSet::erase(it);
        mEntryCount.fetch_sub(1, std::memory_order_acq_rel);
    } else {
        it->markErased();
        mPendingErase.store(true, std::memory_order_release);
    }
}

void SignalObserver::disconnect(const SlotKey& memento) {
    WriterLock guard(static_cast<const ReaderWriterLockable&>(*this));
    for (SlotSet::const_iterator it = SlotSet::lower_bound(memento.objectAddress()); it != SlotSet::end(); ++it) {
        if (it->objectAddress() != memento.objectAddress()) break;
        if (!it->erased() && it->memento().matches(memento)) {
            eraseOrDefer(it);
            return;
        }
    }
}

void SignalObserver::disconnect(const CallBack* receiver, unsigned int size) {
    bool killed = false;
    {
        ReaderLock guard(this);
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(receiver);
        // A slot's object lies within the receiving object, so no entry of
        // this receiver comes before address - size.
        const std::uintptr_t from = address >= size ? address - size : 0;
        for (SlotSet::const_iterator it = SlotSet::lower_bound(from); it != SlotSet::end(); ++it) {
            if (it->memento().receiver() == receiver) {
                it->memento().Kill();
                killed = true;
            }
        }
    }
    if (!isReader()) {
        // Also waits until emissions on other threads have left the slots.
        disconnect_empties();
    } else if (killed) {
        // Inside an emission of this signal: the end of the outermost one
        // removes the dead entries (waiting here for the other emitters could
        // deadlock against them).
        mPendingErase.store(true, std::memory_order_release);
    }
}

void SignalObserver::disconnect_empties() {
    WriterLock guard(static_cast<const ReaderWriterLockable&>(*this));
    if (walksMayHoldPositions()) {
        mPendingErase.store(true, std::memory_order_release);
        return;
    }
    mPendingErase.store(false, std::memory_order_release);
    for (SlotSet::const_iterator it = SlotSet::begin(); it != SlotSet::end();) {
        if (!it->live()) {
            it = SlotSet::erase(it);
            mEntryCount.fetch_sub(1, std::memory_order_acq_rel);
        } else {
            ++it;
        }
    }
}

void SignalObserver::disconnect_all() {
    WriterLock guard(static_cast<const ReaderWriterLockable&>(*this));
    if (!walksMayHoldPositions()) {
        SlotSet::clear();
        mEntryCount.store(0, std::memory_order_release);
        mPendingErase.store(false, std::memory_order_release);
        return;
    }
    for (SlotSet::const_iterator it = SlotSet::begin(); it != SlotSet::end(); ++it) it->markErased();
    mPendingErase.store(true, std::memory_order_release);
}

int SignalObserver::GetNumberConnectedSlots() const {
    ReaderLock guard(this);
    return static_cast<int>(SlotSet::size());
}

bool SignalObserver::HasLiveSlotsOf(const CallBack* receiver) const {
    ReaderLock guard(this);
    for (const ComplexMemento& entry : static_cast<const SlotSet&>(*this))
        if (entry.memento().receiver() == receiver && entry.live()) return true;
    return false;
}

// ---- CallBack -------------------------------------------------------------

CallBack::CallBack() : mObserverCount(0), mPurgeThreshold(16), mSizeBound(16), mGate(nullptr) {}

CallBack::CallBack(const CallBack&) : mObserverCount(0), mPurgeThreshold(16), mSizeBound(16), mGate(nullptr) {}

CallBack::~CallBack() {
    if (HasLiveSlots()) {
        HX_LOG(LogError) << "receiver 0x" << std::hex << reinterpret_cast<std::uintptr_t>(this) << std::dec
                         << " destroyed with live slots: call disconnect_all() first in its most-derived destructor"
                         << std::endl;
        std::fprintf(stderr,
                     "hx::delegate::comfort::CallBack: receiver %p destroyed with live slots: call disconnect_all() "
                     "first in its most-derived destructor\n",
                     static_cast<const void*>(this));
        std::abort();
    }
    disconnect_all();
    // Most receivers never made a gate: a read spares them the exchange.
    if (!mGate.load(std::memory_order_acquire)) return;
    DeliveryGate* gate = mGate.exchange(nullptr, std::memory_order_acq_rel);
    if (gate && gate->DecRef() == 0) delete gate;
}

DeliveryGate* CallBack::deliveryGate() const {
    DeliveryGate* gate = mGate.load(std::memory_order_acquire);
    if (gate) return gate;
    DeliveryGate* made = new DeliveryGate;
    made->IncRef();
    if (mGate.compare_exchange_strong(gate, made, std::memory_order_acq_rel, std::memory_order_acquire)) return made;
    made->DecRef();
    delete made;
    return gate;
}

void CallBack::connect(SignalObserver* observer, unsigned int size) const {
    std::lock_guard<std::mutex> guard(mLock);
    if (size > mSizeBound) mSizeBound = size;
    if (static_cast<int>(mObservers.size()) > mPurgeThreshold) {
        // Observer entry counts are read without their locks (this lock is
        // taken under an observer's writer lock, never the other way round).
        for (auto it = mObservers.begin(); it != mObservers.end();) {
            if ((*it)->EntryCount() == 0)
                it = mObservers.erase(it);
            else
                ++it;
        }
        // The next walk waits until the set has doubled, so a receiver of
        // many live signals pays a constant share of a walk per connect.
        mPurgeThreshold = 2 * static_cast<int>(mObservers.size()) + 16;
    }
    mObservers.insert(Ptr<SignalObserver>(observer));
    mObserverCount.store(mObservers.size(), std::memory_order_release);
}

void CallBack::disconnect_all() const {
    while (mObserverCount.load(std::memory_order_acquire) != 0) {
        Ptr<SignalObserver> observer;
        unsigned int size;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mObservers.empty()) break;
            observer = *mObservers.begin();
            mObservers.erase(mObservers.begin());
            mObserverCount.store(mObservers.size(), std::memory_order_release);
            size = mSizeBound;
        }
        // Never holding this receiver's lock while taking an observer's.
        observer->disconnect(this, size);
    }
    // Calls queued for this receiver are dropped; those running elsewhere
    // are waited for.
    if (DeliveryGate* gate = mGate.load(std::memory_order_acquire)) gate->Close();
}

bool CallBack::HasLiveSlots() const {
    if (mObserverCount.load(std::memory_order_acquire) == 0) return false;
    std::vector<Ptr<SignalObserver>> observers;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mObservers.empty()) return false;
        observers.assign(mObservers.begin(), mObservers.end());
    }
    for (const Ptr<SignalObserver>& observer : observers)
        if (observer->HasLiveSlotsOf(this)) return true;
    return false;
}

// ---- DelegateMemenToProxy -------------------------------------------------

SignalObserver* DelegateMemenToProxy::observer() const {
    SignalObserver* observer = mObserver.load(std::memory_order_acquire);
    if (observer) return observer;
    SignalObserver* made = new SignalObserver;
    made->IncRef();
    if (mObserver.compare_exchange_strong(observer, made, std::memory_order_acq_rel, std::memory_order_acquire))
        return made;
    // Another thread made one first.
    made->DecRef();
    delete made;
    return observer;
}

DelegateMemenToProxy::~DelegateMemenToProxy() {
    // Most signals were never connected: a read spares them the exchange.
    if (!mObserver.load(std::memory_order_acquire)) return;
    SignalObserver* observer = mObserver.exchange(nullptr, std::memory_order_acq_rel);
    if (!observer) return;
    observer->disconnect_all();
    if (observer->DecRef() == 0) delete observer;
}

}  // namespace comfort

namespace detail {

bool ScheduleOnThread(const threading::ThreadInfo& info, smart_ptr::Ptr<threading::ThreadCallBackBase> cb,
                      const smart_ptr::Ptr<threading::CountableEvent>& event) {
    return threading::ThreadObj::ScheduleOperation(info, std::move(cb), event);
}

}  // namespace detail
}  // namespace delegate
}  // namespace hx
