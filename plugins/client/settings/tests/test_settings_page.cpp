// The settings page under offscreen Qt: its place in the host's UI scene, the
// stored values it shows and stores, the head-mounted display and CAVE
// sections, and destruction.
#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "TravikPlugin.h"
#include "TravikSceneWidget.h"
#include "TravikSettings.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QGraphicsScene>
#include <QSignalSpy>
#include <QtTest>

// Builds the settings page in the host's graphics scene and compares what its widgets hold, what
// the configuration stores and what SettingsApplied sends out. A test first puts its starting
// values into a FreshConfig, because the page reads them while InitUi or Open builds it. It then
// changes widgets and lets SaveSettings, the close button or the destructor write them back. The
// tests share one scene and one plug-in object, so scene size carries over from one to the next.
// The fake display reports a device and merely remembers its enabled flag, so the display section
// can be tested without hardware.
class FakeHeadMountedDisplay : public ITravikHeadMountedDisplay
{
public:
    bool HasDevice() const override { return true; }
    void SetEnabled(bool e) override { enabled = e; }
    bool IsEnabled() const override { return enabled; }
    bool enabled = false;
};

// The plug-in object is never registered with the framework here; it serves only as the sender of
// SceneResized in the placement test.
class TestTravikSettings : public QObject
{
    Q_OBJECT

    TravikPlugin plugin;

    static QGraphicsScene* Scene() { return Framework::instance->Ui()->GraphicsScene(); }

    // Copies each record during the emission, so the signal's pointer need not stay valid
    // afterwards. The context object bounds the connection: once it is destroyed nothing more is
    // written to the list, which must live as long as the context does.
    void Connect(TravikSettings& s, QObject* context, QList<ClientSettings>* out)
    {
        connect(&s, &TravikSettings::SettingsApplied, context, [out](const ClientSettings* r) { *out << *r; });
    }

private slots:
    void initTestCase()
    {
        // Checked before the scene, since Scene() dereferences Ui(). Qt Test runs this function
        // first and skips the tests if it fails.
        QVERIFY(Framework::instance->Ui());
        QVERIFY(Scene());
    }

    // The rows fit a block 1000 wide, centred and never left of 0: x is (1200 - 1000) / 2 = 100,
    // or (1500 - 1000) / 2 = 250. The panel is 780 wide until the scene gets narrower than 1000,
    // then the scene's width less 220: 900 - 220 = 680. The resized rows must end at the same
    // values as a page opened at that size.
    void placement_data()
    {
        QTest::addColumn<int>("sceneWidth");
        QTest::addColumn<int>("resizedWidth");  // 0: no resize
        QTest::addColumn<qreal>("x");
        QTest::addColumn<int>("width");
        QTest::newRow("1200") << 1200 << 0 << 100.0 << 780;
        QTest::newRow("1500") << 1500 << 0 << 250.0 << 780;
        QTest::newRow("900: narrower panel") << 900 << 0 << 0.0 << 680;
        QTest::newRow("1200 resized to 900") << 1200 << 900 << 0.0 << 680;
        QTest::newRow("900 resized to 1200") << 900 << 1200 << 100.0 << 780;
        QTest::newRow("1000 resized to 1400") << 1000 << 1400 << 200.0 << 780;
    }

    void placement()
    {
        QFETCH(int, sceneWidth);
        QFETCH(int, resizedWidth);
        QFETCH(qreal, x);
        QFETCH(int, width);
        FreshConfig config;
        Scene()->setSceneRect(0, 0, sceneWidth, 700);
        TravikSettings s(Framework::instance);
        // Needed for the resize rows: the page learns of a new size through this slot. The
        // connection ends with the page at the end of each row.
        connect(&plugin, &TravikPlugin::SceneResized, &s, &TravikSettings::OnSceneResized);  // as the plug-in wires it
        s.Open();
        QVERIFY(s.SettingsWidget());
        QCOMPARE(s.SettingsWidget()->scene(), Scene());
        QVERIFY(!s.IsVisible());  // slides in after a short delay
        QTRY_VERIFY(s.IsVisible());
        // The position is compared only once the slide has finished; during it the panel may be
        // anywhere on its way.
        QTRY_VERIFY(!s.SettingsWidget()->Animations()->IsRunning());
        if (resizedWidth)
        {
            // The height changes too, from 700 to 600, so the check below shows that the panel
            // follows the scene in both directions.
            Scene()->setSceneRect(0, 0, resizedWidth, 600);
            emit plugin.SceneResized(Scene()->sceneRect());
        }
        QCOMPARE(s.SettingsWidget()->pos(), QPointF(x, 0));
        QCOMPARE(s.SettingsWidget()->widget()->width(), width);
        QCOMPARE(s.SettingsWidget()->widget()->height(), resizedWidth ? 600 : 700);

        // Closed: hidden, no longer following the scene.
        s.Close(false, false);
        QVERIFY(!s.IsVisible());
        // A page still following would move to (2000 - 1000) / 2 = 500, which none of the rows
        // expects.
        emit plugin.SceneResized(QRectF(0, 0, 2000, 500));
        QCOMPARE(s.SettingsWidget()->pos(), QPointF(x, 0));
    }

