#pragma once
// Process-wide services: one instance per class, made on first use under one
// process-wide lock, or registered by whoever constructs the first instance.

#include <atomic>

namespace hx {

namespace detail {
// The recursive static-object lock shared by every singleton class.
void LockStaticObjects();
void UnlockStaticObjects();

struct StaticObjectsGuard {
    StaticObjectsGuard() { LockStaticObjects(); }
    ~StaticObjectsGuard() { UnlockStaticObjects(); }
    StaticObjectsGuard(const StaticObjectsGuard&) = delete;
    StaticObjectsGuard& operator=(const StaticObjectsGuard&) = delete;
};
}  // namespace detail

// Base of a singleton class T. The instance pointer is kept as the base and
// turned into a T pointer on reading, so no cast touches a half-built object.
template <class T>
class ISingleton {
public:
    ISingleton() {
        // The first constructed instance becomes the instance, unless
        // GetDynamicSingletonPtr is building it: that one is published only
        // once its constructor has finished.
        if (!tCreatingDynamic) {
            ISingleton* expected = nullptr;
            pSingletonPtr.compare_exchange_strong(expected, this, std::memory_order_acq_rel);
        }
    }
    virtual ~ISingleton() {}

    // The instance, created with T's default constructor on first use.
    static T* GetDynamicSingletonPtr() {
        ISingleton* p = pSingletonPtr.load(std::memory_order_acquire);
        if (p) return static_cast<T*>(p);
        detail::StaticObjectsGuard guard;
        p = pSingletonPtr.load(std::memory_order_acquire);
        if (!p) {
            tCreatingDynamic = true;
            T* created = nullptr;
            try {
                created = new T();
            } catch (...) {
                tCreatingDynamic = false;
                throw;
            }
            tCreatingDynamic = false;
            ISingleton* expected = nullptr;
            if (pSingletonPtr.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
                isDynamic = true;
                p = created;
            } else {
                // Another thread registered a plain instance meanwhile: it wins.
                delete created;
                p = expected;
            }
        }
        return static_cast<T*>(p);
    }

    // The instance, or null when there is none; never creates one.
    static T* GetSingletonPtr() {
        return static_cast<T*>(pSingletonPtr.load(std::memory_order_acquire));
    }

    // Deletes the instance (if any) under the static-object lock and then
    // clears the instance pointer, so that the next GetDynamicSingletonPtr
    // makes a new one. A racing destroy waits and finds nothing left to
    // delete; code that holds the lock keeps the instance it got alive. While
    // the destructor runs, a get still returns the instance being destroyed
    // (its own threads may use it until it has joined them), and a destroy
    // called again from inside that destructor does nothing.
    static void DestroySingleton() {
        detail::StaticObjectsGuard guard;
        ISingleton* p = pSingletonPtr.load(std::memory_order_acquire);
        if (!p || tDestroying == p) return;
        tDestroying = p;
        delete p;
        tDestroying = nullptr;
        // The destructor may have cleared the pointer itself.
        pSingletonPtr.compare_exchange_strong(p, nullptr, std::memory_order_acq_rel);
        isDynamic = false;
    }

    static std::atomic<ISingleton*> pSingletonPtr;
    // True when the instance was created by GetDynamicSingletonPtr.
    static std::atomic<bool> isDynamic;

private:
    static thread_local bool tCreatingDynamic;
    // The instance this thread is destroying (only one thread at a time: the
    // static-object lock is held meanwhile).
    static thread_local ISingleton* tDestroying;
};

template <class T>
std::atomic<ISingleton<T>*> ISingleton<T>::pSingletonPtr{nullptr};
template <class T>
std::atomic<bool> ISingleton<T>::isDynamic{false};
template <class T>
thread_local bool ISingleton<T>::tCreatingDynamic = false;
template <class T>
thread_local ISingleton<T>* ISingleton<T>::tDestroying = nullptr;

}  // namespace hx
