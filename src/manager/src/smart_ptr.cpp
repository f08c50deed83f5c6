#include "smart_ptr.h"

namespace hx {
namespace smart_ptr {

namespace {

// Releases one unit of obj's count when state says the pointer owned one; the
// caller has already stored the pointer's new value.
inline void releaseHeld(SmartPtrBase::fixed_flags state, Obj* obj) noexcept {
    if (state == SmartPtrBase::counted && obj && obj->DecRef() == 0) delete obj;
}

}  // namespace

void SmartPtrBase::assign(Obj* obj, void* typed) noexcept {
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

void SmartPtrBase::assign(const SmartPtrBase& other, void* typed) noexcept {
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

void SmartPtrBase::dec(fixed_flags newState, Obj* obj) noexcept {
    const fixed_flags oldState = state();
    Obj* const oldObj = mObject;
    setState(static_cast<fixed_flags>(newState & 3u));
    mObject = obj;
    releaseHeld(oldState, oldObj);
}

void SmartPtrBase::hold_uncounted(Obj* obj, void* typed) noexcept {
    dec(uncounted, obj);
    mTyped = typed;
}

}  // namespace smart_ptr
}  // namespace hx
