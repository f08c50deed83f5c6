#pragma once
// zelto::Handle: the handle of a conference object, two 32-bit words. The
// kind of the object sits in the top byte of the first word; (-1, -1) names
// no object.

#include <cstdint>

namespace zelto {

struct Handle {
    Handle() : first(0xFFFFFFFFu), second(0xFFFFFFFFu) {}
    Handle(std::uint32_t firstWord, std::uint32_t secondWord) : first(firstWord), second(secondWord) {}

    // True for the handle (-1, -1) that names no object.
    bool IsNone() const { return first == 0xFFFFFFFFu && second == 0xFFFFFFFFu; }

    bool operator==(const Handle& o) const { return first == o.first && second == o.second; }
    bool operator!=(const Handle& o) const { return !(*this == o); }
    bool operator<(const Handle& o) const { return first != o.first ? first < o.first : second < o.second; }

    std::uint32_t first;
    std::uint32_t second;
};

}  // namespace zelto
