/*
 * Builds and reads packets as one run of little-endian bytes: appends go to the end of the data
 * part, and takes remove from its front in the same order. Fixed-size values pass through Take,
 * while lists and strings carry a 32-bit length that is checked before their bytes are moved. Both
 * routes share mResult as a sticky error, so a reader can chain several takes and test once at the
 * end. Appends do not look at mResult.
 */
#include "stack/SerialScatterGather.h"

#include "serial/SerialDomain.h"

#include <algorithm>

#include "mem/CheckedReader.h"

namespace sl {

namespace {

// Shifting takes out the low byte first whatever the host's byte order: 0x01020304 is stored as 04
// 03 02 01.
void PutU32(hx::mem::MemoryAtomList& list, std::uint32_t value) {
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    list.push_back(bytes, 4);
}

// Undoes PutU32 by starting at the highest byte, so 04 03 02 01 gives 0x01020304; the caller must
// supply four readable bytes.
std::uint32_t GetU32(const unsigned char* bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

SerialScatterGather::SerialScatterGather()
    : mAttributeFlag(false),
      mServiceId(kNoServiceId),
      mSnapshot(false),
      mResult(hx::NoError),
      mDomain(nullptr),
      mOriginChannel(kNoChannel) {}

SerialScatterGather::SerialScatterGather(SerialDomain* domain, bool snapshot, bool attributeFlag)
    : mAttributeFlag(attributeFlag),
      mServiceId(domain ? domain->GetChannelId() : kNoServiceId),
      mSnapshot(snapshot),
      mResult(hx::NoError),
      mDomain(domain),
      mOriginChannel(kNoChannel) {}

// The Obj base is default-constructed rather than copied, so the new packet does not take over
// other's reference count.
SerialScatterGather::SerialScatterGather(const SerialScatterGather& other)
    : hx::smart_ptr::Obj(),
      hx::mem::MemoryAtomList(other),
      hx::mem::CachingAllocator<SerialScatterGather, 2, 16350>(),
      mMessagePart(other.mMessagePart),
      mAttributeFlag(other.mAttributeFlag),
      mServiceId(other.mServiceId),
      mSnapshot(other.mSnapshot),
      mPrioritySource(other.mPrioritySource),
      mSecondPrioritySource(other.mSecondPrioritySource),
      mResult(other.mResult),
      mDomain(other.mDomain),
      mOriginChannel(other.mOriginChannel) {}

// The members release the priority sources and both parts in reverse order
// of declaration.
SerialScatterGather::~SerialScatterGather() {}

// Must reset every field the default constructor sets: a field added to the class needs a line
// here too, or a reused packet keeps its old value.
void SerialScatterGather::Recycle() {
    clear();
    mMessagePart.clear();
    mAttributeFlag = false;
    mServiceId = kNoServiceId;
    mSnapshot = false;
    mPrioritySource.reset();
    mSecondPrioritySource.reset();
    mResult = hx::NoError;
    mDomain = nullptr;
    mOriginChannel = kNoChannel;
}

PriorityLevel SerialScatterGather::GetPriorityLevel() const {
    PriorityLevel level = 0;
    if (mPrioritySource) level = mPrioritySource->GetPriority();
    if (mSecondPrioritySource) level = std::max(level, mSecondPrioritySource->GetPriority());
    return level;
}

// ---- append ----

SerialScatterGather& SerialScatterGather::operator<<(unsigned long long value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    push_back(bytes, 8);
    return *this;
}

SerialScatterGather& SerialScatterGather::operator<<(const std::pair<const void*, unsigned int>& bytes) {
    push_back(bytes.first, bytes.second);
    return *this;
}

SerialScatterGather& SerialScatterGather::operator<<(const std::pair<void*, unsigned int>& bytes) {
    push_back(bytes.first, bytes.second);
    return *this;
}

SerialScatterGather& SerialScatterGather::operator<<(const hx::mem::MemoryAtomList& list) {
    PutU32(*this, list.size());
    list.peek(*this);
    return *this;
}

// The base class is named explicitly because an unqualified call would pick this same overload and
// recurse without end.
SerialScatterGather& SerialScatterGather::operator<<(const std::string& text) {
    hx::mem::MemoryAtomList::operator<<(text);
    return *this;
}

SerialScatterGather& SerialScatterGather::operator<<(const zelto::Handle& handle) {
    PutU32(*this, handle.first);
    PutU32(*this, handle.second);
    return *this;
}

// ---- take ----

bool SerialScatterGather::Take(void* out, std::uint32_t n) {
    if (Failed()) return false;
    // Returns before out is touched, so a zero-length take succeeds even on an empty packet.
    if (n == 0) return true;
    if (pop_front(out, n) != n) {
        Malformed();
        return false;
    }
    return true;
}

bool SerialScatterGather::PeekLength(std::uint32_t& length) {
    if (Failed()) return false;
    hx::mem::CheckedReader reader(*this);
    if (!reader.ReadLength(length)) {
        Malformed();
        return false;
    }
    return true;
}

SerialScatterGather& SerialScatterGather::operator>>(unsigned long long& value) {
    unsigned char bytes[8];
    if (!Take(bytes, 8)) return *this;
    unsigned long long v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
    value = v;
    return *this;
}

SerialScatterGather& SerialScatterGather::operator>>(const std::pair<void*, unsigned int>& bytes) {
    Take(bytes.first, bytes.second);
    return *this;
}

SerialScatterGather& SerialScatterGather::operator>>(hx::mem::MemoryAtomList& list) {
    std::uint32_t length = 0;
    if (!PeekLength(length)) return *this;
    // PeekLength left the four length bytes in place, so they are dropped first. With 02 00 00 00
    // 61 62 63 at the front, list gains 61 62 and 63 stays in the packet.
    pop_front(4u);
    pop_front(list, length);
    return *this;
}

SerialScatterGather& SerialScatterGather::operator>>(std::string& text) {
    if (Failed()) return *this;
    if (pop_string(text) != hx::NoError) Malformed();
    return *this;
}

SerialScatterGather& SerialScatterGather::operator>>(zelto::Handle& handle) {
    unsigned char bytes[8];
    // Both words are taken in one step, so a packet with only 4 to 7 bytes left leaves the whole
    // handle unchanged instead of half read.
    if (!Take(bytes, 8)) return *this;
    handle.first = GetU32(bytes);
    handle.second = GetU32(bytes + 4);
    return *this;
}

}  // namespace sl
