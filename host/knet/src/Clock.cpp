/*
 * Reports time as nanoseconds of the steady clock, so dividing a tick difference by TicksPerSec
 * gives seconds.
 */
#include "kNet/Clock.h"

#include <chrono>

namespace kNet
{
tick_t Clock::Tick()
{
    return tick_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

tick_t Clock::TicksPerSec()
{
    return 1000000000ull;
}
}
