// The scene optimizer's frame: presets from the scene file's key, the
// settings file, the enabling rules, the run log (view, file, its own
// window), stop requests and the restore of rewritten references on a host
// scene; offscreen widgets.
#include "MessageBoxes.h"
#include "TestSupport.h"
#include "TravikScenePackager.h"
#include "ui_TravikSceneOptimizerWidget.h"

#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "Framework.h"
#include "OrvaniteStorage.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikNotifications.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <memory>

// Builds scene packagers on the running framework and checks what they leave in the form, the
// settings file, the log view, the log file, the captured console and their signals. Packager()
// makes the object under test and swaps its dialogs for functions that record the question and
// return a scripted answer, so no modal box blocks a test. No test carries out a real run: where
// one is needed, the test sets the running and stopping flags and the run state by hand, then
// calls the method or clicks the button concerned. init() and cleanup() give every test, and every
// data row, fresh settings, questions, log capture and storage. The packagers are locals of the
// test functions, so they are gone before cleanup() drops the storage they were given.
class TestScenePackager : public QObject
{
    Q_OBJECT

    std::unique_ptr<TravikNotifications> notifications_;
    // Owned here because Packager() hands over a plain pointer. StorageWithKey() replaces the
    // object on each call, which destroys the storage of the call before it.
    std::unique_ptr<OrvaniteStorage> storage_;
    // Renewed for each test, so a console line that a test finds here was captured during that
    // same test.
    std::unique_ptr<LogCapture> log_;
    // One "title: text" entry for each question, so the size also tells how many times the
    // packager asked.
    QStringList questions_;
    // Read at the moment a question is asked, not when the packager is built; a test may therefore
    // set it after calling Packager().
    QMessageBox::StandardButton answer_ = QMessageBox::Cancel;

    Framework* Fw() const { return Framework::instance; }
    // An unset variable gives an empty string, which QDir takes as the current folder; the tests
    // that look for "optimizer" need the variable to be set.
    QString UserData() const { return qEnvironmentVariable("DARIZI_USER_DATA_DIR"); }

    /// A storage that knows the world's scene file under the key.
    OrvaniteStorage* StorageWithKey(const QString& key)
    {
        storage_.reset(new OrvaniteStorage(Fw()));
        storage_->SetNotifications(notifications_.get());
        const QString host = "http://optimizer-test.s3.amazonaws.com";
        // The slash is left out of the encoding so that the key keeps its folders, while
        // characters with a meaning in URLs are encoded: "w/a#b?.txml" becomes "w/a%23b%3F.txml".
        // Unencoded, the '#' would begin a fragment and cut the key short.
        storage_->SetStorageInformation(host, host + "/" + QString(QUrl::toPercentEncoding(key, "/")));
        // The asset system belongs to the framework and outlives the test, so the world storage is
        // taken out of it again. The storage object keeps the key, which is what the callers need:
        // presets() still reads it after this call.
        Fw()->Asset()->RemoveAssetStorage(OrvaniteStorage::WorldAssetStorageName);
        return storage_.get();
    }

    // Without a storage the packager knows no scene file, so the folder and prefix come from the
    // settings file or stay at the form's defaults. Tests of the settings rely on that.
    std::unique_ptr<TravikScenePackager> Packager(OrvaniteStorage* storage = nullptr)
    {
        std::unique_ptr<TravikScenePackager> p(new TravikScenePackager(Fw(), storage, notifications_.get()));
        TravikScenePackager::Dialogs dialogs;
        // The offered buttons and the default button are ignored; whatever answer_ holds is
        // returned, even if the question did not offer it.
        dialogs.question = [this](const QString& title, const QString& text, QMessageBox::StandardButtons,
                                  QMessageBox::StandardButton) {
            questions_ << title + ": " + text;
            return answer_;
        };
        // An empty path is what a cancelled folder picker returns. Tests that want a folder chosen
        // set their own Dialogs.
        dialogs.directory = [](const QString&, const QString&) { return QString(); };
        p->SetDialogs(dialogs);
        return p;
    }

    // Removing a file that does not exist just returns false, so this can be called before
    // anything was saved.
    void ClearSettings() { QFile::remove(Fw()->Config()->FilePath(TravikScenePackager::ConfigFile)); }

private slots:
    // Qt Test calls this once, ahead of the first test, and runs none of the tests if a check in
    // here fails.
    void initTestCase()
    {
        QVERIFY(Fw() && Fw()->Ui() && Fw()->Ui()->MainWindow());
        // A known size for the log window to be measured against: logDocking() expects three
        // quarters of it, 750 by 600 while the main window keeps this size.
        Fw()->Ui()->MainWindow()->resize(1000, 800);
        // Made once and shared by the packagers of all tests; neither init() nor cleanup()
        // replaces it.
        notifications_.reset(new TravikNotifications(Fw()));
    }

    // Runs before each test function and, for tests with data, before each row.
    void init()
    {
        // The packager reads this file while it is constructed, so values saved by an earlier test
        // would otherwise show up as this test's defaults.
        ClearSettings();
        questions_.clear();
        answer_ = QMessageBox::Cancel;
        log_.reset(new LogCapture());
    }

    // Runs after each test or row, also when a check failed and the test function returned early.
    void cleanup()
    {
        log_.reset();
        storage_.reset();
        // requestStop() looks for a splash text among the open splashes; one left from the
        // "finalizing" row would be found again by the rows after it, which expect none.
        TestMessageBoxes::CloseSplashes();
    }

    // Presets and settings

    void constructionMakesFolderAndHides()
    {
        // rmdir() takes away just an empty folder, so results that were put there stay untouched.
        QDir(UserData()).rmdir("optimizer");
        auto p = Packager();
        QVERIFY(QDir(UserData()).exists("optimizer"));
        QVERIFY(p->Widget()->isHidden());
        QVERIFY(!p->Widget()->parent());
        QVERIFY(p->Form()->checkBoxRewriteAssetRefs->isChecked());
        // isHidden() tells whether the widget itself was hidden. isVisible() would be no use here,
        // as it is false for every child while the packager's own widget is not shown.
        QVERIFY(p->Form()->checkBoxRewriteAssetRefs->isHidden());
        QVERIFY(p->Form()->buttonStop->isHidden());
        QCOMPARE(p->Form()->buttonStartProcessing->text(), QString("Run"));
        QCOMPARE(p->Widget()->windowTitle(), QString("Scene Packager"));
        // The introduction, then one line of its own.
        QVERIFY(p->Form()->log->toPlainText().startsWith("Scene optimizer will bundle all your world assets"));
        QVERIFY(p->Form()->log->toPlainText().endsWith("\n "));
    }

