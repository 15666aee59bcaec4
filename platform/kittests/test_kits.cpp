// The sky and ocean kits without drawing: guards, sun and moon against an
// independent ephemeris, time passage, saved layers, and the sea surface.
#include "SilverLining.h"
#include "Triton.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <fstream>
#include <functional>

using namespace SilverLining;

namespace
{
    /// A clock the test moves by hand.
    struct FakeClock : Clock
    {
        // A fixed start keeps every run the same; time moves only when a test changes now.
        double now = 1.7e9, zone = 0.0;
        double UtcSeconds() const override { return now; }
        double ZoneHours(double) const override { return zone; }
    };

    // Installs the fake clock for the length of a scope. Destruction hands nullptr to Clock::Set
    // even when a check returns early from the test, so no later test is left with a pointer to a
    // dead clock.
    struct ClockScope
    {
        FakeClock clock;
        ClockScope() { Clock::Set(&clock); }
        ~ClockScope() { Clock::Set(nullptr); }
    };

    // Gives an empty vector when the file cannot be opened, the same as for an empty file; callers
    // check for emptiness.
    std::vector<uint8_t> ReadAll(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray b = f.readAll();
        return std::vector<uint8_t>(b.begin(), b.end());
    }

    // Angle in degrees between two directions on the sky, from the spherical law of cosines.
    // Comparing azimuths directly would go wrong across north, where 359.9 and 0.1 are 0.2 degrees
    // apart, and near the zenith, where a large azimuth difference is a tiny angle.
    double Separation(double alt1, double az1, double alt2, double az2)
    {
        const double d = M_PI / 180.0;
        const double c = std::sin(alt1 * d) * std::sin(alt2 * d) +
                         std::cos(alt1 * d) * std::cos(alt2 * d) * std::cos((az1 - az2) * d);
        // Rounding can push the cosine of two equal directions just past 1, where acos gives NaN,
        // hence the clamp.
        return std::acos(std::max(-1.0, std::min(1.0, c))) / d;
    }

    using TimeSetter = std::function<void(LocalTime&)>;
    // Indexed by model number minus one: the wave models are numbered from 1 to 3.
    const char* const waveTypeNames[] = {"phillips", "pierson-moskowitz", "jonswap"};
}

// Qt Test can only carry a type in a data column when the meta-type system knows it.
Q_DECLARE_METATYPE(TimeSetter)

class TestKits : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared here. A slot ending in _data is not a
    // test itself; it fills the table for the slot of the same name, which then runs once for each
    // row.
    void localTimeGuards_data();
    void localTimeGuards();
    void locationGuards();
    void sunAndMoonMatchEphemeris();
    void skyColoursFollowTheSun();
    void timePassage();
    void systemTimeUsesTheClock();
    void factoryTypes();
    void layerSurvivesSaveAndRestore();
    void restoreRefusesDamagedFiles_data();
    void restoreRefusesDamagedFiles();
    void truncatedFilesRefused();
    void presetsRestoreWithTheirTypeByte();
    void layerIdsAndWind();
    void atmosphereInitializeGuards_data();
    void atmosphereInitializeGuards();

    void environmentInitializeGuards_data();
    void environmentInitializeGuards();
    void calmSeaIsFlat();
    void swellHasItsPeriodAndHeight();
    void beaufortHeights_data();
    void beaufortHeights();
    void strongerWindRougherSea_data();
    void strongerWindRougherSea();
    void rayQueries();
    void reflectionMatrices();
};

// Each row applies one setter to a fresh LocalTime and names the field to read back. For a refused
// value the expected number is the default of that field, so hour 24 expects 12 and month 13
// expects 1. Rows on both sides of a limit pin it down: 1581 is refused and 1582 taken, 60 seconds
// refused and 59.5 taken.
void TestKits::localTimeGuards_data()
{
    QTest::addColumn<TimeSetter>("set");
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("expected");
    using F = TimeSetter;
    QTest::newRow("year 1581 refused") << F([](LocalTime& t) { t.SetYear(1581); }) << "year" << 2000.0;
    QTest::newRow("year 1582 taken") << F([](LocalTime& t) { t.SetYear(1582); }) << "year" << 1582.0;
    QTest::newRow("month 0") << F([](LocalTime& t) { t.SetMonth(0); }) << "month" << 1.0;
    QTest::newRow("month 13") << F([](LocalTime& t) { t.SetMonth(13); }) << "month" << 1.0;
    QTest::newRow("month 12") << F([](LocalTime& t) { t.SetMonth(12); }) << "month" << 12.0;
    QTest::newRow("day 32") << F([](LocalTime& t) { t.SetDay(32); }) << "day" << 1.0;
    QTest::newRow("day 31") << F([](LocalTime& t) { t.SetDay(31); }) << "day" << 31.0;
    QTest::newRow("hour 24") << F([](LocalTime& t) { t.SetHour(24); }) << "hour" << 12.0;
    QTest::newRow("hour 0") << F([](LocalTime& t) { t.SetHour(0); }) << "hour" << 0.0;
    QTest::newRow("minutes 60") << F([](LocalTime& t) { t.SetMinutes(60); }) << "minutes" << 0.0;
    QTest::newRow("minutes 59") << F([](LocalTime& t) { t.SetMinutes(59); }) << "minutes" << 59.0;
    QTest::newRow("seconds 60") << F([](LocalTime& t) { t.SetSeconds(60.0); }) << "seconds" << 0.0;
    QTest::newRow("seconds 59.5") << F([](LocalTime& t) { t.SetSeconds(59.5); }) << "seconds" << 59.5;
    QTest::newRow("seconds negative") << F([](LocalTime& t) { t.SetSeconds(-0.1); }) << "seconds" << 0.0;
    QTest::newRow("zone 12.5") << F([](LocalTime& t) { t.SetTimeZone(12.5); }) << "zone" << 0.0;
    QTest::newRow("zone -12") << F([](LocalTime& t) { t.SetTimeZone(-12.0); }) << "zone" << -12.0;
    // NaN compares false with everything, so a range check written as "below the minimum or above
    // the maximum" would let it through.
    QTest::newRow("zone nan") << F([](LocalTime& t) { t.SetTimeZone(NAN); }) << "zone" << 0.0;
}

