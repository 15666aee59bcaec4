// Date, time of day and zone; place on Earth; the clock the kit reads.
#pragma once

#include "Allocator.h"

namespace SilverLining
{
    /// The clock behind LocalTime::SetFromSystemTime and the atmosphere's time
    /// passage. Tests put in their own.
    class Clock
    {
    public:
        virtual ~Clock() = default;
        /// Seconds since 1970-01-01 00:00 UTC.
        virtual double UtcSeconds() const = 0;
        /// The computer's zone at that moment, in hours east of UTC.
        virtual double ZoneHours(double utcSeconds) const = 0;

        /// The clock in force (the operating system's unless one is set).
        static const Clock* Get();
        /// Sets the clock; null goes back to the operating system's. The
        /// caller keeps it alive while it is set.
        static void Set(const Clock* clock);
    };

    /// A calendar date and time of day in a zone. Every setter ignores values
    /// outside its range and keeps the previous one: year up to 1581, month
    /// outside 1-12, day outside 1-31, hour outside 0-23, minutes outside 0-59,
    /// seconds outside [0, 60), zone outside [-12, 12] hours.
    class LocalTime : public MemObject
    {
    public:
        /// 2000-01-01 12:00:00 UTC.
        LocalTime() = default;

        void SetYear(int year);
        void SetMonth(int month);
        void SetDay(int day);
        void SetHour(int hour);
        void SetMinutes(int minutes);
        void SetSeconds(double seconds);
        /// Hours east of UTC (Central Europe +1, New York -5): the kit's one
        /// convention for zones.
        void SetTimeZone(double hoursEast);

        int GetYear() const { return year_; }
        int GetMonth() const { return month_; }
        int GetDay() const { return day_; }
        int GetHour() const { return hour_; }
        int GetMinutes() const { return minutes_; }
        double GetSeconds() const { return seconds_; }
        double GetTimeZone() const { return zone_; }

        /// The clock's present moment in the computer's zone.
        void SetFromSystemTime();

        /// Julian day (UT) of this moment.
        double GetJulianDate() const;
        /// This moment moved by the given seconds, calendar and all (the
        /// zone stays).
        void AddSeconds(double seconds);
        /// Sets every field from a Julian day (UT), in the given zone.
        void SetFromJulianDate(double julianDate, double hoursEast);

    private:
        int year_ = 2000, month_ = 1, day_ = 1, hour_ = 12, minutes_ = 0;
        double seconds_ = 0.0;
        double zone_ = 0.0;
    };

    /// A place: latitude (north positive) and longitude (east positive) in
    /// degrees, altitude in metres. Latitude outside [-90, 90] and longitude
    /// outside [-180, 180] are ignored.
    class Location : public MemObject
    {
    public:
        void SetLatitude(double degrees);
        void SetLongitude(double degrees);
        void SetAltitude(double metres);
        double GetLatitude() const { return latitude_; }
        double GetLongitude() const { return longitude_; }
        double GetAltitude() const { return altitude_; }

    private:
        double latitude_ = 0.0, longitude_ = 0.0, altitude_ = 0.0;
    };
}
