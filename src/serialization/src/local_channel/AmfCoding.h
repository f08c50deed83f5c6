#pragma once
// amfcode: the binary value coding of the same-machine channel's segment
// messages. Values are written and read in place, at a byte cursor that each
// function moves past what it handled.
//
//   v0 number        00, IEEE-754 double big-endian (9 bytes)
//   v0 string        02, u16 big-endian length, bytes
//   v0 long string   0C, u32 big-endian length, bytes
//   v3 integer       04, 7-bit-group integer
//   v3 string        06, length field, bytes
//   length field     7-bit-group integer of length * 2 + 1 (bit 0 clear: a
//                    reference, which this coding never resolves)
//   fixed length     the same value as exactly three 7-bit groups, so that
//                    it can be patched after the bytes behind it are written
//
// 7-bit groups: most significant first, bit 7 set on every byte but the
// last. Writers keep the 28 low bits of a value and omit leading zero
// groups (for values below 2^21 this is the published v3 integer form).
//
// Writers do not check room: their caller sizes the buffer. Every reader
// takes the end of the bytes it may read and returns false, with the cursor
// where it was, when a value would cross it.

#include <cstdint>
#include <string>
#include <utility>

namespace hx {
namespace mem {
class MemoryAtomList;
}
}  // namespace hx

namespace amfcode {

typedef std::uint8_t* Cursor;
typedef const std::uint8_t* ReadCursor;

// Type markers.
enum Marker : std::uint8_t {
    kNumber = 0x00,      // v0 number
    kBoolean = 0x01,     // v0 boolean
    kString = 0x02,      // v0 string
    kInteger = 0x04,     // v3 integer
    kString3 = 0x06,     // v3 string
    kXml = 0x0B,         // v3 XML; introduces a packet's message part
    kByteArray = 0x0C    // v0 long string / v3 byte array
};

// Largest length the fixed-width form holds.
constexpr std::uint32_t kMaxFixedLength = 1048575;

// Bytes the 7-bit-group form of the 28 low bits of v takes (1 to 4).
unsigned GroupIntegerSize(std::uint32_t v);
// Bytes of a v0 string of n characters, and of a v3 string.
inline unsigned String0Size(std::size_t n) { return 3 + static_cast<unsigned>(n); }
unsigned String3Size(std::size_t n);

void WriteAMF0Number(Cursor& c, double value);
// The length must be below 65536.
void WriteAMF0String(Cursor& c, const std::string& text);
void WriteAMF3Integer(Cursor& c, int value);
void WriteAMF3String(Cursor& c, const std::string& text);
// The length field without a marker; reference stores bit 0 clear.
void WriteAMF3ArrayLen(Cursor& c, std::uint32_t length, bool reference);
// The three-byte form of the same field (length up to kMaxFixedLength).
void WriteFixAMF3ArrayLen(Cursor& c, std::uint32_t length, bool reference);
void WriteAMFData(Cursor& c, const void* bytes, std::uint32_t n);
// The first n bytes of list, removed from it.
void WriteAMFData(Cursor& c, hx::mem::MemoryAtomList& list, std::uint32_t n);
// All bytes of list, which is left empty.
void WriteAMFData(Cursor& c, hx::mem::MemoryAtomList& list);

// Readers skip a typed value's marker without checking it.
bool ReadAMF0Number(ReadCursor& c, ReadCursor end, double& value);
bool ReadAMF0String(ReadCursor& c, ReadCursor end, std::string& text);
bool ReadAMF0LongString(ReadCursor& c, ReadCursor end, std::string& text);
// Groups for as long as bit 7 is set, accumulated in 32 bits, no sign extension.
bool ReadAMF3Integer(ReadCursor& c, ReadCursor end, int& value);
// At most five groups; (value / 2, bit 0 clear = a reference).
bool ReadAMF3ArrayLen(ReadCursor& c, ReadCursor end, std::pair<std::uint32_t, bool>& length);
// The length's bytes, whatever its reference bit says.
bool ReadAMF3String(ReadCursor& c, ReadCursor end, std::string& text);
// The same, appended to list.
bool ReadAMF3String(hx::mem::MemoryAtomList& list, ReadCursor& c, ReadCursor end);
bool ReadAMF3ByteArray(hx::mem::MemoryAtomList& list, ReadCursor& c, ReadCursor end);

}  // namespace amfcode