void TestKits::localTimeGuards()
{
    QFETCH(TimeSetter, set);
    QFETCH(QString, field);
    QFETCH(double, expected);
    LocalTime t;
    set(t);
    // All fields are read as doubles so that one comparison serves every row. The names in the
    // table must match these keys, since value() returns 0.0 for a key it does not find.
    const QMap<QString, double> fields = {{"year", t.GetYear()},       {"month", t.GetMonth()},
                                          {"day", t.GetDay()},         {"hour", t.GetHour()},
                                          {"minutes", t.GetMinutes()}, {"seconds", t.GetSeconds()},
                                          {"zone", t.GetTimeZone()}};
    QCOMPARE(fields.value(field), expected);
}

void TestKits::locationGuards()
{
    Location l;
    // Valid values that differ from zero come first, so that a refused setter can be told from one
    // that resets the field.
    l.SetLatitude(45.0);
    l.SetLongitude(-120.0);
    for (double bad : {90.5, -91.0, double(NAN)})
        l.SetLatitude(bad);
    for (double bad : {180.5, -181.0, double(NAN)})
        l.SetLongitude(bad);
    QCOMPARE(l.GetLatitude(), 45.0);
    QCOMPARE(l.GetLongitude(), -120.0);
    // The limits themselves belong to the range: exactly -90 and 180 are taken.
    l.SetLatitude(-90.0);
    l.SetLongitude(180.0);
    QCOMPARE(l.GetLatitude(), -90.0);
    QCOMPARE(l.GetLongitude(), 180.0);
}

