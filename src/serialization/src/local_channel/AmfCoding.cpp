/*
 * Encodes and decodes AMF0 and AMF3 numbers, strings, lengths and byte arrays through a byte
 * cursor that each call moves past what it handled. The writers get no end pointer, so the caller
 * must have made enough room beforehand; the size functions compute that for AMF3 groups and
 * strings. The readers check against an end pointer and move the cursor only once the whole value
 * is there, so a failed read can be retried from the same place. Readers of marked values step
 * over the marker byte without checking it, which leaves choosing the right reader to the caller.
 */
#include "local_channel/AmfCoding.h"

#include <cstring>

#include "mem/MemoryAtomList.h"

namespace amfcode {

namespace {

// Writes the low 28 bits, high group first, with bit 7 set on all but the last byte. Leading zero
// groups are left out: 300 becomes 0x82 0x2C, and 0 is the single byte 0x00.
void writeGroups(Cursor& c, std::uint32_t v) {
    bool started = false;
    for (int shift = 21; shift > 0; shift -= 7) {
        const std::uint8_t group = (v >> shift) & 0x7F;
        if (group != 0 || started) {
            *c++ = group | 0x80;
            started = true;
        }
    }
    *c++ = v & 0x7F;
}

// Reads groups until one has bit 7 clear or maxGroups were read (0: no limit).
bool readGroups(ReadCursor& c, ReadCursor end, unsigned maxGroups, std::uint32_t& value) {
    // Works on a copy, so running out of input leaves both c and value untouched.
    ReadCursor p = c;
    std::uint32_t v = 0;
    for (unsigned n = 1;; ++n) {
        if (p >= end) return false;
        const std::uint8_t b = *p++;
        v = (v << 7) + (b & 0x7F);
        // n starts at 1, so a maxGroups of 0 does not stop the loop; with a limit, the last
        // permitted group ends the value even if its bit 7 is set.
        if (!(b & 0x80) || n == maxGroups) break;
    }
    c = p;
    value = v;
    return true;
}

bool readBytes(ReadCursor& c, ReadCursor end, std::uint32_t n, std::string& text) {
    // Compares with the bytes left instead of forming c + n, which could point past the buffer for
    // a huge received length.
    if (static_cast<std::size_t>(end - c) < n) return false;
    text.assign(reinterpret_cast<const char*>(c), n);
    c += n;
    return true;
}

// Bit 0 is clear for a reference and set for an inline length: inline 5 gives 11.
std::uint32_t lengthValue(std::uint32_t length, bool reference) { return length * 2 + (reference ? 0 : 1); }

}  // namespace

unsigned GroupIntegerSize(std::uint32_t v) {
    // Masked to the 28 bits writeGroups emits, so size and output agree.
    v &= 0x0FFFFFFF;
    return v < (1u << 7) ? 1 : v < (1u << 14) ? 2 : v < (1u << 21) ? 3 : 4;
}

unsigned String3Size(std::size_t n) {
    // Marker, length groups, then text: 64 bytes give length value 129, two groups, 67 in all.
    return 1 + GroupIntegerSize(lengthValue(static_cast<std::uint32_t>(n), false)) + static_cast<unsigned>(n);
}

void WriteAMF0Number(Cursor& c, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    *c++ = kNumber;
    // Most significant byte first, whatever the host's byte order.
    for (int shift = 56; shift >= 0; shift -= 8) *c++ = static_cast<std::uint8_t>(bits >> shift);
}

void WriteAMF0String(Cursor& c, const std::string& text) {
    // The same 16-bit n serves as prefix and copy length, so the two match even for longer texts.
    const std::uint16_t n = static_cast<std::uint16_t>(text.size());
    *c++ = kString;
    *c++ = static_cast<std::uint8_t>(n >> 8);
    *c++ = static_cast<std::uint8_t>(n);
    WriteAMFData(c, text.data(), n);
}

void WriteAMF3Integer(Cursor& c, int value) {
    *c++ = kInteger;
    writeGroups(c, static_cast<std::uint32_t>(value));
}

void WriteAMF3String(Cursor& c, const std::string& text) {
    *c++ = kString3;
    WriteAMF3ArrayLen(c, static_cast<std::uint32_t>(text.size()), false);
    WriteAMFData(c, text.data(), static_cast<std::uint32_t>(text.size()));
}

void WriteAMF3ArrayLen(Cursor& c, std::uint32_t length, bool reference) {
    writeGroups(c, lengthValue(length, reference));
}

// Takes three bytes whatever the length, padding with empty groups that readGroups accepts: inline
// 5 becomes 0x80 0x80 0x0B. The length must stay below 2^20 to fit the 21 bits.
void WriteFixAMF3ArrayLen(Cursor& c, std::uint32_t length, bool reference) {
    const std::uint32_t v = lengthValue(length, reference);
    *c++ = ((v >> 14) & 0x7F) | 0x80;
    *c++ = ((v >> 7) & 0x7F) | 0x80;
    *c++ = v & 0x7F;
}

void WriteAMFData(Cursor& c, const void* bytes, std::uint32_t n) {
    // memcpy must not get a null pointer, even for zero bytes.
    if (n) std::memcpy(c, bytes, n);
    c += n;
}

// The cursor advances by what pop_front returns, not by n.
void WriteAMFData(Cursor& c, hx::mem::MemoryAtomList& list, std::uint32_t n) { c += list.pop_front(c, n); }

void WriteAMFData(Cursor& c, hx::mem::MemoryAtomList& list) { WriteAMFData(c, list, list.size()); }

bool ReadAMF0Number(ReadCursor& c, ReadCursor end, double& value) {
    if (end - c < 9) return false;
    std::uint64_t bits = 0;
    for (int i = 1; i <= 8; ++i) bits = (bits << 8) | c[i];
    std::memcpy(&value, &bits, sizeof value);
    c += 9;
    return true;
}

bool ReadAMF0String(ReadCursor& c, ReadCursor end, std::string& text) {
    if (end - c < 3) return false;
    ReadCursor p = c + 3;
    if (!readBytes(p, end, (std::uint32_t(c[1]) << 8) | c[2], text)) return false;
    c = p;
    return true;
}

bool ReadAMF0LongString(ReadCursor& c, ReadCursor end, std::string& text) {
    if (end - c < 5) return false;
    const std::uint32_t n = (std::uint32_t(c[1]) << 24) | (std::uint32_t(c[2]) << 16) | (std::uint32_t(c[3]) << 8) | c[4];
    ReadCursor p = c + 5;
    if (!readBytes(p, end, n, text)) return false;
    c = p;
    return true;
}

bool ReadAMF3Integer(ReadCursor& c, ReadCursor end, int& value) {
    if (c >= end) return false;
    ReadCursor p = c + 1;
    std::uint32_t v;
    if (!readGroups(p, end, 0, v)) return false;
    c = p;
    value = static_cast<int>(v);
    return true;
}

bool ReadAMF3ArrayLen(ReadCursor& c, ReadCursor end, std::pair<std::uint32_t, bool>& length) {
    std::uint32_t v;
    if (!readGroups(c, end, 5, v)) return false;
    // Undoes lengthValue: 11 gives length 5 and false, for not a reference.
    length = std::make_pair(v / 2, (v & 1) == 0);
    return true;
}

bool ReadAMF3String(ReadCursor& c, ReadCursor end, std::string& text) {
    if (c >= end) return false;
    ReadCursor p = c + 1;
    std::pair<std::uint32_t, bool> length;
    if (!ReadAMF3ArrayLen(p, end, length) || !readBytes(p, end, length.first, text)) return false;
    c = p;
    return true;
}

bool ReadAMF3String(hx::mem::MemoryAtomList& list, ReadCursor& c, ReadCursor end) {
    return ReadAMF3ByteArray(list, c, end);
}

bool ReadAMF3ByteArray(hx::mem::MemoryAtomList& list, ReadCursor& c, ReadCursor end) {
    if (c >= end) return false;
    ReadCursor p = c + 1;
    std::pair<std::uint32_t, bool> length;
    // The length is checked before the list is touched, so a truncated array appends nothing.
    if (!ReadAMF3ArrayLen(p, end, length) || static_cast<std::size_t>(end - p) < length.first) return false;
    list.push_back(p, length.first);
    c = p + length.first;
    return true;
}

}  // namespace amfcode
