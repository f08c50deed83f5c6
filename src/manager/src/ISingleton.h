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

    // Deletes the instance (if any) and clears the instance pointer, so that
    // the next GetDynamicSingletonPtr makes a new one.
    static void DestroySingleton() {
        ISingleton* p;
        {
            detail::StaticObjectsGuard guard;
            p = pSingletonPtr.load(std::memory_order_acquire);
        }
        delete p;
        pSingletonPtr.store(nullptr, std::memory_order_release);
        isDynamic = false;
    }

    static std::atomic<ISingleton*> pSingletonPtr;
    // True when the instance was created by GetDynamicSingletonPtr.
    static std::atomic<bool> isDynamic;

private:
    static thread_local bool tCreatingDynamic;
};

template <class T>
std::atomic<ISingleton<T>*> ISingleton<T>::pSingletonPtr{nullptr};
template <class T>
std::atomic<bool> ISingleton<T>::isDynamic{false};
template <class T>
thread_local bool ISingleton<T>::tCreatingDynamic = false;

}  // namespace hx
