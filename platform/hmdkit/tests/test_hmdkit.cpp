// The head-mounted display kit on its own: no device unless one is
// simulated, the simulation file and its limits, the stereo configuration's
// viewports and distortion, the sensor's integration on its thread, and
// every object back at shutdown.
#include "HmdKit.h"
#include "HmdSimulation.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace
{
    OVR::HMDInfo Description() { return OVR::Simulation::TypicalDisplay(); }

    /// The kit started, a manager made; shut down in the order the client uses.
    struct Kit
    {
        // System::Init chooses the simulated devices, so a test has to call Configure or set the
        // environment variable before it makes a Kit.
        Kit()
        {
            OVR::System::Init();
            manager = OVR::DeviceManager::Create();
        }
        ~Kit()
        {
            // Lets go in the reverse of the order in which things were made: the fusion is
            // detached and deleted before its sensor, the sensor before its display, the display
            // before the manager. The null tests cover a Kit that was never opened or found no
            // device. shutdownFreesEverything checks this exact order.
            if (fusion)
            {
                fusion->AttachToSensor(nullptr);
                OVR::Allocator::GetDefaultAllocator()->Delete(fusion);
            }
            if (sensor)
                sensor->Release();
            if (display)
                display->Release();
            if (manager)
                manager->Release();
            OVR::System::Destroy();
        }
        bool Listed(OVR::DeviceType type)
        {
            return manager->EnumerateDevicesEx(OVR::DeviceEnumerationArgs(type, true)).IsAvailable();
        }
        // Goes from the manager to the display, from there to the sensor and on to the fusion, and
        // stops at the first that is missing. A sensor simulated without a display is therefore
        // not opened, as it is reached through the display.
        void Open()
        {
            display = static_cast<OVR::HMDDevice*>(
                manager->EnumerateDevicesEx(OVR::DeviceEnumerationArgs(OVR::DeviceTypeHMD, true)).CreateDevice());
            if (display)
                sensor = display->GetSensor();
            if (sensor)
                fusion = OVR::Allocator::GetDefaultAllocator()->New<OVR::SensorFusion>(sensor);
        }
        /// The fusion's orientation and the samples taken, read together under the lock.
        std::pair<OVR::Quatf, long long> Read()
        {
            // A sample taken between the two reads would make the count run ahead of the angle. At
            // 2 rad/s one sample is 0.002 rad, already more than the 0.001 the tests allow.
            OVR::Lock::Locker lock(fusion->GetHandlerLock());
            return {fusion->GetOrientation(), OVR::Simulation::SensorSamples()};
        }
        // These stay null until Open has made them, which the destructor relies on.
        OVR::DeviceManager* manager = nullptr;
        OVR::HMDDevice* display = nullptr;
        OVR::SensorDevice* sensor = nullptr;
        OVR::SensorFusion* fusion = nullptr;
    };

    /// How far two rotation angles about one axis lie apart; the angle read
    /// back from a quaternion repeats every 4 pi.
    double AngleApart(double a, double b) { return std::fabs(std::remainder(a - b, 4 * M_PI)); }

    // A display with a sensor that turns about y alone. The single turn lasts 3600 seconds, far
    // longer than a test waits, so its end plays no part.
    OVR::Simulation::Setup Turning(float rateY)
    {
        OVR::Simulation::Setup setup;
        setup.display = true;
        setup.info = Description();
        setup.sensor = true;
        OVR::Simulation::Turn turn;
        turn.seconds = 3600;
        turn.rate.y = rateY;
        setup.script.push_back(turn);
        return setup;
    }
}

// Qt Test runs init before and cleanup after every test function, and for each data row of it. The
// simulation's state is shared by the whole process, so these two keep one test from affecting the
// next.
class TestHmdKit : public QObject
{
    Q_OBJECT
private slots:
    // Also drops a variable set in the shell that runs the tests, so each test starts with no
    // device. ClearCalls sets the count of unlocked reads to zero too, which
    // sensorIntegratesOnItsThread counts from.
    void init()
    {
        qunsetenv("TRAVIK_HMD_SIMULATION");
        OVR::Simulation::ClearConfiguration();
        OVR::Simulation::ClearCalls();
    }

