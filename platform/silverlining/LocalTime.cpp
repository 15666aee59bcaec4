/*
 * Keeps calendar time, zone and place, and converts between calendar fields and Julian days with
 * libnova. The fields hold local time while Julian days are in UT, so GetJulianDate takes the zone
 * off and SetFromJulianDate puts it back. Reading the clock and adding seconds both end in
 * SetFromJulianDate, which leaves carrying over days, months and years to the library.
 */
#include "LocalTime.h"

#include <libnova/julian_day.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace SilverLining
{
    namespace
    {
        class SystemClock : public Clock
        {
        public:
            double UtcSeconds() const override
            {
                using namespace std::chrono;
                return duration<double>(system_clock::now().time_since_epoch()).count();
            }
            double ZoneHours(double utcSeconds) const override
            {
                const time_t t = static_cast<time_t>(utcSeconds);
                std::tm local{};
                localtime_r(&t, &local);
                // tm_gmtoff is in seconds east of UTC, so 3600 gives 1.
                return local.tm_gmtoff / 3600.0;
            }
        };

        SystemClock systemClock;
        const Clock* clockInForce = nullptr;

        // Julian days begin at noon, so a midnight falls on a half.
        const double unixEpochJulian = 2440587.5;
    }

    const Clock* Clock::Get()
    {
        return clockInForce ? clockInForce : &systemClock;
    }

    void Clock::Set(const Clock* clock)
    {
        clockInForce = clock;
    }

    void LocalTime::SetYear(int year)
    {
        if (year > 1581)
            year_ = year;
    }

    void LocalTime::SetMonth(int month)
    {
        if (month >= 1 && month <= 12)
            month_ = month;
    }

    void LocalTime::SetDay(int day)
    {
        if (day >= 1 && day <= 31)
            day_ = day;
    }

    void LocalTime::SetHour(int hour)
    {
        if (hour >= 0 && hour <= 23)
            hour_ = hour;
    }

    void LocalTime::SetMinutes(int minutes)
    {
        if (minutes >= 0 && minutes <= 59)
            minutes_ = minutes;
    }

    void LocalTime::SetSeconds(double seconds)
    {
        // NaN fails both comparisons and is ignored like any value out of range.
        if (seconds >= 0.0 && seconds < 60.0)
            seconds_ = seconds;
    }

    void LocalTime::SetTimeZone(double hoursEast)
    {
        if (hoursEast >= -12.0 && hoursEast <= 12.0)
            zone_ = hoursEast;
    }

    void LocalTime::SetFromSystemTime()
    {
        const Clock* clock = Clock::Get();
        // One reading serves both the date and the zone, so they belong to the same moment.
        const double utc = clock->UtcSeconds();
        SetFromJulianDate(utc / 86400.0 + unixEpochJulian, clock->ZoneHours(utc));
    }

    double LocalTime::GetJulianDate() const
    {
        ln_date date;
        date.years = year_;
        date.months = month_;
        date.days = day_;
        date.hours = hour_;
        date.minutes = minutes_;
        date.seconds = seconds_;
        // 12:00 on 2000-01-01 in zone +1 is 2451545 - 1/24, which is 11:00 UT.
        return ln_get_julian_day(&date) - zone_ / 24.0;
    }

    void LocalTime::AddSeconds(double seconds)
    {
        // 23:59:30 plus 60 seconds comes back as 00:00:30 on the next day.
        if (std::isfinite(seconds))
            SetFromJulianDate(GetJulianDate() + seconds / 86400.0, zone_);
    }

    void LocalTime::SetFromJulianDate(double julianDate, double hoursEast)
    {
        if (!std::isfinite(julianDate) || !std::isfinite(hoursEast))
            return;
        // A zone of 13 is held as 12, and the fields are worked out in 12 as well, so the moment
        // itself does not shift.
        hoursEast = std::max(-12.0, std::min(12.0, hoursEast));
        // Whole milliseconds, so that 59.9999 seconds never shows as 60.
        double local = julianDate + hoursEast / 24.0;
        local = std::round(local * 86400000.0) / 86400000.0;
        ln_date date;
        ln_get_date(local, &date);
        // A double this large resolves about 0.04 ms in a day count, so the seconds come back
        // slightly off and are rounded again. A result of 60 becomes 59.999, which avoids carrying
        // into the minutes.
        double secs = std::round(date.seconds * 1000.0) / 1000.0;
        if (secs >= 60.0)
            secs = 59.999;
        year_ = date.years;
        month_ = date.months;
        day_ = date.days;
        hour_ = date.hours;
        minutes_ = date.minutes;
        seconds_ = std::max(0.0, secs);
        zone_ = hoursEast;
    }

    void Location::SetLatitude(double degrees)
    {
        if (degrees >= -90.0 && degrees <= 90.0)
            latitude_ = degrees;
    }

    void Location::SetLongitude(double degrees)
    {
        if (degrees >= -180.0 && degrees <= 180.0)
            longitude_ = degrees;
    }

    void Location::SetAltitude(double metres)
    {
        // Only finiteness is tested, so places below sea level are accepted.
        if (std::isfinite(metres))
            altitude_ = metres;
    }
}
