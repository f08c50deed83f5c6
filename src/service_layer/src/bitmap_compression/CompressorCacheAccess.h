#pragma once
// CompressorCacheAccess: the handle through which a bitmap content finds the
// compressor cache of its serial domain, creating it on first use. The
// domain's property store keeps the cache's address under
// "CompressorCacheAddr" and the number of live handles under
// "NumberCompressorCacheAccessObjects"; the domain also holds the cache
// (under the same key), so the cache lives as long as its domain and is
// freed with it. A handle without a domain has a cache of its own.
//
// Every most-derived class calls disconnect_all() first in its destructor.

#include "bitmap_compression/CompressorCache.h"
#include "delegate/SignalObserver.h"
#include "smart_ptr.h"

namespace sl {
class SerialDomain;
}

namespace service_layer {

class CompressorCacheAccess : public hx::delegate::comfort::CallBack {
    // Keeps the cache alive while this handle lives, also when the domain
    // goes first or when there is no domain. Declared first: the public
    // fields are initialised from it.
    hx::smart_ptr::Ptr<CompressorCache> mHeld;

public:
    static const char* const kCacheAddressKey;  // "CompressorCacheAddr"
    static const char* const kAccessCountKey;   // "NumberCompressorCacheAccessObjects"

    // Attaches to domain's cache, creating it when the domain has none; a
    // null domain gives a cache of this handle's own. Takes the domain lock.
    explicit CompressorCacheAccess(sl::SerialDomain* domain);
    // Lowers the domain's count of handles (under the domain lock); the
    // cache stays with the domain.
    ~CompressorCacheAccess();
    CompressorCacheAccess(const CompressorCacheAccess&) = delete;
    CompressorCacheAccess& operator=(const CompressorCacheAccess&) = delete;

    sl::SerialDomain* const domain;
    // The cache in use; users read it directly.
    CompressorCache* const cache;

private:
    static CompressorCache* Attach(sl::SerialDomain* domain, hx::smart_ptr::Ptr<CompressorCache>& held);
};

}  // namespace service_layer