    // Opened and closed without a change, on a first start (nothing stored)
    // and after: no restart is asked for; a changed preset asks.
    void closingUnchangedAsksNoRestart()
    {
        FreshConfig config;
        TravikSettings s(Framework::instance);
        // The first round starts with an empty configuration, the second with what the first close
        // stored. Writing defaults for the first time must not count as a change.
        for (int round = 0; round < 2; ++round)
        {
            s.Open();
            QTRY_VERIFY(s.IsVisible());
            QTest::mouseClick(s.ui_.buttonClose, Qt::LeftButton);
            QTRY_VERIFY(!s.IsVisible());
            QCOMPARE(s.lastSplash_, QString());
        }
        // Closing alone has stored a mode, the low preset, so the click on medium below is a real
        // change from a stored value.
        QCOMPARE(config.Client("graphicsmode").toInt(), int(ClientSettings::GraphicsLow));
        s.Open();
        QTRY_VERIFY(s.IsVisible());
        QTest::mouseClick(s.ui_.buttonGfxMedium, Qt::LeftButton);
        QTest::mouseClick(s.ui_.buttonClose, Qt::LeftButton);
        QTRY_VERIFY(!s.IsVisible());
        QCOMPARE(s.lastSplash_, QString("You need to restart Travik for all the settings to be applied"));
    }

