#pragma once
// sl::TransportProperties: the transport settings that a serial object or a
// service shares with the packets it sends: a priority level and a cancel
// flag. Each is an atomic value, so the send path reads a packet's level
// without a lock.

#include <atomic>
#include <cstdint>

#include "smart_ptr.h"

namespace sl {

// Priority levels 0 (lowest) to 8; 9 stands for all levels in statistics.
typedef std::int32_t PriorityLevel;

class TransportProperties : public hx::smart_ptr::Obj {
public:
    TransportProperties() : mPriority(0), mCancel(false) {}
    explicit TransportProperties(PriorityLevel priority) : mPriority(priority), mCancel(false) {}
    ~TransportProperties() override {}

    // The level and the flag.
    PriorityLevel GetPriority() const { return mPriority.load(std::memory_order_acquire); }
    bool IsCanceled() const { return mCancel.load(std::memory_order_acquire); }

    std::atomic<PriorityLevel> mPriority;
    std::atomic<bool> mCancel;
};

}  // namespace sl