// Sends ten places and moments to a Python script, reads back its positions of the sun and moon,
// and allows the atmosphere 0.3 degrees of error for each. Needs /usr/bin/python3 and the script's
// path in EPHEM_SCRIPT.
void TestKits::sunAndMoonMatchEphemeris()
{
    struct Case
    {
        int y, mo, d, h, mi;
        double zone, lat, lon;
    };
    // Spread over both hemispheres, both signs of longitude, whole and half-hour time zones, a
    // leap day, the equator at longitude 0, and a latitude of 78.2 degrees.
    const Case cases[] = {
        {2024, 6, 21, 12, 0, 2.0, 52.5, 13.4},    {2023, 12, 21, 8, 30, -5.0, 40.7, -74.0},
        {2025, 3, 20, 18, 0, 9.0, 35.7, 139.7},   {2022, 9, 1, 0, 15, 0.0, -33.9, 18.4},
        {2030, 1, 15, 23, 45, -10.0, 21.3, -157.8}, {2019, 7, 4, 6, 0, 5.5, 28.6, 77.2},
        {2027, 11, 30, 14, 20, 12.0, -41.3, 174.8}, {2016, 2, 29, 3, 10, -3.0, 64.1, -21.9},
        {2021, 5, 26, 11, 14, 0.0, 0.0, 0.0},       {2035, 8, 8, 20, 0, 1.0, 78.2, 15.6},
    };
    QString input;
    // One line per case: year, month, day, hour, minute, a fixed 0 for the seconds, zone,
    // latitude, longitude. The order has to match what the script reads.
    for (const Case& c : cases)
        input += QString("%1 %2 %3 %4 %5 0 %6 %7 %8\n")
                     .arg(c.y).arg(c.mo).arg(c.d).arg(c.h).arg(c.mi).arg(c.zone).arg(c.lat).arg(c.lon);
    QProcess python;
    python.start("/usr/bin/python3", {qEnvironmentVariable("EPHEM_SCRIPT")});
    QVERIFY(python.waitForStarted());
    python.write(input.toLatin1());
    // Closing the channel gives the script its end of input; a script that reads to the end would
    // otherwise wait until the timeout.
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(60000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    const QStringList lines = QString::fromLatin1(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // One answer line for each case, checked before the loop indexes lines by case number.
    QCOMPARE(lines.size(), int(std::size(cases)));

    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        // Four numbers in degrees: altitude and azimuth of the sun, then altitude and azimuth of
        // the moon.
        const QStringList ref = lines[int(i)].split(' ');
        Atmosphere atmosphere;
        LocalTime t;
        t.SetYear(c.y), t.SetMonth(c.mo), t.SetDay(c.d), t.SetHour(c.h), t.SetMinutes(c.mi), t.SetSeconds(0);
        t.SetTimeZone(c.zone);
        Location place;
        place.SetLatitude(c.lat);
        place.SetLongitude(c.lon);
        atmosphere.GetConditions()->SetTime(t);
        atmosphere.GetConditions()->SetLocation(place);
        double alt, az;
        atmosphere.GetSunHorizon(&alt, &az);
        const double sunError = Separation(alt, az, ref[0].toDouble(), ref[1].toDouble());
        atmosphere.GetMoonHorizon(&alt, &az);
        const double moonError = Separation(alt, az, ref[2].toDouble(), ref[3].toDouble());
        QVERIFY2(sunError < 0.3 && moonError < 0.3,
                 qPrintable(QString("case %1: sun off by %2 deg, moon by %3 deg").arg(i).arg(sunError).arg(moonError)));

        // The vector toward the sun agrees with its altitude and azimuth in
        // the Y-up, east +X frame (left-handed by default: north +Z).
        atmosphere.GetSunHorizon(&alt, &az);
        float x, y, z;
        atmosphere.GetSunPosition(&x, &y, &z);
        QVERIFY(std::abs(std::asin(y) * 180 / M_PI - alt) < 1e-3);
        // Both directions get the same altitude, so only the azimuth is under test. atan2(x, z)
        // measures from north (+Z) toward east (+X): x = 1, z = 0 gives 90 degrees.
        QVERIFY(Separation(alt, std::atan2(x, z) * 180 / M_PI, alt, az) < 1e-3);
    }
}

// Checks how colours relate to each other at noon, midnight and shortly after sunrise on an
// equinox day, mostly by ratios between them, so that the sky model can be tuned without rewriting
// the test.
void TestKits::skyColoursFollowTheSun()
{
    Atmosphere atmosphere;
    Location equator;
    atmosphere.GetConditions()->SetLocation(equator);
    // Sets a whole new time on the same atmosphere, so each later reading also shows that colours
    // follow a change of time.
    auto at = [&](int hour) {
        LocalTime t;
        t.SetYear(2024), t.SetMonth(3), t.SetDay(20), t.SetHour(hour);
        atmosphere.GetConditions()->SetTime(t);
    };
    float r, g, b, nr, ng, nb;
    at(12);
    float x, y, z;
    atmosphere.GetSunOrMoonPosition(&x, &y, &z);
    // The y component is the sine of the altitude, so 0.9 means the sun stands more than about 64
    // degrees high.
    QVERIFY(y > 0.9f);
    atmosphere.GetZenithColor(&r, &g, &b);
    QVERIFY(b > g && g > r);
    float sr, sg, sb;
    atmosphere.GetSunOrMoonColor(&sr, &sg, &sb);
    QVERIFY(sr > 0.9f && sb > 0.8f);
    float ar, ag, ab;
    atmosphere.GetAmbientColor(&ar, &ag, &ab);
    at(0);
    atmosphere.GetZenithColor(&nr, &ng, &nb);
    // The night values go into variables of their own, because the noon colours are still needed
    // here and in the gamma check at the end.
    QVERIFY(nb < b * 0.3f);
    float mr, mg, mb;
    atmosphere.GetSunOrMoonColor(&mr, &mg, &mb);
    QVERIFY(mr < sr * 0.5f);
    float nar, nag, nab;
    atmosphere.GetAmbientColor(&nar, &nag, &nab);
    QVERIFY(nab < ab);
    // Low sun: redder light than at noon.
    at(6);
    LocalTime t = atmosphere.GetConditions()->GetTime();
    t.SetMinutes(20);
    atmosphere.GetConditions()->SetTime(t);
    double alt;
    atmosphere.GetSunHorizon(&alt, nullptr);
    // Guards the colour check below: 06:20 is only a useful moment if the sun is up but still low.
    QVERIFY2(alt > 0.5 && alt < 10, qPrintable(QString::number(alt)));
    atmosphere.GetSunOrMoonColor(&sr, &sg, &sb);
    QVERIFY(sr > sb * 1.5f);
    // A higher gamma brightens every colour handed out.
    at(12);
    atmosphere.SetGamma(3.0);
    float gr, gg, gb;
    atmosphere.GetZenithColor(&gr, &gg, &gb);
    // r and g still hold the noon zenith colour taken at the initial gamma, so the time must be
    // back at 12 for this comparison to isolate the gamma.
    QVERIFY(gr > r && gg > g);
}

void TestKits::timePassage()
{
    // Declared before the atmosphere, so it is destroyed after it and the fake clock stays
    // installed for the atmosphere's whole life.
    ClockScope scope;
    Atmosphere atmosphere;
    AtmosphericConditions* c = atmosphere.GetConditions();
    LocalTime t;
    // Half an hour before New Year, so one hour of passage has to carry through hour, day, month
    // and year together.
    t.SetYear(2024), t.SetMonth(12), t.SetDay(31), t.SetHour(23), t.SetMinutes(30);
    t.SetTimeZone(1.0);
    c->SetTime(t);

    scope.clock.now += 3600;
    QCOMPARE(c->GetTime().GetHour(), 23);  // passage off: the time stands

    c->EnableTimePassage(true, 33);
    double before, after;
    atmosphere.GetSunHorizon(nullptr, &before);
    scope.clock.now += 0.02;  // less than the re-light interval: the sun stays
    atmosphere.GetSunHorizon(nullptr, &after);
    // 0.02 s is 20 ms, under the interval of 33 given above. The sun's azimuth must be exactly the
    // old one, while the next check shows that the time itself has already moved on.
    QCOMPARE(after, before);
    QVERIFY(c->GetTime().GetSeconds() > 0.0);

    // Together with the 0.02 s above this makes 3600 s since passage was switched on: 23:30 on 31
    // December becomes 00:30 on 1 January 2025.
    scope.clock.now += 3600 - 0.02;  // an hour later, across the year's end
    const LocalTime later = c->GetTime();
    QCOMPARE(later.GetYear(), 2025);
    QCOMPARE(later.GetMonth(), 1);
    QCOMPARE(later.GetDay(), 1);
    QCOMPARE(later.GetHour(), 0);
    QCOMPARE(later.GetMinutes(), 30);
    QCOMPARE(later.GetTimeZone(), 1.0);
    atmosphere.GetSunHorizon(nullptr, &after);
    // Now well past the interval, the sun must have been worked out anew. In one hour the sky
    // turns by about 15 degrees, so 5 leaves ample room.
    QVERIFY(std::abs(after - before) > 5.0);

    // Switching passage off freezes what the sky shows now.
    c->EnableTimePassage(false, 33);
    scope.clock.now += 7200;
    // Two more hours on the clock would give 02:30 if passage were still running; the hour stays
    // at 0.
    QCOMPARE(c->GetTime().GetHour(), 0);
    QCOMPARE(c->GetRelightInterval(), 33L);
}

void TestKits::systemTimeUsesTheClock()
{
    ClockScope scope;
    scope.clock.now = 1718971200.0;  // 2024-06-21 12:00:00 UTC
    scope.clock.zone = -4.0;
    LocalTime t;
    // The local hour is UTC plus the zone: 12 - 4 = 8. The zone is stored along with it, so the
    // moment in UTC can still be recovered.
    t.SetFromSystemTime();
    QCOMPARE(t.GetYear(), 2024);
    QCOMPARE(t.GetMonth(), 6);
    QCOMPARE(t.GetDay(), 21);
    QCOMPARE(t.GetHour(), 8);
    QCOMPARE(t.GetTimeZone(), -4.0);
    // 2440587.5 is the Julian date of the Unix epoch. 1718971200 / 86400 is 19895.5 days, giving
    // 2460483.0, a whole number because Julian days begin at noon UTC. Taking 8 o'clock for UTC
    // would fall short by a sixth of a day.
    QCOMPARE(t.GetJulianDate(), 1718971200.0 / 86400.0 + 2440587.5);
}

void TestKits::factoryTypes()
{
    // Valid types run from 0 to 6; the loop also tries one below and two above, for which the
    // factory must return null.
    for (int type = -1; type <= 8; ++type)
    {
        std::unique_ptr<CloudLayer> layer(CloudLayerFactory::Create(type));
        QCOMPARE(bool(layer), type >= 0 && type <= 6);
        if (layer)
            QCOMPARE(int(layer->GetType()), type);
    }
}

namespace
{
    // A layer with distinctive values in its settings, so that a field lost or swapped in saving
    // shows up in CompareLayers. The caller owns the result. Two kinds of precipitation are set,
    // one with clip distances of its own and one without.
    CloudLayer* FullLayer(const Atmosphere& atmosphere)
    {
        CloudLayer* layer = CloudLayerFactory::Create(CUMULUS_CONGESTUS);
        // Fractions such as .5, .25 and .375 are exact in binary.
        layer->SetBaseAltitude(4321.5, true);
        layer->SetThickness(777.25);
        layer->SetBaseWidth(12345.0);
        layer->SetBaseLength(2345.0);
        layer->SetDensity(0.375);
        layer->SetAlpha(0.625);
        layer->SetFadeTowardEdges(true);
        layer->SetCloudWrapping(false);
        layer->SetLayerPosition(-1500.5, 2500.25);
        layer->SetIsInfinite(false);
        layer->SetEnabled(false, 0);
        layer->SetPrecipitation(WET_SNOW, 3.5, 10.0, 500.0, true);
        layer->SetPrecipitation(RAIN, 12.0);
        layer->SeedClouds(atmosphere);
        return layer;
    }

    // Compares two layers through their getters. A failed check returns from this helper only: it
    // marks the running test as failed, but the caller carries on with its next line.
    void CompareLayers(const CloudLayer& a, const CloudLayer& b)
    {
        QCOMPARE(a.GetType(), b.GetType());
        QCOMPARE(a.GetBaseAltitude(), b.GetBaseAltitude());
        QCOMPARE(a.GetThickness(), b.GetThickness());
        QCOMPARE(a.GetBaseWidth(), b.GetBaseWidth());
        QCOMPARE(a.GetBaseLength(), b.GetBaseLength());
        QCOMPARE(a.GetDensity(), b.GetDensity());
        QCOMPARE(a.GetAlpha(), b.GetAlpha());
        QCOMPARE(a.GetFadeTowardEdges(), b.GetFadeTowardEdges());
        QCOMPARE(a.GetCloudWrapping(), b.GetCloudWrapping());
        double ae, an, be, bn;
        a.GetLayerPosition(ae, an);
        b.GetLayerPosition(be, bn);
        QCOMPARE(ae, be);
        QCOMPARE(an, bn);
        QCOMPARE(a.GetIsInfinite(), b.GetIsInfinite());
        QCOMPARE(a.GetEnabled(), b.GetEnabled());
        QCOMPARE(a.IsSeeded(), b.IsSeeded());
        QCOMPARE(a.GetSeed(), b.GetSeed());
        // Equal sizes are checked before the loop: with the lookup of each entry of a in b, that
        // proves both hold the same kinds. at() throws if a kind is missing.
        QCOMPARE(a.GetPrecipitation().size(), b.GetPrecipitation().size());
        for (const auto& entry : a.GetPrecipitation())
        {
            const Precipitation& p = entry.second;
            const Precipitation& q = b.GetPrecipitation().at(entry.first);
            QCOMPARE(p.type, q.type);
            QCOMPARE(p.intensity, q.intensity);
            QCOMPARE(p.nearClip, q.nearClip);
            QCOMPARE(p.farClip, q.farClip);
            QCOMPARE(p.userDefinedClip, q.userDefinedClip);
        }
        // The coverage map follows from the layer's state, so comparing it tests that the restored
        // layer would also produce the same clouds, and not only report the same settings.
        QVERIFY(a.CoverageMap(32) == b.CoverageMap(32));
    }
}

void TestKits::layerSurvivesSaveAndRestore()
{
    Atmosphere atmosphere;
    std::unique_ptr<CloudLayer> saved(FullLayer(atmosphere));
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("layer.orvanitecloudlayer").toLocal8Bit();
    QVERIFY(saved->Save(path.constData()));
    {
        std::unique_ptr<CloudLayer> restored(CloudLayerFactory::Create(CUMULUS_CONGESTUS));
        QVERIFY(restored->Restore(atmosphere, path.constData()));
        CompareLayers(*saved, *restored);
    }
    // A cloud-layer file: the type byte (and anything else) after the saved
    // layer is not read.
    {
        // Appends to the file just saved. The temporary stream closes at the end of this
        // statement, so the bytes are on disk before Restore opens the file.
        std::ofstream(path.constData(), std::ios::app | std::ios::binary) << char(CUMULUS_CONGESTUS) << "tail";
        std::unique_ptr<CloudLayer> restored(CloudLayerFactory::Create(CUMULUS_CONGESTUS));
        QVERIFY(restored->Restore(atmosphere, path.constData()));
        CompareLayers(*saved, *restored);
    }
    // The other values of every flag survive too.
    saved->SetFadeTowardEdges(false);
    saved->SetCloudWrapping(true);
    saved->SetIsInfinite(true);
    saved->SetEnabled(true);
    saved->SetPrecipitation(NONE, 0);
    saved->SetBaseAltitude(100.0, false);
    // This round trip goes through memory instead of a file, which covers the second pair of save
    // and restore functions.
    const std::vector<uint8_t> bytes = saved->SaveToMemory();
    std::unique_ptr<CloudLayer> restored(CloudLayerFactory::Create(CUMULUS_CONGESTUS));
    QVERIFY(restored->RestoreFromMemory(atmosphere, bytes.data(), bytes.size()));
    CompareLayers(*saved, *restored);
    // CompareLayers only shows that both layers agree. This pins the value they share: here the
    // saved layer is an unseeded one, and restoring must not seed it.
    QVERIFY(!restored->IsSeeded());
}

// Each row overwrites some bytes of a good saved layer at an offset, or asks for a layer of
// another type, and every row must be refused. Adding or moving a field in the saved format shifts
// the offsets below.
void TestKits::restoreRefusesDamagedFiles_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("layerType");
    // Offsets into the saved layer: magic 0, version 4, length 6, payload 10
    // (type 10, altitude 11, thickness 19, width 27, ..., flags 75, seed 76,
    // count 80).
    auto f64 = [](double d) { return QByteArray(reinterpret_cast<const char*>(&d), 8); };
    QTest::newRow("magic") << 0 << QByteArray("XVCL") << int(CUMULUS_CONGESTUS);
    // The size is passed because the text constructor would stop at the zero byte and patch only
    // half of the field.
    QTest::newRow("version 2") << 4 << QByteArray("\x02\x00", 2) << int(CUMULUS_CONGESTUS);
    QTest::newRow("length beyond the input") << 6 << QByteArray("\xff\x00\x00\x00", 4) << int(CUMULUS_CONGESTUS);
    // The largest 32-bit length: adding the 10 header bytes in 32 bits would wrap round to 9 and
    // look small enough, so this row catches an overflowing length check.
    QTest::newRow("length 4 GiB") << 6 << QByteArray("\xff\xff\xff\xff", 4) << int(CUMULUS_CONGESTUS);
    // 16 bytes, low byte first: the input holds that many, but they are too few for the fixed
    // fields of the payload.
    QTest::newRow("length short") << 6 << QByteArray("\x10\x00\x00\x00", 4) << int(CUMULUS_CONGESTUS);
    // No bytes change here. The data is good but was saved from a CUMULUS_CONGESTUS layer, and a
    // STRATUS layer must not accept it.
    QTest::newRow("another type") << 0 << QByteArray() << int(STRATUS);
    QTest::newRow("altitude nan") << 11 << f64(NAN) << int(CUMULUS_CONGESTUS);
    // A finite number, so a check for NaN and infinity alone would pass it; a range check has to
    // refuse it.
    QTest::newRow("altitude huge") << 11 << f64(1e300) << int(CUMULUS_CONGESTUS);
    QTest::newRow("width 0") << 27 << f64(0.0) << int(CUMULUS_CONGESTUS);
    // Offset 43 follows from the width at 27: width and length take 8 bytes each.
    QTest::newRow("density 2") << 43 << f64(2.0) << int(CUMULUS_CONGESTUS);
    QTest::newRow("unknown flag") << 75 << QByteArray("\x80", 1) << int(CUMULUS_CONGESTUS);
    QTest::newRow("precipitation count 200") << 80 << QByteArray("\xc8", 1) << int(CUMULUS_CONGESTUS);
    // Byte 81 comes right after the count and holds the type of the first precipitation entry; its
    // intensity starts at 82.
    QTest::newRow("precipitation type 9") << 81 << QByteArray("\x09", 1) << int(CUMULUS_CONGESTUS);
    QTest::newRow("precipitation twice") << 81 << QByteArray("\x03", 1) << int(CUMULUS_CONGESTUS);
    QTest::newRow("intensity negative") << 82 << f64(-1.0) << int(CUMULUS_CONGESTUS);
}

