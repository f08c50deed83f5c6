#pragma once
// A block of memory shared between processes with a cross-process lock.
// Segments are found by a numeric key; the fixed keys belong to the
// same-machine connection and the player link.

#include <cstdint>
#include <string>

#include "smart_ptr.h"
#include "threading/ILockable.h"

namespace hx {
namespace io {

class SharedMemory2 : public smart_ptr::Obj, public threading::ILockable {
public:
    ~SharedMemory2() override {}

    // Milliseconds of the process-wide tick clock.
    virtual std::uint32_t TickCount() const;
    virtual void* GetAddr() const = 0;
    virtual unsigned GetSize() const = 0;
    // The segment's name, the key as "0x%x".
    virtual std::string GetName() const = 0;

    // A segment under key (0: a private one) of size bytes; flags bits 2, 1, 0
    // give the owner read, write and execute rights. Empty on failure.
    static smart_ptr::Ptr<SharedMemory2> Create(unsigned key, unsigned size, int flags);
    static smart_ptr::Ptr<SharedMemory2> Create(unsigned size, int flags);
    // Named segments do not exist on this platform: always empty.
    static smart_ptr::Ptr<SharedMemory2> Create(const char* name, unsigned size, int flags);

    // The fixed segment of same-machine connections (local and global share it).
    static smart_ptr::Ptr<SharedMemory2> CreateLocalLinkSHM();
    static smart_ptr::Ptr<SharedMemory2> CreateGlobalLinkSHM();
    // The fixed segment of the movie-player link.
    static smart_ptr::Ptr<SharedMemory2> CreatePlayerSHM();

    static constexpr unsigned kLinkKey = 0xbcc076e6u;
    static constexpr unsigned kLinkSize = 0x80000u;
    static constexpr unsigned kPlayerKey = 0xcbc384f8u;
    static constexpr unsigned kPlayerSize = 64528u;
};

}  // namespace io
}  // namespace hx
