#include "SeaState.h"

#include <algorithm>
#include <cmath>

namespace Triton
{
    const double BeaufortWaveHeight[13] = {0.0, 0.1, 0.2, 0.6, 1.0, 2.0, 3.0, 4.0, 5.5, 7.0, 9.0, 11.5, 14.0};
    const double BeaufortWindSpeed[13] = {0.0, 0.9, 2.4, 4.4, 6.7, 9.3, 12.3, 15.5, 18.9, 22.6, 26.4, 30.5, 34.0};

    namespace
    {
        const double g = 9.81;
        const double pi = 3.14159265358979323846;
        const int frequencies = 12;
        const int directions = 4;
        // The peak's band reaches three peak frequencies; above it the
        // equilibrium range runs to five peak frequencies or to waves of
        // shortestWave metres, whichever is shorter.
        const double peakBand = 3.0;
        const double tailReach = 5.0;
        const double shortestWave = 0.5;
        // Level of the equilibrium range, beta g U w^-4 (U the wind speed):
        // where a developed Pierson-Moskowitz sea (alpha 0.0081) meets it at
        // three peak frequencies.
        const double equilibrium = 0.0081 / (3.0 * 0.877);

        double Phase(unsigned i)
        {
            unsigned h = i * 2654435761u + 0x9e3779b9u;
            h ^= h >> 16;
            h *= 0x85ebca6bu;
            h ^= h >> 13;
            return (h & 0xffff) / 65536.0 * 2.0 * pi;
        }

        // Spectral density shape at w for a peak at wp (unnormalised).
        double Spectrum(int model, double w, double wp)
        {
            const double r = wp / w;
            switch (model)
            {
            case PHILLIPS_SPECTRUM:
                // Broad: a gentle cut below the peak, long tail of short waves.
                return std::pow(w, -4.0) * std::exp(-0.74 * r * r * r * r * 0.5);
            case JONSWAP_SPECTRUM:
            {
                const double sigma = w <= wp ? 0.07 : 0.09;
                const double peak = std::exp(-(w - wp) * (w - wp) / (2.0 * sigma * sigma * wp * wp));
                return std::pow(w, -5.0) * std::exp(-1.25 * r * r * r * r) * std::pow(3.3, peak);
            }
            default:
                return std::pow(w, -5.0) * std::exp(-1.25 * r * r * r * r);
            }
        }

        // Directional spreading around the mean direction.
        double Spreading(int model, double offset)
        {
            const double c = std::cos(offset);
            return model == JONSWAP_SPECTRUM ? std::pow(c, 8.0) : c * c;
        }

        double DirectionOffset(int d)
        {
            return (d + 0.5) / directions * pi * 0.8 - pi * 0.4;
        }