void TestKits::restoreRefusesDamagedFiles()
{
    QFETCH(int, offset);
    QFETCH(QByteArray, bytes);
    QFETCH(int, layerType);
    Atmosphere atmosphere;
    std::unique_ptr<CloudLayer> saved(FullLayer(atmosphere));
    std::vector<uint8_t> data = saved->SaveToMemory();
    // Keeps the copy below inside the vector if the format ever becomes shorter than the offsets
    // in the table.
    QVERIFY(size_t(offset + bytes.size()) <= data.size());
    std::copy(bytes.begin(), bytes.end(), data.begin() + offset);
    std::unique_ptr<CloudLayer> layer(CloudLayerFactory::Create(layerType));
    // The saved layer has density 0.375, so 0.9 surviving the failed restore shows that no value
    // was applied before the input was fully checked.
    layer->SetDensity(0.9);
    QVERIFY(!layer->RestoreFromMemory(atmosphere, data.data(), data.size()));
    QCOMPARE(layer->GetDensity(), 0.9);  // untouched
    QVERIFY(!layer->IsSeeded());
}

// Cuts a saved layer at every length from 0 to one byte short of the whole, and expects both the
// memory and the file route to refuse each piece.
void TestKits::truncatedFilesRefused()
{
    Atmosphere atmosphere;
    std::unique_ptr<CloudLayer> saved(FullLayer(atmosphere));
    const std::vector<uint8_t> data = saved->SaveToMemory();
    QTemporaryDir dir;
    const QString path = dir.filePath("cut");
    for (size_t n = 0; n < data.size(); ++n)
    {
        // Each cut copy on the heap of its own size, so that a read past it
        // would be caught by the address checker.
        std::vector<uint8_t> cut(data.begin(), data.begin() + n);
        std::unique_ptr<CloudLayer> layer(CloudLayerFactory::Create(CUMULUS_CONGESTUS));
        QVERIFY2(!layer->RestoreFromMemory(atmosphere, cut.data(), cut.size()), qPrintable(QString::number(n)));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(cut.data()), qint64(n));
        // Closed before Restore reads the same path, since buffered bytes might not have reached
        // the file yet.
        f.close();
        QVERIFY(!layer->Restore(atmosphere, path.toLocal8Bit().constData()));
    }
    std::unique_ptr<CloudLayer> layer(CloudLayerFactory::Create(CUMULUS_CONGESTUS));
    QVERIFY(!layer->Restore(atmosphere, dir.filePath("missing").toLocal8Bit().constData()));
    // A null pointer with length 0 is refused like any other input that is too short.
    QVERIFY(!layer->RestoreFromMemory(atmosphere, nullptr, 0));
}

