/*
 * Puts every kind of segment request through the keyed Create, which builds a SharedMemory_SVR4
 * and hands it out only once its Init has succeeded.
 */
#include "io/SharedMemory2.h"

#include "FullLog.h"
#include "io/linux/SharedMemory_SVR4.h"
#include "time/Clock.h"

namespace hx {
namespace io {

std::uint32_t SharedMemory2::TickCount() const { return time::GetTickCountComp(); }

smart_ptr::Ptr<SharedMemory2> SharedMemory2::Create(unsigned key, unsigned size, int flags) {
    smart_ptr::Ptr<SharedMemory_SVR4> shm(new SharedMemory_SVR4);
    // On failure the local shm pointer drops the half-built object, and callers get an empty
    // pointer to test.
    if (!shm->Init(static_cast<int>(key), size, flags)) return smart_ptr::Ptr<SharedMemory2>();
    return shm;
}

// Key 0 is IPC_PRIVATE, so each call makes a new segment.
smart_ptr::Ptr<SharedMemory2> SharedMemory2::Create(unsigned size, int flags) { return Create(0u, size, flags); }

smart_ptr::Ptr<SharedMemory2> SharedMemory2::Create(const char*, unsigned, int) {
    HX_LOG(LogError) << "SVR4 SharedMemory is not named" << std::endl;
    return smart_ptr::Ptr<SharedMemory2>();
}

// Flags 6 become mode 0600 in Init.
smart_ptr::Ptr<SharedMemory2> SharedMemory2::CreateLocalLinkSHM() { return Create(kLinkKey, kLinkSize, 6); }

smart_ptr::Ptr<SharedMemory2> SharedMemory2::CreateGlobalLinkSHM() { return CreateLocalLinkSHM(); }

smart_ptr::Ptr<SharedMemory2> SharedMemory2::CreatePlayerSHM() { return Create(kPlayerKey, kPlayerSize, 6); }

}  // namespace io
}  // namespace hx
