// The settings service without its page shown: defaults of a first run, the
// rendering keys each graphics mode writes (with the antialiasing values the
// engine reports), the start-up migration, the frame-rate target.
#include "Application.h"
#include "HeadlessOgre.h"
#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "TravikSceneWidget.h"
#include "TravikSettings.h"

#include <QSignalSpy>
#include <QtTest>

// Runs the settings service against the host framework without ever showing its page. A typical
// case points the configuration at a fresh folder, stores keys, constructs TravikSettings and
// compares the keys, emitted records or application state that result. Cases about the page first
// call the private InitUi to build the controls, then change them and call SaveSettings directly,
// which the friend declaration in TravikSettings allows. The configuration is new for each case,
// but the framework, its Application and the command line are shared, so a frame-rate limit set in
// one case is still there in the next. Qt Test runs the slots in declaration order, and fpsTarget
// relies on that.
Q_DECLARE_METATYPE(const ClientSettings*)

class TestTravikSettings : public QObject
{
    Q_OBJECT

    /// The records of every SettingsApplied while the settings live.
    QList<ClientSettings> Records(TravikSettings& s, QObject* context, QList<ClientSettings>* out)
    {
        // The record is copied inside the lambda because the pointer is valid only during the
        // emission. The context object bounds the connection: callers declare it after the
        // settings, so it is destroyed first and disconnects before the settings are torn down.
        connect(&s, &TravikSettings::SettingsApplied, context, [out](const ClientSettings* r) { *out << *r; });
        // This copy is taken at connect time, so later records reach the caller only through the
        // out list, which must outlive the emissions.
        return *out;
    }

    // Maps a stored mode number to its page button. The default branch serves low and also any
    // number without a case of its own, so a mistyped mode ends up as low. Call it after InitUi,
    // which builds the controls.
    static QPushButton* ModeButton(TravikSettings& s, int mode)
    {
        switch (mode)
        {
        case ClientSettings::GraphicsCustom: return s.ui_.buttonGfxCustom;
        case ClientSettings::GraphicsUltra: return s.ui_.buttonGfxUltra;
        case ClientSettings::GraphicsHigh: return s.ui_.buttonGfxHigh;
        case ClientSettings::GraphicsMedium: return s.ui_.buttonGfxMedium;
        default: return s.ui_.buttonGfxLow;
        }
    }

private slots:
    void firstRunDefaults()
    {
        // Must come before the settings object, so that the service starts from the empty folder
        // and not from the keys of the previous case.
        FreshConfig config;
        TravikSettings s(Framework::instance);
        QObject context;
        QList<ClientSettings> records;
        Records(s, &context, &records);

        // From the configuration, then from the page built on the same keys.
        for (int pass = 0; pass < 2; ++pass)
        {
            // Pass 0 has no page and pass 1 has one, with identical expectations, so a default
            // changed in only one of the two sources fails here.
            if (pass == 1)
                s.InitUi();
            s.EmitSettings();
            // One EmitSettings call must give exactly one record: 1 after the first pass, 2 after
            // the second.
            QCOMPARE(records.size(), pass + 1);
            const ClientSettings r = records.last();
            QVERIFY(r.enableSounds && r.showHostingNews && r.showHostingStats);
            QCOMPARE(int(r.graphicsMode), int(ClientSettings::GraphicsLow));
            QVERIFY(r.detectRenderingPerformance && r.detectNetworkPerformance);
            QCOMPARE(r.numProcessesWeb, 5);
            QCOMPARE(r.numProcessesMedia, 5);
            QCOMPARE(r.httpProxyHost, QString());
            QCOMPARE(r.httpProxyPort, 0);
            // No distance is stored, so this is the default that goes with low, the first-run
            // mode.
            QCOMPARE(s.ViewDistance(), 2000);
        }
        QVERIFY(s.ui_.buttonGfxLow->isChecked());
        // The page was never shown: ask whether the frame would show with it.
        QVERIFY(!s.ui_.frameCustom->isVisibleTo(s.SettingsWidget()->widget()));
        // Reading wrote nothing.
        QVERIFY(!config.Client("graphicsmode").isValid());
        // An invalid QVariant means that the key is absent. Neither emitting the settings nor
        // building the page may turn a default into a stored value.
        QVERIFY(!config.Rendering("antialias").isValid());
    }