// Loads each shipped preset by the type in its last byte, then saves it again and expects the same
// bytes. Any change to the saved format therefore fails here until the presets are made again.
// Needs SILVERLINING_MEDIA_DIR.
void TestKits::presetsRestoreWithTheirTypeByte()
{
    const QString folder = qEnvironmentVariable("SILVERLINING_MEDIA_DIR") + "/Clouds/orvanite/";
    Atmosphere atmosphere;
    for (const char* name : {"fair", "partlycloudy", "mostlycloudy", "overcast", "storm1", "storm2", "storm3"})
    {
        const QString path = folder + name + ".orvanitecloudlayer";
        const std::vector<uint8_t> bytes = ReadAll(path);
        QVERIFY2(!bytes.empty(), qPrintable(path));
        // Read as signed, so a byte of 0xFF gives -1, which the factory refuses, and not 255. The
        // emptiness check above makes back() valid.
        const int type = static_cast<signed char>(bytes.back());
        std::unique_ptr<CloudLayer> layer(CloudLayerFactory::Create(type));
        QVERIFY2(layer, name);
        QVERIFY2(layer->Restore(atmosphere, path.toLocal8Bit().constData()), name);
        QVERIFY(layer->IsSeeded());
        // The file is exactly the kit's saved layer plus the type byte.
        std::vector<uint8_t> again = layer->SaveToMemory();
        again.push_back(bytes.back());
        QVERIFY2(again == bytes, name);
    }
}

