// Wind within a band of altitudes.
#pragma once

#include "Allocator.h"

namespace SilverLining
{
    class WindVolume : public MemObject
    {
    public:
        void SetMinAltitude(double metres) { minAltitude_ = metres; }
        void SetMaxAltitude(double metres) { maxAltitude_ = metres; }
        /// Metres per second.
        void SetWindSpeed(double metresPerSecond) { speed_ = metresPerSecond; }
        /// Degrees clockwise from north that the wind blows from.
        void SetDirection(double degrees) { direction_ = degrees; }

        double GetMinAltitude() const { return minAltitude_; }
        double GetMaxAltitude() const { return maxAltitude_; }
        double GetWindSpeed() const { return speed_; }
        double GetDirection() const { return direction_; }
        bool Contains(double altitude) const { return altitude >= minAltitude_ && altitude <= maxAltitude_; }

    private:
        double minAltitude_ = 0.0, maxAltitude_ = 0.0, speed_ = 0.0, direction_ = 0.0;
    };
}
