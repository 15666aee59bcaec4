// A small linear congruential generator for non-cryptographic randomness.
#pragma once

#include "CoreTypes.h"

/// x' = (multiplier * x + increment) mod modulus, with the Park-Miller
/// "minimal standard" constants by default (multiplier 48271, modulus
/// 2^31 - 1). Not for anything that must be unpredictable.
class LCG
{
public:
    /// Seeded from the clock.
    LCG();
    explicit LCG(u32 seed, u32 multiplier = 48271, u32 increment = 0, u32 modulus = 0x7FFFFFFF);

    /// A seed of 0 with no increment would repeat 0 for ever: it becomes 1.
    void Seed(u32 seed, u32 multiplier = 48271, u32 increment = 0, u32 modulus = 0x7FFFFFFF);

    /// The next number, in [0, MaxInt()].
    u32 Int();
    u32 MaxInt() const { return modulus_ - 1; }
    /// Uniform in [a, b], both ends included; a > b are swapped.
    int Int(int a, int b);
    /// Uniform in [0, 1).
    float Float();
    /// Uniform in [a, b).
    float Float(float a, float b);

private:
    u32 multiplier_ = 48271;
    u32 increment_ = 0;
    u32 modulus_ = 0x7FFFFFFF;
    u32 last_ = 1;
};
