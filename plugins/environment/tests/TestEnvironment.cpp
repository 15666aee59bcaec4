// The sky and cloud layer components in a non-headless host under the
// windowless render system (Qt offscreen), with the kit's clock fixed by the
// test and frame times handed to the sky directly: defaults and factories,
// date, time of day, zones and time passage, lighting, editor hints, god
// rays, the two render listeners called directly with the world's scene
// manager and camera, the weather presets and the cloud layer component.
#include "EnvironmentTestSupport.h"

#include "CloudLayerFile.h"
#include "HttpTestServer.h"
#include "OrvaniteSkyListeners.h"

#include "Application.h"
#include "AssetAPI.h"
#include "IComponentFactory.h"

#include <OgreCamera.h>
#include <OgreLight.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>

#include <QDataStream>
#include <QDir>
#include <QSignalSpy>

namespace
{
    // Tolerance for one colour channel. The light's colours are float products such as r * factor,
    // so they are compared within this margin and not for equality.
    const float Eps = 1e-4f;

    // The kit's folder in the real installation, found through TRAVIK_BIN_DIR. The variable has to
    // be set for the run: when it is unset the path starts at /media, and the tests that copy or
    // read presets find nothing there.
    QString KitFolder()
    {
        return qEnvironmentVariable("TRAVIK_BIN_DIR") + "/media/orvanite/silverlining";
    }
}

// One host serves the whole run, while the scene "Sky" and its camera are made anew by init() for
// each test function and each data row. The fixture's clock is not put back between tests: utc and
// zone keep what the last test gave them, so a test whose result depends on them has to set them
// itself.
class TestEnvironment : public QObject
{
    Q_OBJECT
    std::unique_ptr<EnvironmentFixture> f_;
    // Holds the scene for the length of one test. It has to be let go before the scene is removed,
    // or this reference would keep the scene alive past its removal.
    ScenePtr scene_;

    /// A sky in simulated time at a fixed date, time standing still.
    boost::shared_ptr<EC_OrvaniteSky> SimulatedSky(float hour = 12.f)
    {
        // The attributes are set inside the callback, before the sky joins its entity, and without
        // change signals, so set-up finds them all in place at once. Multiplier 0 keeps the hour
        // still for exact comparisons, and coverage 1 ("No Clouds") gives a sky without layers, so
        // layers counted later come from the test itself.
        return EnvironmentFixture::Sky(scene_, [hour](EC_OrvaniteSky* s) {
            s->timeMode.Set(1, AttributeChange::Disconnected);
            s->timeMultiplier.Set(0.f, AttributeChange::Disconnected);
            s->date.Set("20.3.2016", AttributeChange::Disconnected);
            s->time.Set(hour, AttributeChange::Disconnected);
            s->cloudCoverage.Set(1, AttributeChange::Disconnected);
        });
    }
    // Needs a sky whose set-up succeeded, since Atmosphere() is not tested for null here. The time
    // comes back by value, so a result kept from before a change still shows the old time
    // afterwards.
    SilverLining::LocalTime KitTime(EC_OrvaniteSky* sky) { return sky->Atmosphere()->GetConditions()->GetTime(); }
    /// The kit's time to the nearest minute, as "yyyy-MM-dd hh:mm" (its
    /// calendar sums leave fractions of a second).
    static QString Minute(const SilverLining::LocalTime& t)
    {
        // The date and time are put together as UTC so that no daylight saving jump of the
        // computer's own zone can shift them.
        QDateTime d(QDate(t.GetYear(), t.GetMonth(), t.GetDay()), QTime(t.GetHour(), t.GetMinutes()), Qt::UTC);
        // Rounds the seconds to 0 or 60 and lets QDateTime carry. With 59.9997 s,
        // llround(0.999995) is 1, so 60 s are added and 11:59 becomes 12:00; with 0.002 s nothing
        // is added. The carry also reaches the hour, the day and the year.
        return d.addSecs(qint64(std::llround(t.GetSeconds() / 60.0) * 60)).toString("yyyy-MM-dd hh:mm");
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy keeps a signal's arguments as QVariants and looks their types up by name, so
        // these types must be registered before the first spy is made. Without that, the tests
        // that read args[0] or args[1] would get invalid values.
        qRegisterMetaType<IAttribute*>("IAttribute*");
        qRegisterMetaType<AttributeChange::Type>("AttributeChange::Type");
        qRegisterMetaType<EC_OrvaniteSky::CloudCoverage>("EC_OrvaniteSky::CloudCoverage");
        f_.reset(new EnvironmentFixture);
    }
    // QtTest runs this before each test function and before each row of a data-driven one.
    void init()
    {
        // Some tests write another graphics mode to the host's configuration, which outlives their
        // scene, so level 3 is written again here before any sky reads it.
        f_->SetGraphicsMode(3);
        scene_ = f_->NewScene("Sky");
        f_->Camera(scene_);
    }
    // Runs after a failed test as well, because a failing QCOMPARE or QVERIFY only returns from
    // the test function. That is why the scene is cleared here and not at the end of the tests.
    void cleanup()
    {
        // The references to the camera and the scene are dropped first, so that RemoveScene() is
        // not left with a scene that this class still holds.
        f_->camera.reset();
        scene_.reset();
        f_->RemoveScene("Sky");
    }
    void cleanupTestCase() { f_.reset(); }

    void defaultsIdsAndFactories();
    void skyIsMadeWithLightAndListeners();
    void skyGoesWithItsWorld();
    void failedKitSetUpLeavesNoAtmosphere();
    void dateTable_data();
    void dateTable();
    void timeOfDay_data();
    void timeOfDay();
    void realTimeZones_data();
    void realTimeZones();
    void switchToSimulatedTimeHandsItOver();
    void timeMultiplier_data();
    void timeMultiplier();
    void lightFollowsTheSunWithClampedBrightness_data();
    void lightFollowsTheSunWithClampedBrightness();
    void designableFlagsAreShared();
    void godRaysByGraphicsLevel_data();
    void godRaysByGraphicsLevel();
    void queueListenerDrawsOnlyInGroupFive();
    void queueListenerWithoutCameraDrawsNothing();
    void queueListenerMatricesAndGodRays();
    void systemListenerForwardsOnlyDeviceEvents();
    void presetsByCoverageAndLevel_data();
    void presetsByCoverageAndLevel();
    void sameCoverageTwiceCreatesNothingRecreateDoes();
    void missingPresetDropsOnlyItsLayer();
    void cloudLayerOnlyWithCoverageZero();
    void cloudLayerAltitudeReseedsOrRecreates();
    void cloudLayerTypeOutOfRange();
    void cloudLayerFadeTimes();
    void cloudLayerSavedFileServedAsAsset();
    void serializeRoundTrip();
    void scriptPathsRefused_data();
    void scriptPathsRefused();
    void largeCloudDataRefused();
};