    // A stored mode of 0 is replaced by low, together with low's rendering keys. The seeded values
    // all differ from that preset, so each comparison shows a real rewrite: antialias goes from 8
    // to 0, shadow quality from 2 to 0 and the csm size from 2048 to 512.
    void storedModeNone()
    {
        FreshConfig config;
        config.SetClient("graphicsmode", 0);
        config.SetRendering("vsync", "Yes");
        config.SetRendering("antialias", "8");
        config.SetRendering("shadow quality", 2);
        config.SetRendering("shadow texture size csm", 2048);
        TravikSettings s(Framework::instance);
        // Has to be asked before CurrentSettings: construction leaves the 0 in place, and the key
        // holds 5 once CurrentSettings has returned.
        QCOMPARE(int(s.CurrentGraphicsMode()), 0);
        QCOMPARE(int(s.CurrentSettings().graphicsMode), int(ClientSettings::GraphicsLow));
        QCOMPARE(config.Client("graphicsmode").toInt(), 5);
        QCOMPARE(config.Rendering("antialias").toString(), QString("0"));
        QCOMPARE(config.Rendering("shadow texture antialias").toString(), QString("0"));
        QCOMPARE(config.Rendering("shadow quality").toInt(), 0);
        // This key was not seeded, so the reset also creates keys that were absent.
        QCOMPARE(config.Rendering("shadow texture size").toInt(), 512);
        QCOMPARE(config.Rendering("shadow texture size csm").toInt(), 512);
        // The vsync choice is the one seeded rendering key that the reset leaves alone.
        QCOMPARE(config.Rendering("vsync").toString(), QString("Yes"));
    }

