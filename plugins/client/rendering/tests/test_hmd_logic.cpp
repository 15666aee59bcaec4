// The head-mounted display output's logic, without a display (the windowless
// render system, Qt offscreen): what the default kit offers, the notices and
// the setting, the settings page's option and switch, the eye projections
// and distortion parameters of a display description, and the kit's
// shutdown order.
#include "RenderTestSupport.h"

#include "ConfigAPI.h"
#include "TravikNotificationWidget.h"
#include "TravikNotifications.h"
#include "TravikOculusManager.h"
#include "TravikSceneWidget.h"
#include "TravikSettings.h"

#include "HmdKit.h"
#include "HmdSimulation.h"

#include <QCheckBox>
#include <QPushButton>

#include <cmath>

namespace
{
    /// The typical display of the kit's simulation with lenses of its own.
    OVR::HMDInfo Description(const std::array<float, 4>& k = {1.f, 0.22f, 0.24f, 0.f})
    {
        // Only the four lens coefficients differ from the typical display; its sizes and distances
        // stay, and the expected numbers in eyeProjections and distortionParameters rest on them.
        OVR::HMDInfo info = OVR::Simulation::TypicalDisplay();
        std::copy(k.begin(), k.end(), info.DistortionK);
        return info;
    }

    // Has to run before Manager(): the kit enumerates its devices while the manager is
    // constructed, as the start-up calls in shutdownReleasesTheKitInOrder show.
    void Simulate(bool display, bool sensor)
    {
        OVR::Simulation::Setup setup;
        setup.display = display;
        setup.info = Description();
        setup.sensor = sensor;
        OVR::Simulation::Configure(setup);
    }