void TestEnvironment::defaultsIdsAndFactories()
{
    SceneAPI* scenes = f_->Fw()->Scene();
    QCOMPARE(scenes->ComponentTypeNameForTypeId(507), QString("EC_OrvaniteSky"));
    QCOMPARE(scenes->ComponentTypeNameForTypeId(508), QString("EC_OrvaniteCloudLayer"));
    QCOMPARE(scenes->ComponentTypeNameForTypeId(506), QString("EC_OrvaniteWater"));

    auto s = scenes->CreateComponent<EC_OrvaniteSky>(scene_.get());
    // The list is compared in order, so moving an attribute within the component fails here just
    // as renaming one does.
    QCOMPARE(s->AttributeIds(), QStringList({"cloudCoverage", "timeZone", "timeMode", "longitude", "latitude",
                                             "godRayIntensity", "lightSourceBrightness", "gamma", "windDirection",
                                             "windSpeed", "lensFlares", "time", "timeMultiplier", "date"}));
    QCOMPARE(s->cloudCoverage.Get(), 0u);
    // Value 25 is the entry that takes the zone from the longitude: in realTimeZones it turns
    // longitude 30 into a zone of 2 hours.
    QCOMPARE(s->timeZone.Get(), 25u);
    QCOMPARE(s->timeMode.Get(), 0u);
    QCOMPARE(s->time.Get(), 14.0f);
    QCOMPARE(s->timeMultiplier.Get(), 1.0f);
    QCOMPARE(s->gamma.Get(), 1.8f);
    QCOMPARE(s->godRayIntensity.Get(), 0.7f);
    QCOMPARE(s->lightSourceBrightness.Get(), 0.5f);
    QCOMPARE(s->lensFlares.Get(), false);
    QVERIFY(s->date.Get().isEmpty());
    // Each attribute can also be read as a Qt property of the same name; here the property gives
    // the attribute's default back.
    QCOMPARE(s->property("timeZone").toUInt(), 25u);
    QCOMPARE(s->timeZone.Metadata()->enums.value(17), QString("UTC-5 Eastern Standard"));
    // An attribute without editor hints has a null metadata pointer, so code that walks over the
    // attributes has to test for it.
    QVERIFY(!s->windSpeed.Metadata());
    QVERIFY(!s->Atmosphere()); // Nothing made before it joins an entity.

    auto c = scenes->CreateComponent<EC_OrvaniteCloudLayer>(scene_.get());
    QCOMPARE(c->AttributeIds(), QStringList({"cloudType", "precipitationType", "precipitationIntensity", "infinite",
                                             "fadeTowardEdges", "cloudWrapping", "altitude", "length", "width",
                                             "thickness", "density", "alpha", "position", "enabled", "cloudAsset"}));
    QCOMPARE(c->cloudType.Get(), 3u);
    QCOMPARE(c->density.Get(), 0.7f);
    QCOMPARE(c->alpha.Get(), 1.0f);
    QCOMPARE(c->cloudAsset.Get().type, QString("Binary"));
    // The two attributes point at one and the same metadata record, so a hint changed for altitude
    // is changed for width too.
    QCOMPARE(c->altitude.Metadata(), c->width.Metadata());
    QCOMPARE(c->property("altitude").toFloat(), 3000.0f);
}

void TestEnvironment::skyIsMadeWithLightAndListeners()
{
    auto sky = SimulatedSky();
    QVERIFY(sky->Atmosphere());
    QVERIFY(sky->Atmosphere()->IsInitialized());
    // The camera was made active in init(), before this sky existed, so the sky must have picked
    // it up during its own set-up and not through a later camera change.
    QCOMPARE(sky->ActiveCamera(), f_->camera->Component<EC_Camera>().get());
    Ogre::Light* light = sky->OgreLight();
    QVERIFY(light);
    QCOMPARE(light->getType(), Ogre::Light::LT_DIRECTIONAL);
    QVERIFY(light->getCastShadows());
    QVERIFY(QString::fromStdString(light->getName()).startsWith("Orvanite_EC_OrvaniteSky_SilverLiningLight"));
    // The clouds of the coverage come at once (no preset for "No Clouds").
    QCOMPARE(sky->CurrentCloudCoverage(), 1);
    // A main camera change to an entity without a camera keeps the camera.
    EntityPtr plain = scene_->CreateEntity();
    // The slot is private, so it is called by name through the meta-object. The connection is
    // direct, which means its effect is complete when the next line checks the camera.
    EnvironmentFixture::Invoke(sky.get(), "OnActiveCameraChanged", Q_ARG(Entity*, plain.get()));
    QCOMPARE(sky->ActiveCamera(), f_->camera->Component<EC_Camera>().get());
    // Removing the sky takes its light out of the scene manager.
    Ogre::SceneManager* sm = sky->OgreSceneManager();
    // The name is copied while the light still exists. Once the sky is gone the light pointer must
    // not be used, and the scene manager can only be asked by name.
    const std::string name = light->getName();
    // Removing the component takes it off the entity, but the local pointer still holds it. The
    // reset that follows lets go of that reference too before the light is looked for.
    sky->ParentEntity()->RemoveComponent(sky);
    sky.reset();
    QVERIFY(!sm->hasLight(name));
}

void TestEnvironment::skyGoesWithItsWorld()
{
    // As at the client's exit: the scene and its world go while the sky
    // component still lives; the sky is torn down with the world, cleanly.
    auto sky = SimulatedSky();
    QVERIFY(sky->Atmosphere());
    // The spy is set up before the world goes, to show that the teardown announces the loss of the
    // clouds exactly once, with the component itself still alive to send the signal.
    QSignalSpy clouds(sky.get(), &EC_OrvaniteSky::AboutToDestroyClouds);
    LogRecorder log;
    f_->camera.reset();
    scene_.reset();
    f_->RemoveScene("Sky");
    QVERIFY(!sky->Atmosphere());
    QVERIFY(!sky->OgreLight());
    QCOMPARE(clouds.size(), 1);
    sky.reset();
    // Checked after the component has been destroyed as well, so that a warning or error from a
    // second teardown in its destructor would also fail the test.
    QVERIFY2(log.warnings.isEmpty() && log.errors.isEmpty(), qPrintable((log.warnings + log.errors).join("\n")));
}

void TestEnvironment::failedKitSetUpLeavesNoAtmosphere()
{
    // An installation without the kit's programs.
    QTemporaryDir install;
    const QString previous = Application::InstallationDirectory();
    // The sky looks for the kit under the installation directory while it is set up, so pointing
    // the directory at an empty folder makes the set-up fail in a controlled way.
    Application::SetInstallationDirectory(install.path());
    LogRecorder log;
    auto sky = SimulatedSky();
    // The directory is process-wide state. It is put back before the first check, because a
    // failing check returns at once and would leave the later tests with the empty folder.
    Application::SetInstallationDirectory(previous);
    QCOMPARE(log.errors.filter("Initialization of SilverLining failed.").size(), 1);
    QVERIFY(!sky->Atmosphere());
    QVERIFY(!sky->OgreLight());
    // Nothing later reaches a kit that is not set up.
    sky->cloudCoverage.Set(4);
    // Attribute changes and a frame update are sent to a sky without an atmosphere. They must be
    // harmless, and the values stay in the attributes for a later set-up.
    sky->time.Set(3.f);
    sky->gamma.Set(2.f);
    sky->windSpeed.Set(5.f);
    EnvironmentFixture::Invoke(sky.get(), "OnUpdate", Q_ARG(float, 1.0f));
    // -1 stands for "no layer" as a layer id and, on the next line, for "no clouds created yet" as
    // a coverage; neither can be mistaken for coverage 0, which has a meaning of its own.
    QCOMPARE(sky->CreateCloudLayer(2u), -1);
    QCOMPARE(sky->CurrentCloudCoverage(), -1);
    // A new device makes it again, over the real installation now.
    emit f_->t->Renderer()->DeviceCreated();
    QVERIFY(sky->Atmosphere());
    // The sky began with coverage 1, which has no layers. Two layers now show that the new set-up
    // used coverage 4, which was written while there was no atmosphere.
    QCOMPARE(EnvironmentFixture::Layers(sky.get()), size_t(2));
}

void TestEnvironment::dateTable_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("year");
    QTest::addColumn<QString>("log");
    // In these rows, applied tells which way the test goes. A refused date leaves the kit's time
    // alone and logs the text as an error, and its zeros are not compared. An applied date with a
    // bad part uses 1 for that part and logs the text as a warning, so month 13 gives January.
    QTest::newRow("slashes") << "24/12/2015" << true << 24 << 12 << 2015 << "";
    QTest::newRow("dots") << "3.4.2016" << true << 3 << 4 << 2016 << "";
    QTest::newRow("dashes refused") << "2016-04-03" << false << 0 << 0 << 0 << "format invalid";
    QTest::newRow("two parts") << "3.4" << false << 0 << 0 << 0 << "does not contain all needed parts";
    QTest::newRow("month 13") << "31.13.2015" << true << 31 << 1 << 2015 << "month part is out of range";
    QTest::newRow("day not a number") << "x.5.2015" << true << 1 << 5 << 2015 << "day part is not a number";
    // "Today" comes from the test's clock, which dateTable() sets to 5 March 2014. That differs
    // from the 20.3.2016 the sky starts with, so a date that was simply left alone would not pass.
    QTest::newRow("empty: today") << "" << true << 5 << 3 << 2014 << "";
}