void TestKits::layerIdsAndWind()
{
    Atmosphere atmosphere;
    AtmosphericConditions* c = atmosphere.GetConditions();
    QCOMPARE(c->AddCloudLayer(nullptr), -1);
    const int a = c->AddCloudLayer(CloudLayerFactory::Create(STRATUS));
    const int b = c->AddCloudLayer(CloudLayerFactory::Create(CIRRUS_FIBRATUS));
    QVERIFY(a != b);
    QVERIFY(c->RemoveCloudLayer(a));
    // An id is good for one removal; the second attempt and an id that was never handed out both
    // report false.
    QVERIFY(!c->RemoveCloudLayer(a));
    QVERIFY(!c->RemoveCloudLayer(12345));
    // Layer b keeps its id after a was removed, so ids are not positions in a list.
    QCOMPARE(c->GetCloudLayer(b)->GetType(), CIRRUS_FIBRATUS);
    c->RemoveAllCloudLayers();
    QVERIFY(c->GetCloudLayers().empty());

    WindVolume low, high;
    low.SetMinAltitude(0), low.SetMaxAltitude(1000), low.SetWindSpeed(5), low.SetDirection(90);
    high.SetMinAltitude(1000), high.SetMaxAltitude(100000), high.SetWindSpeed(20), high.SetDirection(270);
    c->SetWind(low);
    c->SetWind(high);
    double speed, direction;
    // The heights asked for, 500 and 5000, lie well inside one volume each; 1000, where the two
    // meet, is left untested.
    c->GetWind(500, speed, direction);
    QCOMPARE(speed, 5.0);
    c->GetWind(5000, speed, direction);
    QCOMPARE(direction, 270.0);
    c->ClearWindVolumes();
    c->GetWind(500, speed, direction);
    // With no volumes left, the wind is reported as calm and the outputs are still written, rather
    // than keeping the speed of the last query.
    QCOMPARE(speed, 0.0);

    // A fade runs on the clock; the asked state reads back at once.
    ClockScope scope;
    CloudLayer layer(STRATUS);
    layer.SetEnabled(false, 2000);
    QCOMPARE(layer.GetEnabled(), false);
    QCOMPARE(layer.GetFadeFactor(), 1.0);
    scope.clock.now += 1.0;
    // The fade time is in milliseconds and the clock in seconds: after 1 s of 2000 ms the factor
    // is 1 - 1000 / 2000 = 0.5.
    QCOMPARE(layer.GetFadeFactor(), 0.5);
    scope.clock.now += 5.0;
    // Six seconds in, the fade is long over; the factor stops at 0 and does not go on to -2.
    QCOMPARE(layer.GetFadeFactor(), 0.0);
}

void TestKits::atmosphereInitializeGuards_data()
{
    QTest::addColumn<int>("renderer");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("result");
    const QString media = qEnvironmentVariable("SILVERLINING_MEDIA_DIR");
    QTest::newRow("renderer 0, kit folder") << 0 << media << 0;
    QTest::newRow("renderer 1") << 1 << media << int(E_UNKNOWN_RENDERER);
    QTest::newRow("renderer -1") << -1 << media << int(E_UNKNOWN_RENDERER);
    // The folder exists but holds no shader programs, unlike the next row, where a null QString
    // becomes a null path.
    QTest::newRow("folder without programs") << 0 << QDir::tempPath() << int(E_RESOURCES_NOT_FOUND);
    QTest::newRow("no folder") << 0 << QString() << int(E_RESOURCES_NOT_FOUND);
}

void TestKits::atmosphereInitializeGuards()
{
    QFETCH(int, renderer);
    QFETCH(QString, folder);
    QFETCH(int, result);
    Atmosphere atmosphere;
    const QByteArray path = folder.toLocal8Bit();
    QCOMPARE(atmosphere.Initialize(renderer, folder.isNull() ? nullptr : path.constData(), false, nullptr), result);
    // A failed Initialize must leave the atmosphere uninitialized, whatever the reason for the
    // failure.
    QCOMPARE(atmosphere.IsInitialized(), result == 0);
    // Without a render system nothing is drawn, and nothing breaks.
    QVERIFY(!atmosphere.DrawSky(true, false, 0.0, true, true, true));
    QVERIFY(!atmosphere.DrawObjects(true, false, false, 0.5f));
}

// The first row is the accepted combination; each later row changes one argument of it, so the
// expected code can only come from that argument.
void TestKits::environmentInitializeGuards_data()
{
    QTest::addColumn<int>("system");
    QTest::addColumn<int>("renderer");
    QTest::addColumn<bool>("loader");
    QTest::addColumn<bool>("device");
    QTest::addColumn<bool>("hdr");
    QTest::addColumn<int>("result");
    QTest::newRow("5, 0") << 5 << 0 << true << false << false << int(Triton::SUCCEEDED);
    QTest::newRow("system 4") << 4 << 0 << true << false << false << int(Triton::UNSUPPORTED_COORDINATE_SYSTEM);
    QTest::newRow("system 6") << 6 << 0 << true << false << false << int(Triton::UNSUPPORTED_COORDINATE_SYSTEM);
    QTest::newRow("renderer 1") << 5 << 1 << true << false << false << int(Triton::UNSUPPORTED_RENDERER);
    QTest::newRow("no loader") << 5 << 0 << false << false << false << int(Triton::RESOURCES_NOT_FOUND);
    QTest::newRow("device") << 5 << 0 << true << true << false << int(Triton::UNSUPPORTED_OPTION);
    QTest::newRow("hdr") << 5 << 0 << true << false << true << int(Triton::UNSUPPORTED_OPTION);
}

void TestKits::environmentInitializeGuards()
{
    QFETCH(int, system);
    QFETCH(int, renderer);
    QFETCH(bool, loader);
    QFETCH(bool, device);
    QFETCH(bool, hdr);
    QFETCH(int, result);
    const QByteArray folder = qEnvironmentVariable("TRITON_MEDIA_DIR").toLocal8Bit();
    Triton::ResourceLoader resources(folder.constData(), false);
    Triton::Environment env;
    // Its address serves as a device pointer that is not null.
    int dummy = 0;
    QCOMPARE(env.Initialize(system, renderer, loader ? &resources : nullptr, device ? &dummy : nullptr, hdr), result);
    // Create must give null for an environment that failed to initialize, and an ocean otherwise.
    std::unique_ptr<Triton::Ocean> ocean(Triton::Ocean::Create(&env, 1, true, false));
    QCOMPARE(bool(ocean), result == 0);
    // Models 1 to 3 exist, so 0 and 4 are the nearest numbers outside the range.
    if (result == 0)
        for (int model : {0, 4, -1})
            QVERIFY(!Triton::Ocean::Create(&env, model, true, false));
    std::string text;
    // Names that lead out of the resource folder are refused, both by climbing up with ".." and by
    // an absolute path.
    QVERIFY(!resources.LoadResource("../triton/Shaders/Ocean.vert", text));
    QVERIFY(!resources.LoadResource("/etc/passwd", text));
}