    void valuesShownAndStored()
    {
        FreshConfig config;
        config.SetClient("enablesounds", false);
        config.SetClient("showhostingnews", true);
        config.SetClient("showhostingstats", false);
        config.SetClient("graphicsmode", 3);
        config.SetClient("detect rendering performance", false);
        config.SetClient("detect network performance", true);
        config.SetClient("numprocessesweb", 7);
        config.SetClient("numprocessesmedia", 2);
        config.SetClient("httpproxytype", 0);
        config.SetClient("oculusEnabled", true);
        config.SetCave("enabled", true);
        config.SetCave("views", 4);
        config.SetCave("desktop size", QSize(4000, 1000));
        config.SetCave("viewport size", QSize(1000, 1000));
        config.SetCave("horizontal fov", 60.5);
        TravikSettings s(Framework::instance);
        // Builds the page without showing it. The checks below therefore use isHidden(), which
        // tells whether a widget itself was hidden; isVisible() would be false for all of them
        // while the page is not shown.
        s.InitUi();
        Ui_TravikSettingsWidget& ui = s.ui_;
        QVERIFY(!ui.boxEnableSounds->isChecked());
        QVERIFY(ui.boxShowNews->isChecked());
        QVERIFY(!ui.boxShowStats->isChecked());
        QVERIFY(ui.buttonGfxHigh->isChecked());
        QVERIFY(!ui.checkBoxDetectRendering->isChecked());
        QVERIFY(ui.checkBoxDetectNetwork->isChecked());
        QCOMPARE(ui.spinBoxNumProcessWeb->value(), 7);
        QCOMPARE(ui.spinBoxNumProcessMedia->value(), 2);
        QCOMPARE(ui.comboBoxProxySelection->currentIndex(), 0);
        QVERIFY(ui.lineEditProxyHost->isHidden());
        // The stored choice is shown and kept even though the section around it is hidden for want
        // of a device.
        QVERIFY(ui.oculusEnabled->isChecked());
        QCOMPARE(ui.oculusEnabled->text(), QString("Enabled"));
        QVERIFY(ui.frameOculus->isHidden());  // no device
        QVERIFY(ui.caveEnabled->isChecked());
        QCOMPARE(ui.caveEnabled->text(), QString("Enabled"));
        QVERIFY(!ui.frameCave->isHidden());
        QVERIFY(ui.fourMonitors->isChecked());
        QCOMPARE(ui.fullResolutionWidth->value(), 4000);
        QCOMPARE(ui.viewResolutionWidth->value(), 1000);
        QCOMPARE(ui.fovValue->value(), 60.5);

        // The page is now what the queries answer, saved or not.
        ui.boxEnableSounds->setChecked(true);
        ui.spinBoxNumProcessWeb->setValue(11);
        ui.buttonGfxMedium->setChecked(true);
        QCOMPARE(int(s.CurrentGraphicsMode()), int(ClientSettings::GraphicsMedium));
        QCOMPARE(s.CurrentSettings().numProcessesWeb, 11);
        // The store still holds the 7 from the start while CurrentSettings() already answers 11,
        // so the answer comes from the widgets.
        QCOMPARE(config.Client("numprocessesweb").toInt(), 7);

        // News and statistics follow at once, unsaved.
        QObject context;
        QList<ClientSettings> records;
        // Connected only now, so the changes made above are not among the records and the click
        // below accounts for exactly one.
        Connect(s, &context, &records);
        // Aimed near the left edge, where the check mark is; the default target is the widget's
        // centre, which can lie beyond the part that reacts.
        QTest::mouseClick(ui.boxShowStats, Qt::LeftButton, Qt::NoModifier, QPoint(5, ui.boxShowStats->height() / 2));
        QCOMPARE(records.size(), 1);
        QVERIFY(records.last().showHostingStats);
        QCOMPARE(config.Client("showhostingstats").toBool(), false);

        ui.caveEnabled->setChecked(false);
        QCOMPARE(ui.caveEnabled->text(), QString("Disabled"));
        QVERIFY(ui.frameCave->isHidden());
        ui.twoMonitors->setChecked(true);
        ui.fovValue->setValue(30);
        ui.oculusEnabled->setChecked(false);
        QCOMPARE(ui.oculusEnabled->text(), QString("Disabled"));

        // The close button saves (through the event loop) and hides.
        s.Open();
        QTRY_VERIFY(s.IsVisible());
        QTest::mouseClick(ui.buttonClose, Qt::LeftButton);
        // Must follow the click with no event processing in between: the count is still 1 because
        // the save is queued, and the next line runs the event loop until the second record
        // arrives.
        QCOMPARE(records.size(), 1);
        QTRY_COMPARE(records.size(), 2);
        QVERIFY(!s.IsVisible());
        QCOMPARE(config.Client("enablesounds").toBool(), true);
        QCOMPARE(config.Client("showhostingstats").toBool(), true);
        QCOMPARE(config.Client("numprocessesweb").toInt(), 11);
        QCOMPARE(config.Client("graphicsmode").toInt(), 4);
        // The test never sets a view distance; 4000 is stored along with the medium preset, mode
        // 4.
        QCOMPARE(config.Client("viewdistance").toInt(), 4000);
        QCOMPARE(config.Client("oculusEnabled").toBool(), false);
        QCOMPARE(config.Cave("enabled").toBool(), false);
        QCOMPARE(config.Cave("views").toInt(), 2);
        // Switching the CAVE section off hides its fields but does not discard them: the sizes
        // loaded at the start are stored again unchanged.
        QCOMPARE(config.Cave("desktop size").toSize(), QSize(4000, 1000));
        QCOMPARE(config.Cave("viewport size").toSize(), QSize(1000, 1000));
        QCOMPARE(config.Cave("horizontal fov").toDouble(), 30.0);
        QCOMPARE(s.lastSplash_, QString("You need to restart Travik for all the settings to be applied"));
    }

