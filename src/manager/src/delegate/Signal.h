#pragma once
// The signal templates hx::delegate::signal0 ... signal8: a typed list of
// slots that a sender calls with one set of arguments.
//
//     hx::delegate::signal2<int, const std::string&> changed;
//     changed.connect(&receiver, &Receiver::OnChanged);            // unbound
//     changed.connect(&receiver, &Receiver::OnChanged, threadInfo); // bound
//     changed(7, "key");
//
// Template arguments: the argument types, the result type (void) and a bool.
// With the bool true (the default) a slot bound to a thread that has a thread
// object runs on that thread whenever another thread emits: the emission
// queues a packed call with copies of the arguments and does not wait. With
// false every slot runs on the emitting thread.
//
// Receivers whose class derives from comfort::CallBack are tracked: their
// disconnect_all() (to be called first in the most-derived destructor) kills
// all their slots, and calls already queued for them are dropped.

#include <cstddef>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "delegate/SignalObserver.h"
#include "delegate/SlotMemento.h"
#include "mem/CachingAllocator.h"
#include "threading/Events.h"
#include "threading/ThreadInfo.h"

namespace hx {
namespace delegate {

// The machinery shared by the signal templates: ThreadAware is the bool, A...
// the argument types.
template <bool ThreadAware, class... A>
class SignalBase : public comfort::DelegateMemenToProxy {
public:
    typedef detail::BoundMember<void (detail::AnyClass::*)(A...), void (*)(A...), void (*)(A...)> Closure;
    typedef smart_ptr::Ptr<threading::ThreadInfo> ThreadInfoPtr;
    typedef smart_ptr::Ptr<threading::CountableEvent> EventPtr;
    static constexpr std::size_t arity = sizeof...(A);

    // One queued call of one slot, in a single pooled object: the slot's
    // memento (whose liveness cell the connection shares, so a killed slot is
    // skipped), the receiver's delivery gate with its epoch when the call was
    // queued (so the receiver's disconnect_all drops it, or waits for it while
    // it runs), and copies of the arguments. Runs once.
    class QueuedCall : public threading::ThreadCallBackBase, public mem::CachingAllocator<QueuedCall, 4, 16384> {
    public:
        QueuedCall(const SlotMemento& memento, unsigned long ms,
                   typename comfort::add_const_reference<A>::type... args)
            : mMemento(memento), mGate(gateOf(memento)), mEpoch(mGate ? mGate->epoch() : 0), mRan(false),
              mValues(args...) {
            setDelayMs(ms);
        }
        ~QueuedCall() override {}

        void emit() const override {
            if (mRan) return;
            mRan = true;
            const comfort::DeliveryGate::Pass pass(mGate.get(), mEpoch);
            if (pass.open() && mMemento.IsAlive()) callWith(std::index_sequence_for<A...>());
        }

    private:
        static comfort::DeliveryGate* gateOf(const SlotMemento& memento) {
            const comfort::CallBack* receiver = memento.receiver();
            return receiver ? receiver->deliveryGate() : nullptr;
        }
        template <std::size_t... I>
        void callWith(std::index_sequence<I...>) const {
            Closure::Call(mMemento, std::get<I>(mValues)...);
        }

        SlotMemento mMemento;
        smart_ptr::Ptr<comfort::DeliveryGate> mGate;
        unsigned long mEpoch;
        mutable bool mRan;
        mutable std::tuple<std::decay_t<A>...> mValues;
    };

    SignalBase() {}

    // ---- mementos ----

    // The memento of obj's member function mf (any member of obj's class or a
    // base callable with the arguments); its receiver is obj's CallBack base
    // when obj's class derives from CallBack.
    template <class X, class MF>
    static SlotMemento MakeMemento(X* obj, MF mf) {
        static_assert(std::is_member_function_pointer<MF>::value, "a member-function pointer is expected");
        Closure closure;
        closure.bindmemfunc(obj, mf);
        return SlotMemento(closure, receiverOf(obj));
    }
    // The memento of a static function.
    template <class F>
    static SlotMemento MakeMemento(F* fn) {
        Closure closure;
        closure.bindstaticfunc(fn);
        return SlotMemento(closure, nullptr);
    }

    // ---- connecting ----