void TestEnvironment::dateTable()
{
    QFETCH(QString, date);
    QFETCH(bool, applied);
    QFETCH(int, day);
    QFETCH(int, month);
    QFETCH(int, year);
    QFETCH(QString, log);
    // Set before the sky is made, so that the sky sees this day as today from the start.
    f_->clock.SetUtc("2014-03-05 10:00");
    auto sky = SimulatedSky(9.25f);
    const SilverLining::LocalTime before = KitTime(sky.get());
    QSignalSpy changes(sky.get(), &IComponent::AttributeChanged);
    LogRecorder recorder;
    // Now the attribute says 16.5 while the kit still stands at 9.25. An accepted date hands date
    // and time over together, which gives 16:30, and a refused one hands over neither, so the
    // kit's hour stays 9. The hour thus tells the two cases apart.
    sky->time.Set(16.5f, AttributeChange::Disconnected); // Not handed over when the date is refused.
    sky->date.Set(date);
    const SilverLining::LocalTime t = KitTime(sky.get());
    if (!applied)
    {
        QCOMPARE(t.GetDay(), before.GetDay());
        QCOMPARE(t.GetMonth(), before.GetMonth());
        QCOMPARE(t.GetYear(), before.GetYear());
        QCOMPARE(t.GetHour(), 9);
        QCOMPARE(recorder.errors.filter(log).size(), 1);
        return;
    }
    QCOMPARE(t.GetDay(), day);
    QCOMPARE(t.GetMonth(), month);
    QCOMPARE(t.GetYear(), year);
    QCOMPARE(t.GetHour(), 16);
    QCOMPARE(t.GetMinutes(), 30);
    if (!log.isEmpty())
        QCOMPARE(recorder.warnings.filter(log).size(), 1);
    else
        QVERIFY2(recorder.warnings.isEmpty() && recorder.errors.isEmpty(), qPrintable(recorder.warnings.join('\n')));
    if (date.isEmpty())
    {
        // The date in use shows in the attribute, unpadded, on this client only.
        QCOMPARE(sky->date.Get(), QString("5.3.2014"));
        bool localOnly = false;
        // Setting the date under test is a change as well, so the list can hold more than one
        // entry. The loop looks for one that names the date attribute and has the type LocalOnly.
        for (const QList<QVariant>& args : changes)
            if (args[0].value<IAttribute*>() == &sky->date && args[1].value<AttributeChange::Type>() == AttributeChange::LocalOnly)
                localOnly = true;
        QVERIFY(localOnly);
    }
}

void TestEnvironment::timeOfDay_data()
{
    QTest::addColumn<float>("time");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<float>("attribute");
    QTest::newRow("14.5") << 14.5f << 14 << 30 << 14.5f;
    QTest::newRow("0.25") << 0.25f << 0 << 15 << 0.25f;
    // 24 is still in range: the kit shows 00:00 of the same day and the attribute keeps 24. Values
    // beyond the range, such as 25 or -3, are different, as there the attribute itself is written
    // back to 0.
    QTest::newRow("24") << 24.0f << 0 << 0 << 24.0f;
    QTest::newRow("25 back to 0") << 25.0f << 0 << 0 << 0.0f;
    QTest::newRow("negative back to 0") << -3.0f << 0 << 0 << 0.0f;
}

void TestEnvironment::timeOfDay()
{
    QFETCH(float, time);
    QFETCH(int, hour);
    QFETCH(int, minutes);
    QFETCH(float, attribute);
    // Starts at 7:00, an hour that no row expects, so a time that was not handed over cannot pass
    // by chance.
    auto sky = SimulatedSky(7.0f);
    sky->time.Set(time);
    // The date stays.
    QCOMPARE(Minute(KitTime(sky.get())), QString("2016-03-20 %1:%2").arg(hour, 2, 10, QChar('0')).arg(minutes, 2, 10, QChar('0')));
    QCOMPARE(sky->time.Get(), attribute);
}

void TestEnvironment::realTimeZones_data()
{
    QTest::addColumn<QString>("utc");
    QTest::addColumn<double>("computerZone");
    QTest::addColumn<uint>("timeZone");
    QTest::addColumn<float>("longitude");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<double>("zone");
    QTest::addColumn<double>("locationLongitude");
    // Zone 25 divides the longitude by 15 degrees an hour: 30 / 15 = 2, so 12:00 UTC shows as
    // 14:00. The location keeps the longitude given.
    QTest::newRow("from longitude 30") << "2015-06-10 12:00" << 0.0 << 25u << 30.f << "2015-06-10 14:00" << 2.0 << 30.0;
    // With a fixed zone the location's longitude follows from the zone and not from the attribute:
    // -5 * 15 = -75. The computer's own zone of 1 hour must not show in the result.
    QTest::newRow("UTC-5") << "2015-06-10 12:00" << 1.0 << 17u << 0.f << "2015-06-10 07:00" << -5.0 << -75.0;
    QTest::newRow("across midnight") << "2015-06-10 23:00" << 0.0 << 3u << 0.f << "2015-06-11 02:00" << 3.0 << 45.0;
    // 2016 is a leap year. 22:30 on 29 February plus 9 hours is 07:30 on 1 March, so the shift has
    // to carry over the end of the month.
    QTest::newRow("month's end") << "2016-02-29 22:30" << 0.0 << 9u << 0.f << "2016-03-01 07:30" << 9.0 << 135.0;
    // The shift also goes backwards: 01:00 on 1 January less 8 hours is 17:00 on 31 December of
    // the year before.
    QTest::newRow("year's end back") << "2016-01-01 01:00" << 2.0 << 20u << 0.f << "2015-12-31 17:00" << -8.0 << -120.0;
    QTest::newRow("same zone") << "2016-01-01 01:00" << 2.0 << 2u << 0.f << "2016-01-01 03:00" << 2.0 << 30.0;
}

void TestEnvironment::realTimeZones()
{
    QFETCH(QString, utc);
    QFETCH(double, computerZone);
    QFETCH(uint, timeZone);
    QFETCH(float, longitude);
    QFETCH(QString, shown);
    QFETCH(double, zone);
    QFETCH(double, locationLongitude);
    // The clock and the computer's zone are set before the sky is made, since a sky in real time
    // takes its time from them during set-up.
    f_->clock.SetUtc(utc);
    f_->clock.zone = computerZone;
    auto sky = EnvironmentFixture::Sky(scene_, [&](EC_OrvaniteSky* s) {
        s->timeZone.Set(timeZone, AttributeChange::Disconnected);
        s->longitude.Set(longitude, AttributeChange::Disconnected);
        s->latitude.Set(45.f, AttributeChange::Disconnected);
    });
    const SilverLining::LocalTime t = KitTime(sky.get());
    QCOMPARE(Minute(t), shown);
    QCOMPARE(t.GetTimeZone(), zone);
    // The instant stays the true one.
    QVERIFY(std::abs((t.GetJulianDate() - 2440587.5) * 86400.0 - f_->clock.utc) < 1.0);
    // The kit places the sun by location as well as by time, so the location has to agree with the
    // zone that was chosen.
    const SilverLining::Location& where = sky->Atmosphere()->GetConditions()->GetLocation();
    QCOMPARE(where.GetLongitude(), locationLongitude);
    QCOMPARE(where.GetLatitude(), 45.0);
    // In real time with the default multiplier of 1 the kit lets time pass by itself.
    QVERIFY(sky->Atmosphere()->GetConditions()->IsTimePassageEnabled());
}

