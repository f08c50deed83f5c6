/*
 * Encodes the seed words as Base64 and counts the last one up, under one lock. Without Init the
 * seeds are 0, so two such factories give the same names.
 */
#include "UniqueNameFactory.h"

#include <sys/select.h>

#include <algorithm>
#include <cstdlib>

#include "Base64.h"
#include "time/Clock.h"

namespace hx {

namespace {
std::uint32_t ClockLow32() { return static_cast<std::uint32_t>(time::time_qs()); }
}  // namespace

UniqueNameFactory::UniqueNameFactory(std::size_t words) : mSeed(words, 0) {}

void UniqueNameFactory::Init(bool random) {
    threading::Lock guard(mLock);
    if (!random) {
        std::fill(mSeed.begin(), mSeed.end(), 0u);
        return;
    }
    // srand sets the generator of the whole process, not just of this factory.
    std::srand(ClockLow32());
    // Let the clock move on before it is mixed in.
    struct timeval pause = {0, 1000};
    select(0, nullptr, nullptr, nullptr, &pause);
    for (std::size_t i = mSeed.size(); i-- > 0;) {
        mSeed[i] = static_cast<std::uint32_t>(std::rand()) ^ ClockLow32();
    }
}

std::string UniqueNameFactory::GetNextName() {
    threading::Lock guard(mLock);
    // Without words there is nothing to encode, and back() below needs an element.
    if (mSeed.empty()) return std::string();
    std::vector<unsigned char> bytes;
    bytes.reserve(mSeed.size() * 4);
    for (std::uint32_t word : mSeed) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(word >> shift));
    }
    // Three words make 12 bytes, which Base64 turns into 16 characters without padding.
    std::string name = Base64Encode(nullptr, bytes.data(), bytes.size());
    ++mSeed.back();
    return name;
}

}  // namespace hx
