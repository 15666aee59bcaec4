// Text helpers of the kNet layer.
#pragma once

#include "Types.h"

#include <string>

namespace kNet
{
/// A byte count with its unit, steps of 1024: "150.00 B" below 1024 bytes
/// (two decimals), then "x.xxx KB", "x.xxx MB", "x.xxx GB" (three decimals);
/// e.g. 1572864 gives "1.500 MB". Takes a double so that integer counts and
/// per-second rates alike convert without ambiguity.
std::string FormatBytes(double numBytes);
}
