/*
 * Combines, compares, prints and transmits a colour filter held as two independent parts, offsets
 * and scales. The arrays are blue-first, while the constructor's arguments and the printed text
 * are red-first. Each part has an enable flag that the check methods can only clear, so code that
 * changes a part sets the flag first and checks afterwards. WriteWire and ReadWire define the byte
 * form; Serialize and Deserialize carry it to and from an atom list.
 */
#include "graphic/ColorFilter.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "mem/CheckedReader.h"
#include "mem/MemoryAtomList.h"

namespace hx {

namespace {

constexpr std::int16_t kUnitScale = 256;
constexpr std::uint8_t kOffsetsFlag = 2;
constexpr std::uint8_t kScalesFlag = 1;
constexpr std::size_t kPartSize = 8;

// scale * 256 + 0.5 truncated; values beyond 16 bits (and NaN) saturate
// rather than overflow the conversion.
std::int16_t fixedScale(float scale) {
    const double v = static_cast<double>(scale) * 256.0 + 0.5;
    // Written as a negated comparison because any ordered comparison with NaN is false: NaN ends
    // here instead of reaching the cast, where the conversion would be undefined.
    if (!(v > -32768.0)) return -32768;
    if (v >= 32767.0) return 32767;
    return static_cast<std::int16_t>(v);
}

bool allEqual(const std::int16_t (&values)[4], std::int16_t v) {
    return std::all_of(values, values + 4, [v](std::int16_t x) { return x == v; });
}

void writePart(const std::int16_t (&values)[4], std::uint8_t* out) {
    for (int i = 0; i < 4; ++i) {
        // Low byte first whatever the host's byte order: -2 becomes 0xFFFE and is written as FE
        // FF.
        const std::uint16_t v = static_cast<std::uint16_t>(values[i]);
        out[2 * i] = static_cast<std::uint8_t>(v);
        out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}

void readPart(const std::uint8_t* in, std::int16_t (&values)[4]) {
    // Undoes writePart: FE FF is joined to 0xFFFE as an int and narrowed back to -2.
    for (int i = 0; i < 4; ++i) values[i] = static_cast<std::int16_t>(in[2 * i] | (in[2 * i + 1] << 8));
}

// Text of one channel: index into the blue-first arrays, name as printed.
struct ChannelName {
    int index;
    const char* name;
};
constexpr ChannelName kPrintOrder[4] = {{2, "red"}, {1, "green"}, {0, "blue"}, {3, "alpha"}};

}  // namespace

ColorFilter::ColorFilter(short redOffset, float redScale, short greenOffset, float greenScale, short blueOffset,
                         float blueScale, short alphaOffset, float alphaScale)
    : mOffsets{blueOffset, greenOffset, redOffset, alphaOffset},
      mScales{fixedScale(blueScale), fixedScale(greenScale), fixedScale(redScale), fixedScale(alphaScale)},
      mOffsetsEnabled(true),
      mScalesEnabled(true) {
    // Both flags start true because the checks never set them; with the default arguments both
    // parts end up off.
    CheckOffsetFilter();
    CheckScalingFilter();
}

void ColorFilter::CheckOffsetFilter() {
    if (allEqual(mOffsets, 0)) mOffsetsEnabled = false;
}

void ColorFilter::CheckScalingFilter() {
    if (allEqual(mScales, kUnitScale)) mScalesEnabled = false;
}

void ColorFilter::AssignCombination(const ColorFilter& other) {
    // When only the other filter has a part, this filter's stored values for
    // that part take part in the combination, as they are.
    if (other.mOffsetsEnabled) {
        for (int i = 0; i < 4; ++i) {
            // Added as int, so two 16-bit values cannot overflow: 200 + 100 stops at 255, and 20 +
            // -50 stops at 0.
            const int sum = mOffsets[i] + other.mOffsets[i];
            mOffsets[i] = static_cast<std::int16_t>(std::min(255, std::max(0, sum)));
        }
    }
    if (mOffsetsEnabled || other.mOffsetsEnabled) {
        // Must precede the check, which only clears: 20 combined with -20 in all four channels
        // leaves zeros, and the part goes inactive again.
        mOffsetsEnabled = true;
        CheckOffsetFilter();
    }
    if (other.mScalesEnabled) {
        for (int i = 0; i < 4; ++i) {
            // Both factors as unsigned 16-bit; 64 bits keep the product exact.
            const std::int64_t product =
                std::int64_t(static_cast<std::uint16_t>(mScales[i])) * static_cast<std::uint16_t>(other.mScales[i]);
            // Dividing by 256 returns the product to 8.8 form: 128 * 128 = 16384 gives 64, which
            // is 0.5 * 0.5 = 0.25.
            mScales[i] = static_cast<std::int16_t>(std::min<std::int64_t>(product / 256, 255));
        }
    }
    if (mScalesEnabled || other.mScalesEnabled) {
        mScalesEnabled = true;
        CheckScalingFilter();
    }
}

bool ColorFilter::Equals(const ColorFilter& other) const {
    // Once the flags agree, testing this filter's flag alone is enough below.
    if (mOffsetsEnabled != other.mOffsetsEnabled || mScalesEnabled != other.mScalesEnabled) return false;
    if (mOffsetsEnabled && !std::equal(mOffsets, mOffsets + 4, other.mOffsets)) return false;
    if (mScalesEnabled && !std::equal(mScales, mScales + 4, other.mScales)) return false;
    return true;
}

std::size_t ColorFilter::WriteWire(std::uint8_t* out) const {
    std::size_t n = 0;
    // The reader derives the whole layout from this byte: 3 means 1 + 8 + 8 = 17 bytes, with the
    // offsets ahead of the scales.
    out[n++] = static_cast<std::uint8_t>((mOffsetsEnabled ? kOffsetsFlag : 0) | (mScalesEnabled ? kScalesFlag : 0));
    if (mOffsetsEnabled) {
        writePart(mOffsets, out + n);
        n += kPartSize;
    }
    if (mScalesEnabled) {
        writePart(mScales, out + n);
        n += kPartSize;
    }
    return n;
}

std::size_t ColorFilter::WireSize(std::uint8_t flags) {
    // Any bit above bit 0 announces the offsets.
    return 1 + ((flags & ~kScalesFlag) != 0 ? kPartSize : 0) + ((flags & kScalesFlag) != 0 ? kPartSize : 0);
}

ErrorID ColorFilter::ReadWire(const std::uint8_t* data, std::size_t size, std::size_t& used) {
    // The size test comes first so that data[0] is not read from an empty input, and the full
    // length is verified before any member changes.
    if (size < 1 || size < WireSize(data[0])) return sl_DataContentError;
    const std::uint8_t flags = data[0];
    std::size_t n = 1;
    mOffsetsEnabled = (flags & ~kScalesFlag) != 0;
    if (mOffsetsEnabled) {
        readPart(data + n, mOffsets);
        n += kPartSize;
    }
    mScalesEnabled = (flags & kScalesFlag) != 0;
    if (mScalesEnabled) {
        readPart(data + n, mScales);
        n += kPartSize;
    }
    // Incoming flags may announce a part whose values are all neutral; checking again keeps such a
    // part inactive, as after construction.
    CheckOffsetFilter();
    CheckScalingFilter();
    used = n;
    return NoError;
}

std::ostream& operator<<(std::ostream& os, const ColorFilter& filter) {
    if (!filter.mOffsetsEnabled && !filter.mScalesEnabled) return os << "color filter is disabled.";
    const char* separator = "";
    for (const ChannelName& c : kPrintOrder) {
        os << separator << c.name;
        if (filter.mOffsetsEnabled) os << ", offset: " << filter.mOffsets[c.index];
        if (filter.mScalesEnabled) os << ", scaling: " << static_cast<std::uint16_t>(filter.mScales[c.index]);
        separator = "; ";
    }
    return os;
}

void ColorFilter::Serialize(mem::MemoryAtomList& list) const {
    std::uint8_t wire[kMaxWireSize];
    list.push_back(wire, static_cast<std::uint32_t>(WriteWire(wire)));
}

ErrorID ColorFilter::Deserialize(mem::MemoryAtomList& list) {
    mem::CheckedReader reader(list);
    std::uint8_t wire[kMaxWireSize];
    if (!reader.Read(wire, 1)) return sl_DataContentError;
    const std::size_t size = WireSize(wire[0]);
    if (size > kMaxWireSize || !reader.Read(wire + 1, static_cast<std::uint32_t>(size - 1))) return sl_DataContentError;
    std::size_t used = 0;
    const ErrorID result = ReadWire(wire, size, used);
    // The bytes leave the list only here; the earlier returns skip Commit.
    if (result == NoError) reader.Commit();
    return result;
}

}  // namespace hx
