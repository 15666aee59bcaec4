// Monotonic time of the kNet layer (steady clock, nanosecond ticks).
#pragma once

#include "Types.h"

namespace kNet
{
class Clock
{
public:
    /// Ticks since an arbitrary fixed point; never goes backwards.
    static tick_t Tick();
    static tick_t TicksPerSec();
    static tick_t TicksInBetween(tick_t newer, tick_t older) { return newer - older; }
    static double TicksToSecondsD(tick_t ticks) { return double(ticks) / double(TicksPerSec()); }
    static double TicksToMillisecondsD(tick_t ticks) { return double(ticks) * 1000.0 / double(TicksPerSec()); }
    static double SecondsSinceD(tick_t since) { return TicksToSecondsD(Tick() - since); }
    static double MillisecondsSinceD(tick_t since) { return TicksToMillisecondsD(Tick() - since); }
};
}
