#pragma once
// sl::TransportProperties: the transport settings that a serial object or a
// service shares with the packets it sends: a priority level and a cancel
// flag. Both are read and written under the process-wide g_lock.

#include <cstdint>

#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace sl {

// Priority levels 0 (lowest) to 8; 9 stands for all levels in statistics.
typedef std::int32_t PriorityLevel;

class TransportProperties : public hx::smart_ptr::Obj {
public:
    TransportProperties() : mPriority(0), mCancel(false) {}
    explicit TransportProperties(PriorityLevel priority) : mPriority(priority), mCancel(false) {}
    ~TransportProperties() override {}

    // The level and the flag, each read under g_lock.
    PriorityLevel GetPriority() const;
    bool IsCanceled() const;

    // The process-wide lock of every record's fields.
    static hx::threading::Lockable g_lock;

    PriorityLevel mPriority;
    bool mCancel;
};

}  // namespace sl