void TestEnvironment::switchToSimulatedTimeHandsItOver()
{
    f_->clock.SetUtc("2015-06-10 12:00");
    // In real time the date and time attributes are only stored. Zone 0 decides, so the kit shows
    // the clock's 12:00 until the mode changes.
    auto sky = EnvironmentFixture::Sky(scene_, [](EC_OrvaniteSky* s) {
        s->timeZone.Set(0, AttributeChange::Disconnected);
        s->date.Set("1.2.2013", AttributeChange::Disconnected);
        s->time.Set(20.75f, AttributeChange::Disconnected);
        s->longitude.Set(45.f, AttributeChange::Disconnected);
    });
    QCOMPARE(Minute(KitTime(sky.get())), QString("2015-06-10 12:00"));
    sky->timeMode.Set(1);
    QCOMPARE(Minute(KitTime(sky.get())), QString("2013-02-01 20:45"));
    // In simulated time the zone comes from the longitude, 45 / 15 = 3, and the timeZone attribute
    // of 0 no longer counts.
    QCOMPARE(KitTime(sky.get()).GetTimeZone(), 3.0);
    QCOMPARE(sky->Atmosphere()->GetConditions()->GetLocation().GetLongitude(), 45.0);
    // An unknown mode hands nothing over.
    LogRecorder log;
    sky->timeMode.Set(2);
    QCOMPARE(log.WarningsContaining("Unknown time mode attribute value 2, cannot set time."), 1);
    QCOMPARE(Minute(KitTime(sky.get())), QString("2013-02-01 20:45"));
}

void TestEnvironment::timeMultiplier_data()
{
    QTest::addColumn<float>("first");
    QTest::addColumn<float>("then"); // -1: no second value
    QTest::addColumn<bool>("passage");
    QTest::addColumn<float>("hoursPerSecond");
    // With multiplier 1 the kit passes the time itself, so the sky does not move its time
    // attribute and the expected step is 0.
    QTest::newRow("1") << 1.f << -1.f << true << 0.f;
    // The attribute counts hours: 60 simulated seconds in one real second are 60 / 3600 = 0.0167
    // h, which is one minute. The kit's own passage must be off here, or time would advance twice.
    QTest::newRow("60") << 60.f << -1.f << false << 60.f / 3600.f;
    QTest::newRow("0.5") << 0.5f << -1.f << false << 0.5f / 3600.f;
    QTest::newRow("0") << 0.f << -1.f << false << 0.f;
    // The two rows with a second value check that the passage is switched on and off again when
    // the multiplier changes on a living sky, not just at set-up.
    QTest::newRow("60 to 1") << 60.f << 1.f << true << 0.f;
    QTest::newRow("1 to 60") << 1.f << 60.f << false << 60.f / 3600.f;
}

void TestEnvironment::timeMultiplier()
{
    QFETCH(float, first);
    QFETCH(float, then);
    QFETCH(bool, passage);
    QFETCH(float, hoursPerSecond);
    auto sky = SimulatedSky(10.f);
    sky->timeMultiplier.Set(first);
    if (then >= 0.f)
        sky->timeMultiplier.Set(then);
    QCOMPARE(sky->Atmosphere()->GetConditions()->IsTimePassageEnabled(), passage);
    // Frames below the step gather; 60 frames of 1/60 s make one second.
    const float start = sky->time.Get();
    // 0.01 s is below the update step, so the time must not move yet, but the sky has to remember
    // it.
    EnvironmentFixture::Invoke(sky.get(), "OnUpdate", Q_ARG(float, 0.01f));
    QCOMPARE(sky->time.Get(), start);
    // Together with the 0.01 s before, this makes one full second. If the first frame had been
    // lost, the row with 60 would be short by 0.01 * 60 / 3600 = 0.00017 h, which is more than the
    // tolerance of 0.00001.
    EnvironmentFixture::Invoke(sky.get(), "OnUpdate", Q_ARG(float, 0.99f));
    QVERIFY2(std::abs(sky->time.Get() - start - hoursPerSecond) < 1e-5f, qPrintable(QString::number(sky->time.Get())));
    // The kit follows the time attribute.
    QCOMPARE(Minute(KitTime(sky.get())), hoursPerSecond > 0.01f ? QString("2016-03-20 10:01") : QString("2016-03-20 10:00"));
}

void TestEnvironment::lightFollowsTheSunWithClampedBrightness_data()
{
    QTest::addColumn<float>("brightness");
    QTest::addColumn<float>("factor");
    // The brightness is held between 0.001 and 1: 0 is raised to 0.001, so the light does not go
    // fully black, and 5 is lowered to 1.
    QTest::newRow("0") << 0.f << 0.001f;
    QTest::newRow("0.5") << 0.5f << 0.5f;
    QTest::newRow("5") << 5.f << 1.f;
}

void TestEnvironment::lightFollowsTheSunWithClampedBrightness()
{
    QFETCH(float, brightness);
    QFETCH(float, factor);
    auto sky = SimulatedSky(15.f);
    sky->lightSourceBrightness.Set(brightness);
    // A frame of 0 s brings the light up to date with the kit without moving the time, so the
    // values read from the kit below belong to the same moment.
    EnvironmentFixture::Invoke(sky.get(), "OnUpdate", Q_ARG(float, 0.0f));
    float r = 0, g = 0, b = 0, x = 0, y = 0, z = 0;
    sky->Atmosphere()->GetSunOrMoonColor(&r, &g, &b);
    sky->Atmosphere()->GetSunOrMoonPosition(&x, &y, &z);
    Ogre::Light* light = sky->OgreLight();
    QVERIFY(light);
    const Ogre::ColourValue d = light->getDiffuseColour();
    QVERIFY(std::abs(d.r - r * factor) < Eps && std::abs(d.g - g * factor) < Eps && std::abs(d.b - b * factor) < Eps);
    QCOMPARE(d.a, 1.0f);
    const Ogre::ColourValue s = light->getSpecularColour();
    // The specular colour is half the diffuse one, alpha included: the diffuse alpha is 1 and the
    // specular alpha 0.5.
    QVERIFY(std::abs(s.r - d.r * 0.5f) < Eps && std::abs(s.a - 0.5f) < Eps);
    const Ogre::Vector3 dir = light->getDerivedDirection();
    // The kit gives the direction towards the sun or moon, whereas an Ogre directional light
    // points the way its rays travel, hence the minus signs.
    QVERIFY(dir.distance(Ogre::Vector3(-x, -y, -z)) < 1e-3f);
    float ar = 0, ag = 0, ab = 0;
    sky->Atmosphere()->GetAmbientColor(&ar, &ag, &ab);
    const Ogre::ColourValue ambient = sky->OgreSceneManager()->getAmbientLight();
    // The ambient colour goes to the scene manager as the kit gives it. The brightness factor
    // applies to the light and not to this.
    QVERIFY(std::abs(ambient.r - ar) < Eps && std::abs(ambient.g - ag) < Eps && std::abs(ambient.b - ab) < Eps);
}

void TestEnvironment::designableFlagsAreShared()
{
    auto a = SimulatedSky();
    // This sky keeps its defaults, so it runs in real time with the zone taken from the longitude.
    auto b = EnvironmentFixture::Sky(scene_);
    // b, in real time, was set up last: timeZone shown, time hidden ...
    QVERIFY(b->timeZone.Metadata()->designable);
    QVERIFY(!b->time.Metadata()->designable);
    // ... until a switches to simulated time: the records are the process's
    // (the change is told through the attributes of a).
    QSignalSpy metadataA(a.get(), &IComponent::AttributeMetadataChanged);
    a->timeMode.Set(1);
    QCOMPARE(metadataA.count(), 4); // timeZone, time, timeMultiplier, date
    // Only the editor hints of the second sky have changed; its own mode is still real time.
    QCOMPARE(b->timeMode.Get(), 0u);
    QVERIFY(!b->timeZone.Metadata()->designable);
    QVERIFY(b->time.Metadata()->designable);
    QVERIFY(b->timeMultiplier.Metadata()->designable);
    QVERIFY(b->date.Metadata()->designable);
    QVERIFY(b->longitude.Metadata()->designable);
    QCOMPARE(a->time.Metadata(), b->time.Metadata());
    // Real time with a fixed zone hides longitude.
    a->timeZone.Set(3, AttributeChange::Disconnected);
    a->timeMode.Set(0);
    QVERIFY(!b->longitude.Metadata()->designable);
    QVERIFY(b->timeZone.Metadata()->designable);
}

