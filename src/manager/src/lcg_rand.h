#pragma once
// The system's pseudo-random generator: the minimal-standard multiplicative
// congruential generator (16807, 2^31 - 1) in its overflow-free 32-bit form,
// with Gaussian deviates and random sub-rectangles on top. Not locked: a
// generator belongs to one thread at a time.

#include <cstdint>

#include "graphic/Rect.h"

namespace hx {

class lcg_rand {
public:
    // Seeds from s (a clock value as a float, as a rule); seed 0 starts at 16807.
    explicit lcg_rand(float seed);

    // The successor of value (16807 * value mod 2^31 - 1); the state is untouched.
    static long nextlongrand(long value);
    // Advances the state and returns it.
    long longrand();
    // The same as longrand.
    unsigned getRand() { return static_cast<unsigned>(longrand()); }
    // Sets the state (0 becomes 1).
    void slongrand(unsigned long seed);
    // Self-test: steps 10000 times from 1, prints the check value; returns 0.
    int chkrnd();

    // A standard normal deviate (polar method; every second call is cached).
    float getGaussianDeviate();
    // Sets the deviation of noise at a signal-to-noise level in dB and a rate.
    void setStandardDerivation(float levelDb, float rate);
    float getStandardDerivation() const { return mStandardDeviation; }

    // A random rectangle inside r (possibly empty); an empty r comes back unchanged.
    Rect operator()(const Rect& r);

private:
    float mStandardDeviation;
    bool mGaussianCached;
    float mCachedDeviate;
    std::int32_t mState;
};

}  // namespace hx
