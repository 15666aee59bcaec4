// Wind blowing over the sea: speed, direction and the distance it has blown.
#pragma once

namespace Triton
{
    class WindFetch
    {
    public:
        /// Metres per second; radians clockwise from north toward which it
        /// blows (the waves it raises travel that way).
        void SetWind(double speed, double direction);
        /// Metres of open water the wind has blown over; 0 (the start) for a
        /// fully developed sea.
        void SetFetchLength(double metres);

        double GetSpeed() const { return speed_; }
        double GetDirection() const { return direction_; }
        double GetFetchLength() const { return fetch_; }

    private:
        double speed_ = 0.0, direction_ = 0.0, fetch_ = 0.0;
    };
}