namespace
{
    // An initialized environment with an ocean on it. The order of members matters: the loader is
    // built from the folder's bytes, the environment from the loader and the ocean from the
    // environment, and destruction runs the other way round.
    struct Sea
    {
        QByteArray folder = qEnvironmentVariable("TRITON_MEDIA_DIR").toLocal8Bit();
        Triton::ResourceLoader loader{folder.constData(), false};
        Triton::Environment env;
        std::unique_ptr<Triton::Ocean> ocean;
        explicit Sea(int model = Triton::PIERSON_MOSKOWITZ_SPECTRUM, bool queries = true)
        {
            env.Initialize(5, 0, &loader, nullptr, false);
            ocean.reset(Triton::Ocean::Create(&env, model, queries, false));
        }
        // Surface height under (x, z), found by a ray straight down from height from, or NaN when
        // nothing is hit. The height is relative to the sea level, so from must lie above the
        // waves.
        float Down(double x, double z, double from = 100.0)
        {
            float h = NAN;
            Triton::Vector3 n;
            if (!ocean->GetHeight(Triton::Vector3(x, from, z), Triton::Vector3(0, -1, 0), h, n))
                return NAN;
            return h;
        }
    };
}

void TestKits::calmSeaIsFlat()
{
    for (int model : {1, 2, 3})
    {
        Sea sea(model);
        // A sea level other than 0 shows that heights are reported relative to it: the flat sea at
        // 12.5 still answers 0.
        sea.env.SetSeaLevel(12.5);
        sea.env.SimulateSeaState(0, 0);
        // Choppiness shifts the surface sideways in proportion to the waves, so with no waves even
        // a high value must change nothing.
        sea.ocean->SetChoppiness(2.0);
        for (double t : {0.0, 17.3})
        {
            sea.ocean->SetTime(t);
            for (double x : {-5000.0, 0.0, 3.7, 812.0})
                QCOMPARE(sea.Down(x, x * 0.7), 0.0f);
        }
        float h;
        Triton::Vector3 n;
        // A slanted ray must find the same plane as a vertical one, with the normal pointing
        // straight up.
        QVERIFY(sea.ocean->GetHeight(Triton::Vector3(0, 20, 0), Triton::Vector3(0.6, -0.8, 0), h, n));
        QCOMPARE(h, 0.0f);
        QCOMPARE(n.y, 1.0);
    }
    // Height queries off: no answer.
    Sea off(2, false);
    QVERIFY(std::isnan(off.Down(0, 0)));
}

// Follows one swell of length 120 m and height 3 m at a fixed point for 60 s and measures period
// and height. It runs without and with choppiness, which shifts the water sideways but must alter
// neither.
void TestKits::swellHasItsPeriodAndHeight()
{
    for (double chop : {0.0, 2.0})
    {
        Sea sea;
        sea.env.AddSwell(120.0, 3.0, 0.7);
        sea.ocean->SetChoppiness(chop);
        // Deep-water waves of length L have the period sqrt(2 pi L / g), here about 8.77 s, so the
        // 60 s of samples contain at least six upward crossings.
        const double period = std::sqrt(2.0 * M_PI * 120.0 / 9.81);
        // Sample one point over several periods: crest to trough, and the
        // time between upward zero crossings.
        double lo = 1e9, hi = -1e9;
        std::vector<double> crossings;
        double previous = 0.0;
        const double dt = 0.01;
        for (int i = 0; i <= 6000; ++i)
        {
            sea.ocean->SetTime(i * dt);
            const double h = sea.Down(30.0, -40.0);
            // Checked at once, because a NaN would slip through min, max and the crossing test
            // without a trace.
            QVERIFY(!std::isnan(h));
            lo = std::min(lo, h), hi = std::max(hi, h);
            if (i > 0 && previous < 0.0 && h >= 0.0)
                crossings.push_back(i * dt);
            previous = h;
        }
        // Also makes sure that front() and back() exist and that the division below is not by
        // zero.
        QVERIFY(crossings.size() >= 4);
        // The mean over all the whole periods between the first and last crossing, which spreads
        // the 0.01 s sampling error over several waves.
        const double measured = (crossings.back() - crossings.front()) / (crossings.size() - 1);
        QVERIFY2(std::abs(measured - period) < 0.05, qPrintable(QString("%1 vs %2").arg(measured).arg(period)));
        // 3.0 is the full distance from trough to crest, so the wave's amplitude is 1.5.
        QVERIFY2(std::abs((hi - lo) - 3.0) < 0.05, qPrintable(QString::number(hi - lo)));
    }
}

void TestKits::beaufortHeights_data()
{
    QTest::addColumn<int>("beaufort");
    QTest::addColumn<int>("model");
    // 36 rows: each of the three models at Beaufort 1 to 12. Force 0 is left to calmSeaIsFlat, as
    // a tolerance relative to zero would be zero.
    for (int model = 1; model <= 3; ++model)
        for (int b = 1; b <= 12; ++b)
            QTest::newRow(qPrintable(QString("%1 beaufort %2").arg(waveTypeNames[model - 1]).arg(b))) << b << model;
}

void TestKits::beaufortHeights()
{
    QFETCH(int, beaufort);
    QFETCH(int, model);
    // Probable wave heights of the WMO sea-state table, metres.
    const double wmo[13] = {0.0, 0.1, 0.2, 0.6, 1.0, 2.0, 3.0, 4.0, 5.5, 7.0, 9.0, 11.5, 14.0};
    Sea sea(model);
    sea.env.SimulateSeaState(beaufort, 0.3);
    // Significant height: four standard deviations of the sampled surface
    // over a wide area and a few moments.
    double sum = 0.0, sum2 = 0.0;
    int n = 0;
    for (double t : {0.0, 31.0, 77.0})
    {
        // Three moments of 60 by 60 points make 10800 samples over roughly 2200 by 2470 m. The
        // uneven spacings of 37.3 and 41.9 m keep the grid from falling into step with a single
        // wave length.
        sea.ocean->SetTime(t);
        for (int i = 0; i < 60; ++i)
            for (int j = 0; j < 60; ++j)
            {
                const double h = sea.Down(i * 37.3 - 1100.0, j * 41.9 - 1250.0, 50.0);
                sum += h, sum2 += h * h, ++n;
            }
    }
    const double mean = sum / n;
    // The variance is the mean of the squares minus the square of the mean, so a constant offset
    // of the surface does not count as wave height.
    const double hs = 4.0 * std::sqrt(sum2 / n - mean * mean);
    // Within 20 percent: Beaufort 6 may give 2.4 to 3.6 m. If a height query had returned NaN,
    // this comparison would be false and the test would fail.
    QVERIFY2(std::abs(hs - wmo[beaufort]) <= 0.2 * wmo[beaufort],
             qPrintable(QString("sampled %1 m, table %2 m").arg(hs).arg(wmo[beaufort])));
}

