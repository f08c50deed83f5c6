/*
 * Packs rectangles, matrices and shapes into the bit-level records and tags of SWF and appends
 * them to a byte list. SwfBitset does the packing; a record first measures its values to find a
 * signed field width, then writes the width and the values. SHAPERECORD gathers style changes and
 * edges in one running bit string, which Serialize copies, terminates and puts behind the
 * byte-aligned parts of the body. The body is built whole before its header, because the header
 * carries its length.
 */
#include "swf/SwfRecords.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "BitHelpers.h"
#include "FullLog.h"

namespace swf {

using hx::mem::MemoryAtomList;

namespace {

// Largest magnitude a straight edge's delta takes: NumBits is 4 bits wide, so
// a delta has at most 17 bits.
constexpr std::int64_t kMaxEdgeDelta = 65535;

std::uint32_t Magnitude(std::int32_t value) {
    // Unsigned subtraction gives the most negative value its magnitude of 2147483648, where a
    // signed negation would overflow.
    return value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
}

// 16.16 fixed point, rounded down.
std::int32_t Fixed16(float value) { return static_cast<std::int32_t>(std::floor(static_cast<double>(value) * 65536.0)); }

// Bits for two signed values: the bit length of the larger magnitude, plus the sign.
int SignedBits(std::int32_t a, std::int32_t b) { return BitLength(std::max(Magnitude(a), Magnitude(b))) + 1; }

}  // namespace

int BitLength(std::uint32_t value) { return hx::leadingOne(value); }

void AppendU8(MemoryAtomList& list, std::uint8_t value) { list.push_back(&value, 1); }

void AppendU16(MemoryAtomList& list, std::uint16_t value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    list.push_back(bytes, 2);
}

void AppendU32(MemoryAtomList& list, std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    list.push_back(bytes, 4);
}

void AppendString(MemoryAtomList& list, const std::string& text) {
    list.push_back(text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
}

void AppendRecordHeader(MemoryAtomList& list, int code, std::uint32_t length, bool forceLong) {
    // A length field of 63 marks the long form, so a body of 63 bytes already needs it. Code 32
    // with 34 bytes gives 0x0822, stored as 22 08; code 87 in the long form starts with FF 15.
    if (!forceLong && length <= kShortHeaderLimit) {
        AppendU16(list, static_cast<std::uint16_t>((code << 6) | length));
        return;
    }
    AppendU16(list, static_cast<std::uint16_t>((code << 6) | 0x3F));
    AppendU32(list, length);
}

SwfBitset& SwfBitset::PushBits(std::uint32_t value, std::int32_t count) {
    if (count <= 0) return *this;
    // A shift of a 32-bit value by 32 or more is undefined in C++, so the count is capped.
    if (count > 32) count = 32;
    for (std::int32_t i = count - 1; i >= 0; --i) {
        // A byte is added only when the previous one is full, so a call can continue inside a
        // partly filled byte, and its unused low bits stay zero. Pushing 16 in 5 bits and then
        // three zero bits gives 0x80.
        if (mBits % 8 == 0) mBytes.push_back(0);
        if ((value >> i) & 1u) mBytes.back() |= static_cast<std::uint8_t>(0x80u >> (mBits % 8));
        ++mBits;
    }
    return *this;
}

void SwfBitset::AppendTo(MemoryAtomList& list) const {
    if (!mBytes.empty()) list.push_back(mBytes.data(), static_cast<std::uint32_t>(mBytes.size()));
}

RECT::RECT(const hx::Rect& r) {
    const std::int32_t high = std::max({r.left, r.right, r.top, r.bottom});
    const std::int64_t low = std::min({r.left, r.right, r.top, r.bottom});
    // Low is 64 bits wide so that 1 - low can't overflow. For (0, 0, 20480, 15360) span is 20480
    // with bit length 15, so each value takes 16 bits; an all-zero rectangle has span 1 and takes
    // 2 bits per value.
    const std::uint32_t span = static_cast<std::uint32_t>(std::max<std::int64_t>(high, 1 - low));
    mBitsPerValue = BitLength(span) + 1;
    mBits.PushBits(static_cast<std::uint32_t>(mBitsPerValue), 5);
    for (std::int32_t value : {r.left, r.right, r.top, r.bottom})
        mBits.PushBits(static_cast<std::uint32_t>(value), mBitsPerValue);
}

void MATRIX::Serialize(MemoryAtomList& list) const {
    SwfBitset bits;
    bits.PushBits(hasScale ? 1 : 0, 1);
    if (hasScale) {
        const std::int32_t sx = Fixed16(scaleX), sy = Fixed16(scaleY);
        // Both values share one width, so the larger magnitude sets it. A scale of 20.0 becomes
        // 1310720, which is 21 bits long, and n is 22.
        const int n = SignedBits(sx, sy);
        bits.PushBits(static_cast<std::uint32_t>(n), 5);
        bits.PushBits(static_cast<std::uint32_t>(sx), n);
        bits.PushBits(static_cast<std::uint32_t>(sy), n);
    }
    bits.PushBits(hasRotation ? 1 : 0, 1);
    if (hasRotation) {
        const std::int32_t r0 = Fixed16(rotateSkew0), r1 = Fixed16(rotateSkew1);
        const int n = SignedBits(r0, r1);
        bits.PushBits(static_cast<std::uint32_t>(n), 5);
        bits.PushBits(static_cast<std::uint32_t>(r0), n);
        bits.PushBits(static_cast<std::uint32_t>(r1), n);
    }
    // Translation has no presence bit, unlike scale and rotation, so its fields are written even
    // when unset: n is then 1 and two zero bits follow it.
    const std::int32_t tx = hasTranslation ? translateX : 0, ty = hasTranslation ? translateY : 0;
    const int n = SignedBits(tx, ty);
    bits.PushBits(static_cast<std::uint32_t>(n), 5);
    bits.PushBits(static_cast<std::uint32_t>(tx), n);
    bits.PushBits(static_cast<std::uint32_t>(ty), n);
    bits.AppendTo(list);
}

void SHAPERECORD::WriteStyleChange() {
    mBits.PushBits(0, 1);
    mBits.PushBits(newStyles, 1).PushBits(lineStyle, 1).PushBits(fillStyle1, 1).PushBits(fillStyle0, 1);
    mBits.PushBits(moveTo, 1);
    if (moveTo) {
        const int n = SignedBits(moveX, moveY);
        mBits.PushBits(static_cast<std::uint32_t>(n), 5);
        mBits.PushBits(static_cast<std::uint32_t>(moveX), n);
        mBits.PushBits(static_cast<std::uint32_t>(moveY), n);
    }
    // The indices go out as fill 0, fill 1, line, the reverse of their flag bits above. Their
    // widths must equal those in the body's width byte, or a reader loses its place in the bit
    // string.
    if (fillStyle0) mBits.PushBits(static_cast<std::uint32_t>(fillStyle0Index), fillIndexBits);
    if (fillStyle1) mBits.PushBits(static_cast<std::uint32_t>(fillStyle1Index), fillIndexBits);
    if (lineStyle) mBits.PushBits(static_cast<std::uint32_t>(lineStyleIndex), lineIndexBits);
    newStyles = lineStyle = fillStyle0 = fillStyle1 = moveTo = false;
}

// Stores k, the larger bit length minus one, and writes deltas in k + 2 bits, which leaves one for
// the sign. A delta of 320 has bit length 9, so k is 8 and the field 10 bits. At 65535 k reaches
// 15, the most its 4 bits hold, hence the cutting in DrawRelative.
void SHAPERECORD::WriteEdge(std::int32_t dx, std::int32_t dy) {
    const int k = std::max(0, BitLength(std::max(Magnitude(dx), Magnitude(dy))) - 1);
    const int n = k + 2;
    mBits.PushBits(1, 1).PushBits(1, 1).PushBits(static_cast<std::uint32_t>(k), 4);
    if (dx != 0 && dy != 0) {
        mBits.PushBits(1, 1).PushBits(static_cast<std::uint32_t>(dx), n).PushBits(static_cast<std::uint32_t>(dy), n);
    } else if (dx == 0) {
        // A (0, 0) edge also takes this branch and becomes a vertical edge of length 0 in two
        // bits.
        mBits.PushBits(0, 1).PushBits(1, 1).PushBits(static_cast<std::uint32_t>(dy), n);
    } else {
        mBits.PushBits(0, 1).PushBits(0, 1).PushBits(static_cast<std::uint32_t>(dx), n);
    }
}

const SwfBitset& SHAPERECORD::DrawRelative(std::int32_t dx, std::int32_t dy) {
    // The style change must precede the edge it applies to. One without flags would be six zero
    // bits, the same as the end record, so it is written only when a flag is set.
    if (newStyles || lineStyle || fillStyle0 || fillStyle1 || moveTo) WriteStyleChange();
    const std::int64_t longest = std::max(std::llabs(dx), std::llabs(dy));
    // Rounds up, with at least one piece so that a zero delta still yields an edge. A dx of 65537
    // gives two pieces, 32768 and 32769.
    const std::int64_t pieces = std::max<std::int64_t>(1, (longest + kMaxEdgeDelta - 1) / kMaxEdgeDelta);
    // Cumulative rounding keeps every piece within the field and the sum exact.
    for (std::int64_t i = 0; i < pieces; ++i) {
        const std::int64_t x = static_cast<std::int64_t>(dx) * (i + 1) / pieces - static_cast<std::int64_t>(dx) * i / pieces;
        const std::int64_t y = static_cast<std::int64_t>(dy) * (i + 1) / pieces - static_cast<std::int64_t>(dy) * i / pieces;
        WriteEdge(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
    }
    return mBits;
}

bool SwfDefineShape3Data::Serialize(MemoryAtomList& list) const {
    // Checked before the first append, so a refused shape leaves list untouched.
    if (fillStyles.size() > kMaxStyles || lineStyles.size() > kMaxStyles) {
        HX_LOG(hx::LogError) << "DefineShape3 " << shapeId << " with " << fillStyles.size() << " fill and "
                             << lineStyles.size() << " line styles is refused (at most " << kMaxStyles << " each)"
                             << std::endl;
        return false;
    }
    MemoryAtomList body;
    AppendU16(body, shapeId);
    RECT(bounds).AppendTo(body);
    AppendU8(body, static_cast<std::uint8_t>(fillStyles.size()));
    for (const FILLSTYLE& fill : fillStyles) {
        AppendU8(body, static_cast<std::uint8_t>(fill.fillType));
        if (fill.fillType >= 0x40 && fill.fillType <= 0x43) {
            AppendU16(body, fill.bitmapId);
            fill.matrix.Serialize(body);
        } else {
            AppendU32(body, fill.color);
        }
    }
    AppendU8(body, static_cast<std::uint8_t>(lineStyles.size()));
    for (const LINESTYLE& line : lineStyles) {
        AppendU16(body, line.width);
        AppendU32(body, line.color);
    }
    // These widths are the tag's own fields, separate from those in shape that sized the indices;
    // the two pairs must agree. Widths 2 and 0 give 0x20.
    AppendU8(body, static_cast<std::uint8_t>(((fillIndexBits & 0xF) << 4) | (lineIndexBits & 0xF)));
    // Working on a copy keeps the end record out of shape, so the same data can be serialised
    // again.
    SwfBitset records = shape.bits();
    records.PushBits(0, 6);
    records.AppendTo(body);
    AppendRecordHeader(list, kTagDefineShape3, body.size());
    list.push_back(body);
    return true;
}

SwfDefineShape3Data MakeBitmapShape(std::uint16_t shapeId, std::uint16_t bitmapId, std::int32_t w, std::int32_t h) {
    SwfDefineShape3Data data;
    data.shapeId = shapeId;
    data.bounds = hx::Rect(0, 0, w, h);
    FILLSTYLE fill;
    fill.fillType = FILLSTYLE::kRepeatingBitmap;
    fill.bitmapId = bitmapId;
    fill.matrix.hasScale = true;
    // One bitmap pixel then covers 20 twips, which is one pixel on screen at normal size.
    fill.matrix.scaleX = 20.0f;
    fill.matrix.scaleY = 20.0f;
    data.fillStyles.push_back(fill);
    data.fillIndexBits = 2;
    data.lineIndexBits = 0;
    SHAPERECORD& shape = data.shape;
    shape.fillIndexBits = 2;
    shape.fillStyle1 = true;
    // Fill indices count from 1, with 0 meaning no fill, so this selects the single entry of
    // fillStyles.
    shape.fillStyle1Index = 1;
    // The move goes to (0, 0), the defaults of moveX and moveY. The first edge writes it together
    // with the fill choice, and the four edges add up to zero, which closes the outline.
    shape.moveTo = true;
    shape.DrawRelative(w, 0);
    shape.DrawRelative(0, h);
    shape.DrawRelative(-w, 0);
    shape.DrawRelative(0, -h);
    return data;
}

}  // namespace swf