    // Runs once the test function has returned and its local Kit is gone, so anything still
    // counted here was not released.
    void cleanup() { QCOMPARE(OVR::Simulation::LiveObjects(), 0); }

    void noDeviceUnlessSimulated()
    {
        Kit kit;
        QVERIFY(kit.manager);
        QVERIFY(!kit.Listed(OVR::DeviceTypeHMD));
        QVERIFY(!kit.Listed(OVR::DeviceTypeSensor));
        // With no device, Open has to leave all its pointers null, and the Kit's destructor then
        // has only the manager to release.
        kit.Open();
        QVERIFY(!kit.display);
        QVERIFY(!OVR::DeviceHandle().CreateDevice());
    }

    void managerOnlyAfterInit()
    {
        // Holds wherever this test stands in the order, as every Kit ends with System::Destroy. No
        // Kit is made here because it would call System::Init.
        QVERIFY(!OVR::System::IsInitialized());
        QVERIFY(!OVR::DeviceManager::Create());
    }

    void simulationFile_data()
    {
        QTest::addColumn<QByteArray>("json");
        // A part of the message that must appear in it; for a bad value this is the quoted key, so
        // the test also sees that the right key was blamed.
        QTest::addColumn<QString>("error");  // empty: read
        QTest::addColumn<bool>("display");
        QTest::addColumn<bool>("sensor");
        QTest::newRow("display and sensor")
            << QByteArray("{\"display\": {\"hResolution\": 1920, \"distortionK\": [1, 0.2, 0.2, 0]},"
                          " \"sensor\": {\"turns\": [{\"seconds\": 2, \"rate\": [0, 0.5, 0]}], \"loop\": false}}")
            << "" << true << true;
        QTest::newRow("display only: defaults") << QByteArray("{\"display\": {}}") << "" << true << false;
        QTest::newRow("sensor alone") << QByteArray("{\"display\": null, \"sensor\": {}}") << "" << false << true;
        QTest::newRow("empty object: nothing") << QByteArray("{}") << "" << false << false;
        // The cut-off object fails in the parser. The list in the next row parses well and is
        // refused only for not being an object, hence the other message.
        QTest::newRow("not JSON") << QByteArray("{\"display\":") << "not JSON" << false << false;
        QTest::newRow("a list") << QByteArray("[1]") << "not a JSON object" << false << false;
        QTest::newRow("display a number") << QByteArray("{\"display\": 3}") << "\"display\"" << false << false;
        QTest::newRow("resolution 0") << QByteArray("{\"display\": {\"hResolution\": 0}}") << "\"hResolution\"" << false
                                      << false;
        QTest::newRow("resolution huge") << QByteArray("{\"display\": {\"vResolution\": 1e9}}") << "\"vResolution\""
                                         << false << false;
        QTest::newRow("screen size text") << QByteArray("{\"display\": {\"hScreenSize\": \"wide\"}}")
                                          << "\"hScreenSize\"" << false << false;
        QTest::newRow("three coefficients") << QByteArray("{\"display\": {\"distortionK\": [1, 2, 3]}}")
                                            << "\"distortionK\"" << false << false;
        // One character over the limit of 64.
        QTest::newRow("long name") << QByteArray("{\"display\": {\"productName\": \"" + QByteArray(65, 'a') + "\"}}")
                                   << "\"productName\"" << false << false;
        // The missing seconds are allowed and become 1, so the rate of 51, just over 50, is the
        // only fault in this row.
        QTest::newRow("rate too fast") << QByteArray("{\"sensor\": {\"turns\": [{\"rate\": [0, 51, 0]}]}}")
                                       << "\"rate\"" << false << false;
        QTest::newRow("turn without time") << QByteArray("{\"sensor\": {\"turns\": [{\"seconds\": 0, \"rate\": [0, 1, 0]}]}}")
                                           << "\"seconds\"" << false << false;
        // The number 1 is not taken for true: loop has to be a JSON boolean.
        QTest::newRow("loop a number") << QByteArray("{\"sensor\": {\"loop\": 1}}") << "\"loop\"" << false << false;
        // One turn over the limit. At about 20 bytes a turn the text is some 20 KB, well below the
        // size limit, so it is the number of turns that is refused.
        QByteArray many = "{\"sensor\": {\"turns\": [";
        for (int i = 0; i < 1001; ++i)
            many += QByteArray(i ? "," : "") + "{\"rate\": [0, 0, 0]}";
        many += "]}}";
        QTest::newRow("1001 turns") << many << "more than 1000 turns" << false << false;
        // The display is valid and the unknown key would be ignored, so the size alone makes this
        // row fail.
        QTest::newRow("larger than 64 KiB") << QByteArray("{\"display\": {}, \"pad\": \"" + QByteArray(70000, ' ') + "\"}")
                                            << "larger than" << false << false;
    }