    // init() has removed the settings file and no storage is given, so these are the values the
    // form itself brings. A change to one of them also changes what a user without saved settings
    // gets.
    void formDefaults()
    {
        auto p = Packager();
        Ui_TravikSceneOptimizerWidget* ui = p->Form();
        QCOMPARE(ui->spinBoxSplitSize->value(), 20);
        QCOMPARE(ui->spinBoxSplitSize->minimum(), 1);
        QCOMPARE(ui->spinBoxSplitSize->maximum(), 10000);
        QCOMPARE(ui->spinBoxSplitSize->suffix(), QString(" mb"));
        QCOMPARE(ui->comboBoxMaxTexSize->currentIndex(), 3);
        QCOMPARE(ui->comboBoxMaxTexSize->count(), 9);
        QCOMPARE(ui->comboBoxRescaleMode->currentIndex(), 1);
        QCOMPARE(ui->comboBoxTextureFormat->currentText(), QString("CRN"));
        QCOMPARE(ui->spinBoxTextureQuality->value(), 200);
        QCOMPARE(ui->spinBoxTextureQuality->singleStep(), 5);
        QCOMPARE(ui->spinBoxTextureMaxMipmaps->value(), 16);
        QCOMPARE(ui->comboBoxTextureMipmapGeneration->itemText(2), QString("Remove mipmaps"));
        for (QCheckBox* box : {ui->checkBoxProcessTextures, ui->checkBoxLogDebug, ui->removeEmptyEntitiesCheckBox,
                               ui->bundleMeshesCheckBox, ui->bundleMaterialsCheckBox, ui->bundleEC_MaterialCheckBox,
                               ui->checkBoxProcessScriptEnts, ui->chekBoxProcessContentToolsEnts})
            QVERIFY2(box->isChecked(), qPrintable(box->objectName()));
        QVERIFY(ui->outputDirectoryLineEdit->text().isEmpty());
        QVERIFY(ui->bundlePrefixLineEdit->text().isEmpty());
        QCOMPARE(ui->log->font().family(), QString("Courier New"));
        QVERIFY(ui->log->isReadOnly());
    }

