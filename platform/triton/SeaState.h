// The wave sum of a sea state (internal).
#pragma once

#include "Environment.h"
#include "Ocean.h"

#include <vector>

namespace Triton
{
    /// Significant wave height (metres) of the fully developed sea of each
    /// Beaufort number: the probable heights of the WMO sea-state table.
    extern const double BeaufortWaveHeight[13];
    /// Mid wind speed (m/s) of each Beaufort number.
    extern const double BeaufortWindSpeed[13];

    /// Swells of the environment plus the wind seas of its sea state and
    /// wind fetches, shaped by the model, at most Ocean::MaxWaves.
    std::vector<Wave> BuildWaves(const Environment& environment, int model);
}
