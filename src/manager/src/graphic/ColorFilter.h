#pragma once
// A per-channel colour filter that travels with a shared window: four signed
// offsets and four 8.8 fixed-point scales (256 = 1.0), each in the order
// blue, green, red, alpha, plus one enable flag per part. A part whose values
// are all neutral (offsets 0, scales 256) counts as inactive; an inactive
// part keeps its values but is neither sent nor compared.

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "ErrorID.h"

namespace hx {

namespace mem {
class MemoryAtomList;
}

class ColorFilter {
public:
    enum Channel { Blue = 0, Green = 1, Red = 2, Alpha = 3 };
    // Flag byte, offsets and scales: the longest wire form.
    static constexpr std::size_t kMaxWireSize = 17;

    // Scales are stored as scale * 256 + 0.5, truncated (1.0 -> 256, 0.5 -> 128).
    ColorFilter(short redOffset = 0, float redScale = 1.0f, short greenOffset = 0, float greenScale = 1.0f,
                short blueOffset = 0, float blueScale = 1.0f, short alphaOffset = 0, float alphaScale = 1.0f);

    // Switches the offset part off when all four offsets are 0.
    void CheckOffsetFilter();
    // Switches the scale part off when all four scales are 256.
    void CheckScalingFilter();
    // Folds other into this filter: offsets add (clamped to 0..255), scales multiply (capped at 255).
    void AssignCombination(const ColorFilter& other);
    // Same enable flags, and equal values in each active part.
    bool Equals(const ColorFilter& other) const;
    bool operator==(const ColorFilter& other) const { return Equals(other); }
    bool operator!=(const ColorFilter& other) const { return !Equals(other); }

    // Writes the wire form into out (room for kMaxWireSize bytes); returns its length.
    std::size_t WriteWire(std::uint8_t* out) const;
    // Length of the wire form that starts with this flag byte.
    static std::size_t WireSize(std::uint8_t flags);
    // Reads a wire form from size bytes; sets used to its length. A short
    // input gives sl_DataContentError and leaves the filter unchanged.
    ErrorID ReadWire(const std::uint8_t* data, std::size_t size, std::size_t& used);
    // Appends the wire form to list.
    void Serialize(mem::MemoryAtomList& list) const;
    // Takes one wire form from the front of list; sl_DataContentError, with
    // list and filter unchanged, when it is short.
    ErrorID Deserialize(mem::MemoryAtomList& list);

    std::int16_t Offset(Channel c) const { return mOffsets[c]; }
    std::int16_t Scale(Channel c) const { return mScales[c]; }
    bool OffsetsEnabled() const { return mOffsetsEnabled; }
    bool ScalesEnabled() const { return mScalesEnabled; }

private:
    friend std::ostream& operator<<(std::ostream& os, const ColorFilter& filter);

    std::int16_t mOffsets[4];  // blue, green, red, alpha
    std::int16_t mScales[4];   // blue, green, red, alpha; 8.8 fixed point
    bool mOffsetsEnabled;
    bool mScalesEnabled;
};

// Per channel, red first: "red, offset: " o ", scaling: " s "; green, ..."
// with only the active parts; "color filter is disabled." when neither is.
std::ostream& operator<<(std::ostream& os, const ColorFilter& filter);

}  // namespace hx
