#include "stack/BottomStack.h"

namespace sl {

std::atomic<long> gDestructorWaits{0};

void WaitForDeliveries(hx::smart_ptr::Ptr<hx::threading::CountableEvent> event, unsigned int stepMs,
                       bool stopAfterTimeOut) {
    // The waiter holds its own reference: a report may replace the stack's.
    while (event && event->GetTicks() != 0) {
        const hx::threading::EVENT result = hx::threading::WaitForObjectEx(event, stepMs);
        if (stopAfterTimeOut && result == hx::threading::EVENT_TIMEOUT) return;
    }
}

}  // namespace sl