void TestEnvironment::godRaysByGraphicsLevel_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<float>("rays");
    // 0.7 is the default of the godRayIntensity attribute. Levels 2 and 3 pass it through, and the
    // other levels listed force it to 0 whatever the attribute says.
    QTest::newRow("ultra") << 2 << 0.7f;
    QTest::newRow("high") << 3 << 0.7f;
    QTest::newRow("medium") << 4 << 0.f;
    QTest::newRow("low") << 5 << 0.f;
    QTest::newRow("none") << 0 << 0.f;
}

void TestEnvironment::godRaysByGraphicsLevel()
{
    QFETCH(int, level);
    QFETCH(float, rays);
    // Written before the sky is made, so that the sky already finds this level at set-up.
    f_->SetGraphicsMode(level);
    auto sky = SimulatedSky();
    QCOMPARE(sky->GraphicsLevel(), level);
    QCOMPARE(sky->GodRayIntensity(), rays);
}

void TestEnvironment::queueListenerDrawsOnlyInGroupFive()
{
    auto sky = SimulatedSky();
    // A second listener made by the test and called by hand, so that the draws can be counted
    // without rendering a frame.
    OrvaniteSkyRenderQueueListener listener(sky.get());
    QCOMPARE(listener.SceneManager(), sky->OgreSceneManager());
    QCOMPARE(listener.RenderSystem(), Ogre::Root::getSingleton().getRenderSystem());
    // The record is held by reference and so shows the counters as they are now. The starting
    // counts are copied, and the checks below compare against these and not against zero.
    const SilverLining::Atmosphere::DrawRecord& record = sky->Atmosphere()->GetDrawRecord();
    const unsigned sky0 = record.skyCalls, objects0 = record.objectCalls;
    bool skip = false;
    for (Ogre::uint8 group : {Ogre::uint8(0), Ogre::uint8(4), Ogre::uint8(6), Ogre::uint8(50), Ogre::uint8(100)})
        listener.renderQueueStarted(group, "", skip);
    // The right group but a named invocation. The sky draws in the unnamed one alone, so it stays
    // out of special passes such as this one.
    listener.renderQueueStarted(5, "SHADOWS", skip);
    QCOMPARE(record.skyCalls, sky0);
    QCOMPARE(record.objectCalls, objects0);
    listener.renderQueueStarted(5, "", skip);
    QCOMPARE(record.skyCalls, sky0 + 1);
    QCOMPARE(record.objectCalls, objects0 + 1);
    QVERIFY(record.lastDrawClouds);
    QVERIFY(!record.lastDepthTest);
    // The listener draws in addition to the queue and must leave the flag alone; setting it would
    // make Ogre skip the group's own objects.
    QVERIFY(!skip);
}

void TestEnvironment::queueListenerWithoutCameraDrawsNothing()
{
    // init() has already made a camera, so the scene is made anew without one to get a sky that
    // starts with no camera.
    f_->camera.reset();
    f_->RemoveScene("Sky");
    scene_ = f_->NewScene("Sky");
    QVERIFY(!f_->t->Renderer()->MainCamera());
    auto sky = SimulatedSky();
    QVERIFY(!sky->ActiveCamera());
    OrvaniteSkyRenderQueueListener listener(sky.get());
    bool skip = false;
    listener.renderQueueStarted(5, "", skip);
    QCOMPARE(sky->Atmosphere()->GetDrawRecord().skyCalls, 0u);
    // Without a camera there are no matrices to hand over, and the result is 0, which means
    // neither towards the sun nor away from it.
    QCOMPARE(listener.SetMatrices(), 0.0f);
    // A camera made later becomes the sky's through the main camera change.
    f_->Camera(scene_);
    QCOMPARE(sky->ActiveCamera(), f_->camera->Component<EC_Camera>().get());
}

void TestEnvironment::queueListenerMatricesAndGodRays()
{
    // Noon at the equator on the equinox: the sun stands high.
    auto sky = SimulatedSky(12.f);
    float sx = 0, sy = 0, sz = 0;
    sky->Atmosphere()->GetSunOrMoonPosition(&sx, &sy, &sz);
    // The rows below rely on the sun being nearly overhead: looking straight up is then looking
    // towards it, and looking straight down is looking away.
    QVERIFY(sy > 0.9f);
    Ogre::Camera* camera = f_->camera->Component<EC_Camera>()->OgreCamera();
    QVERIFY(camera);
    OrvaniteSkyRenderQueueListener listener(sky.get());
    const SilverLining::Atmosphere::DrawRecord& record = sky->Atmosphere()->GetDrawRecord();
    bool skip = false;
    struct Row
    {
        float pitch;
        float rays;
    };
    // The camera looks along its -Z, so a pitch of 90 turns it up towards the sun and leaves the
    // rays at 0.7. A pitch of -90 turns it down, and the rays must be switched off.
    for (const Row& row : {Row{90.f, 0.7f}, Row{-90.f, 0.f}})
    {
        f_->camera->Component<EC_Placeable>()->transform.Set(Transform(float3(1, 2, 3), float3(row.pitch, 0, 0), float3(1, 1, 1)));
        f_->Fw()->ProcessOneFrame(); // the camera's node follows
        const Ogre::Real farClip = camera->getFarClipDistance();
        listener.renderQueueStarted(5, "", skip);
        // The listener raises the far clip distance for the sky's projection and has to put it
        // back, or the rest of the scene would be drawn with the sky's distance.
        QCOMPARE(camera->getFarClipDistance(), farClip);
        QCOMPARE(record.lastGodRayIntensity, row.rays);
        // The matrices handed over are Ogre's, transposed (column-major), the
        // projection with the sky's far clip distance.
        camera->setFarClipDistance(OrvaniteSkyRenderQueueListener::FarClipForSky);
        const Ogre::Matrix4 projection = camera->getProjectionMatrix();
        camera->setFarClipDistance(farClip);
        const Ogre::Matrix4 view = camera->getViewMatrix();
        const double* p = sky->Atmosphere()->GetProjectionMatrix();
        const double* v = sky->Atmosphere()->GetCameraMatrix();
        // Ogre stores a matrix by rows and the kit takes it by columns, so row r, column c is
        // found at c * 4 + r. The x translation of the view, row 0 and column 3, is element 12.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
            {
                QVERIFY(std::abs(p[c * 4 + r] - projection[r][c]) < 1e-6);
                QVERIFY(std::abs(v[c * 4 + r] - view[r][c]) < 1e-6);
            }
        const float dot = listener.SetMatrices();
        // The returned value is positive when the camera faces the sun or moon and not positive
        // when it faces away. This sign goes with the god rays being on or off.
        QCOMPARE(dot > 0.f, row.pitch > 0.f);
    }
}

void TestEnvironment::systemListenerForwardsOnlyDeviceEvents()
{
    auto sky = SimulatedSky();
    OrvaniteSkyRenderSystemListener listener(sky.get());
    const SilverLining::Atmosphere::DrawRecord& record = sky->Atmosphere()->GetDrawRecord();
    // The names are compared in full and with their case, so neither a longer name nor one in
    // another case may reach the kit.
    for (const char* other : {"RenderSystemCapabilitiesCreated", "DeviceLostX", "deviceLost", ""})
        listener.eventOccurred(other, nullptr);
    QCOMPARE(record.deviceLosses, 0u);
    QCOMPARE(record.deviceResets, 0u);
    listener.eventOccurred("DeviceLost", nullptr);
    QCOMPARE(record.deviceLosses, 1u);
    QCOMPARE(record.deviceResets, 0u);
    listener.eventOccurred("DeviceRestored", nullptr);
    QCOMPARE(record.deviceResets, 1u);
}