    // Checks each text twice: through Load, for the result and its message, and then through the
    // environment variable, for the devices the kit lists. Rows with an error expect no device at
    // all.
    void simulationFile()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QFETCH(bool, display);
        QFETCH(bool, sensor);
        QTemporaryDir dir;
        const QString path = dir.filePath("hmd.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json);
        // Closing writes out what is still buffered; otherwise Load could read a file that is cut
        // short.
        file.close();

        OVR::Simulation::Setup setup;
        std::string message;
        const bool read = OVR::Simulation::Load(path.toStdString(), &setup, &message);
        QCOMPARE(read, error.isEmpty());
        if (!read)
            QVERIFY2(QString::fromStdString(message).contains(error), message.c_str());

        // The client's environment names the file: what the kit lists.
        qputenv("TRAVIK_HMD_SIMULATION", path.toLocal8Bit());
        // Made only after the variable is set, because its constructor is what reads the file.
        Kit kit;
        QCOMPARE(kit.Listed(OVR::DeviceTypeHMD), display);
        QCOMPARE(kit.Listed(OVR::DeviceTypeSensor), sensor);
    }

    void fileReadAndMissing()
    {
        OVR::Simulation::Setup setup;
        std::string error;
        // The demo file has to keep these values: editing its resolution, its eye distance or its
        // turns can break this test.
        QVERIFY(OVR::Simulation::Load(QString(TRAVIK_HMD_DEMO_FILE).toStdString(), &setup, &error));
        QVERIFY(setup.display && setup.sensor && setup.describes);
        QCOMPARE(setup.info.HResolution, 1280u);
        QCOMPARE(setup.info.EyeToScreenDistance, 0.041f);
        QVERIFY(!setup.script.empty());

        // A missing file must not keep the kit from starting. Load fails, and the kit runs without
        // a device.
        qputenv("TRAVIK_HMD_SIMULATION", "/nonexistent/hmd.json");
        Kit kit;
        QVERIFY(!kit.Listed(OVR::DeviceTypeHMD));
    }

    void description()
    {
        OVR::Simulation::Setup setup = Turning(0);
        OVR::Simulation::Configure(setup);
        {
            // The inner block ends this Kit before the second Configure, so the first setup's
            // devices are gone when the next System::Init chooses again.
            Kit kit;
            kit.Open();
            QVERIFY(kit.display && kit.sensor && kit.fusion);
            OVR::HMDInfo info;
            QVERIFY(kit.display->GetDeviceInfo(&info));
            QCOMPARE(info.HScreenSize, 0.14976f);
            QCOMPARE(info.DistortionK[2], 0.24f);
        }
        // A display that gives no description, and one without a sensor.
        setup.describes = false;
        // The display is still listed and can be opened; only its description and its sensor are
        // missing. This takes a new Kit, as the setup is chosen at System::Init.
        setup.sensor = false;
        OVR::Simulation::Configure(setup);
        Kit kit;
        kit.Open();
        QVERIFY(kit.display);
        OVR::HMDInfo info;
        QVERIFY(!kit.display->GetDeviceInfo(&info));
        QVERIFY(!kit.sensor);
    }

