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

template <bool ThreadAware, class... A>
struct PooledSignal;

// The machinery shared by the signal templates: ThreadAware is the bool, A...
// the argument types.
template <bool ThreadAware, class... A>
class SignalBase : public comfort::DelegateMemenToProxy {
public:
    typedef detail::BoundMember<void (detail::AnyClass::*)(A...), void (*)(A...), void (*)(A...)> Closure;
    typedef smart_ptr::Ptr<threading::ThreadInfo> ThreadInfoPtr;
    typedef smart_ptr::Ptr<threading::CountableEvent> EventPtr;
    static constexpr std::size_t arity = sizeof...(A);

    // Copies of the arguments of one queued call, held by value (a Ptr holds
    // its own reference).
    class ArgTrans : public smart_ptr::Obj, public mem::CachingAllocator<ArgTrans, 4, 16384> {
    public:
        template <class... B>
        explicit ArgTrans(B&&... args) : values(std::forward<B>(args)...) {}
        ~ArgTrans() override {}
        std::tuple<std::decay_t<A>...> values;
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
        mObserver->connect(MakeMemento(obj, mf), static_cast<unsigned int>(sizeof(X)));
    }
    // Bound to the thread that info describes.
    template <class X, class MF, class = std::enable_if_t<std::is_member_function_pointer<MF>::value>>
    void connect(X* obj, MF mf, const ThreadInfoPtr& thread) const {
        mObserver->connect(MakeMemento(obj, mf), static_cast<unsigned int>(sizeof(X)), thread);
    }
    template <class F, class = std::enable_if_t<std::is_function<F>::value>>
    void connect(F* fn) const {
        mObserver->connect(MakeMemento(fn), 0u);
    }
    template <class F, class = std::enable_if_t<std::is_function<F>::value>>
    void connect(F* fn, const ThreadInfoPtr& thread) const {
        mObserver->connect(MakeMemento(fn), 0u, thread);
    }
    // A memento made by this signal type (MakeMemento).
    void connect(const SlotMemento& memento, unsigned int size) const { mObserver->connect(checked(memento), size); }
    void connect(const SlotMemento& memento, unsigned int size, const ThreadInfoPtr& thread) const {
        mObserver->connect(checked(memento), size, thread);
    }

    // ---- disconnecting ----

    // Removes the first slot of obj's member mf.
    template <class X, class MF, class = std::enable_if_t<std::is_member_function_pointer<MF>::value>>
    void disconnect(X* obj, MF mf) const {
        Closure closure;
        closure.bindmemfunc(obj, mf);
        mObserver->disconnect(static_cast<const SlotKey&>(closure));
    }
    template <class F, class = std::enable_if_t<std::is_function<F>::value>>
    void disconnect(F* fn) const {
        Closure closure;
        closure.bindstaticfunc(fn);
        mObserver->disconnect(static_cast<const SlotKey&>(closure));
    }
    void disconnect(const SlotKey& memento) const { mObserver->disconnect(memento); }
    // Kills every slot of the receiver in this signal.
    void disconnect(const comfort::CallBack* receiver, unsigned int size) const { mObserver->disconnect(receiver, size); }
    void disconnect_all() const { mObserver->disconnect_all(); }
    void disconnect_empties() const { mObserver->disconnect_empties(); }

    int GetNumberConnectedSlots() const { return mObserver->GetNumberConnectedSlots(); }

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

    // Calls the one slot that memento (made by this signal type) describes,
    // on this thread, unless it is dead.
    void operator()(const SlotMemento& memento, typename comfort::add_const_reference<A>::type... args) const {
        if (checked(memento).IsAlive()) Closure::Call(memento, args...);
    }

    // Packs one call of memento's slot with copies of the arguments into a
    // callback that calls the slot (unless it is dead by then) when run.
    static smart_ptr::Ptr<threading::ThreadCallBackBase> PrepareCrossThreadCallback(
        const SlotMemento& memento, typename comfort::add_const_reference<A>::type... args, unsigned long ms) {
        smart_ptr::Ptr<smart_ptr::Obj> argTrans;
        if (sizeof...(A) != 0) argTrans = smart_ptr::Ptr<smart_ptr::Obj>(new ArgTrans(args...));
        // A one-slot signal of its own: the memento keeps its receiver and its
        // cell, so the receiver lists this observer too and its destruction
        // (or disconnection) drops the call.
        SignalBase* temporary = new PooledSignal<ThreadAware, A...>;
        temporary->mObserver->connect(memento, 12u);
        return smart_ptr::Ptr<threading::ThreadCallBackBase>(
            new comfort::CrossThreadCallBack(&SignalBase::emit, temporary, argTrans, ms, &SignalBase::dispose));
    }

    // The function a packed call runs on the target thread: emits the
    // temporary signal (data) with the stored arguments, then deletes it.
    static void emit(void* data, smart_ptr::Obj* args, void*, void*) {
        SignalBase* temporary = static_cast<SignalBase*>(data);
        struct Cleanup {
            SignalBase* s;
            ~Cleanup() { dispose(s); }
        } cleanup{temporary};
        callWith(*temporary, args, std::index_sequence_for<A...>());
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

    static void dispose(void* data) {
        SignalBase* temporary = static_cast<SignalBase*>(data);
        temporary->disconnect_all();
        delete static_cast<PooledSignal<ThreadAware, A...>*>(temporary);
    }

    template <std::size_t... I>
    static void callWith(const SignalBase& signal, smart_ptr::Obj* args, std::index_sequence<I...>) {
        if constexpr (sizeof...(A) == 0) {
            (void)args;
            signal();
        } else {
            ArgTrans* held = static_cast<ArgTrans*>(args);
            signal(std::get<I>(held->values)...);
        }
    }

    struct SelectAll {
        Pick operator()(const comfort::ComplexMemento&) const { return Pick::Call; }
    };

    template <class Select>
    void emitImpl(const EventPtr* event, Select&& select,
                  typename comfort::add_const_reference<A>::type... args) const {
        // Held for the emission: a slot may destroy the signal object.
        const smart_ptr::Ptr<comfort::SignalObserver> observer(mObserver);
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
                        smart_ptr::Ptr<threading::ThreadCallBackBase> cb =
                            PrepareCrossThreadCallback(entry.memento(), args..., 0ul);
                        if (event && *event) {
                            (*event)->IncrementTicks(1);
                            detail::ScheduleOnThread(*thread, cb, *event);
                        } else {
                            detail::ScheduleOnThread(*thread, cb, EventPtr());
                        }
                        return;
                    }
                }
            }
            Closure::Call(entry.memento(), args...);
        });
    }
};

// The one-slot signal of a packed call: made and released once per queued
// call, often on different threads, so it comes from a pool.
template <bool ThreadAware, class... A>
struct PooledSignal : SignalBase<ThreadAware, A...>, mem::CachingAllocator<PooledSignal<ThreadAware, A...>, 4, 16384> {};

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
