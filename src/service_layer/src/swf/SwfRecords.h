#pragma once
// The bit-packed records of SWF that a recording writes itself, and the tag
// record header. Bit strings are packed most significant bit first; the last
// byte is filled with zero bits; signed values are the low bits of their
// two's complement. Multi-byte integers are little-endian. Lengths are twips
// (20 to a pixel).
//
// Record header (every tag):
//   short form, body of 0..62 bytes:   u16  code << 6 | length
//   long form:                         u16  code << 6 | 0x3F, u32 length
//
// RECT (frame size, shape bounds):
//   UB[5] n | SB[n] Xmin | SB[n] Xmax | SB[n] Ymin | SB[n] Ymax, byte-aligned
//   n = bitlength(max(l, r, t, b, 1 - min(l, r, t, b))) + 1
//   (0, 0, 20480, 15360) = 80 00 02 80 00 00 01 E0 00
//
// MATRIX (16.16 fixed-point scale and skew):
//   UB[1] HasScale [UB[5] NScaleBits | FB Sx | FB Sy]
//   UB[1] HasRotate [UB[5] NRotateBits | FB R0 | FB R1]
//   UB[5] NTranslateBits | SB Tx | SB Ty, byte-aligned
//   scale 20.0 both ways = D9 40 00 05 00 00 01 00 (NScaleBits 22)
//
// DefineShape3 (code 32), body:
//   u16 ShapeId | RECT bounds
//   u8 FillStyleCount | FILLSTYLE...   FILLSTYLE: u8 type, then
//        0x00 solid: RGBA (4)          0x40..0x43 bitmap: u16 BitmapId, MATRIX
//   u8 LineStyleCount | LINESTYLE...   LINESTYLE: u16 width, RGBA (4)
//   u8 NumFillBits << 4 | NumLineBits
//   SHAPERECORDs, end record (UB[6] 0), byte-aligned
// Style change record:
//   UB[1] 0 | UB[1] NewStyles | UB[1] LineStyle | UB[1] FillStyle1 |
//   UB[1] FillStyle0 | UB[1] MoveTo
//   [UB[5] MoveBits | SB MoveX | SB MoveY] [UB[nf] Fill0] [UB[nf] Fill1] [UB[nl] Line]
// Straight edge record:
//   UB[1] 1 | UB[1] 1 | UB[4] NumBits (k) | deltas in k + 2 bits:
//   UB[1] 1 general: SB dx, SB dy; else UB[1] 0 and UB[1] vertical: SB dy | SB dx
//
// The one-tile shape (320 x 320 twips, bitmap 1, shape 2), 36 bytes:
//   22 08 02 00 50 00 A0 00 0A 00 01 40 01 00 D9 40 00 05 00 00 01 00 00 20
//   14 23 C0 A0 70 A8 1C 16 07 0D 80 00

#include <cstdint>
#include <vector>

#include "graphic/Rect.h"
#include "mem/MemoryAtomList.h"

namespace swf {

// Tag codes written by the recording.
enum TagCode : int {
    kTagEnd = 0,
    kTagShowFrame = 1,
    kTagSetBackgroundColor = 9,
    kTagDefineBitsJPEG2 = 21,
    kTagDefineShape3 = 32,
    kTagDefineBitsLossless2 = 36,
    kTagFileAttributes = 69,
    kTagPlaceObject3 = 70,
    kTagSymbolClass = 76,
    kTagMetadata = 77,
    kTagDoABC = 82,
    kTagDefineBinaryData = 87
};

// Longest body that takes the short record header.
constexpr std::uint32_t kShortHeaderLimit = 62;

// Appends the record header of a tag with code and a body of length bytes:
// the short form up to kShortHeaderLimit unless forceLong, else the long one.
void AppendRecordHeader(hx::mem::MemoryAtomList& list, int code, std::uint32_t length, bool forceLong = false);

// Little-endian integers and zero-terminated strings.
void AppendU8(hx::mem::MemoryAtomList& list, std::uint8_t value);
void AppendU16(hx::mem::MemoryAtomList& list, std::uint16_t value);
void AppendU32(hx::mem::MemoryAtomList& list, std::uint32_t value);
void AppendString(hx::mem::MemoryAtomList& list, const std::string& text);

// Bit length of a non-negative value: the position of its highest set bit
// counted from 1; 0 for 0.
int BitLength(std::uint32_t value);

// A bit string, packed most significant bit first.
class SwfBitset {
public:
    SwfBitset() : mBits(0) { mBytes.reserve(16); }

