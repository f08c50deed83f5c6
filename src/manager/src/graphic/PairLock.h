#pragma once
// Holds the locks of two objects for a scope. They are taken in address
// order, so two threads that lock the same pair from either side (one
// blending a into b while another compares b with a) cannot deadlock.
// Internal to the graphic folder.

#include <functional>

#include "threading/Lockable.h"

namespace hx {

class PairLock {
public:
    PairLock(const threading::Lockable& a, const threading::Lockable& b)
        : mFirst(std::less<const threading::Lockable*>()(&a, &b) ? &a : &b),
          mSecond(std::less<const threading::Lockable*>()(&a, &b) ? &b : &a) {}
    PairLock(const PairLock&) = delete;
    PairLock& operator=(const PairLock&) = delete;

private:
    threading::Lock mFirst;
    threading::Lock mSecond;  // the same lock again when a and b are one object (it is recursive)
};

}  // namespace hx
