/*
 * Works out where the sun and moon stand for the conditions' time and place, derives the sky's
 * colours from that, and gives both to callers and to the drawer. Getters and View() read one
 * cached Lighting through Light(), which has Relight() rebuild it when it is missing or stale.
 * Changing the scene's axes drops the cache, because directions are stored in scene coordinates;
 * gamma and the matrices are applied at use and leave it alone. Nothing is drawn until Initialize
 * has succeeded.
 */
#include "Atmosphere.h"
#include "SkyDrawer.h"

#include <libnova/lunar.h>
#include <libnova/parallax.h>
#include <libnova/precession.h>
#include <libnova/solar.h>
#include <libnova/transform.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace SilverLining
{
    namespace
    {
        const double pi = 3.14159265358979323846;
        const double kmPerAu = 149597870.7;
        /// Sky seconds within which the sun's and moon's places among the stars are kept.
        const double EphemerisSeconds = 60.0;

        // Programs the resource folder must hold.
        const char* const programs[] = {"Shaders/Sky.vert", "Shaders/Sky.frag", "Shaders/Cloud.vert",
                                        "Shaders/Cloud.frag", "Shaders/Glow.vert", "Shaders/Glow.frag"};

        double Radians(double d)
        {
            return d * pi / 180.0;
        }

        // Eases from 0 at a to 1 at b, flat at both ends and clamped outside; a and b must differ.
        // SmoothStep(-2, 2, 1) has t = 0.75 and gives 0.5625 * 1.5, about 0.84.
        double SmoothStep(double a, double b, double x)
        {
            const double t = std::max(0.0, std::min(1.0, (x - a) / (b - a)));
            return t * t * (3.0 - 2.0 * t);
        }

        Ogre::Vector3 Mix(const Ogre::Vector3& a, const Ogre::Vector3& b, double t)
        {
            return a + (b - a) * Ogre::Real(t);
        }

        // Relative optical path through the air (Kasten and Young).
        double AirMass(double altitude)
        {
            // Below about -6.08 degrees the base of the power turns negative and the result NaN,
            // so lower altitudes count as -1. The path is about 1 overhead, 38 at the horizon and
            // 56 at the clamp.
            altitude = std::max(altitude, -1.0);
            return 1.0 / (std::sin(Radians(altitude)) + 0.50572 * std::pow(altitude + 6.07995, -1.6364));
        }

        // A zero vector has no direction and is left as it is, which avoids dividing by zero.
        void Normalise(double v[3])
        {
            const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            if (l > 0)
                for (int i = 0; i < 3; ++i)
                    v[i] /= l;
        }
    }

    struct Atmosphere::Lighting
    {
        unsigned version = ~0u;
        double litAt = 0.0;
        // Angles are in degrees, azimuth from north through east; illumination is the lit fraction
        // of the moon's disk.
        double sunAltitude = 0, sunAzimuth = 0, moonAltitude = 0, moonAzimuth = 0, moonIllumination = 0;
        Ogre::Vector3 sunDir, moonDir;
        // Linear colours; gamma is applied when they are handed out.
        Ogre::Vector3 sunLight, moonLight, zenith, horizon, ambient;
        // Fade factors from 0 to 1.
        float sunVisible = 0, moonVisible = 0, stars = 0;
        // The sun's and moon's places among the stars (J2000), their most
        // costly part, kept for a minute of sky time: they move by less than
        // a hundredth of a degree in it, and a sky whose time is set every
        // frame (simulated time) would work them out again each frame.
        double ephemerisJd = -1e9;
        ln_equ_posn sunJ2000{}, moonJ2000{};
        double moonDistanceKm = 0, moonDisk = 0;
    };

    Atmosphere::Atmosphere()
    {
        static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::copy(identity, identity + 16, projection_);
        std::copy(identity, identity + 16, camera_);
    }

    // Defined here because the unique_ptr members need the complete Lighting and SkyDrawer types
    // to delete them, and the header only declares those.
    Atmosphere::~Atmosphere() = default;

    int Atmosphere::Initialize(int renderer, const char* resourceDirectory, bool rightHanded, void*)
    {
        // The old state is dropped first, so a failed call leaves the atmosphere uninitialised
        // even if it worked before. The folder and handedness change only on success.
        initialized_ = false;
        drawer_.reset();
        if (renderer != 0)
            return E_UNKNOWN_RENDERER;
        if (!resourceDirectory)
            return E_RESOURCES_NOT_FOUND;
        const std::string folder = resourceDirectory;
        // Checks only that each program can be opened, not that it compiles.
        for (const char* program : programs)
            if (!std::ifstream(folder + "/" + program))
                return E_RESOURCES_NOT_FOUND;
        resourceDirectory_ = folder;
        rightHanded_ = rightHanded;
        drawer_.reset(new SkyDrawer(folder));
        initialized_ = true;
        // Handedness decides which way north points, so directions worked out before are no longer
        // valid.
        lighting_.reset();
        return E_NOERROR;
    }

    void Atmosphere::SetUpVector(double x, double y, double z)
    {
        // A NaN or infinity in any component makes the sum non-finite, so one test covers all
        // three. Rejected input keeps the previous axis.
        if (std::isfinite(x + y + z) && x * x + y * y + z * z > 0)
        {
            up_[0] = x, up_[1] = y, up_[2] = z;
            Normalise(up_);
            lighting_.reset();
        }
    }

    void Atmosphere::SetRightVector(double x, double y, double z)
    {
        if (std::isfinite(x + y + z) && x * x + y * y + z * z > 0)
        {
            right_[0] = x, right_[1] = y, right_[2] = z;
            Normalise(right_);
            lighting_.reset();
        }
    }

    // Derives north from the two stored axes, so up and right must not be parallel: their cross
    // product would be zero and north would have no direction.
    void Atmosphere::GetFrame(double up[3], double east[3], double north[3]) const
    {
        for (int i = 0; i < 3; ++i)
            up[i] = up_[i], east[i] = right_[i];
        // North is up x east in a right-handed frame (Y up, east +X: north
        // -Z), east x up in a left-handed one.
        const double* a = rightHanded_ ? up_ : right_;
        // Swapping the operands flips the sign of the cross product. With up (0, 1, 0) and right
        // (1, 0, 0), the left-handed order gives north (0, 0, 1).
        const double* b = rightHanded_ ? right_ : up_;
        north[0] = a[1] * b[2] - a[2] * b[1];
        north[1] = a[2] * b[0] - a[0] * b[2];
        north[2] = a[0] * b[1] - a[1] * b[0];
        Normalise(north);
    }

    void Atmosphere::SetGamma(double gamma)
    {
        // Zero is refused because Out() divides by gamma. The cached colours are linear, so a new
        // gamma needs no relight.
        if (std::isfinite(gamma) && gamma > 0.0)
            gamma_ = gamma;
    }

    void Atmosphere::SetProjectionMatrix(const double* m)
    {
        if (m)
            std::copy(m, m + 16, projection_);
    }

    void Atmosphere::SetCameraMatrix(const double* m)
    {
        if (m)
            std::copy(m, m + 16, camera_);
    }

    // A xorshift generator: from a non-zero state it never reaches zero and repeats only after
    // 2^32 - 1 calls. The start value is fixed, so every atmosphere hands out the same sequence.
    // The state is mutable to allow calls on a const atmosphere.
    uint32_t Atmosphere::NextSeed() const
    {
        seedState_ ^= seedState_ << 13;
        seedState_ ^= seedState_ >> 17;
        seedState_ ^= seedState_ << 5;
        return seedState_;
    }

    const Atmosphere::Lighting& Atmosphere::Light()
    {
        const double now = Clock::Get()->UtcSeconds();
        // A version change always counts; elapsed time counts only while the sky's time runs. The
        // clock is in seconds and the interval in milliseconds: with an interval of 500, a light
        // 0.4 seconds old (400) is kept and one 0.5 seconds old is redone. An interval of 0
        // relights on every call unless the clock has gone back.
        const bool stale = !lighting_ || lighting_->version != conditions_.GetVersion() ||
                           (conditions_.IsTimePassageEnabled() &&
                            (now - lighting_->litAt) * 1000.0 >= double(conditions_.GetRelightInterval()));
        if (stale)
            Relight();
        return *lighting_;
    }

    void Atmosphere::Relight()
    {
        // An existing Lighting is overwritten in place, so its kept ephemeris survives ordinary
        // relights; only a reset loses it.
        if (!lighting_)
            lighting_.reset(new Lighting);
        Lighting& l = *lighting_;
        l.version = conditions_.GetVersion();
        l.litAt = Clock::Get()->UtcSeconds();

        const LocalTime time = conditions_.GetTime();
        const Location& place = conditions_.GetLocation();
        const double jd = time.GetJulianDate();
        ln_lnlat_posn observer;
        observer.lng = place.GetLongitude();
        observer.lat = place.GetLatitude();

        ln_equ_posn equ;
        ln_hrz_posn hrz;
        // libnova's sun and moon are referred to the equinox of J2000; the
        // sky turns about the equator of the date.
        if (std::abs(jd - l.ephemerisJd) * 86400.0 >= EphemerisSeconds)
        {
            // A fresh Lighting holds -1e9 here, so its first relight always gets this far. The
            // test takes the absolute difference, so setting the time back refreshes the places
            // too.
            l.ephemerisJd = jd;
            ln_get_solar_equ_coords(jd, &l.sunJ2000);
            ln_get_lunar_equ_coords(jd, &l.moonJ2000);
            l.moonDistanceKm = ln_get_lunar_earth_dist(jd);
            l.moonDisk = ln_get_lunar_disk(jd);
        }
        ln_equ_posn j2000 = l.sunJ2000;
        // 2451545.0 is the Julian date of J2000. The cached place is copied first and stays in
        // J2000, ready to be carried to another date at the next relight.
        ln_get_equ_prec2(&j2000, 2451545.0, jd, &equ);
        ln_get_hrz_from_equ(&equ, &observer, jd, &hrz);
        // libnova counts azimuth from the south through the west.
        l.sunAltitude = hrz.alt;
        // Turning by half a circle makes north the zero: libnova's east, 270, becomes 450 and
        // wraps to 90.
        l.sunAzimuth = std::fmod(hrz.az + 180.0, 360.0);

        j2000 = l.moonJ2000;
        ln_get_equ_prec2(&j2000, 2451545.0, jd, &equ);
        ln_equ_posn parallax;
        // The moon is near enough for the observer's position on the Earth to shift it by up to
        // about a degree; the sun's shift is a few arcseconds and is left out. The distance is
        // wanted in astronomical units, so 384400 km becomes about 0.00257. The result is a
        // correction, added to the place before it is turned into altitude and azimuth.
        ln_get_parallax(&equ, l.moonDistanceKm / kmPerAu, &observer, place.GetAltitude(), jd, &parallax);
        equ.ra += parallax.ra;
        equ.dec += parallax.dec;
        ln_get_hrz_from_equ(&equ, &observer, jd, &hrz);
        l.moonAltitude = hrz.alt;
        l.moonAzimuth = std::fmod(hrz.az + 180.0, 360.0);
        l.moonIllumination = l.moonDisk;

        double up[3], east[3], north[3];
        GetFrame(up, east, north);
        // Splits the unit vector into a horizontal part, cos(altitude), shared between north and
        // east by azimuth, and a vertical part, sin(altitude), along up. Altitude 0 with azimuth
        // 90 gives exactly east, apart from rounding.
        auto direction = [&](double altitude, double azimuth) {
            const double a = Radians(altitude), z = Radians(azimuth);
            Ogre::Vector3 v;
            for (int i = 0; i < 3; ++i)
                v[i] = Ogre::Real(std::cos(a) * (std::cos(z) * north[i] + std::sin(z) * east[i]) +
                                  std::sin(a) * up[i]);
            return v.normalisedCopy();
        };
        l.sunDir = direction(l.sunAltitude, l.sunAzimuth);
        l.moonDir = direction(l.moonAltitude, l.moonAzimuth);

        // Sunlight reddens through the longer path near the horizon.
        const double m = AirMass(l.sunAltitude);
        // Blue is dimmed most and red least. Overhead about 0.98, 0.95 and 0.88 of the red, green
        // and blue get through; at the horizon, with a path near 38, about 0.45, 0.12 and 0.007.
        const Ogre::Vector3 transmitted(Ogre::Real(std::exp(-0.021 * m)), Ogre::Real(std::exp(-0.055 * m)),
                                        Ogre::Real(std::exp(-0.13 * m)));
        // Half strength at the horizon and zero at -2 degrees, the altitude where the sun-or-moon
        // getters switch to the moon, so no remaining sunlight is cut off there.
        l.sunVisible = float(SmoothStep(-2.0, 2.0, l.sunAltitude));
        l.sunLight = transmitted * l.sunVisible;
        l.moonVisible = float(SmoothStep(-2.0, 4.0, l.moonAltitude));
        l.moonLight = Ogre::Vector3(0.30f, 0.32f, 0.40f) * Ogre::Real(l.moonIllumination * l.moonVisible);

        // Day and night colours mix evenly when the sun is on the horizon.
        const double day = SmoothStep(-6.0, 6.0, l.sunAltitude);
        // The tint is full at or below the horizon and gone at 15 degrees; at 7.5 it is halfway,
        // (1, 0.775, 0.65).
        const Ogre::Vector3 sunset = Mix(Ogre::Vector3(1.0f, 0.55f, 0.3f), Ogre::Vector3(1, 1, 1),
                                         SmoothStep(0.0, 15.0, l.sunAltitude));
        l.zenith = Mix(Ogre::Vector3(0.003f, 0.005f, 0.012f), Ogre::Vector3(0.20f, 0.40f, 0.90f), day);
        l.horizon = Mix(Ogre::Vector3(0.010f, 0.012f, 0.020f), Ogre::Vector3(0.72f, 0.82f, 0.96f) * sunset, day);
        // The constant last term keeps a moonless night from going fully black.
        l.ambient = (l.zenith + l.horizon) * 0.4f + l.moonLight * 0.2f + Ogre::Vector3(0.01f, 0.01f, 0.015f);
        // Full stars at -12 degrees or lower, half at -7, none from -2 up.
        l.stars = float(1.0 - SmoothStep(-12.0, -2.0, l.sunAltitude));
    }

    namespace
    {
        // Encodes a linear colour for display; null outputs are skipped. Negative channels are
        // raised to 0 first, since a fractional power of a negative number is NaN. With gamma 1.8,
        // 0.2 comes out as about 0.41.
        void Out(const Ogre::Vector3& c, double gamma, float* r, float* g, float* b)
        {
            const double e = 1.0 / gamma;
            if (r)
                *r = float(std::pow(std::max(0.0f, c.x), e));
            if (g)
                *g = float(std::pow(std::max(0.0f, c.y), e));
            if (b)
                *b = float(std::pow(std::max(0.0f, c.z), e));
        }

        // The overload without gamma is for directions, whose components may be negative and must
        // pass unchanged.
        void Out(const Ogre::Vector3& v, float* x, float* y, float* z)
        {
            if (x)
                *x = v.x;
            if (y)
                *y = v.y;
            if (z)
                *z = v.z;
        }

        Ogre::Vector3 Gamma(const Ogre::Vector3& c, double gamma)
        {
            Ogre::Vector3 out;
            Out(c, gamma, &out.x, &out.y, &out.z);
            return out;
        }
    }

    void Atmosphere::GetSunOrMoonColor(float* r, float* g, float* b)
    {
        const Lighting& l = Light();
        // GetSunOrMoonPosition uses the same -2 degree limit; keep the two equal, or the colour of
        // one body would come with the direction of the other.
        Out(l.sunAltitude > -2.0 ? l.sunLight : l.moonLight, gamma_, r, g, b);
    }

    void Atmosphere::GetSunOrMoonPosition(float* x, float* y, float* z)
    {
        const Lighting& l = Light();
        Out(l.sunAltitude > -2.0 ? l.sunDir : l.moonDir, x, y, z);
    }

    void Atmosphere::GetAmbientColor(float* r, float* g, float* b)
    {
        Out(Light().ambient, gamma_, r, g, b);
    }

    void Atmosphere::GetSunPosition(float* x, float* y, float* z)
    {
        Out(Light().sunDir, x, y, z);
    }

    void Atmosphere::GetMoonPosition(float* x, float* y, float* z)
    {
        Out(Light().moonDir, x, y, z);
    }

    void Atmosphere::GetSunHorizon(double* altitude, double* azimuth)
    {
        const Lighting& l = Light();
        if (altitude)
            *altitude = l.sunAltitude;
        if (azimuth)
            *azimuth = l.sunAzimuth;
    }

    void Atmosphere::GetMoonHorizon(double* altitude, double* azimuth)
    {
        const Lighting& l = Light();
        if (altitude)
            *altitude = l.moonAltitude;
        if (azimuth)
            *azimuth = l.moonAzimuth;
    }

    void Atmosphere::GetZenithColor(float* r, float* g, float* b)
    {
        Out(Light().zenith, gamma_, r, g, b);
    }

    void Atmosphere::GetHorizonColor(float* r, float* g, float* b)
    {
        Out(Light().horizon, gamma_, r, g, b);
    }

    // Gathers everything a draw needs into one value, with gamma already applied to the colours.
    SkyView Atmosphere::View()
    {
        const Lighting& l = Light();
        SkyView v;
        v.projection = KitDrawing::FromColumnMajor(projection_);
        v.view = KitDrawing::FromColumnMajor(camera_);
        const Ogre::Matrix4 inverse = v.view.inverse();
        // The last column of the inverse view matrix is the camera's place in the scene: a view
        // that only shifts x by -10 gives a camera at x = 10.
        v.camera = Ogre::Vector3(inverse[0][3], inverse[1][3], inverse[2][3]);
        double up[3], east[3], north[3];
        GetFrame(up, east, north);
        v.up = Ogre::Vector3(Ogre::Real(up[0]), Ogre::Real(up[1]), Ogre::Real(up[2]));
        v.east = Ogre::Vector3(Ogre::Real(east[0]), Ogre::Real(east[1]), Ogre::Real(east[2]));
        v.north = Ogre::Vector3(Ogre::Real(north[0]), Ogre::Real(north[1]), Ogre::Real(north[2]));
        v.sunDir = l.sunDir;
        v.moonDir = l.moonDir;
        v.zenith = Gamma(l.zenith, gamma_);
        v.horizon = Gamma(l.horizon, gamma_);
        v.sunColour = Gamma(l.sunLight, gamma_);
        v.moonColour = Gamma(l.moonLight, gamma_);
        v.ambient = Gamma(l.ambient, gamma_);
        v.sunVisible = l.sunVisible;
        v.moonVisible = l.moonVisible;
        v.starBrightness = l.stars;
        v.moonIllumination = float(l.moonIllumination);
        // Taken from the clock, not from the conditions' time, so it does not stop when time
        // passage is off.
        v.seconds = Clock::Get()->UtcSeconds();
        return v;
    }

    bool Atmosphere::DrawSky(bool drawSky, bool singleColor, double domeRadius, bool drawStars, bool drawSun,
                             bool drawMoon)
    {
        ++record_.skyCalls;
        if (!initialized_ || !drawer_ || !drawSky)
            return false;
        // A zero, negative or NaN radius fails the comparison and becomes 1000.
        return drawer_->DrawSky(View(), singleColor, domeRadius > 0.0 ? domeRadius : 1000.0, drawStars, drawSun,
                                drawMoon);
    }

    bool Atmosphere::DrawObjects(bool drawClouds, bool, bool depthTest, float godRayIntensity)
    {
        ++record_.objectCalls;
        record_.lastDrawClouds = drawClouds;
        record_.lastDepthTest = depthTest;
        // Recorded as passed, before the clamp below: -1 is kept here while the drawer receives 0.
        record_.lastGodRayIntensity = godRayIntensity;
        if (!initialized_ || !drawer_)
            return false;
        // A NaN or infinite strength means no glow.
        const float glow = std::isfinite(godRayIntensity) ? std::max(0.0f, godRayIntensity) : 0.0f;
        return drawer_->DrawObjects(View(), conditions_, drawClouds, depthTest, glow, lensFlare_);
    }

    void Atmosphere::D3D9DeviceLost()
    {
        ++record_.deviceLosses;
        // The drawer object itself is kept through loss and reset, so Initialize need not be
        // called again.
        if (drawer_)
            drawer_->Lost();
    }

    void Atmosphere::D3D9DeviceReset()
    {
        ++record_.deviceResets;
        if (drawer_)
            drawer_->Reset();
    }
}
