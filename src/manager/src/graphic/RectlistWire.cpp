// The 16-bit wire form of hx::Rectlist. Words are little-endian. A header
// word holds a count field (bits 15-12: 0 empty list; 1-12 the last group's
// count; 13 a full group with more to follow) and one form flag per
// rectangle, the first of a group of n at bit n - 1 (set: delta form).

#include <algorithm>
#include <cstdlib>

#include "graphic/Rect.h"
#include "mem/CheckedReader.h"
#include "mem/MemoryAtomList.h"

namespace hx {

namespace {

constexpr std::uint32_t kGroupRects = 12;
constexpr std::uint16_t kMoreGroups = 13;
constexpr std::uint16_t kNoDelta = 0xFFFF;

// The value a coordinate has after the full form: its low 16 bits, sign-extended.
std::int32_t Through16Bits(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// The rectangle as the reader will see it after the full form.
Rect ThroughFullForm(const Rect& r) {
    return Rect(Through16Bits(r.left), Through16Bits(r.top), Through16Bits(r.right), Through16Bits(r.bottom));
}

// Sign-extends a 6-bit two's complement field.
std::int32_t SignExtend6(std::uint32_t v) { return static_cast<std::int32_t>(v & 0x3F) - ((v & 0x20) ? 64 : 0); }

// Writes word little-endian at out.
void PutWord(std::uint8_t*& out, std::uint32_t word) {
    *out++ = static_cast<std::uint8_t>(word);
    *out++ = static_cast<std::uint8_t>(word >> 8);
}

}  // namespace

std::uint16_t Rectlist::EncodeDeltaRect(const Rect& prev, const Rect& cur) {
    if (cur.top != prev.bottom) return kNoDelta;
    std::int64_t h = 0;
    if (cur.left < cur.right && prev.bottom < cur.bottom) {
        h = static_cast<std::int64_t>(cur.bottom) - prev.bottom;
        if (h > 15) return kNoDelta;
    }
    const std::int64_t dl = static_cast<std::int64_t>(prev.left) - cur.left;
    const std::int64_t dr = static_cast<std::int64_t>(prev.right) - cur.right;
    if (std::llabs(dl) > 31 || std::llabs(dr) > 31) return kNoDelta;
    // h 15 with dl and dr -1 gives 0xFFFF itself, which then means "full form".
    return static_cast<std::uint16_t>(h << 12 | (dl & 0x3F) << 6 | (dr & 0x3F));
}

Rect Rectlist::DecodeDeltaRect(const Rect& prev, std::uint16_t word) {
    // Modular arithmetic: a long run of deltas may drift but never overflows.
    const auto plus = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    };
    Rect r;
    r.top = prev.bottom;
    r.bottom = plus(prev.bottom, word >> 12);
    r.left = plus(prev.left, -SignExtend6(word >> 6));
    r.right = plus(prev.right, -SignExtend6(word));
    return r;
}

void Rectlist::Serialize(mem::MemoryAtomList& bytes) const {
    if (empty()) {
        const std::uint8_t none[2] = {0, 0};
        bytes.push_back(none, sizeof none);
        return;
    }
    Rect prev;
    std::size_t next = 0;
    while (next < size()) {
        const std::size_t remaining = size() - next;
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(remaining, kGroupRects));
        std::uint8_t group[2 + kGroupRects * 8];
        std::uint8_t* out = group + 2;
        std::uint32_t flags = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const Rect& r = (*this)[next + i];
            const std::uint16_t delta = EncodeDeltaRect(prev, r);
            flags <<= 1;
            if (delta != kNoDelta) {
                flags |= 1;
                PutWord(out, delta);
                // An empty rectangle comes back with bottom = top; the next
                // delta must be taken against that.
                prev = DecodeDeltaRect(prev, delta);
            } else {
                PutWord(out, static_cast<std::uint16_t>(r.left));
                PutWord(out, static_cast<std::uint16_t>(r.top));
                PutWord(out, static_cast<std::uint16_t>(r.right));
                PutWord(out, static_cast<std::uint16_t>(r.bottom));
                // Later deltas are read against what the reader gets here.
                prev = ThroughFullForm(r);
            }
        }
        std::uint8_t* header = group;
        PutWord(header, static_cast<std::uint32_t>(remaining > n ? kMoreGroups : n) << 12 | flags);
        bytes.push_back(group, static_cast<std::uint32_t>(out - group));
        next += n;
    }
}

ErrorID Rectlist::Deserialize(mem::MemoryAtomList& bytes) {
    mem::CheckedReader reader(bytes);
    Rectlist read;
    Rect prev;
    for (;;) {
        std::uint16_t header = 0;
        if (!reader.ReadU16(header)) return sl_DataContentError;
        const std::uint32_t k = header >> 12;
        if (k == 0) break;
        const std::uint32_t n = std::min(k, kGroupRects);
        read.reserve(read.size() + n);
        for (std::uint32_t i = 0; i < n; ++i) {
            Rect r;
            if (header >> (n - 1 - i) & 1) {
                std::uint16_t word = 0;
                if (!reader.ReadU16(word)) return sl_DataContentError;
                r = DecodeDeltaRect(prev, word);
            } else {
                std::uint16_t w[4] = {};
                for (std::uint16_t& v : w)
                    if (!reader.ReadU16(v)) return sl_DataContentError;
                r = Rect(static_cast<std::int16_t>(w[0]), static_cast<std::int16_t>(w[1]),
                         static_cast<std::int16_t>(w[2]), static_cast<std::int16_t>(w[3]));
            }
            read.push_back(r);
            prev = r;
        }
        if (k < kMoreGroups) break;
    }
    reader.Commit();
    insert(end(), read.begin(), read.end());
    return NoError;
}

}  // namespace hx
