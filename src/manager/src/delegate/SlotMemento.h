#pragma once
// The identity of a signal slot: an object with one of its member functions,
// or a static function, plus the receiver that owns the slot and a liveness
// cell shared by every copy.
//
// A member-function pointer is kept as its own bytes (sizeof of the pointer
// type, never a fixed count) together with a typed entry function made when
// the slot was bound; the entry function turns the bytes back into the exact
// member-function type it was made from, so no call goes through a pointer of
// a foreign type.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace hx {
namespace delegate {

namespace comfort {
class CallBack;

// The parameter type a signal passes an argument of type T as: a reference
// stays as it is, a value is passed by constant reference.
template <class T>
struct add_const_reference {
    typedef const T& type;
};
template <class T>
struct add_const_reference<T&> {
    typedef T& type;
};
}  // namespace comfort

namespace detail {
// The placeholder class of the generic member-function type. Never defined.
class AnyClass;
typedef void (AnyClass::*AnyMemFn)();
typedef void (*AnyStaticFn)();
template <class GenericMemFn, class StaticFn, class UnvoidStaticFn>
class BoundMember;
}  // namespace detail

// The comparable part of a slot closure: object, member-function bytes,
// static function and the typed entry that calls them.
class SlotKey {
public:
    static constexpr std::size_t kMemberBytes = sizeof(detail::AnyMemFn);

    SlotKey() noexcept : mObject(nullptr), mStatic(nullptr), mInvoker(nullptr), mSignature(nullptr) {
        std::memset(mMember, 0, sizeof mMember);
    }

    // Object on which a member slot is called; null for a static slot.
    void* object() const noexcept { return mObject; }
    std::uintptr_t objectAddress() const noexcept { return reinterpret_cast<std::uintptr_t>(mObject); }
    // The function word of the member-function pointer (0 for a static slot).
    std::uintptr_t functionWord() const noexcept {
        std::uintptr_t w;
        std::memcpy(&w, mMember, sizeof w);
        return w;
    }
    // The this-adjustment word of the member-function pointer, where the
    // platform's pointer has one (0 otherwise).
    std::uintptr_t adjustment() const noexcept {
        std::uintptr_t w = 0;
        if (kMemberBytes >= 2 * sizeof(std::uintptr_t)) std::memcpy(&w, mMember + sizeof(std::uintptr_t), sizeof w);
        return w;
    }
    detail::AnyStaticFn staticFunction() const noexcept { return mStatic; }
    bool empty() const noexcept { return mInvoker == nullptr; }

    // The rule of SignalObserver::disconnect(memento): same object, same
    // function word, same adjustment (or a zero function word) and, for
    // static slots, the same function.
    bool matches(const SlotKey& o) const noexcept {
        return mObject == o.mObject && functionWord() == o.functionWord() &&
               (adjustment() == o.adjustment() || functionWord() == 0) && mStatic == o.mStatic;
    }

    // The tag of the argument list the entry function expects.
    const void* signature() const noexcept { return mSignature; }

protected:
    template <class, class, class>
    friend class detail::BoundMember;

    template <class MF>
    void storeMember(MF mf) noexcept {
        static_assert(std::is_member_function_pointer<MF>::value, "a member-function pointer is expected");
        static_assert(sizeof(MF) <= kMemberBytes, "member-function pointer larger than the slot storage");
        std::memset(mMember, 0, sizeof mMember);
        std::memcpy(mMember, &mf, sizeof(MF));
    }
    template <class MF>
    MF loadMember() const noexcept {
        MF mf;
        std::memcpy(&mf, mMember, sizeof(MF));
        return mf;
    }

    void* mObject;
    alignas(detail::AnyMemFn) unsigned char mMember[kMemberBytes];
    detail::AnyStaticFn mStatic;
    detail::AnyStaticFn mInvoker;
    const void* mSignature;
};

namespace detail {

// The slot closure of a signal with the argument types A...: binds an object
// and a member function, or a static function, and calls it.
template <class... A>
class BoundMember<void (AnyClass::*)(A...), void (*)(A...), void (*)(A...)> : public SlotKey {
public:
    typedef void (*Invoker)(const SlotKey&, typename comfort::add_const_reference<A>::type...);

    // Binds obj and mf; mf is any member function of obj's class (or of a
    // base) callable with the arguments.
    template <class X, class MF>
    void bindmemfunc(X* obj, MF mf) noexcept {
        storeMember(mf);
        mObject = const_cast<void*>(static_cast<const void*>(obj));
        mStatic = nullptr;
        mInvoker = reinterpret_cast<AnyStaticFn>(static_cast<Invoker>(&invokeMember<X, MF>));
        mSignature = Signature();
    }

    // Binds a static (free) function callable with the arguments.
    template <class F>
    void bindstaticfunc(F* fn) noexcept {
        static_assert(std::is_function<F>::value, "a function pointer is expected");
        std::memset(mMember, 0, sizeof mMember);
        mObject = nullptr;
        mStatic = reinterpret_cast<AnyStaticFn>(fn);
        mInvoker = reinterpret_cast<AnyStaticFn>(static_cast<Invoker>(&invokeStatic<F>));
        mSignature = Signature();
    }

    // Calls the slot that key describes; key must have been bound by a
    // closure of this same argument list.
    static void Call(const SlotKey& key, typename comfort::add_const_reference<A>::type... args) {
        reinterpret_cast<Invoker>(key.mInvoker)(key, args...);
    }

    static const void* Signature() noexcept {
        static const char tag = 0;
        return &tag;
    }

private:
    template <class X, class MF>
    static void invokeMember(const SlotKey& key, typename comfort::add_const_reference<A>::type... args) {
        MF mf = key.template loadMember<MF>();
        (static_cast<X*>(key.mObject)->*mf)(args...);
    }
    template <class F>
    static void invokeStatic(const SlotKey& key, typename comfort::add_const_reference<A>::type... args) {
        reinterpret_cast<F*>(key.mStatic)(args...);
    }
};

}  // namespace detail

// A slot as a signal stores it: the closure's key, the receiver whose
// CallBack base owns the slot (null when the object's class does not derive
// from CallBack) and the liveness cell, 1 while the slot is live, 0 once it is
// dead. Copies share the cell.
class SlotMemento : public SlotKey {
public:
    typedef smart_ptr::CreatePtrType<threading::SaveCounterBase<long>> Cell;

    SlotMemento() : mReceiver(nullptr), mCell(new Cell(1L)) {}
    SlotMemento(const SlotKey& key, const comfort::CallBack* receiver)
        : SlotKey(key), mReceiver(receiver), mCell(new Cell(1L)) {}

    const comfort::CallBack* receiver() const noexcept { return mReceiver; }
    const smart_ptr::Ptr<Cell>& cell() const noexcept { return mCell; }
    bool IsAlive() const { return mCell->get() != 0; }
    // Marks the slot dead in every copy (queued calls included).
    void Kill() const { mCell->set(0); }

private:
    const comfort::CallBack* mReceiver;
    smart_ptr::Ptr<Cell> mCell;
};

}  // namespace delegate
}  // namespace hx