    template <class X, class MF, class = std::enable_if_t<std::is_member_function_pointer<MF>::value>>
    void connect(X* obj, MF mf) const {
        observer()->connect(MakeMemento(obj, mf), static_cast<unsigned int>(sizeof(X)));
    }
    // Bound to the thread that info describes.
    template <class X, class MF, class = std::enable_if_t<std::is_member_function_pointer<MF>::value>>
    void connect(X* obj, MF mf, const ThreadInfoPtr& thread) const {
        observer()->connect(MakeMemento(obj, mf), static_cast<unsigned int>(sizeof(X)), thread);
    }
    template <class F, class = std::enable_if_t<std::is_function<F>::value>>
    void connect(F* fn) const {
        observer()->connect(MakeMemento(fn), 0u);
    }
    template <class F, class = std::enable_if_t<std::is_function<F>::value>>
    void connect(F* fn, const ThreadInfoPtr& thread) const {
        observer()->connect(MakeMemento(fn), 0u, thread);
    }
    // A memento made by this signal type (MakeMemento).
    void connect(const SlotMemento& memento, unsigned int size) const { observer()->connect(checked(memento), size); }
    void connect(const SlotMemento& memento, unsigned int size, const ThreadInfoPtr& thread) const {
        observer()->connect(checked(memento), size, thread);
    }

    // ---- disconnecting ----

    // Removes the first slot of obj's member mf.
    template <class X, class MF, class = std::enable_if_t<std::is_member_function_pointer<MF>::value>>
    void disconnect(X* obj, MF mf) const {
        Closure closure;
        closure.bindmemfunc(obj, mf);
        if (comfort::SignalObserver* observer = peekObserver()) observer->disconnect(static_cast<const SlotKey&>(closure));
    }
    template <class F, class = std::enable_if_t<std::is_function<F>::value>>
    void disconnect(F* fn) const {
        Closure closure;
        closure.bindstaticfunc(fn);
        if (comfort::SignalObserver* observer = peekObserver()) observer->disconnect(static_cast<const SlotKey&>(closure));
    }
    void disconnect(const SlotKey& memento) const {
        if (comfort::SignalObserver* observer = peekObserver()) observer->disconnect(memento);
    }
    // Kills every slot of the receiver in this signal.
    void disconnect(const comfort::CallBack* receiver, unsigned int size) const {
        if (comfort::SignalObserver* observer = peekObserver()) observer->disconnect(receiver, size);
    }
    void disconnect_all() const {
        if (comfort::SignalObserver* observer = peekObserver()) observer->disconnect_all();
    }
    void disconnect_empties() const {
        if (comfort::SignalObserver* observer = peekObserver()) observer->disconnect_empties();
    }

    int GetNumberConnectedSlots() const {
        const comfort::SignalObserver* observer = peekObserver();
        return observer ? observer->GetNumberConnectedSlots() : 0;
    }

    // ---- emitting ----

    // Calls every live slot: at once on this thread, or, for a slot bound to
    // another thread that has a thread object (and ThreadAware), by queuing a
    // packed call there.
    void operator()(typename comfort::add_const_reference<A>::type... args) const {
        emitImpl(nullptr, SelectAll(), args...);
    }

    // The same; every call queued to another thread first raises event's
    // ticks by one and is queued with event, so that the target thread counts
    // it down after the call (or when the call is dropped).
    void operator()(const EventPtr& event, typename comfort::add_const_reference<A>::type... args) const {
        emitImpl(&event, SelectAll(), args...);
    }

    // What a selector tells an emission about one slot.
    enum class Pick { Skip, Call, CallAndStop };

    // Emits as operator() does, to the live slots that select(entry) picks,
    // in slot order; CallAndStop calls the slot and ends the emission.
    template <class Select>
    void emitSelected(Select&& select, typename comfort::add_const_reference<A>::type... args) const {
        emitImpl(nullptr, select, args...);
    }

    // The same, for a caller that keeps the signal object alive until the
    // call returns (no slot destroys it): the emission then takes no count
    // of the slot list (two locked instructions fewer).
    template <class Select>
    void emitSelectedOnKeptSignal(Select&& select, typename comfort::add_const_reference<A>::type... args) const {
        emitImpl<false>(nullptr, select, args...);
    }

    // Calls the one slot that memento (made by this signal type) describes,
    // on this thread, unless it is dead.
    void operator()(const SlotMemento& memento, typename comfort::add_const_reference<A>::type... args) const {
        if (checked(memento).IsAlive()) Closure::Call(memento, args...);
    }

    // Packs one call of memento's slot with copies of the arguments into a
    // callback that calls the slot (unless it is dead, or its receiver has
    // disconnected everything, by then) when run.
    static smart_ptr::Ptr<threading::ThreadCallBackBase> PrepareCrossThreadCallback(
        const SlotMemento& memento, typename comfort::add_const_reference<A>::type... args, unsigned long ms) {
        return smart_ptr::Ptr<threading::ThreadCallBackBase>(new QueuedCall(memento, ms, args...));
    }

private:
    template <class X>
    static const comfort::CallBack* receiverOf(X* obj) {
        typedef std::remove_cv_t<X> Plain;
        if constexpr (std::is_base_of<comfort::CallBack, Plain>::value)
            return static_cast<const comfort::CallBack*>(const_cast<const Plain*>(obj));
        else
            return nullptr;
    }