    void caveDefaults()
    {
        FreshConfig config;
        // Set before InitUi, which takes the defaults from it. With no sizes stored, the full
        // resolution is the desktop's, and each of the 3 views gets an equal share of the width:
        // 5760 / 3 = 1920, at the full height of 1080.
        UiMainWindow::SetDesktopSize(QSize(5760, 1080));
        config.SetCave("views", 3);
        TravikSettings s(Framework::instance);
        s.InitUi();
        QVERIFY(s.ui_.threeMonitors->isChecked());
        QVERIFY(s.ui_.frameCave->isHidden());
        QCOMPARE(s.ui_.caveEnabled->text(), QString("Disabled"));
        QCOMPARE(s.ui_.fullResolutionWidth->value(), 5760);
        QCOMPARE(s.ui_.fullResolutionHeight->value(), 1080);
        QCOMPARE(s.ui_.viewResolutionWidth->value(), 1920);
        QCOMPARE(s.ui_.viewResolutionHeight->value(), 1080);
        QCOMPARE(s.ui_.fovValue->value(), 45.0);
        // The desktop size is static and outlives this test, so it is emptied again for the ones
        // that follow.
        UiMainWindow::SetDesktopSize(QSize());
    }

    void headMountedDisplay()
    {
        FreshConfig config;
        // Declared before the page, so it is destroyed after it and the page's pointer stays valid
        // throughout.
        FakeHeadMountedDisplay display;
        TravikSettings s(Framework::instance);
        s.SetHeadMountedDisplay(&display);
        s.InitUi();
        QVERIFY(!s.ui_.frameOculus->isHidden());
        QVERIFY(!s.ui_.oculusEnabled->isChecked());
        s.ui_.oculusEnabled->setChecked(true);
        QVERIFY(display.enabled);
        // The switch reaches the device at once but the store only on saving. An invalid value
        // means the key is absent, which a stored false would not be.
        QVERIFY(!config.Client("oculusEnabled").isValid());
        s.SaveSettings(false);
        QCOMPARE(config.Client("oculusEnabled").toBool(), true);
    }

    void storedModeNoneOnThePage()
    {
        FreshConfig config;
        config.SetClient("graphicsmode", 0);
        TravikSettings s(Framework::instance);
        s.InitUi();
        for (QPushButton* b : {s.ui_.buttonGfxUltra, s.ui_.buttonGfxHigh, s.ui_.buttonGfxMedium, s.ui_.buttonGfxLow,
                               s.ui_.buttonGfxCustom})
            QVERIFY(!b->isChecked());
        // With no preset button checked the page answers with the low preset, and saving replaces
        // the stored 0 by its number, 5.
        QCOMPARE(int(s.CurrentGraphicsMode()), int(ClientSettings::GraphicsLow));
        s.SaveSettings(false);
        QCOMPARE(config.Client("graphicsmode").toInt(), 5);
    }

    void destructionStoresSilently()
    {
        FreshConfig config;
        std::unique_ptr<TravikSettings> s(new TravikSettings(Framework::instance));
        QObject context;
        QList<ClientSettings> records;
        Connect(*s, &context, &records);
        s->InitUi();
        // A QPointer turns null when its object is deleted, which shows below that the panel goes
        // with the page although it sits in the host's scene.
        QPointer<TravikSceneWidget> panel = s->SettingsWidget();
        QCOMPARE(panel->scene(), Scene());
        s->ui_.boxShowNews->setChecked(false);
        s->ui_.spinBoxNumProcessMedia->setValue(9);
        // The list and its context are still alive here, so a record sent from the destructor
        // would be caught.
        s.reset();
        QVERIFY(records.isEmpty());
        QVERIFY(!panel);
        QCOMPARE(config.Client("showhostingnews").toBool(), false);
        QCOMPARE(config.Client("numprocessesmedia").toInt(), 9);

        // A panel that went with its scene first: nothing left to store.
        s.reset(new TravikSettings(Framework::instance));
        s->InitUi();
        // Leaves the page without its panel before Close and the destructor run; both have to cope
        // with that.
        delete s->SettingsWidget();
        s->Close();
        s.reset();

        // Never built: nothing stored.
        FreshConfig other;
        { TravikSettings untouched(Framework::instance); }
        // Needs its own configuration, as the first one already holds this key from the page
        // destroyed above.
        QVERIFY(!other.Client("showhostingnews").isValid());
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestTravikSettings>(argc, argv);
}

#include "test_settings_page.moc"