        // One wind sea of significant height hs, peak frequency wp and wind
        // speed u. Around the peak the model's shape carries the height; the
        // short waves above it are the equilibrium range, whose level grows
        // with the wind (so does the surface's slope, as at sea), whatever
        // the height: the peak takes what the short waves leave of (hs / 4)^2.
        void AddWindSea(std::vector<Wave>& waves, int model, double hs, double wp, double u, double direction,
                        unsigned salt)
        {
            if (!(hs > 0.0) || !(wp > 0.0))
                return;
            std::vector<Wave> sea;
            std::vector<bool> inPeak;
            const double top = std::max(tailReach * wp, std::sqrt(g * 2.0 * pi / shortestWave));
            const double lo = std::log(0.7 * wp), hi = std::log(top);
            double spreadSum = 0.0;
            for (int d = 0; d < directions; ++d)
                spreadSum += Spreading(model, DirectionOffset(d));
            double peakVariance = 0.0, tailVariance = 0.0;
            for (int f = 0; f < frequencies; ++f)
            {
                const double w = std::exp(lo + (hi - lo) * (f + 0.5) / frequencies);
                const double dw = w * (hi - lo) / frequencies;
                const bool peak = w <= peakBand * wp;
                for (int d = 0; d < directions; ++d)
                {
                    const double offset = DirectionOffset(d);
                    const double energy =
                        peak ? Spectrum(model, w, wp) * dw * Spreading(model, offset)
                             : equilibrium * g * (u > 0.0 ? u : 0.0) * std::pow(w, -4.0) * dw *
                                   Spreading(model, offset) / spreadSum;
                    Wave wave;
                    const double heading = direction + offset;
                    wave.dirX = std::sin(heading);
                    wave.dirZ = -std::cos(heading);
                    wave.omega = w;
                    wave.k = w * w / g;
                    wave.amplitude = std::sqrt(2.0 * energy);
                    wave.phase = Phase(salt * 131u + unsigned(f * directions + d));
                    (peak ? peakVariance : tailVariance) += wave.amplitude * wave.amplitude / 2.0;
                    sea.push_back(wave);
                    inPeak.push_back(peak);
                }
            }
            // The sum's variance is (hs / 4)^2: hs is four standard deviations.
            const double target = (hs / 4.0) * (hs / 4.0);
            double peakScale = 0.0, tailScale = 1.0;
            if (tailVariance >= target)
                tailScale = std::sqrt(target / tailVariance);
            else if (peakVariance > 0.0)
                peakScale = std::sqrt((target - tailVariance) / peakVariance);
            for (size_t i = 0; i < sea.size(); ++i)
            {
                sea[i].amplitude *= inPeak[i] ? peakScale : tailScale;
                waves.push_back(sea[i]);
            }
        }
    }

    std::vector<Wave> BuildWaves(const Environment& environment, int model)
    {
        std::vector<Wave> waves;
        for (const Swell& swell : environment.GetSwells())
        {
            Wave wave;
            wave.swell = true;
            wave.k = 2.0 * pi / swell.waveLength;
            wave.omega = std::sqrt(g * wave.k);
            wave.amplitude = swell.waveHeight / 2.0;
            wave.dirX = std::sin(swell.direction);
            wave.dirZ = -std::cos(swell.direction);
            waves.push_back(wave);
        }

        unsigned salt = 1;
        const int beaufort = int(std::lround(environment.GetBeaufort()));
        if (beaufort > 0)
        {
            // The peak of the developed Pierson-Moskowitz sea of the table's
            // height (hs = 0.21 U^2 / g, wp = 0.877 g / U): every Beaufort sea is
            // as steep at its peak as a developed sea; the number's own wind
            // sets its short waves.
            const double hs = BeaufortWaveHeight[beaufort];
            const double wp = 0.877 * std::sqrt(0.21 * g / hs);
            AddWindSea(waves, model, hs, wp, BeaufortWindSpeed[beaufort], environment.GetSeaStateDirection(), salt);
        }
        for (const WindFetch& fetch : environment.GetWindFetches())
        {
            ++salt;
            const double u = fetch.GetSpeed();
            if (!(u > 0.0))
                continue;
            double hs = 0.21 * u * u / g;
            double wp = 0.877 * g / u;
            if (fetch.GetFetchLength() > 0.0)
            {
                // A young sea: fetch-limited growth, never beyond the developed sea.
                const double x = g * fetch.GetFetchLength() / (u * u);
                hs = std::min(hs, 0.0016 * std::sqrt(x) * u * u / g);
                wp = std::max(wp, 22.0 * std::pow(x, -1.0 / 3.0) * g / u);
            }
            AddWindSea(waves, model, hs, wp, u, fetch.GetDirection(), salt);
        }

        if (int(waves.size()) > Ocean::MaxWaves)
        {
            std::stable_sort(waves.begin(), waves.end(),
                             [](const Wave& a, const Wave& b) { return a.amplitude > b.amplitude; });
            waves.resize(Ocean::MaxWaves);
        }
        return waves;
    }
}
