/*
 * Keeps one number, last_, which Int() advances; the ranged and float draws divide it by MaxInt()
 * + 1 and scale the result, so a draw costs one step and a given seed repeats its sequence.
 */
#include "LCG.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <utility>

LCG::LCG()
{
    QElapsedTimer t;
    t.start();
    const quint64 mixed = quint64(QDateTime::currentMSecsSinceEpoch()) * 1000003ull ^ quint64(t.nsecsElapsed());
    Seed(u32(mixed ^ (mixed >> 32)));
}

LCG::LCG(u32 seed, u32 multiplier, u32 increment, u32 modulus)
{
    Seed(seed, multiplier, increment, modulus);
}

void LCG::Seed(u32 seed, u32 multiplier, u32 increment, u32 modulus)
{
    // A multiplier of 0 would make all draws equal to the increment.
    multiplier_ = multiplier ? multiplier : 48271;
    increment_ = increment;
    modulus_ = modulus > 1 ? modulus : 0x7FFFFFFF;
    last_ = seed % modulus_;
    if (last_ == 0 && increment_ == 0)
        last_ = 1;
}

u32 LCG::Int()
{
    // The 64-bit product cannot overflow; from last_ = 1 the defaults give 48271.
    last_ = u32((u64(multiplier_) * last_ + increment_) % modulus_);
    return last_;
}

int LCG::Int(int a, int b)
{
    if (a > b)
        std::swap(a, b);
    // Computed in 64 bits because the full int span is 2^32 values.
    const u64 range = u64(s64(b) - s64(a)) + 1;
    // The draw is spread over the range without favouring its low end much:
    // a double in [0, 1) times the range.
    const double unit = double(Int()) / (double(MaxInt()) + 1.0);
    // Int(1, 6) with unit 0.5 gives offset 3, so 4.
    u64 offset = u64(unit * double(range));
    if (offset >= range)
        offset = range - 1;
    return int(s64(a) + s64(offset));
}

float LCG::Float()
{
    const float f = float(double(Int()) / (double(MaxInt()) + 1.0));
    // Rounding to float can reach 1, hence the cap just below it.
    return f < 1.f ? f : 0.99999994f;
}

float LCG::Float(float a, float b)
{
    return a + Float() * (b - a);
}