    static const SlotMemento& checked(const SlotMemento& memento) {
        // A memento made for another argument list would be called wrongly.
        if (memento.signature() != Closure::Signature()) throw std::invalid_argument("slot memento of another signal type");
        return memento;
    }

    struct SelectAll {
        Pick operator()(const comfort::ComplexMemento&) const { return Pick::Call; }
    };

    template <bool HoldObserver = true, class Select>
    void emitImpl(const EventPtr* event, Select&& select,
                  typename comfort::add_const_reference<A>::type... args) const {
        // A signal never connected has no observer and nothing to call.
        comfort::SignalObserver* const held = peekObserver();
        if (!held) return;
        // Held for the emission: a slot may destroy the signal object
        // (unless the caller keeps it, see emitSelectedOnKeptSignal).
        const std::conditional_t<HoldObserver, smart_ptr::Ptr<comfort::SignalObserver>, comfort::SignalObserver*>
            observer(held);
        unsigned long self = 0;
        bool haveSelf = false;
        bool stopped = false;
        observer->Walk([&](const comfort::ComplexMemento& entry) {
            if (stopped) return;
            const Pick pick = select(entry);
            if (pick == Pick::Skip) return;
            if (pick == Pick::CallAndStop) stopped = true;
            if constexpr (ThreadAware) {
                const threading::ThreadInfo* thread = entry.thread().get();
                if (thread && thread->threadObj()) {
                    if (!haveSelf) {
                        self = threading::GetCurrentThreadId();
                        haveSelf = true;
                    }
                    if (!pthread_equal(thread->threadId(), self)) {
                        // The packed call goes to the queue whole: once
                        // queued, the emitter holds no count on it, so
                        // nothing here touches it while the receiver runs it.
                        smart_ptr::Ptr<threading::ThreadCallBackBase> cb =
                            PrepareCrossThreadCallback(entry.memento(), args..., 0ul);
                        if (event && *event) {
                            (*event)->IncrementTicks(1);
                            detail::ScheduleOnThread(*thread, std::move(cb), *event);
                        } else {
                            detail::ScheduleOnThread(*thread, std::move(cb), EventPtr());
                        }
                        return;
                    }
                }
            }
            Closure::Call(entry.memento(), args...);
        });
    }
};

// signalN<A1, ..., AN, R = void, ThreadAware = true>.
template <class R = void, bool T = true>
class signal0 : public SignalBase<T> {
    static_assert(std::is_void<R>::value, "signals return void");
};
template <class A1, class R = void, bool T = true>
class signal1 : public SignalBase<T, A1> {
    static_assert(std::is_void<R>::value, "signals return void");
};
template <class A1, class A2, class R = void, bool T = true>
class signal2 : public SignalBase<T, A1, A2> {
    static_assert(std::is_void<R>::value, "signals return void");
};
template <class A1, class A2, class A3, class R = void, bool T = true>
class signal3 : public SignalBase<T, A1, A2, A3> {
    static_assert(std::is_void<R>::value, "signals return void");
};
template <class A1, class A2, class A3, class A4, class R = void, bool T = true>
class signal4 : public SignalBase<T, A1, A2, A3, A4> {
    static_assert(std::is_void<R>::value, "signals return void");
};
template <class A1, class A2, class A3, class A4, class A5, class R = void, bool T = true>
class signal5 : public SignalBase<T, A1, A2, A3, A4, A5> {
    static_assert(std::is_void<R>::value, "signals return void");
};
template <class A1, class A2, class A3, class A4, class A5, class A6, class R = void, bool T = true>
class signal6 : public SignalBase<T, A1, A2, A3, A4, A5, A6> {
    static_assert(std::is_void<R>::value, "signals return void");
};
template <class A1, class A2, class A3, class A4, class A5, class A6, class A7, class R = void, bool T = true>
class signal7 : public SignalBase<T, A1, A2, A3, A4, A5, A6, A7> {
    static_assert(std::is_void<R>::value, "signals return void");
};
template <class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class R = void,
          bool T = true>
class signal8 : public SignalBase<T, A1, A2, A3, A4, A5, A6, A7, A8> {
    static_assert(std::is_void<R>::value, "signals return void");
};

}  // namespace delegate
}  // namespace hx