    void stereoConfig_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<float>("fitX");
        QTest::addColumn<float>("fitY");
        QTest::addColumn<QRect>("left");
        QTest::addColumn<QRect>("right");
        // How far the fit point lies from the left lens centre, in half-widths of the left
        // viewport. The test works out the expected scale from it.
        QTest::addColumn<float>("fitRadius");
        // The lens centre's offset: 4 (0.14976 / 4 - 0.0635 / 2) / 0.14976.
        const float x = 0.151976f;
        QTest::newRow("1280 x 800, fit (-1, 0)") << 1280 << 800 << -1.f << 0.f << QRect(0, 0, 640, 800)
                                                 << QRect(640, 0, 640, 800) << 1 + x;
        // The extra pixel goes to the right half. The left half stays 640 x 800, so its aspect and
        // the radius are those of the row above.
        QTest::newRow("odd width") << 1281 << 800 << -1.f << 0.f << QRect(0, 0, 640, 800) << QRect(640, 0, 641, 800)
                                   << 1 + x;
        // y in units of the half's width: 1 / (640 / 800).
        QTest::newRow("fit (0, 1)") << 1280 << 800 << 0.f << 1.f << QRect(0, 0, 640, 800) << QRect(640, 0, 640, 800)
                                    << float(std::sqrt(x * x + 1.25f * 1.25f));
    }

    void stereoConfig()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(float, fitX);
        QFETCH(float, fitY);
        QFETCH(QRect, left);
        QFETCH(QRect, right);
        QFETCH(float, fitRadius);
        OVR::Util::Render::StereoConfig stereo(OVR::Util::Render::StereoModeLeftRightMultipass);
        OVR::Util::Render::Viewport full;
        full.w = width;
        full.h = height;
        // No getter runs before all three setters are done, so the values below come from a single
        // update.
        stereo.SetFullViewport(full);
        stereo.SetHMDInfo(Description());
        stereo.SetDistortionFitPointVP(fitX, fitY);
        // Plain auto drops the reference, so l and r are copies that the later getter calls cannot
        // change.
        const auto l = stereo.GetEyeRenderParams(OVR::Util::Render::StereoEyeLeft);
        const auto r = stereo.GetEyeRenderParams(OVR::Util::Render::StereoEyeRight);
        QCOMPARE(QRect(l.VP.x, l.VP.y, l.VP.w, l.VP.h), left);
        QCOMPARE(QRect(r.VP.x, r.VP.y, r.VP.w, r.VP.h), right);
        QVERIFY(qAbs(l.Distortion.XCenterOffset - 0.151976f) < 1e-5f);
        QCOMPARE(r.Distortion.XCenterOffset, -l.Distortion.XCenterOffset);
        // Works out the scale again from the radius alone, with K[0] = 1 and K[3] = 0 put in by
        // hand. The first row has a radius of 1.152, which gives about 1.715.
        const float r2 = fitRadius * fitRadius;
        const float scale = 1 + 0.22f * r2 + 0.24f * r2 * r2;
        QVERIFY2(qAbs(l.Distortion.Scale - scale) < 1e-4f, qPrintable(QString::number(l.Distortion.Scale)));
        QCOMPARE(r.Distortion.Scale, l.Distortion.Scale);
        QCOMPARE(l.Distortion.K[1], 0.22f);
        QCOMPARE(stereo.GetDistortionScale(), l.Distortion.Scale);
    }

    void sensorIntegratesOnItsThread()
    {
        OVR::Simulation::Configure(Turning(2.f));
        Kit kit;
        kit.Open();
        QVERIFY(kit.fusion);
        // Waits for a number of samples instead of a fixed time, since a busy machine may run the
        // sensor's thread late. The limit of 20 seconds is only there to end a test that hangs.
        QTRY_VERIFY_WITH_TIMEOUT(OVR::Simulation::SensorSamples() >= 300, 20000);
        const auto read = kit.Read();
        const OVR::Quatf q = read.first;
        // About +y by 2 rad/s for each millisecond sample.
        const double angle = 2 * std::atan2(double(q.y), double(q.w));
        // A turn by a about y has y = sin(a / 2) and w = cos(a / 2), hence twice the arc tangent.
        // After 300 samples the angle should be 0.6 rad; the number actually read is used, as more
        // may have come in.
        QVERIFY2(AngleApart(angle, 2 * 0.001 * read.second) < 1e-3, qPrintable(QString("%1 after %2").arg(angle).arg(read.second)));
        QVERIFY(qAbs(q.x) < 1e-6f && qAbs(q.z) < 1e-6f);
        // Read held the handler lock, so nothing may have been counted yet. The last check of this
        // test needs this zero.
        QCOMPARE(OVR::Simulation::UnlockedOrientationReads(), 0);

        // Reset: from identity again, turned since by the samples after it.
        const long long atReset = OVR::Simulation::SensorSamples();
        // The count was taken just before, so samples that land in between are counted but wiped
        // out by the reset. That can only make the angle smaller than the count suggests, which is
        // why the check below sets an upper bound and not an exact value.
        kit.fusion->Reset();
        const auto after = kit.Read();
        const double since = 2 * std::atan2(double(after.first.y), double(after.first.w));
        QVERIFY2(since > -1e-6 && since <= 2 * 0.001 * (after.second - atReset) + 1e-3,
                 qPrintable(QString("%1 after %2 samples").arg(since).arg(after.second - atReset)));
        // A read without the lock is noticed.
        kit.fusion->GetOrientation();
        // Exactly one: the earlier reads went through Read, which takes the lock.
        QCOMPARE(OVR::Simulation::UnlockedOrientationReads(), 1);
    }

    void scriptEndsOrLoops_data()
    {
        QTest::addColumn<bool>("loop");
        QTest::newRow("stays still after the last turn") << false;
        QTest::newRow("starts over") << true;
    }

    void scriptEndsOrLoops()
    {
        QFETCH(bool, loop);
        OVR::Simulation::Setup setup = Turning(0);
        OVR::Simulation::Turn turn;
        turn.seconds = 0.1;
        turn.rate.y = 1;
        // Replaces the hour-long turn from Turning with one of 0.1 seconds at 1 rad/s, which is
        // 100 samples and 0.1 rad.
        setup.script = {turn};
        setup.loop = loop;
        OVR::Simulation::Configure(setup);
        Kit kit;
        kit.Open();
        // By 350 samples the script has run through three and a half times. Looping gives at least
        // 0.35 rad and stopping gives 0.1, so the two cases cannot be confused.
        QTRY_VERIFY_WITH_TIMEOUT(OVR::Simulation::SensorSamples() >= 350, 20000);
        const auto read = kit.Read();
        const double angle = 2 * std::atan2(double(read.first.y), double(read.first.w));
        // 0.1 rad for each 100 samples turned.
        const double expected = loop ? 0.001 * read.second : 0.1;
        // Repeating the same turn amounts to one steady turn, so the looping case needs no account
        // of where each pass starts.
        QVERIFY2(AngleApart(angle, expected) < 1e-3, qPrintable(QString("%1 after %2").arg(angle).arg(read.second)));
    }

    void shutdownFreesEverything()
    {
        OVR::Simulation::Configure(Turning(1));
        {
            Kit kit;
            kit.Open();
            // The manager, the display, the sensor and the fusion make at least four, which shows
            // that the count moves and that a later zero means something.
            QVERIFY(OVR::Simulation::LiveObjects() >= 4);
            // Drops the calls made while opening, so the record below holds only what the Kit's
            // destructor does.
            OVR::Simulation::ClearCalls();
        }
        const std::vector<std::string> expected = {"SensorFusion::AttachToSensor(null)", "SensorFusion::~SensorFusion",
                                                   "SensorDevice::Release", "HMDDevice::Release",
                                                   "DeviceManager::Release", "System::Destroy"};
        // Compares the whole list, so an extra call during shutdown fails the test just as a
        // missing or misplaced one does.
        QCOMPARE(OVR::Simulation::Calls(), expected);
        // The allocator keeps its own count, checked here next to the live objects that cleanup
        // looks at.
        QCOMPARE(OVR::Allocator::GetDefaultAllocator()->Outstanding(), 0);
    }
};

// Runs the tests with a core application only, so no window system is needed. The moc file is
// included below because the test class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestHmdKit)
#include "test_hmdkit.moc"