void TestKits::strongerWindRougherSea_data()
{
    QTest::addColumn<int>("model");
    for (int model = 1; model <= 3; ++model)
        QTest::newRow(waveTypeNames[model - 1]) << model;
}

void TestKits::strongerWindRougherSea()
{
    QFETCH(int, model);
    // Slope variance of the surface (from its normals) and the size of the
    // crests' horizontal shift, sampled over a wide area and a few moments:
    // both grow with every Beaufort number.
    double lastSlope = 0.0, lastShift = 0.0;
    for (int beaufort = 1; beaufort <= 12; ++beaufort)
    {
        Sea sea(model);
        sea.env.SimulateSeaState(beaufort, 0.3);
        sea.ocean->SetChoppiness(2.0);
        double slope = 0.0, sum = 0.0, sum2 = 0.0;
        int n = 0;
        for (double t : {0.0, 31.0, 77.0})
        {
            sea.ocean->SetTime(t);
            for (int i = 0; i < 60; ++i)
                for (int j = 0; j < 60; ++j)
                {
                    Triton::Vector3 normal;
                    // Reads the wave sum directly instead of casting a ray, which gives height and
                    // normal at the grid point itself.
                    const double h = sea.ocean->WaveSum(i * 37.3 - 1100.0, j * 41.9 - 1250.0, &normal);
                    // The surface slope along x is -n.x / n.y; the sign drops out when it is
                    // squared.
                    const double sx = normal.x / normal.y, sz = normal.z / normal.y;
                    slope += sx * sx + sz * sz;
                    sum += h, sum2 += h * h, ++n;
                }
        }
        slope /= n;
        const double mean = sum / n;
        // The shift is proportional to the wave height, so the scale times the standard deviation
        // of the height measures its typical size.
        const double shift = sea.ocean->GetChopScale() * std::sqrt(sum2 / n - mean * mean);
        // The slope must grow by more than 5 percent at each step, while the shift below only has
        // to grow at all.
        QVERIFY2(slope > lastSlope * 1.05,
                 qPrintable(QString("beaufort %1: slope variance %2 after %3").arg(beaufort).arg(slope).arg(lastSlope)));
        QVERIFY2(shift > lastShift,
                 qPrintable(QString("beaufort %1: crest shift %2 m after %3 m").arg(beaufort).arg(shift).arg(lastShift)));
        lastSlope = slope, lastShift = shift;
    }
}

void TestKits::rayQueries()
{
    Sea sea;
    sea.env.SimulateSeaState(6, 0.0);
    // Below zero, so that a mix-up between world heights and heights relative to the sea shows in
    // the checks that follow.
    sea.env.SetSeaLevel(-3.0);
    sea.ocean->SetTime(5.0);
    float h = 0;
    Triton::Vector3 n;
    // Upward from above the water, and upward from far above: no hit.
    QVERIFY(!sea.ocean->GetHeight(Triton::Vector3(0, 10, 0), Triton::Vector3(0, 1, 0), h, n));
    QVERIFY(!sea.ocean->GetHeight(Triton::Vector3(0, 10, 0), Triton::Vector3(0.3, 0.2, 0), h, n));
    // A direction of zero length cannot be normalized and must count as a miss.
    QVERIFY(!sea.ocean->GetHeight(Triton::Vector3(0, 10, 0), Triton::Vector3(0, 0, 0), h, n));
    // Horizontal far above the waves: no hit.
    QVERIFY(!sea.ocean->GetHeight(Triton::Vector3(0, 100, 0), Triton::Vector3(1, 0, 0), h, n));
    // From below, upward: meets the surface from beneath at the same height.
    const float down = sea.Down(10.0, 20.0);
    QVERIFY(sea.ocean->GetHeight(Triton::Vector3(10, -50, 20), Triton::Vector3(0, 1, 0), h, n));
    QCOMPARE(h, down);
    // A slanted ray ends on the surface: the hit point's height is the
    // surface height under it.
    sea.ocean->SetChoppiness(0.0);
    const Triton::Vector3 from(5, 40, -7), dir(0.5, -0.6, 0.3);
    QVERIFY(sea.ocean->GetHeight(from, dir, h, n));
    const double len = std::sqrt(0.25 + 0.36 + 0.09);
    // The distance along the ray: the drop from 40 to the hit at -3 + h, divided by the downward
    // part of the unit direction. With h = 0 the drop is 43, which puts the hit at about x = 40.8,
    // z = 14.5.
    const double t = (from.y - (-3.0 + h)) / (0.6 / len);
    const double x = from.x + t * 0.5 / len, z = from.z + t * 0.3 / len;
    QVERIFY(std::abs(sea.ocean->WaveSum(x, z) - h) < 1e-3);
    // The normal must point up and have unit length although the direction passed in did not.
    QVERIFY(n.y > 0.5 && std::abs(n.x * n.x + n.y * n.y + n.z * n.z - 1.0) < 1e-9);
}

void TestKits::reflectionMatrices()
{
    Sea sea;
    sea.env.SetSeaLevel(4.0);
    Triton::Matrix4 reflection;
    Triton::Matrix3 texture;
    QVERIFY(sea.ocean->ComputeReflectionMatrices(reflection, texture));
    // A point 3 m above the sea mirrors to 3 m below it.
    const double y = 7.0;
    // Mirroring at sea level s takes y to 2s - y: 2 * 4 - 7 = 1. Column 3 holds the translation.
    QCOMPARE(reflection.elem[1][1] * y + reflection.elem[1][3], 1.0);
    // The screen's corners map onto the reflection map's.
    QCOMPARE(texture.elem[0][0] * -1 + texture.elem[0][2], 0.0);
    // The third column is the offset: a scale and an offset of 0.5 take screen coordinates from
    // -1..1 to texture coordinates 0..1.
    QCOMPARE(texture.elem[1][1] * 1 + texture.elem[1][2], 1.0);
}

// Starts the tests with a QCoreApplication, so they run without a display.
QTEST_GUILESS_MAIN(TestKits)
#include "test_kits.moc"
