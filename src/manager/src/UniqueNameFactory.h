#pragma once
// A generator of names unique within the process: the Base64 text of a few
// seed words, the last of which counts up after every name. Three words give
// 16-character names, unique for 2^32 calls.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "threading/Lockable.h"

namespace hx {

class UniqueNameFactory {
public:
    explicit UniqueNameFactory(std::size_t words = 3);
    UniqueNameFactory(const UniqueNameFactory&) = delete;
    UniqueNameFactory& operator=(const UniqueNameFactory&) = delete;

    // With random set, fills the seed words, last to first, from the C
    // library's generator (seeded from the clock) mixed with the clock;
    // otherwise sets them to 0.
    void Init(bool random);
    // The Base64 text of the seed words (little-endian, in order); then
    // counts the last word up by one, wrapping at 2^32.
    std::string GetNextName();

private:
    threading::Lockable mLock;
    std::vector<std::uint32_t> mSeed;
};

}  // namespace hx
