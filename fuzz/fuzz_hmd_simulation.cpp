// The head-mounted display kit's simulation file: any bytes give a setup or
// an error, never both. A setup read holds only values within the file's
// limits (resolutions 1-16384, finite sizes within their ranges, at most
// 1000 turns of finite rates of at most 50 rad/s); an error comes with its
// text and leaves the empty setup (no display, no sensor).
#include "FuzzSupport.h"

#include "HmdSimulation.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OVR::Simulation::Setup setup;
    std::string error;
    const bool read = OVR::Simulation::Parse(std::string(reinterpret_cast<const char*>(data), size), &setup, &error);
    if (!read)
    {
        FUZZ_CHECK(!error.empty(), "an error without its text");
        FUZZ_CHECK(!setup.display && !setup.sensor && setup.script.empty(), "a refused file left a setup");
        return 0;
    }
    FUZZ_CHECK(size <= OVR::Simulation::MaxFileBytes, "a file over the limit was read");
    const OVR::HMDInfo& info = setup.info;
    if (setup.display)
    {
        FUZZ_CHECK(info.HResolution >= 1 && info.HResolution <= 16384 && info.VResolution >= 1 && info.VResolution <= 16384,
                   "a resolution out of range");
        for (float v : {info.HScreenSize, info.VScreenSize, info.EyeToScreenDistance})
            FUZZ_CHECK(std::isfinite(v) && v > 0 && v <= 1, "a size out of range");
        for (float v : {info.VScreenCenter, info.LensSeparationDistance, info.InterpupillaryDistance})
            FUZZ_CHECK(std::isfinite(v) && v >= 0 && v <= 1, "a distance out of range");
        for (float k : info.DistortionK)
            FUZZ_CHECK(std::isfinite(k) && std::fabs(k) <= 100, "a coefficient out of range");
        FUZZ_CHECK(info.ProductName.size() <= 64 * 4, "a name too long");
    }
    FUZZ_CHECK(setup.script.size() <= OVR::Simulation::MaxTurns, "too many turns");
    FUZZ_CHECK(setup.sensor || setup.script.empty(), "turns without a sensor");
    for (const OVR::Simulation::Turn& turn : setup.script)
    {
        FUZZ_CHECK(std::isfinite(turn.seconds) && turn.seconds > 0 && turn.seconds <= 3600, "a turn's time");
        for (float r : {turn.rate.x, turn.rate.y, turn.rate.z})
            FUZZ_CHECK(std::isfinite(r) && std::fabs(r) <= 50, "a rate out of range");
    }
    return 0;
}