    // Matches the whole label exactly, so a reworded button gives null. Callers check the result
    // before they click.
    QPushButton* Button(TravikSceneWidget* w, const QString& text)
    {
        for (QPushButton* b : w->widget()->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // The tolerance is absolute, so small quantities need a tighter one than the default. A NaN on
    // either side compares false and fails the check.
    bool Near(float a, float b, float tolerance = 1e-4f) { return std::fabs(a - b) < tolerance; }
}

// The framework and the notices are made once and shared, while each test builds its own manager.
// init() resets the simulation, the config folder and the notices in between, so the tests do not
// depend on their order.
class TestHmdLogic : public QObject
{
    Q_OBJECT

    std::unique_ptr<RenderTestFramework> t_;
    // Declared after the framework it is built on, so that it is also destroyed before it if
    // cleanupTestCase() did not get that far.
    std::unique_ptr<TravikNotifications> notifications_;
    QTemporaryDir config_;

    Framework* Fw() const { return t_->fw.get(); }
    // Reads the stored value, which lets a test tell a switch that reached the config from one
    // that changed only inside the manager.
    QVariant Setting() const
    {
        return Fw()->Config()->Get(TravikSettings::FileClient, TravikSettings::SectionClient, "oculusEnabled");
    }
    // Call it before Manager(): availabilityNotice expects IsEnabled() to match the stored value
    // right after construction.
    void SetSetting(bool on)
    {
        Fw()->Config()->Write(TravikSettings::FileClient, TravikSettings::SectionClient, "oculusEnabled", on);
    }
    // The default times are far longer than a test takes, so no timer brings or closes a notice by
    // surprise. A test that wants a timer to fire passes a short time of its own. The manager gets
    // raw pointers to the framework and the notices and must be gone before cleanupTestCase().
    std::unique_ptr<TravikOculusManager> Manager(int noticeDelay = 60000, int autoHide = 30000)
    {
        TravikOculusManager::Timing timing;
        timing.availableNoticeDelayMsecs = noticeDelay;
        timing.usageNoticeAutoHideMsecs = autoHide;
        return std::unique_ptr<TravikOculusManager>(new TravikOculusManager(Fw(), notifications_.get(), timing));
    }

private slots:
    void initTestCase()
    {
        // Done before the framework starts, so that the result does not depend on what the calling
        // shell has set.
        qunsetenv("TRAVIK_HMD_SIMULATION");
        t_.reset(new RenderTestFramework);
        notifications_.reset(new TravikNotifications(Fw()));
    }

    // Qt Test runs this before each test function and again before each data row.
    void init()
    {
        OVR::Simulation::ClearConfiguration();
        // One folder per test and row, so a switch stored by one row is not read by the next. The
        // tag follows the name directly, as in "availabilityNoticeno display"; without rows it is
        // null and adds nothing.
        Fw()->Config()->SetConfigFolder(config_.path() + "/" + QTest::currentTestFunction() + QTest::currentDataTag());
        notifications_->CloseNotifications();
    }

    void cleanupTestCase()
    {
        // The notices were built on the framework, so they go first.
        notifications_.reset();
        t_.reset();
    }

    void defaultKitOffersNothing()
    {
        // init() has cleared the simulation, so this manager meets an unconfigured kit. Its notice
        // delay does not run out here, which is why the slots are called by hand.
        auto manager = Manager();
        QVERIFY(!manager->HasDevice());
        QVERIFY(!manager->HasDisplayDevice());
        QVERIFY(!manager->HasSensorFusion());
        // The availability notice's time comes without one.
        manager->OnShowRiftAvailableNotification();
        QVERIFY(notifications_->Notifications().isEmpty());
        manager->OnConnectionStateChange(true);
        QVERIFY(notifications_->Notifications().isEmpty());

        // The settings page hides the option; with a device it offers it.
        for (bool device : {false, true})
        {
            // The simulation is changed first and a new manager made after it, since a manager
            // looks for devices at its construction.
            Simulate(device, device);
            auto m = Manager();
            // Declared after the manager and so destroyed before it, as it is given the manager's
            // raw pointer.
            TravikSettings settings(Fw());
            settings.SetHeadMountedDisplay(m.get());
            settings.ToggleSettingsWidget();
            QWidget* frame = settings.SettingsWidget()->widget()->findChild<QWidget*>("frameOculus");
            QVERIFY(frame);
            // isHidden() tells the frame's own state; isVisible() would also depend on whether its
            // parents are on show.
            QCOMPARE(frame->isHidden(), !device);
        }
    }

    void pageSwitchReachesTheManager()
    {
        Simulate(true, true);
        auto manager = Manager();
        // Nothing is stored yet in this test's own config folder, so the switch starts off.
        QVERIFY(!manager->IsEnabled());
        TravikSettings settings(Fw());
        settings.SetHeadMountedDisplay(manager.get());
        settings.ToggleSettingsWidget();
        QPushButton* box = settings.SettingsWidget()->widget()->findChild<QPushButton*>("oculusEnabled");
        QVERIFY(box);
        // setChecked() emits toggled() but not clicked(), so the page has to follow the change of
        // state. No event loop runs before the next check, so the manager must be told within this
        // call.
        box->setChecked(true);
        QVERIFY(manager->IsEnabled());
        // Nothing is built by the switch itself.
        QVERIFY(!manager->LeftEye() && !manager->StereoTexture() && !manager->DistortionOverlay());
        box->setChecked(false);
        QVERIFY(!manager->IsEnabled());
    }

    // The simulated sensor is present in each row, so "no display" also shows that a sensor alone
    // does not bring the notice.
    void availabilityNotice_data()
    {
        QTest::addColumn<bool>("display");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no display") << false << false << false;
        QTest::newRow("display, setting off") << true << false << true;
        QTest::newRow("display, setting on") << true << true << false;
    }

    void availabilityNotice()
    {
        QFETCH(bool, display);
        QFETCH(bool, enabled);
        QFETCH(bool, shown);
        Simulate(display, true);
        SetSetting(enabled);
        // The row with a notice lets the timer fire after 1 ms. The others keep the timer out and
        // call the slot directly, so the absence can be checked at once instead of after a wait.
        auto manager = Manager(shown ? 1 : 60000);
        QCOMPARE(manager->IsEnabled(), enabled);
        if (!shown)
        {
            manager->OnShowRiftAvailableNotification();
            QVERIFY(notifications_->Notifications().isEmpty());
            return;
        }
        // Returns as soon as the notice is there; the minute is only the limit for a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(notifications_->Notifications().size(), 1, 60000);
        TravikNotificationWidget* notice = notifications_->Notifications().first();
        QVERIFY(notice->Message().contains("Oculus Rift is available"));
        QVERIFY(notice->Message().contains("Shift+O"));
        QVERIFY(notice->HasVisibleIcon());
        QPushButton* enable = Button(notice, "Enable Oculus Rift rendering");
        QVERIFY(enable);
        QVERIFY(!Setting().toBool());
        // The click must both store the setting and switch the running manager, and each is
        // checked on its own.
        enable->click();
        QCOMPARE(Setting().toBool(), true);
        QVERIFY(manager->IsEnabled());
        // The bar fades out first: a loaded machine takes its time.
        QTRY_VERIFY_WITH_TIMEOUT(notifications_->Notifications().isEmpty(), 60000);
    }

    // The notice needs the setting, the display and the sensor together: each row after the first
    // takes away exactly one of them.
    void usageNotice_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("display");
        QTest::addColumn<bool>("sensor");
        QTest::addColumn<bool>("shown");
        QTest::newRow("enabled with display and sensor") << true << true << true << true;
        QTest::newRow("display without sensor") << true << true << false << false;
        QTest::newRow("not enabled") << false << true << true << false;
        QTest::newRow("sensor alone") << true << false << true << false;
    }

    void usageNotice()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, display);
        QFETCH(bool, sensor);
        QFETCH(bool, shown);
        Simulate(display, sensor);
        SetSetting(enabled);
        // The long first delay keeps the availability notice away, so the count of one below can
        // only be the usage notice.
        auto manager = Manager(60000, 200);
        // Sensor fusion depends on the sensor alone: the row "sensor alone" has it without a
        // display.
        QCOMPARE(manager->HasSensorFusion(), sensor);
        manager->OnConnectionStateChange(true);
        if (!shown)
        {
            QVERIFY(notifications_->Notifications().isEmpty());
            return;
        }
        QCOMPARE(notifications_->Notifications().size(), 1);
        TravikNotificationWidget* notice = notifications_->Notifications().first();
        QCOMPARE(notice->Message(), QString("Oculus Rift rendering is enabled: Shift+C to calibrate. "
                                            "Shift+U to toggle user interface. Shift+O to toggle Oculus rendering."));
        QVERIFY(Button(notice, "Close"));
        QTRY_VERIFY(notice->isVisible());
        // It closes by itself after the (shortened) wait.
        QTRY_VERIFY_WITH_TIMEOUT(notifications_->Notifications().isEmpty(), 10000);
    }

    void eyeProjections()
    {
        const OVR::HMDInfo info = Description();
        // Pins the inputs first. If the kit's typical display changes, this fails rather than the
        // derived numbers below.
        QCOMPARE(QVector<float>({float(info.HResolution), float(info.VResolution), info.HScreenSize, info.VScreenSize,
                                 info.EyeToScreenDistance, info.LensSeparationDistance}),
                 QVector<float>({1280, 800, 0.14976f, 0.0936f, 0.041f, 0.0635f}));
        const TravikOculusManager::EyeProjections p = TravikOculusManager::MakeEyeProjections(info);
        // One eye gets half the width: 640 / 800 = 0.8.
        QVERIFY(Near(p.aspect, 0.8f));
        // The field follows from half the screen height over the eye's distance: 0.0936 / (2 *
        // 0.041) = 1.14146, and twice its arc tangent is 1.7027 radians.
        QVERIFY(Near(p.yfov, 1.7027f));
        QVERIFY(Near(float(2 * std::atan(1.14146)), p.yfov));
        // A quarter of the screen width, 0.14976 / 4, is the middle of one eye's half. The default
        // tolerance would be almost 2% of the shift checked next, hence the tighter one.
        QVERIFY(Near(p.viewCenter, 0.03744f, 1e-6f));
        // The middle of the half less half the lens distance: 0.03744 - 0.03175 = 0.00569.
        QVERIFY(Near(p.eyeProjectionShift, 0.00569f, 1e-6f));
        // The shift in units of the picture, which is 2 wide: 4 * 0.00569 / 0.14976 = 0.15198.
        QVERIFY(Near(p.offset, 0.15198f));
        // A perspective projection for that field and aspect, shifted by the
        // offset to opposite sides.
        const float f = float(1 / std::tan(p.yfov / 2));
        for (const Ogre::Matrix4* m : {&p.left, &p.right})
        {
            QVERIFY(Near(float((*m)[1][1]), f));
            QVERIFY(Near(float((*m)[0][0]), f / 0.8f));
            QVERIFY(Near(float((*m)[3][2]), -1));
        }
        // This entry multiplies z and the result is divided by -z, so a negative entry moves the
        // left eye's picture to the right, towards the middle of the display, and the right eye's
        // mirrors it.
        QVERIFY(Near(float(p.left[0][2]), -p.offset));
        QVERIFY(Near(float(p.right[0][2]), p.offset));
        // Near 0.1, far 8000.
        QVERIFY(Near(float(p.left[2][2]), -(8000 + 0.1f) / (8000 - 0.1f)));
    }

    void distortionParameters_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QVector<float>>("k");
        QTest::newRow("1280 x 800") << 1280 << 800 << QVector<float>{1.f, 0.22f, 0.24f, 0.f};
        // Integer division splits 1281 into 640 and 641, so the halves are 0.4996 and 0.5004 of
        // the width and a formula that assumes 0.5 for both shows up.
        QTest::newRow("odd 1281 x 801") << 1281 << 801 << QVector<float>{1.f, 0.22f, 0.24f, 0.f};
        QTest::newRow("other lens") << 1920 << 1080 << QVector<float>{1.f, 0.5f, 0.25f, 0.125f};
    }

    void distortionParameters()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QVector<float>, k);
        // Width and height describe only the window. The physical sizes stay the typical
        // display's, so the lens offset x is 0.15198 in each row.
        const OVR::HMDInfo info = Description({k[0], k[1], k[2], k[3]});
        const auto d = TravikOculusManager::MakeDistortionParameters(info, width, height);
        // The window's halves: left (0, 0, w/2, h), right the rest.
        const float vx = 0, vy = 0, vw = float(width / 2) / width, vh = 1;
        const float rx = vw, rw = float(width - width / 2) / width;
        // The lens centre's offset and the scale that keeps (-1, 0) in place.
        const float x = 4 * (0.14976f / 4 - 0.0635f / 2) / 0.14976f;
        const float r2 = (1 + x) * (1 + x);
        // With the first row's lens, r2 is 1.3270 and s = 1 + 0.22 * 1.3270 + 0.24 * 1.7611 =
        // 1.7146.
        const float s = k[0] + k[1] * r2 + k[2] * r2 * r2 + k[3] * r2 * r2 * r2;
        const float lx = (x * 0.5f + vw) * 0.5f + vx;
        // The arrays hold x and y of the left half, then x and y of the right. At 1280 the lens
        // centres lie at 0.2880 and, mirrored, 0.7120.
        const std::array<float, 4> lensCenter = {lx, vy + vh * 0.5f, 1 - lx, vy + vh * 0.5f};
        const std::array<float, 4> screenCenter = {vx + vw * 0.5f, vy + vh * 0.5f, rx + rw * 0.5f, vy + vh * 0.5f};
        // At 1280 x 800 this is 0.25 / 1.7146 = 0.1458 across and 0.2916 down, while scaleIn is 4
        // and 2.
        const std::array<float, 4> scale = {vw * 0.5f / s, vh * 0.5f / s * vh, rw * 0.5f / s, vh * 0.5f / s * vh};
        const std::array<float, 4> scaleIn = {2 / vw, (2 / vh) / vh, 2 / rw, (2 / vh) / vh};
        const std::array<float, 4> warp = {k[0], k[2], k[2], k[3]};
        for (int i = 0; i < 4; ++i)
        {
            QVERIFY2(Near(d.lensCenter[i], lensCenter[i]), qPrintable(QString("LensCenter %1").arg(i)));
            QVERIFY2(Near(d.screenCenter[i], screenCenter[i]), qPrintable(QString("ScreenCenter %1").arg(i)));
            QVERIFY2(Near(d.scale[i], scale[i]), qPrintable(QString("Scale %1").arg(i)));
            QVERIFY2(Near(d.scaleIn[i], scaleIn[i]), qPrintable(QString("ScaleIn %1").arg(i)));
            QCOMPARE(d.hmdWarpParam[i], warp[i]);
        }
    }

    void shutdownReleasesTheKitInOrder()
    {
        Simulate(true, true);
        auto manager = Manager();
        QVERIFY(manager->HasDevice() && manager->HasDisplayDevice() && manager->HasSensorFusion());
        // Drops the start-up calls, so the list compared below holds the shutdown alone.
        OVR::Simulation::ClearCalls();
        manager.reset();
        std::vector<std::string> calls = OVR::Simulation::Calls();
        // Users go before what they use: the fusion lets go of the sensor before the sensor is
        // released, the devices go before their manager, and the system comes last.
        const std::vector<std::string> expected = {"SensorFusion::AttachToSensor(null)", "SensorFusion::~SensorFusion",
                                                   "SensorDevice::Release", "HMDDevice::Release",
                                                   "DeviceManager::Release", "System::Destroy"};
        QCOMPARE(calls, expected);
        // The call list shows the order; this count shows that no object of the kit is left over.
        QCOMPARE(OVR::Simulation::LiveObjects(), 0);

        // The start-up: a display's description and its sensor; a sensor
        // alone when there is no display.
        OVR::Simulation::ClearCalls();
        Simulate(false, true);
        manager = Manager();
        calls = OVR::Simulation::Calls();
        // The first enumeration finds no display and creates nothing; the second leads to a
        // device, to which the fusion is attached.
        const std::vector<std::string> startup = {"System::Init", "DeviceManager::Create",
                                                  "DeviceManager::EnumerateDevicesEx(2)",
                                                  "DeviceManager::EnumerateDevicesEx(3)", "DeviceHandle::CreateDevice(3)",
                                                  "SensorFusion::SensorFusion", "SensorFusion::AttachToSensor"};
        // Only the beginning is compared, so later calls are allowed. The minimum keeps the
        // iterator inside a list that is too short, which then fails the comparison.
        QCOMPARE(std::vector<std::string>(calls.begin(), calls.begin() + std::min(calls.size(), startup.size())), startup);
        QVERIFY(!manager->HasDevice() && manager->HasSensorFusion());
    }
};

int main(int argc, char** argv)
{
    // Widgets need the application object, so it is made before the test and outlives it.
    QApplication app(argc, argv);
    TestHmdLogic test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_hmd_logic.moc"