    // A stored distance wins only when it is a positive number. Zero, text and negative values
    // fall back to the mode's default: high with 0 stored gives 6000, while low with 3500 stored
    // keeps 3500 instead of its own 2000.
    void viewDistance_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("ultra, none stored") << 2 << QVariant() << 8000;
        QTest::newRow("high, 0 stored") << 3 << QVariant(0) << 6000;
        QTest::newRow("medium, text stored") << 4 << QVariant("far") << 4000;
        QTest::newRow("custom, negative") << 1 << QVariant(-10) << 2000;
        QTest::newRow("low, 3500 stored") << 5 << QVariant(3500) << 3500;
        // 42 matches no mode, and the fallback is the same 2000 that low and custom use.
        QTest::newRow("unknown mode number") << 42 << QVariant() << 2000;
    }

    void viewDistance()
    {
        QFETCH(int, mode);
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        FreshConfig config;
        config.SetClient("graphicsmode", mode);
        // An invalid variant stands for "no key", so nothing is written for it.
        if (stored.isValid())
            config.SetClient("viewdistance", stored);
        TravikSettings s(Framework::instance);
        QCOMPARE(s.ViewDistance(), expected);
    }

    // Saving a mode with the page: what lands in the rendering section.
    void modeRenderingKeys_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("fsaa");
        QTest::addColumn<QStringList>("vsync");
        QTest::addColumn<QStringList>("expected");  // vsync, antialias, shadow antialias, quality, size, csm, view distance
        // EngineOptions reports the first entry as the current value, here "0", so a higher value
        // in the results comes from the mode and not from the engine's present state.
        const QStringList gl = {"0", "2", "4", "8"};
        const QStringList glVsync = {"No", "Yes"};
        QTest::newRow("ultra, GL values") << 2 << gl << glVsync
                                          << QStringList{"No", "8", "8", "2", "2048", "2048", "8000"};
        // High takes 4 although 8 is offered, and it is the one preset here whose two shadow sizes
        // differ: 2048 for the plain key and 1024 for csm.
        QTest::newRow("high, GL values") << 3 << gl << glVsync
                                         << QStringList{"No", "4", "4", "2", "2048", "1024", "6000"};
        // Medium antialiases the picture but not its shadows, hence 2 followed by 0.
        QTest::newRow("medium, GL values") << 4 << gl << glVsync
                                           << QStringList{"No", "2", "0", "2", "512", "512", "4000"};
        QTest::newRow("low, GL values") << 5 << gl << glVsync
                                        << QStringList{"No", "0", "0", "0", "512", "512", "2000"};
        const QStringList quality = {"0", "2", "2 [Quality]", "4", "4 [Quality]"};
        // Ultra takes 8 where it is offered; this list ends at 4, so it settles for 4. The plain
        // "4" is expected, not "4 [Quality]". The vsync value is written in the engine's own
        // wording, "false" instead of "No".
        QTest::newRow("ultra, quality values") << 2 << quality << QStringList{"false", "true"}
                                               << QStringList{"false", "4", "4", "2", "2048", "2048", "8000"};
        QTest::newRow("ultra, only 0") << 2 << QStringList{"0"} << glVsync
                                       << QStringList{"No", "0", "0", "2", "2048", "2048", "8000"};
        // High would take 4, but the best value offered below that is 2, so both antialias keys
        // get 2.
        QTest::newRow("high, only 0 and 2") << 3 << QStringList{"0", "2"} << glVsync
                                            << QStringList{"No", "2", "2", "2", "2048", "1024", "6000"};
        // The windowless render system reports no options at all.
        QTest::newRow("medium, no options") << 4 << QStringList() << QStringList()
                                            << QStringList{"", "0", "0", "2", "512", "512", "4000"};
    }

    void modeRenderingKeys()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, fsaa);
        QFETCH(QStringList, vsync);
        QFETCH(QStringList, expected);
        FreshConfig config;
        TravikSettings s(Framework::instance);
        // The source has to be in place before InitUi, because the option lists are detected while
        // the page is built.
        s.SetRenderingOptionSource(EngineOptions(fsaa, vsync));
        s.InitUi();
        ModeButton(s, mode)->setChecked(true);
        s.SaveSettings(false);

        // The order must match the "expected" column. Everything is compared as text, so it does
        // not matter whether a key was written as a number or a string, and an absent key reads as
        // an empty string.
        const QStringList got = {config.Rendering("vsync").toString(),
                                 config.Rendering("antialias").toString(),
                                 config.Rendering("shadow texture antialias").toString(),
                                 config.Rendering("shadow quality").toString(),
                                 config.Rendering("shadow texture size").toString(),
                                 config.Rendering("shadow texture size csm").toString(),
                                 config.Client("viewdistance").toString()};
        QCOMPARE(got, expected);
        QCOMPARE(config.Client("graphicsmode").toInt(), mode);
        QCOMPARE(config.Client("fps target").toInt(), 60);
        // The pssm name is the old key that construction migrates from; a save must not bring it
        // back.
        QVERIFY(!config.Rendering("shadow texture size pssm").isValid());
    }

    void detectedOptions_data()
    {
        QTest::addColumn<QStringList>("fsaa");
        QTest::addColumn<QStringList>("vsync");
        QTest::addColumn<QStringList>("shadowChoices");
        QTest::addColumn<QString>("best8");
        QTest::addColumn<QString>("best8Quality");
        QTest::addColumn<QString>("on");
        QTest::addColumn<QString>("off");
        QTest::newRow("GL") << QStringList{"0", "2", "4", "8"} << QStringList{"No", "Yes"}
                            << QStringList{"0", "2", "4", "8"} << "8" << "8" << "Yes" << "No";
        // Three rules in one row. Shadow choices drop the "[Quality]" entries; the best value up
        // to 8 is "4", or "4 [Quality]" when quality is asked for; and vsync values are recognised
        // regardless of case and surrounding spaces. " TRUE " is still kept exactly as the engine
        // spells it, "odd" counts as neither state and "0" counts as off.
        QTest::newRow("quality suffixes") << QStringList{"0", "2", "2 [Quality]", "4", "4 [Quality]"}
                                          << QStringList{" TRUE ", "odd", "0"} << QStringList{"0", "2", "4"}
                                          << "4" << "4 [Quality]" << " TRUE " << "0";
        // With nothing detected the antialiasing answer is "0", a usable value, while the vsync
        // texts stay empty to mark it as unsupported.
        QTest::newRow("none") << QStringList() << QStringList() << QStringList() << "0" << "0" << "" << "";
    }

    void detectedOptions()
    {
        QFETCH(QStringList, fsaa);
        QFETCH(QStringList, vsync);
        QFETCH(QStringList, shadowChoices);
        QFETCH(QString, best8);
        QFETCH(QString, best8Quality);
        QFETCH(QString, on);
        QFETCH(QString, off);
        FreshConfig config;
        TravikSettings s(Framework::instance);
        s.SetRenderingOptionSource(EngineOptions(fsaa, vsync));
        s.InitUi();
        QStringList fsaaChoices, shadow;
        for (int i = 0; i < s.ui_.comboBoxFSAA->count(); ++i)
            fsaaChoices << s.ui_.comboBoxFSAA->itemText(i);
        for (int i = 0; i < s.ui_.comboBoxShadowFSAA->count(); ++i)
            shadow << s.ui_.comboBoxShadowFSAA->itemText(i);
        // The main list keeps the engine's order and full texts, suffixes included; only the
        // shadow list is filtered.
        QCOMPARE(fsaaChoices, fsaa);
        QCOMPARE(shadow, shadowChoices);
        QCOMPARE(s.GetHighestSupportedFSAA(8, false), best8);
        QCOMPARE(s.GetHighestSupportedFSAA(8, true), best8Quality);
        QCOMPARE(s.vsyncOnValue_, on);
        QCOMPARE(s.vsyncOffValue_, off);
        // The box can be used only when a value for switching vsync on was found.
        QCOMPARE(s.ui_.boxShowVsync->isEnabled(), !on.isEmpty());
    }

    // The engine's own list: none without a root, the windowless render
    // system's (empty) one with it.
    void engineOptions()
    {
        // The list starts with a stale entry so that the emptiness check proves the call clears it
        // even when it returns false.
        TravikRenderingOptions options{TravikRenderingOption{"stale", "", {}}};
        QVERIFY(!TravikSettings::EngineRenderingOptions(options));
        QVERIFY(options.isEmpty());
        // From here to the end of the function a root exists. The settings are declared later and
        // are therefore destroyed before it.
        OgreRenderer::HeadlessOgre ogre;
        // True with an empty list is a valid answer: a render system is there but offers no
        // options. The missing error line below depends on telling this apart from false.
        QVERIFY(TravikSettings::EngineRenderingOptions(options));
        QVERIFY(options.isEmpty());
        FreshConfig config;
        LogCapture log;
        TravikSettings s(Framework::instance);
        s.InitUi();
        QVERIFY(!log.Contains("No render system found"));
        QCOMPARE(s.ui_.comboBoxFSAA->count(), 0);
        QVERIFY(!s.ui_.boxShowVsync->isEnabled());
        s.ui_.buttonGfxUltra->setChecked(true);
        s.SaveSettings(false);
        // Even ultra must store "0" when the engine offers no antialiasing values.
        QCOMPARE(config.Rendering("antialias").toString(), QString("0"));
    }

    void noRenderSystem()
    {
        FreshConfig config;
        LogCapture log;
        TravikSettings s(Framework::instance);
        // Returning false takes the other path from an empty list: the error is logged, and the
        // page must still be built and usable.
        s.SetRenderingOptionSource(&NoRenderSystem);
        s.InitUi();
        QVERIFY(log.Contains("Error: [TravikSettings]: No render system found, cannot detect options!"));
        // Custom mode saves what the controls hold, and here the antialiasing boxes have no
        // entries to choose from.
        s.ui_.buttonGfxCustom->setChecked(true);
        QVERIFY(!s.ui_.boxShowVsync->isEnabled());
        s.SaveSettings(false);
        // Empty choices store "off", never an empty text.
        QCOMPARE(config.Rendering("antialias").toString(), QString("0"));
        QCOMPARE(config.Rendering("shadow texture antialias").toString(), QString("0"));
    }

    // Mode changes ask for a restart; an unchanged preset writes nothing.
    void restartNotice()
    {
        FreshConfig config;
        // Ultra is stored first, so the page opens on it and the switch to high is a real change.
        config.SetClient("graphicsmode", 2);
        TravikSettings s(Framework::instance);
        s.SetRenderingOptionSource(EngineOptions({"0", "2", "4", "8"}, {"No", "Yes"}));
        s.InitUi();
        QVERIFY(s.ui_.buttonGfxUltra->isChecked());
        QObject context;
        QList<ClientSettings> records;
        Records(s, &context, &records);

        s.SelectHigh();
        s.SaveSettings(true);
        QCOMPARE(config.Rendering("shadow texture size csm").toInt(), 1024);
        QCOMPARE(config.Rendering("shadow texture size").toInt(), 2048);
        QCOMPARE(s.lastSplash_, QString("You need to restart Travik for all the settings to be applied"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(int(records.last().graphicsMode), int(ClientSettings::GraphicsHigh));

        // The field keeps the last text asked for, so it must be cleared before a check that no
        // new dialog appears.
        s.lastSplash_.clear();
        // 777 belongs to no preset. If saving the unchanged mode wrote the preset again, this
        // would become 2048.
        config.SetRendering("shadow texture size", 777);
        Application* app = Framework::instance->App();
        // A limit other than 60 makes it visible that the save passes its target on to the
        // application.
        app->SetTargetFpsLimit(25);
        s.SaveSettings(true);
        QCOMPARE(config.Rendering("shadow texture size").toInt(), 777);
        QCOMPARE(s.lastSplash_, QString());
        // A record is emitted even though the mode did not change.
        QCOMPARE(records.size(), 2);
        QCOMPARE(config.Client("fps target").toInt(), 60);
        QCOMPARE(int(app->TargetFpsLimit()), 60);

        // Custom with what is stored: rewritten, no restart; only the view
        // distance changed: still none.
        s.ui_.buttonGfxCustom->setChecked(true);
        // This first save moves the mode from high to custom, which alone calls for the notice.
        // The repeated save, after clearing the text, is the one where nothing differs.
        s.SaveSettings(true);
        QCOMPARE(s.lastSplash_, QString("You need to restart Travik for all the settings to be applied"));
        s.lastSplash_.clear();
        s.SaveSettings(true);
        QCOMPARE(s.lastSplash_, QString());
        // A spin box clamps setValue to its range, so the comparison with 15000 below also
        // requires a maximum at least that high.
        s.ui_.spinBoxViewDistance->setValue(15000);
        s.ui_.spinBoxTargetFPS->setValue(120);
        s.SaveSettings(true);
        QCOMPARE(s.lastSplash_, QString());
        QCOMPARE(config.Client("viewdistance").toInt(), 15000);
        // The new target takes effect at once, which is why it needs no restart.
        QCOMPARE(int(app->TargetFpsLimit()), 120);
        QCOMPARE(s.ViewDistance(), 15000);
        // Shadow quality is a rendering key, unlike the two spin box values above, so the notice
        // returns.
        s.ui_.comboBoxShadowQuality->setCurrentIndex(1);
        s.SaveSettings(true);
        QCOMPARE(s.lastSplash_, QString("You need to restart Travik for all the settings to be applied"));
    }

    // The custom controls show the stored rendering keys.
    void customControlsLoaded()
    {
        FreshConfig config;
        config.SetClient("graphicsmode", 1);
        config.SetRendering("vsync", "Yes");
        config.SetRendering("antialias", "4");
        config.SetRendering("shadow texture antialias", "2");
        config.SetRendering("shadow quality", 1);
        // The two stored sizes differ, so the single size box can agree with only one of them.
        config.SetRendering("shadow texture size", 1024);
        config.SetRendering("shadow texture size csm", 2048);
        TravikSettings s(Framework::instance);
        s.SetRenderingOptionSource(EngineOptions({"0", "2", "4", "8"}, {"No", "Yes"}));
        s.InitUi();
        QVERIFY(s.ui_.buttonGfxCustom->isChecked());
        // isHidden reports whether the widget itself was hidden, so it works on a page that was
        // never shown, where isVisible would be false either way.
        QVERIFY(!s.ui_.frameCustom->isHidden());
        QVERIFY(s.ui_.boxShowVsync->isChecked());
        QCOMPARE(s.ui_.comboBoxFSAA->currentText(), QString("4"));
        QCOMPARE(s.ui_.comboBoxShadowFSAA->currentText(), QString("2"));
        QCOMPARE(s.ui_.comboBoxShadowQuality->currentIndex(), 1);
        QCOMPARE(s.ui_.comboBoxShadowTextureSize->currentIndex(), 2);
        QVERIFY(s.ui_.comboBoxShadowTextureSize->isEnabled());
        // The dependent box reacts to the selection at once, without a save: with quality 0 there
        // is no shadow texture size to choose.
        s.ui_.comboBoxShadowQuality->setCurrentIndex(0);
        QVERIFY(!s.ui_.comboBoxShadowTextureSize->isEnabled());
        s.ui_.buttonGfxHigh->setChecked(true);
        QVERIFY(s.ui_.frameCustom->isHidden());
    }

    void startupMigration_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QVariantMap>("expected");
        // The old key's value moves to the csm key. Expected values are texts because numbers come
        // back from the configuration as strings.
        QTest::newRow("old cascade size only") << 5 << QVariantMap{{"shadow texture size pssm", 1024}}
                                               << QVariantMap{{"shadow texture size csm", "1024"}};
        QTest::newRow("both sizes: the new one stays")
            << 5 << QVariantMap{{"shadow texture size pssm", 1024}, {"shadow texture size csm", 2048}}
            << QVariantMap{{"shadow texture size csm", "2048"}};
        // Medium has fixed shadow values, so stored ones that differ are overwritten: quality 1
        // becomes 2, shadow antialias 4 becomes 0 and csm 1024 becomes 512.
        QTest::newRow("medium corrected")
            << 4 << QVariantMap{{"shadow quality", 1}, {"shadow texture antialias", "4"}, {"shadow texture size csm", 1024}}
            << QVariantMap{{"shadow quality", "2"}, {"shadow texture antialias", "0"}, {"shadow texture size csm", "512"}};
        // Medium's own size wins over the migrated one: the old 2048 ends as 512, not as 2048.
        QTest::newRow("medium from the old key")
            << 4 << QVariantMap{{"shadow texture size pssm", 2048}}
            << QVariantMap{{"shadow quality", "2"}, {"shadow texture size csm", "512"}};
        // The correction is limited to medium. High keeps quality 1 although its preset saves 2,
        // and the invalid variant requires that no csm key appears.
        QTest::newRow("high untouched") << 3 << QVariantMap{{"shadow quality", 1}}
                                        << QVariantMap{{"shadow quality", "1"}, {"shadow texture size csm", QVariant()}};
    }

    void startupMigration()
    {
        QFETCH(int, mode);
        QFETCH(QVariantMap, stored);
        QFETCH(QVariantMap, expected);
        FreshConfig config;
        config.SetClient("graphicsmode", mode);
        for (auto it = stored.begin(); it != stored.end(); ++it)
            config.SetRendering(it.key(), it.value());
        // Construction alone must do the migration, so the keys have to be stored before this line
        // and no other call follows.
        TravikSettings s(Framework::instance);
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(config.Rendering(it.key()), it.value());
    }

    // Mode numbers grow as quality falls, so one step down adds 1: 2 becomes 3. Low has nothing
    // below it and custom is not on the ladder, so both stay put and emit no record.
    void downgrade_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("emitted");
        QTest::newRow("ultra") << 2 << 3 << 1;
        QTest::newRow("high") << 3 << 4 << 1;
        QTest::newRow("medium") << 4 << 5 << 1;
        QTest::newRow("low") << 5 << 5 << 0;
        QTest::newRow("custom") << 1 << 1 << 0;
    }

    void downgrade()
    {
        QFETCH(int, stored);
        QFETCH(int, expected);
        QFETCH(int, emitted);
        FreshConfig config;
        config.SetClient("graphicsmode", stored);
        TravikSettings s(Framework::instance);
        QObject context;
        QList<ClientSettings> records;
        Records(s, &context, &records);
        s.DowngradeGraphicsMode();
        QCOMPARE(records.size(), emitted);
        QCOMPARE(int(s.CurrentGraphicsMode()), expected);
        QCOMPARE(config.Client("graphicsmode").toInt(), stored == expected ? stored : expected);
        if (!emitted)
            QVERIFY(!config.Client("enablesounds").isValid());  // nothing saved
        // The downgrade must work without opening the page on the user.
        QVERIFY(!s.IsVisible());
    }

    // The support report's settings block: the rows that depend on the keys.
    void dumpSettings()
    {
        FreshConfig config;
        config.SetClient("graphicsmode", 3);
        config.SetRendering("shadow quality", 2);
        config.SetRendering("shadow texture size", 2048);
        // Differs from the plain size of 2048, so the report's 1024x1024 shows that it prints the
        // csm key.
        config.SetRendering("shadow texture size csm", 1024);
        TravikSettings s(Framework::instance);
        QString text;
        {
            // QTextStream buffers its output and flushes when destroyed, so the string is complete
            // only after this block ends.
            QTextStream stream(&text);
            s.DumpSettings(stream);
        }
        const QStringList lines = text.split('\n');
        QCOMPARE(lines.value(0), QString("Travik Settings"));
        QCOMPARE(lines.value(1), QString(81, '='));
        QVERIFY(lines.contains("Graphics mode                 : High"));
        // No distance is stored; the report shows the value in effect, which is high's default.
        QVERIFY(lines.contains("View distance                 : 6000"));
        QVERIFY(lines.contains("Shadow quality                : High"));
        QVERIFY(lines.contains("Shadow texture size           : 1024x1024"));
        QVERIFY(lines.contains("V-sync                        : No"));
        QVERIFY(lines.contains("Max web browser processes     : 5"));
        // The proxy rows are left out entirely while no host is stored.
        QVERIFY(!text.contains("HTTP proxy"));
        QVERIFY(text.endsWith("\n\n"));

        config.SetClient("httpproxyhost", "proxy.example");
        config.SetClient("httpproxyport", 3128);
        // The stream appends to the string, so the first report has to be removed.
        text.clear();
        {
            QTextStream stream(&text);
            s.DumpSettings(stream);
        }
        // The same service object picks up keys written after its construction, so the report
        // reads them afresh.
        QVERIFY(text.contains("HTTP proxy host               : proxy.example\nHTTP proxy port               : 3128\n"));
    }

    // Last: the option stays on the command line for the rest of the run.
    void fpsTarget()
    {
        Application* app = Framework::instance->App();
        {
            FreshConfig config;
            // Sets a known limit, because earlier cases may have left another. The stored -1 must
            // then leave it untouched.
            app->SetTargetFpsLimit(60);
            config.SetClient("fps target", -1);
            TravikSettings s(Framework::instance);
            QCOMPARE(int(app->TargetFpsLimit()), 60);
        }
        {
            FreshConfig config;
            config.SetClient("fps target", 30);
            TravikSettings s(Framework::instance);
            // A positive stored target is applied by the constructor, without the page or a save.
            QCOMPARE(int(app->TargetFpsLimit()), 30);
        }
        Framework::instance->AddCommandLineDefaults({"--fpslimit", "25"});
        QVERIFY(Framework::instance->HasCommandLineParameter("--fpslimit"));
        // 25 differs from both the stored 30 and the 60 that a save writes, so the checks below
        // can tell which source won.
        app->SetTargetFpsLimit(25);
        {
            FreshConfig config;
            config.SetClient("fps target", 30);
            TravikSettings s(Framework::instance);
            QCOMPARE(int(app->TargetFpsLimit()), 25);
            // Saving stores the target but leaves the command line's limit.
            s.InitUi();
            s.SaveSettings(false);
            // The stored 30 is replaced by 60, since no mode is stored and the low preset saves
            // its own target. Only the application's limit is left to the command line.
            QCOMPARE(config.Client("fps target").toInt(), 60);
            QCOMPARE(int(app->TargetFpsLimit()), 25);
        }
    }
};

int main(int argc, char** argv)
{
    // The cases use Framework::instance directly, so the framework has to exist before the first
    // one runs; the plain QTEST_MAIN would create only the Qt application.
    return RunWithFramework<TestTravikSettings>(argc, argv);
}

#include "test_settings.moc"
