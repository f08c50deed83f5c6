/*
 * Joins a handle to the zlib states shared through a serial domain. Attach runs during
 * construction, stores a counted reference in mHeld and returns the raw pointer that becomes
 * cache; destruction undoes only the handle count. Both steps read and rewrite that count under
 * the domain lock, so handles on different threads lose no update.
 */
#include "bitmap_compression/CompressorCacheAccess.h"

#include <cstdint>

#include "serial/SerialDomain.h"
#include "threading/Lockable.h"

namespace service_layer {

const char* const CompressorCacheAccess::kCacheAddressKey = "CompressorCacheAddr";
const char* const CompressorCacheAccess::kAccessCountKey = "NumberCompressorCacheAccessObjects";

CompressorCacheAccess::CompressorCacheAccess(sl::SerialDomain* domain)
    : domain(domain), cache(Attach(domain, mHeld)) {}

CompressorCacheAccess::~CompressorCacheAccess() {
    disconnect_all();
    // A handle without a domain was never counted, because Attach returns before it reaches the
    // property store.
    if (!domain) return;
    hx::threading::Lock lock(domain->GetDomainLock());
    hx::configuration::MapPropertyStore& store = domain->GetPropertyStore();
    std::int32_t count = 0;
    store.GetPropertyAsInt(kAccessCountKey, count, true);
    store.SetPropertyAsInt(kAccessCountKey, count - 1, true);
}

CompressorCache* CompressorCacheAccess::Attach(sl::SerialDomain* domain, hx::smart_ptr::Ptr<CompressorCache>& held) {
    if (!domain) {
        held = hx::smart_ptr::Ptr<CompressorCache>(new CompressorCache);
        return held.get();
    }
    // Under the domain lock, so two first handles of a domain make one cache.
    hx::threading::Lock lock(domain->GetDomainLock());
    hx::configuration::MapPropertyStore& store = domain->GetPropertyStore();
    std::int32_t count = 0;
    store.GetPropertyAsInt(kAccessCountKey, count, true);
    // Raised before the lookup, so joining an existing cache and creating one both count, matching
    // the single decrement in the destructor.
    store.SetPropertyAsInt(kAccessCountKey, count + 1, true);
    // The address key says which cache is the domain's; the held reference
    // is the one registered under the same key.
    void* address = nullptr;
    store.GetPropertyAsPointer(kCacheAddressKey, address, true);
    hx::smart_ptr::Ptr<hx::smart_ptr::Obj> registered = domain->GetHeldObject(kCacheAddressKey);
    // Null when nothing is registered or the object has another type. The address test below is
    // needed because two nulls would compare equal and yield a null cache.
    CompressorCache* found = dynamic_cast<CompressorCache*>(registered.get());
    if (address && found == address) {
        held = hx::smart_ptr::Ptr<CompressorCache>(found);
        return found;
    }
    held = hx::smart_ptr::Ptr<CompressorCache>(new CompressorCache);
    domain->HoldObject(kCacheAddressKey, hx::smart_ptr::Ptr<hx::smart_ptr::Obj>(held));
    store.SetPropertyAsPointer(kCacheAddressKey, held.get(), true);
    return held.get();
}

}  // namespace service_layer
