#pragma once
// sl::SerialScatterGather: the packet of the system. The packet is itself a
// byte list (the data part) with a message part for XML text and a small
// header of routing and priority data. Packets are pooled, held through
// hx::smart_ptr::Ptr, and copying a packet or appending a byte list shares
// the pooled blocks instead of copying bytes.
//
// The typed append operators write little-endian values at the end of the
// data part; the take operators read them from its front. Every take checks
// first that its bytes are there: a short take, or a length that runs past
// the end, marks the packet malformed (mResult = sl_DataContentError),
// leaves the data part and the target as they were, and later takes of the
// packet take nothing. Readers check mResult after reading.
//
// Packets are never looked up with IncRefUnlessZero, so a holder that has
// the last reference may drop it with ResetSole (see smart_ptr.h).

#include <cstdint>
#include <string>
#include <utility>

#include "ErrorID.h"
#include "stack/TransportProperties.h"
#include "mem/CachingAllocator.h"
#include "mem/MemoryAtomList.h"
#include "smart_ptr.h"
#include "handles/Handle.h"

namespace sl {

class SerialDomain;

class SerialScatterGather : public hx::smart_ptr::Obj,
                            public hx::mem::MemoryAtomList,
                            public hx::mem::CachingAllocator<SerialScatterGather, 2, 16350> {
public:
    // Service id of a packet whose service is not set yet.
    static constexpr std::uint16_t kNoServiceId = 0xFFFF;
    // Origin channel of a packet made here and not received.
    static constexpr std::int32_t kNoChannel = -2;

    // An empty packet: no service, flags clear, no priority sources, result
    // 0, no domain, origin channel -2.
    SerialScatterGather();
    // An empty packet of a domain's object model: service id = the domain's
    // channel id (computed and cached in the domain on first use), the two
    // flags given, no priority sources, result 0, origin channel -2.
    SerialScatterGather(SerialDomain* domain, bool snapshot, bool attributeFlag);
    // Shares the bytes of both parts and the priority sources; copies the
    // header fields. Taking from the copy leaves other unchanged.
    SerialScatterGather(const SerialScatterGather& other);
    SerialScatterGather& operator=(const SerialScatterGather&) = delete;
    ~SerialScatterGather() override;

    // Makes the packet like one just made by the default constructor, for
    // reuse by a holder that has the only reference: both parts emptied
    // (keeping their own first atoms), fields and priority sources cleared.
    void Recycle();

    // The larger priority level of the two sources, 0 when neither is set.
    PriorityLevel GetPriorityLevel() const;

    // ---- append: at the end of the data part ----
    SerialScatterGather& operator<<(unsigned long long value);
    // The bytes at the pointer, as they are.
    SerialScatterGather& operator<<(const std::pair<const void*, unsigned int>& bytes);
    SerialScatterGather& operator<<(const std::pair<void*, unsigned int>& bytes);
    // A 32-bit length, then the list's bytes, shared; list stays unchanged.
    SerialScatterGather& operator<<(const hx::mem::MemoryAtomList& list);
    // A 32-bit length, then the characters.
    SerialScatterGather& operator<<(const std::string& text);
    // The first word, then the second.
    SerialScatterGather& operator<<(const zelto::Handle& handle);

    // ---- take: from the front of the data part, checked ----
    SerialScatterGather& operator>>(unsigned long long& value);
    // bytes.second bytes into the memory at bytes.first.
    SerialScatterGather& operator>>(const std::pair<void*, unsigned int>& bytes);
    // A 32-bit length, then that many bytes moved to the end of list (which
    // is appended to, not cleared).
    SerialScatterGather& operator>>(hx::mem::MemoryAtomList& list);
    // A 32-bit length, then the characters; replaces text's content.
    SerialScatterGather& operator>>(std::string& text);
    SerialScatterGather& operator>>(zelto::Handle& handle);

    // True when a take found the packet malformed or a writer failed.
    bool Failed() const { return mResult != hx::NoError; }

    // The XML text of a message; empty in the packets of the object model.
    hx::mem::MemoryAtomList mMessagePart;
    // Set when the sending object is a remote-call member of attribute kind 1.
    bool mAttributeFlag;
    // Channel of the object model (14 bits used); 0 carries XML messages.
    std::uint16_t mServiceId;
    // The packet carries the whole state of an object model.
    bool mSnapshot;
    // The sent object's transport properties, and a second source (the
    // service's); either may be null.
    hx::smart_ptr::Ptr<TransportProperties> mPrioritySource;
    hx::smart_ptr::Ptr<TransportProperties> mSecondPrioritySource;
    // 0, or the error met while building or reading the packet.
    hx::ErrorID mResult;
    // The serial domain that builds or reads the packet; not owned.
    SerialDomain* mDomain;
    // Sink id of the connection the packet arrived on; -2 when made here.
    std::int32_t mOriginChannel;

private:
    // Marks the packet malformed; the take that failed changes nothing.
    void Malformed() { mResult = hx::sl_DataContentError; }
    // Copies n bytes from the front to out and removes them, when the packet
    // is not malformed and holds them; marks it malformed otherwise.
    bool Take(void* out, std::uint32_t n);
    // Reads a 32-bit length whose bytes all follow, without removing it.
    bool PeekLength(std::uint32_t& length);
};

typedef hx::smart_ptr::Ptr<SerialScatterGather> SerialScatterGatherPtr;

}  // namespace sl
