#include "lcg_rand.h"

#include <cmath>
#include <cstdio>

namespace hx {

namespace {
constexpr std::uint32_t kModulus = 0x7FFFFFFFu;

std::uint32_t successor(std::uint32_t x) {
    std::uint32_t lo = 16807u * (x & 0xFFFFu);
    const std::uint32_t hi = 16807u * (x >> 16);
    lo += (hi & 0x7FFFu) << 16;
    if (lo > kModulus) lo = (lo & kModulus) + 1;
    lo += hi >> 15;
    if (lo > kModulus) lo = (lo & kModulus) + 1;
    return lo;
}
}  // namespace

lcg_rand::lcg_rand(float seed) : mStandardDeviation(0.0f), mGaussianCached(false), mCachedDeviate(0.0f) {
    const std::uint32_t x = static_cast<std::uint32_t>(static_cast<std::int64_t>(seed));
    mState = static_cast<std::int32_t>(x == 0 ? successor(1) : successor(x & kModulus));
}

long lcg_rand::nextlongrand(long value) { return static_cast<long>(successor(static_cast<std::uint32_t>(value))); }

long lcg_rand::longrand() {
    mState = static_cast<std::int32_t>(successor(static_cast<std::uint32_t>(mState)));
    return mState;
}

void lcg_rand::slongrand(unsigned long seed) {
    mState = static_cast<std::int32_t>(seed & kModulus);
    if (mState == 0) mState = 1;
}

int lcg_rand::chkrnd() {
    std::printf("seed %ld for %ld reps...\n", 1L, 10000L);
    std::uint32_t x = 1;
    for (int i = 0; i < 10000; ++i) x = successor(x);
    mState = static_cast<std::int32_t>(x);
    std::printf("%ld\n", static_cast<long>(mState));
    return 0;
}

float lcg_rand::getGaussianDeviate() {
    if (mGaussianCached) {
        mGaussianCached = false;
        return mCachedDeviate;
    }
    float a, b, r;
    do {
        const double u = static_cast<double>(longrand()) / kModulus;
        const double w = static_cast<double>(longrand()) / kModulus;
        a = static_cast<float>(2.0 * u - 1.0);
        b = static_cast<float>(2.0 * w - 1.0);
        r = a * a + b * b;
    } while (r >= 1.0f || r <= 0.0f);
    const float f = std::sqrt(-2.0f * std::log(r) / r);
    mCachedDeviate = a * f;
    mGaussianCached = true;
    return b * f;
}

Rect lcg_rand::operator()(const Rect& r) {
    if (r.IsEmpty()) return r;
    // Sizes in 32 bits unsigned, as a wide rectangle may exceed the int range.
    const std::uint32_t w = static_cast<std::uint32_t>(r.right) - static_cast<std::uint32_t>(r.left);
    const std::uint32_t h = static_cast<std::uint32_t>(r.bottom) - static_cast<std::uint32_t>(r.top);
    // A zero divisor draws nothing and gives 0.
    auto draw = [this](std::uint32_t divisor) { return divisor ? getRand() % divisor : 0u; };
    const std::uint32_t y = draw(h);
    const std::uint32_t x = draw(w);
    const std::uint32_t height = draw(h - y);
    const std::uint32_t width = draw(w - x);
    const std::uint32_t left = static_cast<std::uint32_t>(r.left) + x, top = static_cast<std::uint32_t>(r.top) + y;
    return Rect(static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(left + width),
                static_cast<std::int32_t>(top + height));
}

void lcg_rand::setStandardDerivation(float levelDb, float rate) {
    mStandardDeviation = static_cast<float>(std::sqrt(0.5 / rate / std::exp(0.2302585093 * levelDb)));
}

}  // namespace hx