    // Appends the low count bits of value (count 0 to 32; 0 or less appends nothing).
    SwfBitset& PushBits(std::uint32_t value, std::int32_t count);

    std::int32_t bits() const { return mBits; }
    const std::vector<std::uint8_t>& bytes() const { return mBytes; }
    // Appends the bytes (the last one zero-filled) to list.
    void AppendTo(hx::mem::MemoryAtomList& list) const;

private:
    std::int32_t mBits;
    std::vector<std::uint8_t> mBytes;
};

// One RECT record, built from a rectangle in twips.
class RECT {
public:
    explicit RECT(const hx::Rect& twips);

    std::int32_t bitsPerValue() const { return mBitsPerValue; }
    const SwfBitset& bits() const { return mBits; }
    void AppendTo(hx::mem::MemoryAtomList& list) const { mBits.AppendTo(list); }

private:
    std::int32_t mBitsPerValue;
    SwfBitset mBits;
};

struct MATRIX {
    bool hasScale = false;
    bool hasRotation = false;
    bool hasTranslation = false;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float rotateSkew0 = 0.0f;
    float rotateSkew1 = 0.0f;
    std::int32_t translateX = 0;
    std::int32_t translateY = 0;

    // Appends the MATRIX record.
    void Serialize(hx::mem::MemoryAtomList& list) const;
};

struct FILLSTYLE {
    enum : std::int32_t { kSolid = 0x00, kRepeatingBitmap = 0x40 };
    std::int32_t fillType = kSolid;
    // Little-endian bytes form the RGBA record: red in the low byte.
    std::uint32_t color = 0;
    std::uint16_t bitmapId = 0;
    MATRIX matrix;
};

struct LINESTYLE {
    std::uint16_t width = 0;
    std::uint32_t color = 0;
};

// The shape's records: a pending style change and straight edges.
class SHAPERECORD {
public:
    bool newStyles = false;
    bool lineStyle = false;
    bool fillStyle0 = false;
    bool fillStyle1 = false;
    bool moveTo = false;
    std::int32_t moveX = 0;
    std::int32_t moveY = 0;
    std::int32_t fillStyle0Index = 0;
    std::int32_t fillStyle1Index = 0;
    std::int32_t lineStyleIndex = 0;
    // Width in bits of a fill style index (the shape's NumFillBits).
    std::int32_t fillIndexBits = 0;
    // Width in bits of a line style index.
    std::int32_t lineIndexBits = 0;

    // Appends the pending style change (then clears its flags) and one
    // straight edge of (dx, dy) twips; a delta of 65536 twips or more is cut
    // into edges that add up to it. Returns the shape's bits.
    const SwfBitset& DrawRelative(std::int32_t dx, std::int32_t dy);
    const SwfBitset& bits() const { return mBits; }

private:
    void WriteStyleChange();
    void WriteEdge(std::int32_t dx, std::int32_t dy);

    SwfBitset mBits;
};

// The body of one DefineShape3 tag.
struct SwfDefineShape3Data {
    // Style counts are one byte, 0xFF escaping to a longer form that the
    // recording does not write.
    static constexpr std::size_t kMaxStyles = 254;

    std::uint16_t shapeId = 0;
    hx::Rect bounds;
    std::vector<FILLSTYLE> fillStyles;
    std::vector<LINESTYLE> lineStyles;
    std::int32_t fillIndexBits = 0;
    std::int32_t lineIndexBits = 0;
    SHAPERECORD shape;

    // Appends the complete tag, header included, to list; more than
    // kMaxStyles fill or line styles are logged and write nothing (false).
    bool Serialize(hx::mem::MemoryAtomList& list) const;
};

// The recorded bitmap shape: bounds (0, 0, w, h) twips, one repeating
// bitmap fill of bitmapId scaled by 20, no line, the outline (w, 0), (0, h),
// (-w, 0), (0, -h) from (0, 0).
SwfDefineShape3Data MakeBitmapShape(std::uint16_t shapeId, std::uint16_t bitmapId, std::int32_t w, std::int32_t h);

}  // namespace swf