void TestEnvironment::presetsByCoverageAndLevel_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<uint>("coverage");
    QTest::addColumn<int>("layers");
    QTest::addColumn<QList<int>>("types");
    // The same storm coverage gives fewer layers as the level goes from ultra to low: 5, 4, 4 and
    // 3.
    QTest::newRow("storm, ultra") << 2 << 6u << 5 << QList<int>();
    QTest::newRow("storm, high") << 3 << 6u << 4 << QList<int>();
    QTest::newRow("storm, medium") << 4 << 6u << 4 << QList<int>();
    QTest::newRow("storm, low") << 5 << 6u << 3 << QList<int>();
    QTest::newRow("partly cloudy") << 5 << 3u << 2 << QList<int>();
    QTest::newRow("fair") << 1 << 2u << 1 << QList<int>();
    // "No clouds" (1) and "components" (0) both give no layers here. They differ in that only 0
    // lets cloud layer components make their own, and this entity has none.
    QTest::newRow("no clouds") << 2 << 1u << 0 << QList<int>();
    QTest::newRow("components") << 2 << 0u << 0 << QList<int>();
}

void TestEnvironment::presetsByCoverageAndLevel()
{
    QFETCH(int, level);
    QFETCH(uint, coverage);
    QFETCH(int, layers);
    f_->SetGraphicsMode(level);
    auto sky = SimulatedSky();
    // SimulatedSky() already starts with coverage 1, and setting an unchanged coverage creates
    // nothing. The detour over 2 makes the later change to 1 a real one, and it comes before the
    // spies so that it is not counted.
    if (coverage == 1)
        sky->cloudCoverage.Set(2);
    QSignalSpy about(sky.get(), &EC_OrvaniteSky::AboutToDestroyClouds);
    QSignalSpy changed(sky.get(), &EC_OrvaniteSky::CloudCoverageChanged);
    QSignalSpy created(sky.get(), &EC_OrvaniteSky::CloudsCreated);
    LogRecorder log;
    sky->cloudCoverage.Set(coverage);
    QCOMPARE(int(EnvironmentFixture::Layers(sky.get())), layers);
    // Each of the three signals comes once for a change of coverage, even when the new coverage
    // has no layers at all.
    QCOMPARE(about.count(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(created.count(), 1);
    QCOMPARE(sky->IsCloudLayerComponentsEnabled(), coverage == 0);
    QVERIFY2(log.errors.isEmpty(), qPrintable(log.errors.join('\n')));
}

void TestEnvironment::sameCoverageTwiceCreatesNothingRecreateDoes()
{
    auto sky = SimulatedSky();
    sky->cloudCoverage.Set(3);
    QCOMPARE(EnvironmentFixture::Layers(sky.get()), size_t(2));
    // The ids are copied, so that equal lists after the second Set() show that the old layers were
    // kept and not made again under new ids.
    const auto ids = sky->Atmosphere()->GetConditions()->GetCloudLayers();
    QSignalSpy created(sky.get(), &EC_OrvaniteSky::CloudsCreated);
    sky->cloudCoverage.Set(3);
    QCOMPARE(created.count(), 0);
    QCOMPARE(sky->Atmosphere()->GetConditions()->GetCloudLayers(), ids);
    // Unlike setting the same coverage, this builds the sky and its clouds again although nothing
    // has changed. The layers are replaced and not added to, so there are still two.
    EnvironmentFixture::Invoke(sky.get(), "RecreateSkyAndClouds");
    QCOMPARE(created.count(), 1);
    QCOMPARE(EnvironmentFixture::Layers(sky.get()), size_t(2));
    QVERIFY(sky->OgreLight());
    // The renderer's new device does the same.
    emit f_->t->Renderer()->DeviceCreated();
    QCOMPARE(created.count(), 2);
    QCOMPARE(EnvironmentFixture::Layers(sky.get()), size_t(2));
}

void TestEnvironment::missingPresetDropsOnlyItsLayer()
{
    // An installation whose preset folder lacks "partlycloudy".
    QTemporaryDir install;
    const QString kit = install.filePath("media/orvanite/silverlining");
    QVERIFY(QDir().mkpath(kit + "/Clouds/orvanite"));
    QVERIFY(QDir().mkpath(kit + "/Shaders"));
    // The shaders are copied in full so that the kit itself starts. Only the preset is left to
    // fail, not the set-up as in failedKitSetUpLeavesNoAtmosphere().
    for (const QString& name : QDir(KitFolder() + "/Shaders").entryList(QDir::Files))
        QVERIFY(QFile::copy(KitFolder() + "/Shaders/" + name, kit + "/Shaders/" + name));
    QVERIFY(QFile::copy(KitFolder() + "/Clouds/orvanite/fair.orvanitecloudlayer", kit + "/Clouds/orvanite/fair.orvanitecloudlayer"));
    const QString previous = Application::InstallationDirectory();
    Application::SetInstallationDirectory(install.path());
    LogRecorder log;
    auto sky = SimulatedSky();
    sky->cloudCoverage.Set(3);
    // The presets are read while the coverage is being set, so the directory can go back now,
    // before a failing check could leave it changed for other tests.
    Application::SetInstallationDirectory(previous);
    // Coverage 3 normally has two layers. The one whose file exists is kept, and the other costs
    // exactly one error.
    QCOMPARE(EnvironmentFixture::Layers(sky.get()), size_t(1));
    QCOMPARE(log.errors.size(), 1);
    QVERIFY(log.errors[0].contains("Cloud layer source file does not exist: ") && log.errors[0].contains("partlycloudy"));
}

void TestEnvironment::cloudLayerOnlyWithCoverageZero()
{
    auto sky = SimulatedSky();
    sky->cloudCoverage.Set(3);
    // A layer component on an entity without a sky. It has no atmosphere to put a layer in, so its
    // id stays -1 throughout the test.
    EntityPtr lone = scene_->CreateEntity();
    auto without = EnvironmentFixture::Add<EC_OrvaniteCloudLayer>(lone);
    auto layer = EnvironmentFixture::Add<EC_OrvaniteCloudLayer>(sky->ParentEntity()->shared_from_this());
    QCOMPARE(without->LayerId(), -1);
    QCOMPARE(layer->LayerId(), -1);
    QCOMPARE(EnvironmentFixture::Layers(sky.get()), size_t(2));
    sky->cloudCoverage.Set(0);
    QVERIFY(layer->LayerId() != -1);
    // The two layers of the preset are gone, and the one left belongs to the component.
    QCOMPARE(EnvironmentFixture::Layers(sky.get()), size_t(1));
    SilverLining::CloudLayer* kitLayer = sky->Atmosphere()->GetConditions()->GetCloudLayer(layer->LayerId());
    QCOMPARE(kitLayer, layer->Layer());
    QCOMPARE(int(kitLayer->GetType()), 3);
    QCOMPARE(kitLayer->GetBaseAltitude(), 3000.0);
    QVERIFY(kitLayer->IsSeeded());
    QCOMPARE(without->LayerId(), -1);
    // Precipitation below 1 reaches the kit as 1.
    layer->precipitationType.Set(1);
    layer->precipitationIntensity.Set(0.5f);
    // The kit's precipitation is kept by type, hence the lookup with 1, the type set above.
    QCOMPARE(kitLayer->GetPrecipitation().at(1).intensity, 1.0);
    // A second sky on the entity leaves one layer in the kit, not two.
    auto extra = EnvironmentFixture::Add<EC_OrvaniteSky>(sky->ParentEntity()->shared_from_this());
    QCOMPARE(EnvironmentFixture::Layers(sky.get()), size_t(1));
    sky->ParentEntity()->RemoveComponent(extra);
    extra.reset();
    // Removing the second sky must not take away the layer that the component has in the first
    // one.
    QVERIFY(layer->Layer());
    QCOMPARE(EnvironmentFixture::Layers(sky.get()), size_t(1));
    // Another coverage drops it; the sky going drops it too.
    sky->cloudCoverage.Set(2);
    QCOMPARE(layer->LayerId(), -1);
    sky->cloudCoverage.Set(0);
    QVERIFY(layer->LayerId() != -1);
    sky->ParentEntity()->RemoveComponent(sky);
    // The id and the pointer have to be cleared when the sky goes, because the layer belonged to
    // the sky's atmosphere and the pointer would be left dangling.
    QCOMPARE(layer->LayerId(), -1);
    QVERIFY(!layer->Layer());
}

void TestEnvironment::cloudLayerAltitudeReseedsOrRecreates()
{
    auto sky = SimulatedSky();
    sky->cloudCoverage.Set(0);
    auto layer = EnvironmentFixture::Add<EC_OrvaniteCloudLayer>(sky->ParentEntity()->shared_from_this());
    struct Row
    {
        uint type;
        bool sameLayer;
    };
    // A change of altitude gives a layer of type 3 a new seed and keeps its id, whereas a layer of
    // type 0 is made again under a new id. Both end with one layer at the new altitude.
    for (const Row& row : {Row{3, true}, Row{0, false}})
    {
        layer->cloudType.Set(row.type);
        const int id = layer->LayerId();
        QVERIFY(id != -1);
        const uint32_t seed = layer->Layer()->GetSeed();
        layer->altitude.Set(4500.f);
        QCOMPARE(layer->LayerId() == id, row.sameLayer);
        QCOMPARE(layer->Layer()->GetBaseAltitude(), 4500.0);
        QVERIFY(layer->Layer()->GetSeed() != seed);
        QCOMPARE(EnvironmentFixture::Layers(sky.get()), size_t(1));
        // Back to the starting altitude, so that setting 4500 in the next row is a change again.
        layer->altitude.Set(3000.f);
    }
    // Type 5 hides thickness, types 0 and 1 hide position, for every layer component.
    EntityPtr other = scene_->CreateEntity();
    auto second = EnvironmentFixture::Add<EC_OrvaniteCloudLayer>(other);
    layer->cloudType.Set(5);
    QVERIFY(!second->thickness.Metadata()->designable);
    QVERIFY(second->position.Metadata()->designable);
    layer->cloudType.Set(1);
    QVERIFY(second->thickness.Metadata()->designable);
    QVERIFY(!second->position.Metadata()->designable);
}

void TestEnvironment::cloudLayerTypeOutOfRange()
{
    auto sky = SimulatedSky();
    sky->cloudCoverage.Set(0);
    auto layer = EnvironmentFixture::Add<EC_OrvaniteCloudLayer>(sky->ParentEntity()->shared_from_this());
    const int id = layer->LayerId();
    LogRecorder log;
    // Type 9 does not exist. The component corrects its own attribute to 0 and makes the layer
    // again with that type, so the attribute and the kit agree afterwards.
    layer->cloudType.Set(9);
    QCOMPARE(log.WarningsContaining("Cloud type out of range. Restoring into range with CIRROCUMULUS."), 1);
    QCOMPARE(layer->cloudType.Get(), 0u);
    QVERIFY(layer->LayerId() != id);
    QCOMPARE(int(layer->Layer()->GetType()), 0);
}

void TestEnvironment::cloudLayerFadeTimes()
{
    auto sky = SimulatedSky();
    sky->cloudCoverage.Set(0);
    auto layer = EnvironmentFixture::Add<EC_OrvaniteCloudLayer>(sky->ParentEntity()->shared_from_this());
    // A new layer is fully visible at once, without fading in.
    QCOMPARE(layer->Layer()->GetFadeFactor(), 1.0);
    // The rows build on each other: each one switches the state left by the one before, off, on
    // and off again. half is half the fade in seconds, so 350 ms gives 0.175 and the factor must
    // then be 0.5.
    struct Row
    {
        bool local;
        bool enabled;
        uint fade;
        double half;
    };
    // A local switch with the default fade, one with its own, then a
    // replicated change, which fades over the default again.
    for (const Row& row : {Row{true, false, 350, 0.175}, Row{true, true, 2000, 1.0}, Row{false, false, 0, 0.175}})
    {
        QSignalSpy changes(layer.get(), &IComponent::AttributeChanged);
        if (row.local && row.fade == 350)
            layer->SetEnabledLocal(row.enabled);
        else if (row.local)
            layer->SetEnabledLocal(row.enabled, row.fade);
        else
            layer->enabled.Set(row.enabled);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes[0][1].value<AttributeChange::Type>(),
                 row.local ? AttributeChange::LocalOnly : AttributeChange::Default);
        QCOMPARE(layer->Layer()->GetEnabled(), row.enabled);
        // No frame is run here. The kit works the fade out from its clock when it is asked, so
        // moving the clock is enough.
        f_->clock.Advance(row.half);
        QVERIFY2(std::abs(layer->Layer()->GetFadeFactor() - 0.5) < 0.01, qPrintable(QString::number(layer->Layer()->GetFadeFactor())));
        f_->clock.Advance(row.half);
        QVERIFY(std::abs(layer->Layer()->GetFadeFactor() - (row.enabled ? 1.0 : 0.0)) < 1e-3);
        // A fade time given with a single switch, such as 2000, holds for that switch only, and
        // the default is back afterwards.
        QCOMPARE(layer->FadeMsecs(), uint(EC_OrvaniteCloudLayer::DefaultFadeMsecs));
    }
    // The same value again is no switch.
    QSignalSpy none(layer.get(), &IComponent::AttributeChanged);
    layer->SetEnabledLocal(false, 5000);
    QCOMPARE(none.count(), 0);
}

void TestEnvironment::cloudLayerSavedFileServedAsAsset()
{
    auto sky = SimulatedSky();
    sky->cloudCoverage.Set(0);
    EntityPtr e = sky->ParentEntity()->shared_from_this();
    auto layer = EnvironmentFixture::Add<EC_OrvaniteCloudLayer>(e);
    layer->cloudType.Set(4);
    layer->altitude.Set(4200.f);
    layer->density.Set(0.35f);
    layer->infinite.Set(false);
    layer->position.Set(float2(120.f, -40.f));
    QTemporaryDir folder;
    LogRecorder log;
    const QString file = folder.filePath("saved.txt");
    // A wrong suffix costs a warning, but the file is still written under the name given.
    QVERIFY(layer->SaveToFile(file));
    QCOMPARE(log.WarningsContaining("Saving cloud layer to file that does not have .orvanitecloudlayer suffix."), 1);
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // The last byte of a saved file is the cloud type, after the kit's own data. This is what lets
    // the type be restored when the file is loaded.
    QCOMPARE(int(qint8(bytes.back())), 4);

    LoopbackHttpServer http;
    http.Serve("/layer.orvanitecloudlayer", bytes);
    QVERIFY(http.Start());
    // A second component of other values takes the asset's layer and mirrors it.
    layer->enabled.Set(true);
    EntityPtr e2 = scene_->CreateEntity();
    // This sky is on an entity of its own and has its own atmosphere, so the layers of the first
    // sky do not count in the checks below.
    auto sky2 = EnvironmentFixture::Add<EC_OrvaniteSky>(e2);
    sky2->cloudCoverage.Set(0);
    auto fromAsset = EnvironmentFixture::Add<EC_OrvaniteCloudLayer>(e2);
    const int attributeLayer = fromAsset->LayerId();
    QVERIFY(attributeLayer != -1);
    fromAsset->cloudAsset.Set(AssetReference(http.Url("/layer.orvanitecloudlayer"), "Binary"));
    QVERIFY(fromAsset->IsFromAsset());
    // The file arrives through the event loop, which this check keeps running for up to 10 seconds
    // until the layer exists.
    QTRY_VERIFY_WITH_TIMEOUT(fromAsset->Layer(), 10000);
    // The layer made from the attributes has been replaced by the asset's layer and does not stay
    // beside it.
    QCOMPARE(EnvironmentFixture::Layers(sky2.get()), size_t(1));
    QCOMPARE(fromAsset->cloudType.Get(), 4u);
    QCOMPARE(fromAsset->altitude.Get(), 4200.f);
    QCOMPARE(fromAsset->density.Get(), 0.35f);
    QCOMPARE(fromAsset->infinite.Get(), false);
    QCOMPARE(fromAsset->position.Get().x, 120.f);
    QCOMPARE(fromAsset->position.Get().y, -40.f);
    QCOMPARE(fromAsset->Layer()->GetSeed(), layer->Layer()->GetSeed());
    // Its own edits do not act while it follows the asset.
    fromAsset->altitude.Set(9000.f);
    // The attribute now says 9000 but the kit's layer stays at the asset's 4200, because the asset
    // decides for as long as it is referenced.
    QCOMPARE(fromAsset->Layer()->GetBaseAltitude(), 4200.0);
    // A reference without the suffix is refused.
    fromAsset->cloudAsset.Set(AssetReference(http.Url("/layer.bin"), "Binary"));
    QCOMPARE(log.errors.filter("Asset reference suffix .orvanitecloudlayer expected, got instead: ").size(), 1);
    // A refused reference also ends the old asset's layer, and the component does not fall back to
    // a layer made from its attributes.
    QVERIFY(!fromAsset->Layer());
}

void TestEnvironment::serializeRoundTrip()
{
    auto sky = SimulatedSky();
    sky->cloudCoverage.Set(0);
    auto layer = EnvironmentFixture::Add<EC_OrvaniteCloudLayer>(sky->ParentEntity()->shared_from_this());
    layer->cloudType.Set(6);
    layer->thickness.Set(650.f);
    layer->precipitationType.Set(2);
    layer->precipitationIntensity.Set(7.f);
    const QByteArray bytes = layer->Serialize();
    QVERIFY(!bytes.isEmpty());
    // The data is a QDataStream record: the length and bytes of the kit's own saved layer, then
    // the type as one signed byte.
    QDataStream in(bytes);
    QByteArray saved;
    qint8 type = -1;
    in >> saved >> type;
    QCOMPARE(type, qint8(6));
    QCOMPARE(saved, QByteArray(reinterpret_cast<const char*>(layer->Layer()->SaveToMemory().data()),
                               int(layer->Layer()->SaveToMemory().size())));
    struct Form
    {
        const char* name;
        QByteArray data;
    };
    QTemporaryDir folder;
    const QString file = folder.filePath("round.orvanitecloudlayer");
    QVERIFY(layer->SaveToFile(file));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The serialised bytes and the content of a saved file are both accepted by the same call, and
    // each must give a layer equal to the original, down to its seed.
    for (const Form& form : {Form{"serialised", bytes}, Form{"file", f.readAll()}})
    {
        const int id = sky->CreateCloudLayer(form.data);
        QVERIFY2(id != -1, form.name);
        SilverLining::CloudLayer* copy = sky->Atmosphere()->GetConditions()->GetCloudLayer(id);
        QCOMPARE(int(copy->GetType()), 6);
        QCOMPARE(copy->GetThickness(), 650.0);
        QCOMPARE(copy->GetSeed(), layer->Layer()->GetSeed());
        QCOMPARE(copy->GetPrecipitation().at(2).intensity, 7.0);
    }
    // No temporary file stays behind.
    QVERIFY(QDir(Application::UserDataDirectory() + "/assettemp").entryList(QDir::Files).isEmpty());
    // A layer from parameters, with the defaults.
    const int id = sky->CreateCloudLayer(2u);
    SilverLining::CloudLayer* made = sky->Atmosphere()->GetConditions()->GetCloudLayer(id);
    QVERIFY(made);
    // The defaults of this call are its own and not those of the component, whose altitude starts
    // at 3000, density at 0.7 and alpha at 1.
    QCOMPARE(made->GetBaseAltitude(), 5000.0);
    QCOMPARE(made->GetThickness(), 100.0);
    QCOMPARE(made->GetBaseWidth(), 3000.0);
    QCOMPARE(made->GetDensity(), 1.0);
    QCOMPARE(made->GetAlpha(), 0.8);
    QVERIFY(made->GetIsInfinite() && made->GetFadeTowardEdges() && made->IsSeeded());
    // The types end at 6, so 7 is the first value that must be refused.
    QCOMPARE(sky->CreateCloudLayer(7u), -1);
    // A file whose type byte names no type: nothing.
    QByteArray wrongType = f.fileName().isEmpty() ? QByteArray() : bytes;
    // Only the type byte is spoiled, and the length and the kit's data before it stay valid, so
    // the type alone must lead to the refusal.
    wrongType[wrongType.size() - 1] = char(9);
    QCOMPARE(sky->CreateCloudLayer(wrongType), -1);
}

void TestEnvironment::scriptPathsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("read outside") << "read /etc";
    QTest::newRow("read through a link") << "read link";
    QTest::newRow("write outside") << "write /etc";
    // With a temporary folder such as /tmp/x, the path /tmp/x/../../../etc leads to /etc, since
    // going up from the root stays at the root.
    QTest::newRow("write through dots") << "write dots";
}

