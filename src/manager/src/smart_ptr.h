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

    // Atomically adds one reference and returns the new count.
    long IncRef() const noexcept { return mRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Atomically adds one reference unless the count is 0 (the object is
    // being destroyed); true when it added one.
    bool IncRefUnlessZero() const noexcept {
        long count = mRefCount.load(std::memory_order_relaxed);
        while (count > 0) {
            if (mRefCount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return true;
        }
        return false;
    }
    // Atomically drops one reference and returns the new count.
    long DecRef() const noexcept { return mRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    // Current number of counted pointers; 0 for objects not owned by pointers.
    long GetRefCount() const noexcept { return mRefCount.load(std::memory_order_acquire); }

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
    void assign(Obj* obj, void* typed) noexcept;
    // Makes this pointer hold what other holds, with the given typed pointer;
    // an uncounted or empty source gives an uncounted copy.
    void assign(const SmartPtrBase& other, void* typed) noexcept;
    // Releases what the pointer holds and stores the state and object given.
    void dec(fixed_flags state, Obj* obj) noexcept;
    // Holds obj without counting it.
    void hold_uncounted(Obj* obj, void* typed) noexcept;

    void setState(fixed_flags s) noexcept { mFlags = static_cast<std::uint8_t>((mFlags & ~3u) | s); }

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
        mFlags = static_cast<std::uint8_t>((mFlags & ~3u) | (other.mFlags & 3u));
        if (state() == destroyed) setState(uncounted);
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