    // The last part of the key, without its ".txml" endings, is sanitized; "temp-" in front of it
    // gives the folder, and its lower case form gives the bundle prefix. So "scenes/My World.txml"
    // leads to "My World", then "My-World", then "temp-My-World" and "my-world".
    void presets_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("blank") << "scenes/My World.txml" << "temp-My-World" << "my-world";
        QTest::newRow("suffix case") << "a/b/World.TXML" << "temp-World" << "world";
        QTest::newRow("hostile characters") << "w/a#b?.txml" << "temp-a-b-" << "a-b-";
        // Only the part after the last slash counts, so the ".." never reaches the output folder's
        // path.
        QTest::newRow("dot segments") << "x/../y.txml" << "temp-y" << "y";
        // Each replaced character gives its own dash and runs are not merged: the name is 50%\off,
        // and its percent sign and backslash become the two dashes of "50--off".
        QTest::newRow("percent and backslash") << "w/50%\\off.txml" << "temp-50--off" << "50--off";
        // The empty part behind the final slash is passed over; taking it as the name would leave
        // nothing to preset from.
        QTest::newRow("trailing slash") << "w/Plaza.txml/" << "temp-Plaza" << "plaza";
        QTest::newRow("every txml") << "w/a.txml.txml" << "temp-a" << "a";
    }

    void presets()
    {
        QFETCH(QString, key);
        QFETCH(QString, folder);
        QFETCH(QString, prefix);
        OrvaniteStorage* s = StorageWithKey(key);
        // Checked ahead of the presets, so that a key damaged on its way through the URL is
        // reported as such and not as a wrong folder or prefix.
        QCOMPARE(s->CurrentState().txmlKey, key);
        auto p = Packager(s);
        // The field shows the platform's separators, so the expected path has to be converted the
        // same way before the two are compared.
        const QString expected = QDir::toNativeSeparators(QDir(UserData()).absoluteFilePath("optimizer/" + folder));
        QCOMPARE(p->Form()->outputDirectoryLineEdit->text(), expected);
        QCOMPARE(p->Form()->bundlePrefixLineEdit->text(), prefix);
    }

    // Sanitizing swaps characters one for one, so the length stays the same, and it leaves the
    // case alone; the lower case of a bundle prefix is a separate step. Letters beyond ASCII are
    // kept, and an empty name stays empty.
    void sanitizedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sanitized");
        QTest::newRow("kept") << "Ab-9_x.y" << "Ab-9_x.y";
        QTest::newRow("separators") << "a/b\\c" << "a-b-c";
        QTest::newRow("reference characters") << "a#b?c%d e" << "a-b-c-d-e";
        QTest::newRow("non-latin letters") << QString::fromUtf8("Кафе") << QString::fromUtf8("Кафе");
        QTest::newRow("empty") << "" << "";
    }

    void sanitizedNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, sanitized);
        QCOMPARE(TravikScenePackager::SanitizedName(name), sanitized);
    }

    void emptyKeyKeepsSettings()
    {
        {
            // The block ends this packager before the next one is built, so the values can reach
            // the later ones through the settings file alone.
            auto p = Packager();
            p->Form()->outputDirectoryLineEdit->setText("/tmp/kept");
            p->Form()->bundlePrefixLineEdit->setText("kept-prefix");
            p->SaveConfig();
        }
        // No world scene file, or a key that names nothing: the settings hold.
        for (const QString& key : {QString(), QString("w/.txml")})
        {
            // An empty key stands for no storage at all. "w/.txml" does name a scene file, but
            // nothing is left of it once the ending is cut off, so the presets must not replace
            // the saved values with a bare "temp-" and an empty prefix.
            auto p = Packager(key.isEmpty() ? nullptr : StorageWithKey(key));
            QCOMPARE(p->Form()->outputDirectoryLineEdit->text(), QDir::toNativeSeparators("/tmp/kept"));
            QCOMPARE(p->Form()->bundlePrefixLineEdit->text(), QString("kept-prefix"));
        }
        // With a scene file the presets replace both.
        auto p = Packager(StorageWithKey("w/Town.txml"));
        QCOMPARE(p->Form()->bundlePrefixLineEdit->text(), QString("town"));
    }

    // Saves a changed form, checks the file's content directly, then lets a second packager load
    // it. The numbers differ from the form's defaults (77 for 20, 55 for 200, 4 for 16) and every
    // check box is turned off, so a value lost on the way would show as its default.
    void settingsRoundTrip()
    {
        {
            auto p = Packager();
            Ui_TravikSceneOptimizerWidget* ui = p->Form();
            ui->outputDirectoryLineEdit->setText(QDir::toNativeSeparators("/tmp/optimizer out"));
            ui->bundlePrefixLineEdit->setText("My Prefix");
            ui->spinBoxSplitSize->setValue(77);
            ui->bundleMeshesCheckBox->setChecked(false);
            ui->bundleMaterialsCheckBox->setChecked(false);
            ui->bundleEC_MaterialCheckBox->setChecked(false);
            ui->checkBoxProcessTextures->setChecked(false);
            ui->removeEmptyEntitiesCheckBox->setChecked(false);
            ui->checkBoxLogDebug->setChecked(false);
            ui->checkBoxProcessScriptEnts->setChecked(false);
            ui->chekBoxProcessContentToolsEnts->setChecked(false);
            ui->comboBoxMaxTexSize->setCurrentIndex(8);
            ui->comboBoxRescaleMode->setCurrentIndex(3);
            ui->comboBoxTextureFormat->setCurrentIndex(1);
            ui->spinBoxTextureQuality->setValue(55);
            ui->comboBoxTextureMipmapGeneration->setCurrentIndex(2);
            ui->spinBoxTextureMaxMipmaps->setValue(4);
            p->SaveConfig();
        }
        ConfigAPI* config = Fw()->Config();
        const QString f = TravikScenePackager::ConfigFile, s = TravikScenePackager::ConfigSection;
        // The path is stored with forward slashes, although the field was filled with the
        // platform's own separators.
        QCOMPARE(config->Read(f, s, "outputdir").toString(), QString("/tmp/optimizer out"));
        QCOMPARE(config->Read(f, s, "bundleprefix").toString(), QString("My Prefix"));
        QCOMPARE(config->Read(f, s, "texturemipmapgeneration").toInt(), 2);
        // These names are the format of users' settings files. Renaming one makes the stored value
        // look missing, and the packager then falls back to the form's default without a word.
        const QStringList keys{"outputdir", "bundleprefix", "bundlesplitsize", "bundlemeshes", "bundlematerials",
                               "bundlegeneratedmaterials", "processtextures", "removeemptyents", "logdebug",
                               "processscriptents", "processcontenttools", "maxtexsizemode", "rescaletexmode",
                               "textureformat", "texturequality", "texturemipmapgeneration", "texturemaxmipmaps"};
        for (const QString& key : keys)
            QVERIFY2(config->HasKey(f, s, key), qPrintable(key));

        // Built without a storage on purpose: a scene file's presets would replace the loaded
        // output folder and prefix.
        auto p = Packager();
        Ui_TravikSceneOptimizerWidget* ui = p->Form();
        QCOMPARE(ui->outputDirectoryLineEdit->text(), QDir::toNativeSeparators("/tmp/optimizer out"));
        QCOMPARE(ui->bundlePrefixLineEdit->text(), QString("My Prefix"));
        QCOMPARE(ui->spinBoxSplitSize->value(), 77);
        for (QCheckBox* box : {ui->checkBoxProcessTextures, ui->checkBoxLogDebug, ui->removeEmptyEntitiesCheckBox,
                               ui->bundleMeshesCheckBox, ui->bundleMaterialsCheckBox, ui->bundleEC_MaterialCheckBox,
                               ui->checkBoxProcessScriptEnts, ui->chekBoxProcessContentToolsEnts})
            QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
        QCOMPARE(ui->comboBoxMaxTexSize->currentIndex(), 8);
        QCOMPARE(ui->comboBoxRescaleMode->currentIndex(), 3);
        QCOMPARE(ui->comboBoxTextureFormat->currentIndex(), 1);
        QCOMPARE(ui->spinBoxTextureQuality->value(), 55);
        QCOMPARE(ui->comboBoxTextureMipmapGeneration->currentIndex(), 2);
        QCOMPARE(ui->spinBoxTextureMaxMipmaps->value(), 4);
    }

    // Values go into the file as they are and the controls decide what to make of them. A spin box
    // pulls a number into its range, so 9999 becomes 255, while a combo box given an index it does
    // not have ends with no selection, index -1. Code that reads a combo box must therefore be
    // ready for -1.
    void settingsPartialAndOutOfRange()
    {
        ConfigAPI* config = Fw()->Config();
        const QString f = TravikScenePackager::ConfigFile, s = TravikScenePackager::ConfigSection;
        config->Write(f, s, "texturequality", 9999);
        config->Write(f, s, "rescaletexmode", 42);
        config->Write(f, s, "bundlemeshes", false);
        auto p = Packager();
        Ui_TravikSceneOptimizerWidget* ui = p->Form();
        QCOMPARE(ui->spinBoxTextureQuality->value(), 255);
        QCOMPARE(ui->comboBoxRescaleMode->currentIndex(), -1);
        QVERIFY(!ui->bundleMeshesCheckBox->isChecked());
        // Keys that are missing leave the form's defaults.
        QCOMPARE(ui->spinBoxSplitSize->value(), 20);
        QCOMPARE(ui->comboBoxMaxTexSize->currentIndex(), 3);
        QVERIFY(ui->bundleMaterialsCheckBox->isChecked());
    }

    // The mipmap column is the index in the combo box: 0 generates, 1 uses the existing ones, 2
    // removes them. The limit on mipmaps can be edited in just one case, when textures are
    // processed and index 0 is chosen.
    void textureEnabling_data()
    {
        QTest::addColumn<bool>("process");
        QTest::addColumn<int>("mipmaps");
        QTest::addColumn<bool>("maxMipmapsEnabled");
        QTest::newRow("process, generate") << true << 0 << true;
        QTest::newRow("process, use existing") << true << 1 << false;
        QTest::newRow("process, remove") << true << 2 << false;
        QTest::newRow("off, generate") << false << 0 << false;
        QTest::newRow("off, use existing") << false << 1 << false;
    }

    void textureEnabling()
    {
        QFETCH(bool, process);
        QFETCH(int, mipmaps);
        QFETCH(bool, maxMipmapsEnabled);
        auto p = Packager();
        Ui_TravikSceneOptimizerWidget* ui = p->Form();
        // Through the controls, as a user changes them, in both orders.
        for (int order = 0; order < 2; ++order)
        {
            // Both controls first go to a value other than the wanted one, since Qt sends no
            // change signal when a control is set to what it already holds. For the combo box
            // (mipmaps + 1) % 3 gives 1, 2 and 0 for 0, 1 and 2.
            ui->checkBoxProcessTextures->setChecked(!process);
            ui->comboBoxTextureMipmapGeneration->setCurrentIndex((mipmaps + 1) % 3);
            if (order == 0)
            {
                // In this order the combo box changes last, in the other branch the check box
                // does. The result has to be the same, so the handler of either control must look
                // at the state of both.
                ui->checkBoxProcessTextures->setChecked(process);
                ui->comboBoxTextureMipmapGeneration->setCurrentIndex(mipmaps);
            }
            else
            {
                ui->comboBoxTextureMipmapGeneration->setCurrentIndex(mipmaps);
                ui->checkBoxProcessTextures->setChecked(process);
            }
            for (QWidget* w : std::initializer_list<QWidget*>{
                     ui->labelResizeTex, ui->comboBoxMaxTexSize, ui->labelRescaleTex, ui->comboBoxRescaleMode,
                     ui->labelTexFormat, ui->comboBoxTextureFormat, ui->labelTexQuality, ui->spinBoxTextureQuality,
                     ui->comboBoxTextureMipmapGeneration})
                QVERIFY2(w->isEnabled() == process, qPrintable(w->objectName()));
            QCOMPARE(ui->spinBoxTextureMaxMipmaps->isEnabled(), maxMipmapsEnabled);
            // The two mipmap labels stay enabled.
            QVERIFY(ui->labelTexMipmaps->isEnabled() && ui->labelTexMaxMipmap->isEnabled());
        }
    }

    void interfaceWhileRunning()
    {
        auto p = Packager();
        Ui_TravikSceneOptimizerWidget* ui = p->Form();
        // "Use existing" turns the mipmap limit off by the texture rules alone, which makes it
        // possible to tell, after the run, whether those rules were applied again.
        ui->comboBoxTextureMipmapGeneration->setCurrentIndex(1);
        // EnableInterface() is about the widgets and the flag is about the run; the test sets
        // both, in the order flag first, here and again when the run ends.
        p->running = true;
        p->EnableInterface(false);
        const QList<QWidget*> options{
            ui->outputDirectoryLineEdit, ui->bundlePrefixLineEdit, ui->spinBoxSplitSize, ui->bundleMeshesCheckBox,
            ui->bundleMaterialsCheckBox, ui->bundleEC_MaterialCheckBox, ui->checkBoxProcessScriptEnts,
            ui->chekBoxProcessContentToolsEnts, ui->removeEmptyEntitiesCheckBox, ui->checkBoxLogDebug,
            ui->checkBoxProcessTextures, ui->comboBoxTextureFormat, ui->comboBoxRescaleMode, ui->comboBoxMaxTexSize,
            ui->comboBoxTextureMipmapGeneration, ui->spinBoxTextureQuality, ui->spinBoxTextureMaxMipmaps,
            ui->buttonStartProcessing};
        for (QWidget* w : options)
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        QVERIFY(!ui->buttonStop->isHidden());
        // The browse button stays enabled during a run, so it is its click handler, not a disabled
        // button, that must keep the picker closed.
        QVERIFY(ui->pushButtonLogDock->isEnabled() && ui->buttonBrowseOutputDir->isEnabled());
        // The picker does not open during a run.
        int asked = 0;
        TravikScenePackager::Dialogs dialogs;
        dialogs.directory = [&asked](const QString&, const QString&) {
            ++asked;
            return QString("/tmp/chosen");
        };
        p->SetDialogs(dialogs);
        ui->buttonBrowseOutputDir->click();
        QCOMPARE(asked, 0);

        // Stands for the progress text that a run leaves on the button; enabling the interface has
        // to put "Run" back.
        ui->buttonStartProcessing->setText("Loading assets...");
        p->running = false;
        p->EnableInterface(true);
        for (QWidget* w : options)
            if (w != ui->spinBoxTextureMaxMipmaps)
                QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        // Enabling applies the texture rules again: "Use existing" keeps it off.
        QVERIFY(!ui->spinBoxTextureMaxMipmaps->isEnabled());
        QVERIFY(ui->buttonStop->isHidden());
        QCOMPARE(ui->buttonStartProcessing->text(), QString("Run"));
    }

    void browseOutputDir()
    {
        auto p = Packager();
        QString chosen = "/tmp/picked/folder";
        QString title, start;
        TravikScenePackager::Dialogs dialogs;
        // Captures by reference, so the test can see what it was called with and can change the
        // returned folder between two clicks.
        dialogs.directory = [&](const QString& t, const QString& s) {
            title = t;
            start = s;
            return chosen;
        };
        p->SetDialogs(dialogs);
        p->Form()->outputDirectoryLineEdit->setText("/tmp/start");
        p->Form()->buttonBrowseOutputDir->click();
        QCOMPARE(title, QString("Select Optimizer Output Directory"));
        QCOMPARE(start, QString("/tmp/start"));
        QCOMPARE(p->Form()->outputDirectoryLineEdit->text(), QDir::toNativeSeparators(chosen));
        // An empty result must leave the field as it was, not clear it.
        chosen.clear();  // cancelled
        p->Form()->buttonBrowseOutputDir->click();
        QCOMPARE(p->Form()->outputDirectoryLineEdit->text(), QDir::toNativeSeparators("/tmp/picked/folder"));
    }

    // The packager has no storage here, so the click must end in an error message before anything
    // starts: no signal and no running flag. The message carries a different prefix in the view
    // than on the console.
    void startWithoutSignInAsksForIt()
    {
        auto p = Packager();
        QSignalSpy started(p.get(), &TravikScenePackager::Started);
        p->Form()->buttonStartProcessing->click();
        QCOMPARE(started.count(), 0);
        QVERIFY(!p->IsRunning());
        QVERIFY(p->Form()->log->toPlainText().contains("[ERROR]: Orvanite Storage access is required"));
        QVERIFY(log_->Contains("Error: [TravikScenePackager]: Orvanite Storage access is required"));
    }

    // Log

    void logProgress_data()
    {
        QTest::addColumn<int>("progress");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("button");
        // A progress of -1 means that there is no number to show. Otherwise the label pads the
        // number to three places, so that 5, 42 and 100 line up, while the button puts it unpadded
        // behind the text.
        QTest::newRow("no number") << -1 << "Copying" << "Copying";
        QTest::newRow("one digit") << 5 << "  5% Copying" << "Copying 5%";
        QTest::newRow("two digits") << 42 << " 42% Copying" << "Copying 42%";
        QTest::newRow("hundred") << 100 << "100% Copying" << "Copying 100%";
    }

    void logProgress()
    {
        QFETCH(int, progress);
        QFETCH(QString, label);
        QFETCH(QString, button);
        auto p = Packager();
        // The last argument decides whether the start button shows the progress too; with false it
        // keeps its "Run".
        p->LogProgress("Copying", progress, false);
        QCOMPARE(p->Form()->logProgress->text(), label);
        QCOMPARE(p->Form()->buttonStartProcessing->text(), QString("Run"));
        p->LogProgress("Copying", progress, true);
        QCOMPARE(p->Form()->buttonStartProcessing->text(), button);
        // Undocked, the window's title follows.
        p->OnToggleLogDocking();
        p->LogProgress("Copying", progress);
        QCOMPARE(p->LogWindow()->windowTitle(), "Scene Optimizer Log - " + label);
        // An empty message clears the label, and the window title must then lose the " - " as well
        // as the text.
        p->LogProgress(QString());
        QCOMPARE(p->LogWindow()->windowTitle(), QString("Scene Optimizer Log"));
        QVERIFY(p->Form()->logProgress->text().isEmpty());
    }

    // One message has four forms: its colour and markup in the view, its line in the log file and
    // its line on the console. The html column is rendered by a second view and compared as text,
    // while the file and console columns are compared as they stand.
    void log_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("fileLine");
        QTest::addColumn<QString>("console");
        // With both flags set the message is logged once, as an error. The warning row shows that
        // a flag also overrides the colour passed in: "green" is given and blue is expected.
        QTest::newRow("error wins over warning")
            << "broke" << true << true << "" << "<span style='color: red;'>[ERROR]: broke</span>"
            << "[ERROR]: broke" << "Error: [TravikScenePackager]: broke";
        QTest::newRow("warning") << "careful" << false << true << "green"
                                 << "<span style='color: blue;'>[WARNING]: careful</span>"
                                 << "[WARNING]: careful" << "Warning: [TravikScenePackager]: careful";
        // HTML would drop the leading blanks and join the double one, so plain messages are
        // wrapped in a pre element to come out unchanged.
        QTest::newRow("empty colour is black")
            << "  two  blanks" << false << false << ""
            << "<span style='color: black;'><pre>  two  blanks</pre></span>" << "  two  blanks"
            << "[TravikScenePackager]:   two  blanks";
        QTest::newRow("colour") << "done" << false << false << "green"
                                << "<span style='color: green;'><pre>done</pre></span>" << "done"
                                << "[TravikScenePackager]: done";
        // The message's own tags must appear as characters in the view, so they are escaped there.
        // The file and the console are plain text and get the message unescaped.
        QTest::newRow("markup is text")
            << "<span style='color: red;'>[ERROR]: forged</span> a&b" << false << false << ""
            << "<span style='color: black;'><pre>&lt;span style=&#39;color: red;&#39;&gt;[ERROR]: "
               "forged&lt;/span&gt; a&amp;b</pre></span>"
            << "<span style='color: red;'>[ERROR]: forged</span> a&b"
            << "[TravikScenePackager]: <span style='color: red;'>[ERROR]: forged</span> a&b";
    }

    void log()
    {
        QFETCH(QString, message);
        QFETCH(bool, error);
        QFETCH(bool, warning);
        QFETCH(QString, color);
        QFETCH(QString, html);
        QFETCH(QString, fileLine);
        QFETCH(QString, console);
        QTemporaryDir work;
        auto p = Packager();
        // The view's own rendering of the expected markup, against the
        // message's: the same text, and no line of the message became an error.
        QPlainTextEdit reference;
        reference.appendHtml(html);
        // Has to be set before the first Log() call, because the log file is opened in this folder
        // when a message is meant for it.
        p->state.workDir = QDir(work.path());
        p->Log(message, true, error, warning, color, true);
        QCOMPARE(p->Form()->log->document()->lastBlock().text(), reference.document()->lastBlock().text());
        // Checks the expectation itself: the markup of the data row, once rendered, must read as
        // the prefix and the message.
        QCOMPARE(reference.document()->lastBlock().text(), (error ? "[ERROR]: " : warning ? "[WARNING]: " : "") + message);
        QVERIFY(log_->lines.contains(console) || log_->Contains(console));
        // Opens the file anew on each call while the packager still has it open, so the comparison
        // holds only if Log() has written the line out by the time it returns. "(none)" tells a
        // file that cannot be opened from an empty one.
        auto fileText = [&work]() {
            QFile file(work.filePath("packager_main-log.txt"));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("(none)");
        };
        QCOMPARE(fileText(), fileLine + "\n");
        // A message that is not for the file.
        p->Log("view only", false, false, false, QString(), false);
        QCOMPARE(fileText(), fileLine + "\n");
        QCOMPARE(p->Form()->log->document()->lastBlock().text(), QString("view only"));
        // Reset() must let go of the log file; the temporary folder that holds it is removed when
        // the test returns.
        p->state.Reset();
        QVERIFY(!p->state.logFile);
    }

    void logMarkupDoesNotForgeLines()
    {
        auto p = Packager();
        // Closes the elements that Log() puts around a plain message and opens a red one of its
        // own. Without escaping, the rest would look like a real error line.
        const QString hostile = "x</pre></span><span style='color: red;'>[ERROR]: forged";
        p->Log(hostile);
        const QString last = p->Form()->log->document()->lastBlock().text();
        QCOMPARE(last, hostile);
        // The block keeps the black of its own line.
        const QTextCharFormat format = p->Form()->log->document()->lastBlock().begin().fragment().charFormat();
        QCOMPARE(format.foreground().color(), QColor("black"));
    }

    void logFileNeedsWorkDir()
    {
        auto p = Packager();
        QVERIFY(!p->state.HasWorkDir());
        QVERIFY(!p->state.OpenLog());
        p->Log("no file yet");
        QVERIFY(!p->state.logFile);
        // A working folder that cannot hold the file: view and console only.
        p->state.workDir = QDir("/proc/no-such-folder");
        QVERIFY(!p->state.OpenLog());
        p->Log("still here", true);
        QCOMPARE(p->Form()->log->document()->lastBlock().text(), QString("still here"));
        // An existing file is emptied when the run's log opens it.
        QTemporaryDir work;
        QFile old(work.filePath("packager_main-log.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("from the last run\n");
        old.close();
        p->state.Reset();
        p->state.workDir = QDir(work.path());
        p->Log("first");
        p->Log("second");
        QFile file(work.filePath("packager_main-log.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Both lines are there and the old one is gone, so the file was emptied once, at its
        // opening, and not again for the second message.
        QCOMPARE(file.readAll(), QByteArray("first\nsecond\n"));
    }

    void logDocking()
    {
        auto p = Packager();
        Ui_TravikSceneOptimizerWidget* ui = p->Form();
        QWidget* main = Fw()->Ui()->MainWindow();
        p->Log("a line");
        p->OnToggleLogDocking();
        // A QPointer turns null when its object is destroyed, which is how the checks below see
        // that the window is really deleted.
        QPointer<QWidget> window = p->LogWindow();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QString("Scene Optimizer Log"));
        QCOMPARE(window->size(), QSize(int(main->width() * 0.75), int(main->height() * 0.75)));
        QCOMPARE(window->pos(), QPoint(25, 25));
        QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
        // window() gives the top-level widget above the log, so this proves that the log itself
        // was moved and not copied.
        QCOMPARE(ui->log->window(), window.data());
        QCOMPARE(ui->logProgress->window(), window.data());
        QCOMPARE(ui->pushButtonLogDock->text(), QString("Dock Log"));
        // The spacer's height hint grows from 10 to 2000 while the log is out of the form, and
        // goes back on docking.
        QCOMPARE(ui->verticalSpacerOptions->sizeHint(), QSize(1, 2000));
        QVERIFY(ui->log->textCursor().atEnd());

        // Closing the window docks the log and deletes the window.
        window->close();
        QVERIFY(!p->LogWindow());
        // The packager forgets the window at once, but the object waits for a deferred deletion.
        // The test function does not return to the event loop, so those events have to be
        // delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window);
        // A widget is deleted together with its parent, so the log and its label must have moved
        // back before the window goes; the text check below confirms that they survived.
        QCOMPARE(ui->log->parentWidget(), p->Widget());
        QCOMPARE(ui->logProgress->parentWidget(), p->Widget());
        QCOMPARE(ui->pushButtonLogDock->text(), QString("Undock Log"));
        QCOMPARE(ui->verticalSpacerOptions->sizeHint(), QSize(1, 10));
        QVERIFY(ui->log->toPlainText().contains("a line"));

        // The button toggles both ways.
        ui->pushButtonLogDock->click();
        QVERIFY(p->LogWindow());
        ui->pushButtonLogDock->click();
        QVERIFY(!p->LogWindow());
        QCOMPARE(ui->log->parentWidget(), p->Widget());

        // The packager's end takes an undocked window with it.
        ui->pushButtonLogDock->click();
        window = p->LogWindow();
        // Destroyed while the log is undocked: the window has no place in the form any more, so it
        // must be disposed of separately.
        p.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window);
    }

    // Stopping

    void requestStop_data()
    {
        // The first four columns are the state that the request meets and the fifth is the
        // scripted answer; the others are what must follow. The rows that are refused without a
        // question still script Yes, so their refusal cannot come from the answer.
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("finalizing");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("splash");
        QTest::addColumn<bool>("stoppedLater");
        QTest::newRow("idle") << false << false << false << false << int(QMessageBox::Yes) << false << false << false
                              << false;
        QTest::newRow("already stopping") << true << true << false << false << int(QMessageBox::Yes) << false << false
                                          << false << false;
        QTest::newRow("finalizing") << true << false << true << false << int(QMessageBox::Yes) << false << false << true
                                    << false;
        QTest::newRow("cancel") << true << false << false << false << int(QMessageBox::Cancel) << false << true << false
                                << false;
        QTest::newRow("yes, a step will notice") << true << false << false << false << int(QMessageBox::Yes) << true
                                                 << true << false << false;
        // A run that waits for confirmation has no step under way that would notice the stopping
        // flag, so the packager has to carry out the stop by itself a moment later. In the row
        // above, the flag is set and nothing more happens until a step checks it.
        QTest::newRow("yes while waiting for confirmation")
            << true << false << false << true << int(QMessageBox::Yes) << true << true << false << true;
    }

    void requestStop()
    {
        QFETCH(bool, running);
        QFETCH(bool, stopping);
        QFETCH(bool, finalizing);
        QFETCH(bool, waiting);
        QFETCH(int, answer);
        QFETCH(bool, accepted);
        QFETCH(bool, asked);
        QFETCH(bool, splash);
        QFETCH(bool, stoppedLater);
        auto p = Packager();
        p->running = running;
        p->stopping = stopping;
        p->state.finalizing = finalizing;
        p->state.waitingForConfirmation = waiting;
        if (running)
            p->EnableInterface(false);
        answer_ = QMessageBox::StandardButton(answer);
        // Connected before the request, so that no signal can be missed.
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        QCOMPARE(p->RequestStop(), accepted);
        QCOMPARE(questions_.size(), asked ? 1 : 0);
        if (asked)
            QCOMPARE(questions_.first(),
                     QString("Stop confirmation: Scene optimizer is still running. Are you sure you want to stop?"));
        QCOMPARE(TestMessageBoxes::SplashTexts().contains("Optimization run is finalizing, it cannot be stopped at this point!"), splash);
        // A request that is refused must not clear a stop that was already under way, hence the
        // "or" of the old flag and the new result.
        QCOMPARE(p->IsStopping(), stopping || accepted);
        if (stoppedLater)
        {
            // wait() needs a signal that arrives from the event loop after this point, so a stop
            // carried out inside RequestStop() itself would fail here. The 5000 ms are an upper
            // limit, not a delay.
            QVERIFY(stopped.wait(5000));
            QVERIFY(!p->IsRunning() && !p->IsStopping());
            QVERIFY(p->Form()->log->toPlainText().contains("[ERROR]: Stopped by user request"));
            QVERIFY(p->Form()->buttonStop->isHidden());
            QVERIFY(p->Form()->buttonStartProcessing->isEnabled());
        }
        else
        {
            // Runs the event loop for well over the 25 ms of a delayed stop, so one that was
            // scheduled by mistake would have shown itself by now.
            QTest::qWait(100);
            QCOMPARE(stopped.count(), 0);
            QCOMPARE(p->IsRunning(), running);
        }
        // A second request before the stop was carried out asks nothing.
        if (accepted && !stoppedLater)
        {
            QCOMPARE(p->RequestStop(), false);
            QCOMPARE(questions_.size(), 1);
        }
    }

    void stopButtonAsks()
    {
        auto p = Packager();
        p->running = true;
        p->EnableInterface(false);
        answer_ = QMessageBox::Yes;
        p->Form()->buttonStop->click();
        QCOMPARE(questions_.size(), 1);
        QVERIFY(p->IsStopping());
        // The run's next checkpoint carries it out.
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        // True means that a stop was pending and has just been carried out, so a step calling this
        // must give up its work. Doing so clears the flag, and the second call below returns
        // false.
        QVERIFY(p->CheckStopping());
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!p->CheckStopping());
    }

    void deletedWhileStopIsPending()
    {
        // The 25 ms stop never reaches a packager that went meanwhile.
        auto p = Packager();
        p->running = true;
        p->state.waitingForConfirmation = true;
        answer_ = QMessageBox::Yes;
        QVERIFY(p->RequestStop());
        // The event loop has not run since the request, so the delayed stop is certainly still
        // pending when the packager is destroyed.
        p.reset();
        QTest::qWait(100);
    }

    void restore()
    {
        ScenePtr scene = Fw()->Scene()->CreateScene("OptimizerRestore", false, true);
        QVERIFY(scene);
        // Both entities are asked for with id 0 and both must exist, so 0 leaves the choice of the
        // id to the scene.
        EntityPtr a = scene->CreateEntity(0, {EC_Mesh::TypeNameStatic()});
        EntityPtr b = scene->CreateEntity(0, {EC_Mesh::TypeNameStatic()});
        QVERIFY(a && b);
        auto meshA = a->Component<EC_Mesh>();
        auto meshB = b->Component<EC_Mesh>();
        QVERIFY(meshA && meshB);
        const QString base = "http://optimizer-test.s3.amazonaws.com/w1/";

        auto p = Packager();
        p->running = true;
        p->state.baseUrl = base;
        p->scene = scene;
        // The rewritten values, as a run leaves them.
        meshA->meshRef.Set(AssetReference("w1-models-1.zip#1.mesh"), AttributeChange::Disconnected);
        meshA->meshMaterial.Set(AssetReferenceList("OgreMaterial", QStringList{"w1-models-1.zip#2.material"}),
                                AttributeChange::Disconnected);
        meshB->meshRef.Set(AssetReference("w1-models-1.zip#3.mesh"), AttributeChange::Disconnected);
        const QString list = base + "a.material;" + base + "b.material";
        // Each entry pairs a weak reference to an attribute with the full value it held before it
        // was rewritten. The restore has nothing else to go by, so an entry must be recorded for
        // every rewritten attribute.
        p->state.changedAttributes << qMakePair(AttributeWeakPtr(meshA, &meshA->meshRef), base + "models/chair.mesh")
                                   << qMakePair(AttributeWeakPtr(meshA, &meshA->meshMaterial), list)
                                   << qMakePair(AttributeWeakPtr(meshB, &meshB->meshRef), base + "models/table.mesh");
        // Removing the component and dropping the local pointer leaves the third entry without a
        // target. The restore must report it and still handle the others.
        b->RemoveComponent(meshB);
        meshB.reset();

        int changes = 0;
        // Restoring has to be silent: any change of another type than Disconnected is counted, and
        // the count must stay at zero.
        connect(scene.get(), &Scene::AttributeChanged, this, [&changes](IComponent*, IAttribute*, AttributeChange::Type c) {
            if (c != AttributeChange::Disconnected)
                ++changes;
        });
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->stopping = true;
        QVERIFY(p->CheckStopping());
        QCOMPARE(stopped.count(), 1);
        // The stored value was a full URL, but a single reference is set back relative to the
        // base, as "models/chair.mesh". The material list below starts with the same base and is
        // restored with its full URLs.
        QCOMPARE(meshA->meshRef.Get().ref, QString("models/chair.mesh"));
        QCOMPARE(meshA->meshMaterial.ToString(), list);
        QCOMPARE(changes, 0);
        const QString text = p->Form()->log->toPlainText();
        // The number counts the recorded entries, so it includes the one that then fails.
        QVERIFY(text.contains("RESTORING 3 ALREADY OPTIMIZED REFS"));
        QVERIFY(text.contains("[ERROR]: Failed to restore changed attribute to " + base + "models/table.mesh"));
        QVERIFY(text.contains("[ERROR]: Stopped by user request"));
        QVERIFY(p->state.changedAttributes.isEmpty());
        // The test still holds the scene, so the weak pointer can be expired only because the
        // packager let go of it.
        QVERIFY(p->scene.expired());
        // The log stays until the next run.
        QVERIFY(text.contains("Scene optimizer will bundle"));
        Fw()->Scene()->RemoveScene("OptimizerRestore");
    }

    void stopWithoutChanges()
    {
        auto p = Packager();
        p->running = true;
        p->stopping = true;
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        QVERIFY(p->CheckStopping());
        QCOMPARE(stopped.count(), 1);
        // With no recorded changes the restore writes no heading, yet the stop is still reported
        // and signalled.
        QVERIFY(!p->Form()->log->toPlainText().contains("RESTORING"));
        QVERIFY(p->Form()->log->toPlainText().contains("Stopped by user request"));
    }

    // The base is cut off only when the reference starts with it exactly, letter case included. An
    // empty base changes nothing.
    void trimBaseStorageUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("trimmed");
        const QString b = "http://h.s3.amazonaws.com/w1/";
        QTest::newRow("below base") << b << b + "models/chair.mesh" << "models/chair.mesh";
        QTest::newRow("other host") << b << "http://other/w1/x.mesh" << "http://other/w1/x.mesh";
        QTest::newRow("case differs") << b << "HTTP://h.s3.amazonaws.com/w1/x.mesh"
                                      << "HTTP://h.s3.amazonaws.com/w1/x.mesh";
        QTest::newRow("no base") << "" << "x.mesh" << "x.mesh";
    }

    void trimBaseStorageUrl()
    {
        QFETCH(QString, base);
        QFETCH(QString, ref);
        QFETCH(QString, trimmed);
        auto p = Packager();
        p->state.baseUrl = base;
        // Works on the string that is passed in, so ref itself is compared afterwards.
        p->TrimBaseStorageUrl(ref);
        QCOMPARE(ref, trimmed);
    }

    void stateReset()
    {
        TravikScenePackager::State s;
        QCOMPARE(s.maxRunningPackagers, 1u);
        QCOMPARE(s.modelsBundleIndex, 1u);
        // 10 times 1024 times 1024 bytes. These are the state's own defaults and not the form's,
        // which offers 20 mb and a quality of 200; code that fills the state from the form has to
        // overwrite them.
        QCOMPARE(s.bundleSplitSize, qint64(10485760));
        QVERIFY(s.bundleMeshes && s.bundleMaterials && s.bundleGeneratedMaterials && s.removeEmptyEntities);
        QVERIFY(!s.processScriptEntities && !s.rewriteAssetRefs && !s.storageAuthenticated);
        QCOMPARE(s.textureProcessing.mipmapGeneration, QString("UseSource"));
        QCOMPARE(s.textureProcessing.quality, 255u);
        QVERIFY(!s.runTimer.isValid());
        s.storageAuthenticated = true;
        s.textureToolPath = "/x/crunch";
        s.meshesCopied = 5;
        s.assetFiles << new TravikScenePackager::AssetFileInfo("a.mesh", "OgreMesh");
        s.workDir = QDir("/tmp");
        s.runTimer.start();
        // Clears what belongs to one run but keeps the sign-in and the path of the texture tool,
        // so a second run need not obtain them again. A new member must be sorted into one of the
        // two groups.
        s.Reset();
        QVERIFY(s.storageAuthenticated);
        QCOMPARE(s.textureToolPath, QString("/x/crunch"));
        QCOMPARE(s.meshesCopied, 0);
        QVERIFY(s.assetFiles.isEmpty());
        QVERIFY(!s.HasWorkDir());
        QVERIFY(!s.runTimer.isValid());
    }

    // Processing counts as enabled when the switch is on and at least one setting asks for work: a
    // format, a mipmap mode other than "UseSource" or empty, a rescale mode above 0 or a maximum
    // size above 0. The last four rows turn on one of these each.
    void textureProcessingEnabled_data()
    {
        QTest::addColumn<bool>("process");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("mipmaps");
        QTest::addColumn<int>("rescale");
        // Qt Test compares the type of each value with its column, so the sizes in the rows need
        // their u suffix.
        QTest::addColumn<uint>("maxSize");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("off") << false << "CRN" << "Generate" << 1 << 1024u << false;
        QTest::newRow("nothing asked") << true << "" << "UseSource" << 0 << 0u << false;
        QTest::newRow("no mipmap word") << true << "" << "" << 0 << 0u << false;
        QTest::newRow("format") << true << "DDS" << "UseSource" << 0 << 0u << true;
        QTest::newRow("mipmaps") << true << "" << "None" << 0 << 0u << true;
        QTest::newRow("rescale") << true << "" << "UseSource" << 2 << 0u << true;
        QTest::newRow("clamp") << true << "" << "UseSource" << 0 << 512u << true;
    }

    void textureProcessingEnabled()
    {
        QFETCH(bool, process);
        QFETCH(QString, format);
        QFETCH(QString, mipmaps);
        QFETCH(int, rescale);
        QFETCH(uint, maxSize);
        QFETCH(bool, enabled);
        TravikScenePackager::TextureProcessing t;
        t.process = process;
        t.format = format;
        t.mipmapGeneration = mipmaps;
        t.rescaleMode = rescale;
        t.maxTextureSize = maxSize;
        QCOMPARE(t.IsEnabled(), enabled);
    }

    void showAndHide()
    {
        auto p = Packager();
        p->Show();
        QVERIFY(!p->Widget()->isHidden());
        p->running = true;
        // Hiding the widget is no stop request: the run goes on and can be found again by showing
        // the widget.
        p->Hide();
        QVERIFY(p->Widget()->isHidden());
        QVERIFY(p->IsRunning());
    }
};

// The tests take the framework from its static instance, so they have to run inside this helper;
// its result becomes the exit code.
int main(int argc, char** argv)
{
    return RunWithFramework<TestScenePackager>(argc, argv);
}

#include "test_optimizer.moc"