void TestEnvironment::scriptPathsRefused()
{
    QFETCH(QString, kind);
    auto sky = SimulatedSky();
    sky->cloudCoverage.Set(0);
    auto layer = EnvironmentFixture::Add<EC_OrvaniteCloudLayer>(sky->ParentEntity()->shared_from_this());
    QTemporaryDir folder;
    LogRecorder log;
    QString path;
    if (kind == "read /etc")
        path = "/etc/passwd";
    else if (kind == "read link")
    {
        // The link has the expected suffix and lies in a temporary folder, so it must be refused
        // for where it leads and not for its own name.
        path = folder.filePath("link.orvanitecloudlayer");
        QVERIFY(QFile::link("/etc/passwd", path));
    }
    else if (kind == "write /etc")
        path = "/etc/travik-refused.orvanitecloudlayer";
    else
        path = folder.path() + "/../../../etc/travik-refused.orvanitecloudlayer";
    if (kind.startsWith("read"))
        QCOMPARE(sky->CreateCloudLayer(path), -1);
    else
    {
        QVERIFY(!layer->SaveToFile(path));
        QVERIFY(!QFile::exists("/etc/travik-refused.orvanitecloudlayer"));
    }
    QCOMPARE(log.errors.size(), 1);
    // The message has to contain the path as the caller wrote it, not just the place it leads to.
    QVERIFY2(log.errors[0].contains("refused") && log.errors[0].contains(path), qPrintable(log.errors[0]));
    // The kit's own folder is read, a file of the user data folder is written.
    QVERIFY(sky->CreateCloudLayer(KitFolder() + "/Clouds/orvanite/fair.orvanitecloudlayer") != -1);
    QVERIFY(layer->SaveToFile(Application::UserDataDirectory() + "/mine.orvanitecloudlayer"));
    // Reading back the file just written shows that the user data folder is open in both
    // directions and that not every path is turned away.
    QVERIFY(sky->CreateCloudLayer(Application::UserDataDirectory() + "/mine.orvanitecloudlayer") != -1);
}

