#pragma once
// Intrusive reference counting: every shared object derives from Obj and is
// passed around as a Ptr. The object deletes itself when the last counted
// pointer lets go, on whichever thread that happens.

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace hx {
namespace smart_ptr {

// Counted base of nearly every object. Born with count 0; the first counted
// Ptr raises it to 1. Copying an object never copies its count.
class Obj {
public:
    Obj() noexcept : mRefCount(0) {}
    Obj(const Obj&) noexcept : mRefCount(0) {}
    Obj& operator=(const Obj&) noexcept { return *this; }
    virtual ~Obj() {}

    // Atomically adds one reference and returns the new count. A release:
    // what was written to the object before it was counted (its whole
    // construction, for the first count) is seen by a thread whose
    // IncRefUnlessZero succeeds.
    long IncRef() const noexcept { return mRefCount.fetch_add(1, std::memory_order_release) + 1; }
    // Atomically adds one reference unless the count is 0 (the object is
    // being destroyed, or not counted yet); true when it added one, and
    // then the object is seen as it was when it was counted.
    bool IncRefUnlessZero() const noexcept {
        long count = mRefCount.load(std::memory_order_relaxed);
        while (count > 0) {
            if (mRefCount.compare_exchange_weak(count, count + 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        }
        return false;
    }
    // Atomically drops one reference and returns the new count.
    long DecRef() const noexcept { return mRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    // Current number of counted pointers; 0 for objects not owned by pointers.
    long GetRefCount() const noexcept { return mRefCount.load(std::memory_order_acquire); }

    // The first count of a new object whose constructor handed `this` to
    // no one, set without an atomic read-modify-write (which costs as much
    // as the rest of a small object's life).
    void InitRefFresh() const noexcept { mRefCount.store(1, std::memory_order_relaxed); }
    // DecRef, with a last reference dropped by a plain store. Only for
    // classes whose objects are never looked up with IncRefUnlessZero: then
    // a holder that sees a count of 1 has the last reference, and no other
    // thread can add one.
    long DecRefSole() const noexcept {
        if (mRefCount.load(std::memory_order_acquire) == 1) {
            mRefCount.store(0, std::memory_order_relaxed);
            return 0;
        }
        return DecRef();
    }

private:
    mutable std::atomic<long> mRefCount;
};

// Non-template core of every smart pointer: a state in the low two bits of
// the flags byte, the counted base object and the typed pointer used for
// dereferencing (so a Ptr into a multiple-inheritance tree needs no cast).
class SmartPtrBase {
public:
    enum fixed_flags : std::uint8_t {
        counted = 0,    // holds one unit of the object's count
        uncounted = 1,  // holds nothing, or an object it does not count
        destroyed = 3   // set by the destructor
    };

    fixed_flags state() const noexcept { return static_cast<fixed_flags>(mFlags & 3u); }
    Obj* object() const noexcept { return mObject; }

protected:
    SmartPtrBase() noexcept : mFlags(uncounted), mObject(nullptr), mTyped(nullptr) {}
    ~SmartPtrBase() { dec(destroyed, nullptr); }

    // Makes this pointer hold obj (counted when non-null) with the typed pointer.
    void assign(Obj* obj, void* typed) noexcept {
        const fixed_flags oldState = state();
        Obj* const oldObj = mObject;
        mTyped = typed;
        if (obj) {
            // Count the new object first: assigning the object already held stays safe.
            obj->IncRef();
            setState(counted);
            mObject = obj;
        } else {
            setState(uncounted);
            mObject = nullptr;
        }
        releaseHeld(oldState, oldObj);
    }
    // Makes this pointer hold what other holds, with the given typed pointer;
    // an uncounted or empty source gives an uncounted copy.
    void assign(const SmartPtrBase& other, void* typed) noexcept {
        const fixed_flags oldState = state();
        Obj* const oldObj = mObject;
        Obj* const newObj = other.mObject;
        const bool countIt = newObj && other.state() != uncounted;
        mTyped = typed;
        if (countIt) newObj->IncRef();
        setState(countIt ? counted : uncounted);
        mObject = newObj;
        releaseHeld(oldState, oldObj);
    }
    // Releases what the pointer holds and stores the state and object given.
    void dec(fixed_flags newState, Obj* obj) noexcept {
        const fixed_flags oldState = state();
        Obj* const oldObj = mObject;
        setState(static_cast<fixed_flags>(newState & 3u));
        mObject = obj;
        releaseHeld(oldState, oldObj);
    }
    // Holds obj without counting it.
    void hold_uncounted(Obj* obj, void* typed) noexcept {
        dec(uncounted, obj);
        mTyped = typed;
    }
    // Releases one unit of obj's count when state says the pointer owned one;
    // the caller has already stored the pointer's new value. Inline, so that
    // empty and uncounted pointers cost no call.
    static void releaseHeld(fixed_flags state, Obj* obj) noexcept {
        if (state == counted && obj) release(obj);
    }
    // Drops one unit of obj's count and deletes obj with the last.
    static void release(Obj* obj) noexcept;
    // reset() through DecRefSole (see Obj).
    void resetSole() noexcept {
        Obj* const held = state() == counted ? mObject : nullptr;
        setState(uncounted);
        mObject = nullptr;
        mTyped = nullptr;
        if (held && held->DecRefSole() == 0) delete held;
    }
    // Holds obj, new and unseen, counting it through InitRefFresh (see Obj).
    void adoptFresh(Obj* obj, void* typed) noexcept {
        dec(uncounted, nullptr);
        obj->InitRefFresh();
        setState(counted);
        mObject = obj;
        mTyped = typed;
    }

    // The flags byte holds nothing but the state (its other bits are always
    // 0), so a state is stored whole, without reading the byte first.
    void setState(fixed_flags s) noexcept { mFlags = s; }

    std::uint8_t mFlags;
    Obj* mObject;
    void* mTyped;

    template <class> friend class Ptr;
};

// Typed smart pointer over T, a class derived from Obj (or CreatePtrType<U>).
template <class T>
class Ptr : public SmartPtrBase {
public:
    typedef T element_type;

    Ptr() noexcept {}
    Ptr(std::nullptr_t) noexcept {}
    Ptr(T* p) noexcept { assign(toObj(p), const_cast<void*>(static_cast<const void*>(p))); }
    Ptr(const Ptr& other) noexcept { copyFrom(other, other.get()); }
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    Ptr(const Ptr<U>& other) noexcept {
        copyFrom(other, static_cast<T*>(other.get()));
    }
    Ptr(Ptr&& other) noexcept { moveFrom(other); }

    Ptr& operator=(const Ptr& other) noexcept {
        assign(other, const_cast<void*>(static_cast<const void*>(other.get())));
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    Ptr& operator=(const Ptr<U>& other) noexcept {
        T* typed = other.get();
        assign(other, const_cast<void*>(static_cast<const void*>(typed)));
        return *this;
    }
    Ptr& operator=(Ptr&& other) noexcept {
        if (this != &other) {
            dec(uncounted, nullptr);
            moveFrom(other);
        }
        return *this;
    }
    Ptr& operator=(T* p) noexcept {
        assign(toObj(p), const_cast<void*>(static_cast<const void*>(p)));
        return *this;
    }
    Ptr& operator=(std::nullptr_t) noexcept {
        assign(static_cast<Obj*>(nullptr), nullptr);
        return *this;
    }

    // A pointer that holds p without counting it (p outlives the pointer).
    static Ptr Uncounted(T* p) noexcept {
        Ptr r;
        r.hold_uncounted(toObj(p), const_cast<void*>(static_cast<const void*>(p)));
        return r;
    }
    // A pointer that takes the first count of p, straight from new and seen
    // by no other pointer, without an atomic read-modify-write (see
    // Obj::InitRefFresh).
    static Ptr AdoptFresh(T* p) noexcept {
        Ptr r;
        r.adoptFresh(toObj(p), const_cast<void*>(static_cast<const void*>(p)));
        return r;
    }
    // reset() that drops a last reference without an atomic
    // read-modify-write (see Obj::DecRefSole for when it may be used).
    void ResetSole() noexcept { resetSole(); }

    T* get() const noexcept { return mObject ? static_cast<T*>(mTyped) : nullptr; }
    T* operator->() const noexcept { return static_cast<T*>(mTyped); }
    T& operator*() const noexcept { return *static_cast<T*>(mTyped); }
    explicit operator bool() const noexcept { return mObject != nullptr; }
    bool operator!() const noexcept { return mObject == nullptr; }

    // Drops what the pointer holds; it becomes empty.
    void reset() noexcept { assign(static_cast<Obj*>(nullptr), nullptr); }

    template <class U>
    bool operator==(const Ptr<U>& o) const noexcept { return mObject == o.object(); }
    template <class U>
    bool operator!=(const Ptr<U>& o) const noexcept { return mObject != o.object(); }
    bool operator==(std::nullptr_t) const noexcept { return mObject == nullptr; }
    bool operator!=(std::nullptr_t) const noexcept { return mObject != nullptr; }
    bool operator<(const Ptr& o) const noexcept { return mObject < o.mObject; }

private:
    static Obj* toObj(T* p) noexcept { return p ? static_cast<Obj*>(const_cast<std::remove_cv_t<T>*>(p)) : nullptr; }

    void copyFrom(const SmartPtrBase& other, T* typed) noexcept {
        assign(other, const_cast<void*>(static_cast<const void*>(typed)));
    }
    void moveFrom(Ptr& other) noexcept {
        setState(other.state() == destroyed ? uncounted : other.state());
        mObject = other.mObject;
        mTyped = other.mTyped;
        other.setState(uncounted);
        other.mObject = nullptr;
        other.mTyped = nullptr;
    }
};

// Makes a plain type countable: Obj first, T second.
template <class T>
class CreatePtrType : public Obj, public T {
public:
    template <class... Args>
    explicit CreatePtrType(Args&&... args) : Obj(), T(std::forward<Args>(args)...) {}
    ~CreatePtrType() override {}
};

// Creates a counted T with the given constructor arguments.
template <class T, class... Args>
Ptr<T> MakePtr(Args&&... args) {
    return Ptr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace smart_ptr
}  // namespace hx
