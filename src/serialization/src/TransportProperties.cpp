#include "TransportProperties.h"

namespace sl {

hx::threading::Lockable TransportProperties::g_lock;

PriorityLevel TransportProperties::GetPriority() const {
    hx::threading::Lock guard(g_lock);
    return mPriority;
}

bool TransportProperties::IsCanceled() const {
    hx::threading::Lock guard(g_lock);
    return mCancel;
}

}  // namespace sl