void TestEnvironment::largeCloudDataRefused()
{
    auto sky = SimulatedSky();
    sky->cloudCoverage.Set(0);
    // 2 << 20 is 2097152 bytes, twice the limit. The bytes are filled with 3 so that the last one
    // names a valid type, which leaves the size as the reason for the refusal.
    const QByteArray big(2 << 20, char(3));
    LogRecorder log;
    QCOMPARE(sky->CreateCloudLayer(big), -1);
    QCOMPARE(log.errors.filter("above the limit of 1048576 bytes").size(), 1);
    QCOMPARE(EnvironmentFixture::Layers(sky.get()), size_t(0));

    LoopbackHttpServer http;
    http.Serve("/big.orvanitecloudlayer", big);
    QVERIFY(http.Start());
    auto layer = EnvironmentFixture::Add<EC_OrvaniteCloudLayer>(sky->ParentEntity()->shared_from_this());
    layer->cloudAsset.Set(AssetReference(http.Url("/big.orvanitecloudlayer"), "Binary"));
    // The recorder still holds the error of the direct call, so the download must bring the count
    // to 2. The wait runs the event loop until the transfer has been handled.
    QTRY_COMPARE_WITH_TIMEOUT(log.errors.filter("above the limit of 1048576 bytes").size(), 2, 10000);
    QVERIFY(!layer->Layer());
    QCOMPARE(EnvironmentFixture::Layers(sky.get()), size_t(0));
    // The file bound is the kit's own.
    QCOMPARE(OrvaniteCloudLayerFile::MaxBytes, qint64(SilverLining::CloudLayer::MaxFileSize));
}

// Supplies main() with a QCoreApplication, whose event loop the downloads and queued signals need.
// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestEnvironment)
#include "TestEnvironment.moc"
