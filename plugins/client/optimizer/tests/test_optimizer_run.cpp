// The optimization run's start: the start button's refusals, the backup's
// hand-over, the run's settings and checks (all logged in one attempt), the
// bundle prefix with its run stamp, the texture tool's question, empty
// entities, the waiting for assets against held transfers of a loopback HTTP
// server (delays and types through an injected scheduler, a stop and a
// removed scene while waiting), and the clearing of the working folder.
#include "HttpTestServer.h"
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

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{
// The one name under which SetDefaultStorage adds its storage and cleanup takes it out again, so
// no test passes its default storage on to the next.
const QString cWorldStorage = "RunTestWorld";
// Written without a slash at the end: runSettingsAndHandOver expects the run to add one to its
// base url.
const QString cBase = "http://127.0.0.1:9/worlds/plaza";

// Writes a small file and makes the folders above it first. Returns false when the file cannot be
// opened or the data is not taken in full; the destructor closes the file.
bool WriteFile(const QString& path, const QByteArray& data = "x")
{
    // The result is not looked at, as a folder that could not be made shows up in the failing open
    // below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}
}  // namespace

// QtTest runs init and cleanup around each data row, so folder, scene, log capture and scripted
// answers are new for every row. Only the notifications and the framework with its config live
// through the whole program. The packagers are locals of the tests and therefore die before
// cleanup deletes the storage and the folder they were given.
class TestScenePackagerRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<TravikNotifications> notifications_;
    // Owned here and handed to the packager as a plain pointer, so it must outlive the packager of
    // the test.
    std::unique_ptr<OrvaniteStorage> storage_;
    // Captures the framework's log, which is apart from the log widget that LogText reads. Made
    // anew in init, so a message of an earlier test cannot satisfy a check.
    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<QTemporaryDir> dir_;
    // Null after a test that removed the scene itself, which is why cleanup asks before it uses
    // it.
    ScenePtr scene_;
    /// The titles and texts of the boxes asked, and the answers given in turn
    /// (Abort once they run out).
    QStringList asked_;
    QList<QMessageBox::StandardButton> answers_;
    /// The steps the run scheduled, with their delays.
    QList<QPair<int, void (TravikScenePackager::*)()>> scheduled_;

    Framework* Fw() const { return Framework::instance; }

    /// A storage that knows the world's scene file under the key; the key
    /// "" leaves it without one.
    OrvaniteStorage* Storage(const QString& key)
    {
        // This deletes the storage of an earlier call, so a test calls the helper once, before it
        // makes its packager.
        storage_.reset(new OrvaniteStorage(Fw()));
        storage_->SetNotifications(notifications_.get());
        if (!key.isEmpty())
        {
            // The key is encoded but keeps its slashes: "worlds/plaza/scene.txml" gives the host
            // followed by "/worlds/plaza/scene.txml", while a blank in a key would become "%20".
            const QString host = "http://optimizer-run.s3.amazonaws.com";
            storage_->SetStorageInformation(host, host + "/" + QString(QUrl::toPercentEncoding(key, "/")));
        }
        // Taken out of the asset API so that a storage under this name cannot take part when the
        // run looks for the scene's default storage.
        Fw()->Asset()->RemoveAssetStorage(OrvaniteStorage::WorldAssetStorageName);
        return storage_.get();
    }

    // Replaces the default storage; an empty base only removes it, which the "everything missing"
    // row needs. QVERIFY returns from this helper alone: on a failure the test is marked as failed
    // but its body still goes on.
    void SetDefaultStorage(const QString& base)
    {
        Fw()->Asset()->RemoveAssetStorage(cWorldStorage);
        if (!base.isEmpty())
            QVERIFY(Fw()->Asset()->DeserializeAssetStorageFromString(
                "src=" + base + ";name=" + cWorldStorage + ";type=HttpAssetStorage;default=true"));
    }

    // Builds a packager whose boxes, clock, scheduler and tool path are all replaced, so that no
    // test opens a dialog or waits for a timer. The replacements capture the test object and use
    // its lists, which init empties. Tests change single fields afterwards, before they call the
    // step they look at.
    std::unique_ptr<TravikScenePackager> Packager(OrvaniteStorage* storage)
    {
        std::unique_ptr<TravikScenePackager> p(new TravikScenePackager(Fw(), storage, notifications_.get()));
        TravikScenePackager::Dialogs dialogs;
        // One function serves questions and warnings, so asked_ keeps the order across both. The
        // offered buttons and the default button are ignored; with no answer left, an unexpected
        // box is declined with Abort.
        auto answer = [this](const QString& title, const QString& text, QMessageBox::StandardButtons,
                             QMessageBox::StandardButton) {
            asked_ << title + ": " + text;
            return answers_.isEmpty() ? QMessageBox::Abort : answers_.takeFirst();
        };
        dialogs.question = answer;
        dialogs.warning = answer;
        p->SetDialogs(dialogs);
        // A fixed time in UTC makes the run's stamp predictable: 10:15:00 on 31 January 2025
        // becomes "20250131T101500Z".
        p->runClock = []() { return QDateTime(QDate(2025, 1, 31), QTime(10, 15, 0), Qt::UTC); };
        // The step is only noted down, never called. A run therefore halts at each point where it
        // would wait, and the test can check the delay and the step, or call the step itself.
        p->runSchedule = [this](int msecs, void (TravikScenePackager::*step)()) { scheduled_ << qMakePair(msecs, step); };
        // A file that stands in for the texture tool.
        const QString tool = dir_->filePath("tools/crunch");
        // The result cannot be checked with QVERIFY, since that macro returns without a value and
        // this function returns one.
        WriteFile(tool);
        p->runToolPath = [tool]() { return tool; };
        // Only the path is set, the folder does not exist yet. A test that writes nothing into it
        // therefore gets no question about clearing.
        p->Form()->outputDirectoryLineEdit->setText(dir_->filePath("work"));
        p->Form()->bundlePrefixLineEdit->setText("plaza");
        // Set by hand as no sign-in takes place; without it the start button refuses, as the first
        // row of startRefusals shows.
        p->state.storageAuthenticated = true;
        return p;
    }

    /// A packager as the backup's success leaves it: running, in the world
    /// with the scene file "worlds/plaza/scene.txml" and the default storage.
    std::unique_ptr<TravikScenePackager> RunningPackager()
    {
        SetDefaultStorage(cBase);
        auto p = Packager(Storage("worlds/plaza/scene.txml"));
        // Set directly, so that Run and TryStartProcessing can be tested without passing through
        // Start and a real backup.
        p->running = true;
        return p;
    }

    // What the user sees in the tool's log widget, as plain text without its formatting.
    QString LogText(TravikScenePackager* p) const { return p->Form()->log->toPlainText(); }

private slots:
    void initTestCase()
    {
        notifications_.reset(new TravikNotifications(Fw()));
        // Removes settings that an earlier execution of the program saved. This happens once, not
        // per test: what Run saves in one test is still there for the following ones.
        QFile::remove(Fw()->Config()->FilePath(TravikScenePackager::ConfigFile));
    }

    // A failing QVERIFY in here makes QtTest skip the test function for this row, so the tests can
    // rely on a valid folder and scene.
    void init()
    {
        dir_.reset(new QTemporaryDir());
        QVERIFY(dir_->isValid());
        asked_.clear();
        answers_.clear();
        scheduled_.clear();
        log_.reset(new LogCapture());
        scene_ = Fw()->Scene()->CreateScene("RunTest", false, true);
        QVERIFY(scene_);
        // The run takes the active scene from here; with a null one it ends with "Active scene is
        // null", see runWithoutRunOrScene.
        Fw()->Scene()->SetMainCameraScene(scene_.get());
    }

    // Runs after failed tests too, so it must cope with whatever state a test stopped in.
    void cleanup()
    {
        // The main camera's scene is unset first, so that it does not still name a scene that is
        // being removed.
        Fw()->Scene()->SetMainCameraScene(nullptr);
        if (scene_)
            Fw()->Scene()->RemoveScene(scene_->Name());
        scene_.reset();
        Fw()->Asset()->RemoveAssetStorage(cWorldStorage);
        log_.reset();
        storage_.reset();
        dir_.reset();
    }

    // The start button

    void startRefusals_data()
    {
        // Each row breaks one condition and leaves the others in order, so the message can only
        // come from that one.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("folder");  // "plain/x": below a plain file
        QTest::addColumn<QString>("message");
        QTest::newRow("not signed in") << false << "work"
                                       << "[ERROR]: Orvanite Storage access is required for running this tool. "
                                          "Please authenticate to storage.";
        QTest::newRow("no folder") << true << "" << "[ERROR]: Output directory is not defined.";
        // A folder below a plain file cannot be created whatever rights the user has. The message
        // is compared up to the path, which differs with each temporary folder.
        QTest::newRow("folder not creatable") << true << "plain/x"
                                              << "[ERROR]: Output directory does not exist on disk. Create it: ";
    }

    // Goes through the real button, so its connection to the start is tested as well. A refusal
    // comes before the run begins: neither Started nor Stopped is sent, and the button stays
    // usable for the next try.
    void startRefusals()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, folder);
        QFETCH(QString, message);
        auto p = Packager(Storage("worlds/plaza/scene.txml"));
        p->state.storageAuthenticated = signedIn;
        QVERIFY(WriteFile(dir_->filePath("plain")));
        // An empty name must stay empty, because filePath would turn it into the path of the
        // temporary folder, which exists.
        p->Form()->outputDirectoryLineEdit->setText(folder.isEmpty() ? folder : dir_->filePath(folder));
        QSignalSpy started(p.get(), &TravikScenePackager::Started);
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->Form()->buttonStartProcessing->click();
        QVERIFY2(LogText(p.get()).contains(message), qPrintable(LogText(p.get())));
        QCOMPARE(started.count(), 0);
        QCOMPARE(stopped.count(), 0);
        QVERIFY(!p->IsRunning());
        QVERIFY(p->Form()->buttonStartProcessing->isEnabled());
    }

    void startWhileBundlesWaitUploads()
    {
        // The click continues the run that waits for the user, no new run.
        auto p = Packager(Storage("worlds/plaza/scene.txml"));
        // A new run would have to ask before it clears this folder. That no box came and the file
        // is still there shows that Start left before that point.
        QVERIFY(WriteFile(dir_->filePath("work/keep.png")));
        p->running = true;
        p->state.waitingForConfirmation = true;
        QSignalSpy started(p.get(), &TravikScenePackager::Started);
        p->Start();
        QCOMPARE(started.count(), 0);
        QVERIFY(asked_.isEmpty());
        QVERIFY(QFile::exists(dir_->filePath("work/keep.png")));
    }

    // The question about clearing comes before the run counts as started, so declining it ends
    // with no Started signal and nothing deleted.
    void startDeclinedClearingKeepsAll()
    {
        auto p = Packager(Storage("worlds/plaza/scene.txml"));
        QVERIFY(WriteFile(dir_->filePath("work/old.zip")));
        QSignalSpy started(p.get(), &TravikScenePackager::Started);
        answers_ << QMessageBox::Abort;
        p->Start();
        QCOMPARE(asked_.size(), 1);
        QVERIFY(asked_.first().startsWith("Cleaning working directory: "));
        QCOMPARE(started.count(), 0);
        QVERIFY(!p->IsRunning());
        QVERIFY(QFile::exists(dir_->filePath("work/old.zip")));
    }

    void startWithoutStorageClientStops()
    {
        // The storage has no open client: the backup cannot start.
        auto p = Packager(Storage("worlds/plaza/scene.txml"));
        QSignalSpy started(p.get(), &TravikScenePackager::Started);
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->Start();
        // Unlike a refusal, this failure comes after the start, so the two signals come as a pair:
        // whoever reacted to Started also hears that the run is over.
        QCOMPARE(started.count(), 1);
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!p->IsRunning());
        QVERIFY(LogText(p.get()).contains("[ERROR]: Internal error while trying to backup current world state!"));
        // The folder was made ready; the introduction went with the new run.
        QVERIFY(QDir(dir_->filePath("work")).exists());
        QVERIFY(!LogText(p.get()).contains("Scene optimizer will bundle"));
        QVERIFY(p->Form()->buttonStartProcessing->isEnabled());
        // isHidden tells whether the button itself was hidden. isVisible would also be false just
        // because the form's window is not shown.
        QVERIFY(p->Form()->buttonStop->isHidden());
    }

    // A null answer stands for the failed backup. The message has to reach both the tool's own log
    // widget and the framework's log, where it carries the class name as a prefix.
    void backupFailedStops()
    {
        auto p = RunningPackager();
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->BackupCompleted(nullptr);
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!p->IsRunning());
        QVERIFY(LogText(p.get()).contains(
            "[ERROR]: Backup of current scene failed, cannot allow continue running the tool."));
        QVERIFY(log_->Contains("Error: [TravikScenePackager]: Backup of current scene failed"));
        // A late answer after the run ended changes nothing.
        p->BackupCompleted(nullptr);
        QCOMPARE(stopped.count(), 1);
    }

    // The run's checks

    void runWithoutRunOrScene()
    {
        // Two guards in the order Run meets them: first no run under way, then a run without an
        // active scene. Both send Stopped, so the count reaches 2 at the end.
        auto p = Packager(Storage("worlds/plaza/scene.txml"));
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->Run();
        QVERIFY(LogText(p.get()).contains("[ERROR]: Scene optimizers internal state is not valid. Aborting run..."));
        QCOMPARE(stopped.count(), 1);

        // The first call has left the packager not running; without this line the second one would
        // fail at the first guard again.
        p->running = true;
        Fw()->Scene()->SetMainCameraScene(nullptr);
        p->Run();
        QVERIFY(LogText(p.get()).contains("[ERROR]: Active scene is null, something is very wrong!"));
        QCOMPARE(stopped.count(), 2);
        QVERIFY(!p->IsRunning());
    }

    void runChecksAllAtOnce_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("folder");  // "plain/x": below a plain file
        QTest::addColumn<int>("splitSize");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("messages");
        // Five findings in one attempt. The ending ".zip" is only a warning, the other four are
        // errors that stop the run. The empty base leaves no default storage to detect a base url
        // from.
        QTest::newRow("everything missing")
            << "" << "world.zip" << "" << 0 << ""
            << QStringList{"[ERROR]: Input txml is not defined.",
                           "[WARNING]: Bundle prefix ends with .zip, cleaning it out!",
                           "[ERROR]: Output directory is not defined.",
                           "[ERROR]: Texture split size cannot be 0 or smaller.",
                           "[ERROR]: Forced base url could not be detected from scenes default storage."};
        // The key is there but ends in ".xml", so the message names it instead of calling it
        // undefined. Split size, prefix and storage are valid in this row.
        QTest::newRow("wrong key and folder")
            << "worlds/plaza/scene.xml" << "plaza" << "plain/x" << 20 << cBase
            << QStringList{"[ERROR]: Input txml is not a ref to a txml: worlds/plaza/scene.xml",
                           "[ERROR]: Output directory does not exist on disk. Please create it: "};
    }

    // Checks that Run gathers its findings instead of leaving at the first: all messages must be
    // in the log, yet Stopped comes once. Nothing may have been asked, scheduled or removed by
    // then.
    void runChecksAllAtOnce()
    {
        QFETCH(QString, key);
        QFETCH(QString, prefix);
        QFETCH(QString, folder);
        QFETCH(int, splitSize);
        QFETCH(QString, base);
        QFETCH(QStringList, messages);
        SetDefaultStorage(base);
        auto p = Packager(Storage(key));
        p->running = true;
        QVERIFY(WriteFile(dir_->filePath("plain")));
        p->Form()->outputDirectoryLineEdit->setText(folder.isEmpty() ? folder : dir_->filePath(folder));
        p->Form()->bundlePrefixLineEdit->setText(prefix);
        // A spin box clamps values to its range, so the minimum has to be lowered before 0 can be
        // set at all.
        p->Form()->spinBoxSplitSize->setMinimum(0);
        p->Form()->spinBoxSplitSize->setValue(splitSize);
        // An entity without components is what a successful run would remove, see
        // runSettingsAndHandOver. Here it has to survive.
        EntityPtr empty = scene_->CreateEntity(0, QStringList());
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->Run();
        const QString text = LogText(p.get());
        for (const QString& message : messages)
            QVERIFY2(text.contains(message), qPrintable(message + "\n---\n" + text));
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!p->IsRunning());
        QVERIFY(scheduled_.isEmpty());
        QVERIFY(asked_.isEmpty());
        // A failed run leaves the scene alone.
        QVERIFY(scene_->EntityById(empty->Id()));
    }

    // Follows one successful Run from the form to the hand-over: settings are read into the state
    // and saved, the folder is cleared, empty entities are removed, and the first look at the
    // assets is scheduled. Most fields are set to values that have to be changed or looked up on
    // the way.
    void runSettingsAndHandOver()
    {
        auto p = RunningPackager();
        Ui_TravikSceneOptimizerWidget* ui = p->Form();
        // The blanks are trimmed before the ending is cut; otherwise the text would end in a blank
        // and ".zip" would stay. The result is "world" plus "-20250131T101500Z-".
        ui->bundlePrefixLineEdit->setText("  world.zip ");
        // The form counts in megabytes, the state in bytes: 4096 * 1024 * 1024 = 4294967296. That
        // is 2 to the power of 32, one more than an unsigned 32-bit number holds, so a narrower
        // calculation would show.
        ui->spinBoxSplitSize->setValue(4096);
        ui->bundleMeshesCheckBox->setChecked(false);
        ui->checkBoxProcessScriptEnts->setChecked(false);
        ui->checkBoxProcessTextures->setChecked(true);
        ui->comboBoxTextureFormat->setCurrentIndex(ui->comboBoxTextureFormat->findText("DDS"));
        // The boxes are set by index, so this test depends on the order of their entries: index 4
        // must give 512 here, and index 2 of the mipmap box "None".
        ui->comboBoxMaxTexSize->setCurrentIndex(4);
        ui->comboBoxRescaleMode->setCurrentIndex(3);
        ui->comboBoxTextureMipmapGeneration->setCurrentIndex(2);
        // Again the minimum is lowered to get a 0 in; the state is expected to hold 1 instead.
        ui->spinBoxTextureMaxMipmaps->setMinimum(0);
        ui->spinBoxTextureMaxMipmaps->setValue(0);
        // A leftover of an earlier run lies at the top: asked about again.
        QVERIFY(WriteFile(dir_->filePath("work/notes.md")));
        QVERIFY(WriteFile(dir_->filePath("work/old-scene.txml")));
        answers_ << QMessageBox::Yes;

        EntityPtr kept = scene_->CreateEntity(0, {EC_Mesh::TypeNameStatic()});
        EntityPtr empty1 = scene_->CreateEntity(0, QStringList());
        EntityPtr empty2 = scene_->CreateEntity(0, QStringList());
        // Ids are kept and the pointers dropped, so that afterwards only the scene can answer
        // whether the entities still exist.
        const entity_id_t id1 = empty1->Id(), id2 = empty2->Id();
        empty1.reset();
        empty2.reset();

        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->Run();
        QCOMPARE(stopped.count(), 0);
        QVERIFY(p->IsRunning());
        const TravikScenePackager::State& s = p->state;
        QCOMPARE(s.inputTxml, QString("worlds/plaza/scene.txml"));
        QCOMPARE(s.bundlePrefix, QString("world-20250131T101500Z-"));
        QVERIFY(LogText(p.get()).contains("[WARNING]: Bundle prefix ends with .zip, cleaning it out!"));
        QCOMPARE(s.baseUrl, cBase + "/");
        QCOMPARE(s.bundleSplitSize, Q_INT64_C(4294967296));
        QVERIFY(!s.bundleMeshes);
        // These options are not touched above, so the check covers what the form holds by itself.
        QVERIFY(s.bundleMaterials && s.bundleGeneratedMaterials && s.rewriteAssetRefs && s.removeEmptyEntities);
        QVERIFY(!s.processScriptEntities);
        QVERIFY(s.textureProcessing.process);
        QCOMPARE(s.textureProcessing.format, QString("DDS"));
        QCOMPARE(s.textureProcessing.maxTextureSize, 512u);
        QCOMPARE(s.textureProcessing.rescaleMode, 3);
        QCOMPARE(s.textureProcessing.mipmapGeneration, QString("None"));
        QCOMPARE(s.textureProcessing.maxMipmaps, 1u);
        QCOMPARE(s.textureProcessing.quality, 200u);
        QCOMPARE(s.textureProcessing.supportedInputFormats,
                 QStringList({"dds", "png", "jpg", "jpeg", "crn", "bmp", "tga"}));
        QCOMPARE(s.workDir.absolutePath(), QDir(dir_->filePath("work")).absolutePath());
        QVERIFY(s.runTimer.isValid());
        QCOMPARE(ui->logProgress->text(), QString("Waiting for assets"));

        // The clearing asked once; the top-level scene file went, the notes stay.
        QCOMPARE(asked_.size(), 1);
        QVERIFY(!QFile::exists(dir_->filePath("work/old-scene.txml")));
        QVERIFY(QFile::exists(dir_->filePath("work/notes.md")));

        // Both entities without components are counted and gone, while the one with a mesh
        // component stays.
        QCOMPARE(s.removedEmptyEntities, 2);
        QVERIFY(!scene_->EntityById(id1) && !scene_->EntityById(id2));
        QVERIFY(scene_->EntityById(kept->Id()));

        // Run does not begin processing itself. It leaves one step due in 10 ms,
        // TryStartProcessing, which then decides whether to wait for assets.
        QCOMPARE(scheduled_.size(), 1);
        QCOMPARE(scheduled_.first().first, 10);
        QVERIFY(scheduled_.first().second == &TravikScenePackager::TryStartProcessing);
        // The settings were saved with the run.
        QCOMPARE(Fw()->Config()->Read(TravikScenePackager::ConfigFile, TravikScenePackager::ConfigSection,
                                      "bundlesplitsize").toInt(), 4096);
        // Ends the run that is still waiting for its step before the packager is destroyed.
        p->Stop();
    }

    // The stamp follows the cleaned text after a "-", and another "-" closes the prefix. With no
    // text left there is no leading "-" either.
    void bundlePrefix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("cut");
        const QDateTime t(QDate(2025, 1, 31), QTime(10, 15, 0), Qt::UTC);
        QTest::newRow("plain") << "my-world" << t << "my-world-20250131T101500Z-" << false;
        QTest::newRow("zip") << "world.zip" << t << "world-20250131T101500Z-" << true;
        // Only the last ending is cut, once: "a.zip.zip" becomes "a.zip".
        QTest::newRow("zip twice") << "a.zip.zip" << t << "a.zip-20250131T101500Z-" << true;
        QTest::newRow("zip upper case stays") << "a.ZIP" << t << "a.ZIP-20250131T101500Z-" << false;
        QTest::newRow("empty: the stamp alone") << "" << t << "20250131T101500Z-" << false;
        QTest::newRow("blanks only") << "   " << t << "20250131T101500Z-" << false;
        // The blank in front is trimmed. Inside, blank, "#", "/", "?" and "%" each become "-",
        // while dots stay: "a-b-c-..--". The separator before the stamp makes the third "-" in the
        // row.
        QTest::newRow("hostile characters") << " a b#c/..?%" << t << "a-b-c-..---20250131T101500Z-" << false;
        // Half past midnight at one hour ahead of UTC is 23:30:05 of the day before, so day, month
        // and year all change in the stamp.
        QTest::newRow("local time to UTC")
            << "w" << QDateTime(QDate(2025, 1, 1), QTime(0, 30, 5), Qt::OffsetFromUTC, 3600)
            << "w-20241231T233005Z-" << false;
    }

    void bundlePrefix()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, time);
        QFETCH(QString, prefix);
        QFETCH(bool, cut);
        // Starts as the opposite of what is expected, so a function that leaves the flag unwritten
        // fails in either case.
        bool wasCut = !cut;
        QCOMPARE(TravikScenePackager::RunBundlePrefix(text, time, &wasCut), prefix);
        QCOMPARE(wasCut, cut);
    }

    // The tool matters only when textures are to be processed: with processing off, a missing tool
    // is not even asked about. The answer "yes" lets the run go on with processing turned off.
    // Where "asked" is false, the Abort in the row is never used.
    void textureTool_data()
    {
        QTest::addColumn<bool>("process");
        QTest::addColumn<bool>("toolThere");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("goesOn");
        QTest::addColumn<bool>("converts");
        QTest::newRow("missing, abort") << true << false << int(QMessageBox::Abort) << true << false << false;
        QTest::newRow("missing, yes") << true << false << int(QMessageBox::Yes) << true << true << false;
        QTest::newRow("missing, processing off") << false << false << int(QMessageBox::Abort) << false << true << false;
        QTest::newRow("there") << true << true << int(QMessageBox::Abort) << false << true << true;
    }

    void textureTool()
    {
        QFETCH(bool, process);
        QFETCH(bool, toolThere);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, goesOn);
        QFETCH(bool, converts);
        auto p = RunningPackager();
        // Replaces the path set by Packager with one where no file was written.
        if (!toolThere)
            p->runToolPath = [this]() { return dir_->filePath("no-such-tool/crunch"); };
        p->Form()->checkBoxProcessTextures->setChecked(process);
        answers_ << QMessageBox::StandardButton(answer);
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->Run();
        // The working folder does not exist in this test, so no question about clearing can add to
        // the count.
        QCOMPARE(asked_.size(), asked ? 1 : 0);
        if (asked)
            QCOMPARE(asked_.first(), QString("Cannot find texture tool: Texture tool cannot be found from install "
                                             "directory.\n\nDo you want continue anyway with texture processing "
                                             "disabled?"));
        QCOMPARE(stopped.count(), goesOn ? 0 : 1);
        QCOMPARE(p->IsRunning(), goesOn);
        QCOMPARE(scheduled_.size(), goesOn ? 1 : 0);
        // The state is compared only for a run that goes on; after an abort just the end of the
        // run counts.
        if (goesOn)
        {
            QCOMPARE(p->state.textureProcessing.process, converts);
            QCOMPARE(p->state.textureProcessing.IsEnabled(), converts);
        }
        p->Stop();
    }

    // Waiting for assets

    void waitingForAssets_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("count");  // transfers under way, one of them a script
        QTest::addColumn<bool>("meshes");
        QTest::addColumn<bool>("materials");
        QTest::addColumn<bool>("generated");
        QTest::addColumn<int>("delay");  // 0: no waiting, processing starts
        // The wait grows with the number of transfers: 99 give 1000 ms, 150 give 3000 and 300 give
        // 5000. The count includes the script, so this row has 98 meshes and one script.
        QTest::newRow("99 meshes") << "OgreMesh" << 99 << true << true << true << 1000;
        QTest::newRow("150 meshes") << "OgreMesh" << 150 << true << true << true << 3000;
        QTest::newRow("300 meshes") << "OgreMesh" << 300 << true << true << true << 5000;
        // A kind of asset is waited for only if something that needs it is bundled. Meshes are
        // under way here, but only materials are wanted, so processing starts at once.
        QTest::newRow("meshes not bundled") << "OgreMesh" << 5 << false << true << true << 0;
        QTest::newRow("scripts never wait") << "Script" << 5 << true << true << true << 0;
        // Textures are waited for on account of the generated materials, though the materials
        // themselves are not bundled.
        QTest::newRow("textures, generated materials") << "Texture" << 5 << true << false << true << 1000;
        QTest::newRow("materials, materials bundled") << "OgreMaterial" << 5 << false << true << false << 1000;
        QTest::newRow("materials not bundled") << "OgreMaterial" << 5 << true << false << false << 0;
    }

    // Calls TryStartProcessing directly with real transfers under way. The server holds its
    // answers, so the number of pending transfers cannot change between the requests and the
    // check.
    void waitingForAssets()
    {
        QFETCH(QString, type);
        QFETCH(int, count);
        QFETCH(bool, meshes);
        QFETCH(bool, materials);
        QFETCH(bool, generated);
        QFETCH(int, delay);

        // Transfers that the server holds: they stay under way, and end with
        // a refusal however the test ends.
        HttpTestServer server;
        QVERIFY(server.Listen());
        server.SetHandler([](const TestHttpRequest&) {
            TestHttpResponse r;
            r.hold = true;
            return r;
        });
        // A shared pointer calls its deleter even for null, so this runs on every way out, also
        // when a QVERIFY returns early. It is declared after the server and before the packager:
        // the packager goes first, then the transfers are ended, and the server is still there for
        // that.
        std::shared_ptr<void> refuseAtEnd(nullptr, [this, &server](void*) {
            server.SetHandler([](const TestHttpRequest&) {
                TestHttpResponse r;
                r.status = 404;
                return r;
            });
            // Released again in each round, because held requests may still reach the server while
            // frames are pumped. The loop ends when the asset API has no transfer left, or at the
            // time limit.
            PumpFramesUntil(Fw(), [this, &server]() {
                server.ReleaseAll();
                return Fw()->Asset()->PendingTransfers().empty();
            }, 60000);
        });
        // Counts from 1, so count - 1 requests of the row's type and the script below add up to
        // count. Each has its own address, so they are separate transfers.
        for (int i = 1; i < count; ++i)
            QVERIFY(Fw()->Asset()->RequestAsset(server.Url(QString("/a%1").arg(i)), type));
        // Another kind under way beside them counts but never makes the run wait.
        QVERIFY(Fw()->Asset()->RequestAsset(server.Url("/script.js"), "Script"));

        auto p = RunningPackager();
        // Run is skipped here, so the scene and the bundling choices that it would have taken from
        // the form are set by hand.
        p->scene = scene_;
        p->state.bundleMeshes = meshes;
        p->state.bundleMaterials = materials;
        p->state.bundleGeneratedMaterials = generated;
        p->TryStartProcessing();
        const QString waiting = QString("Waiting for %1 assets to finish loading...").arg(count);
        const QString text = LogText(p.get());
        if (delay)
        {
            // One further look is scheduled with the same step, so the run asks again after the
            // delay instead of blocking.
            QCOMPARE(scheduled_.size(), 1);
            QCOMPARE(scheduled_.first().first, delay);
            QVERIFY(scheduled_.first().second == &TravikScenePackager::TryStartProcessing);
            QVERIFY(text.contains(waiting));
            QVERIFY(log_->Contains("[TravikScenePackager]: " + waiting));
            QCOMPARE(p->Form()->buttonStartProcessing->text(), QString("Loading assets..."));
            QVERIFY(!text.contains("Processing scene"));
            QVERIFY(p->IsRunning());
        }
        else
        {
            // Processing took over at once.
            QVERIFY(!text.contains("Waiting for"));
            QVERIFY(text.contains("All assets ready. Processing scene..."));
        }
        p->Stop();
    }

    void stopOrLostSceneWhileWaiting_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QString>("message");
        QTest::newRow("stop confirmed") << true << "[ERROR]: Stopped by user request";
        QTest::newRow("scene removed")
            << false << "[ERROR]: The scene being processed is no longer valid. Aborting...";
    }

    // Both cases change something between two looks at the assets. The next TryStartProcessing has
    // to end the run with one Stopped, and must not schedule another look.
    void stopOrLostSceneWhileWaiting()
    {
        QFETCH(bool, stop);
        QFETCH(QString, message);
        auto p = RunningPackager();
        p->scene = scene_;
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        if (stop)
        {
            // RequestStop asks before it does anything; the Yes lets it return true.
            answers_ << QMessageBox::Yes;
            QVERIFY(p->RequestStop());
        }
        else
        {
            Fw()->Scene()->SetMainCameraScene(nullptr);
            Fw()->Scene()->RemoveScene(scene_->Name());
            // The test's own reference has to go too, or the scene object would live on after its
            // removal.
            scene_.reset();
        }
        p->TryStartProcessing();
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!p->IsRunning());
        QVERIFY(!p->IsStopping());
        QVERIFY(LogText(p.get()).contains(message));
        QVERIFY(scheduled_.isEmpty());
    }

    // Clearing the working folder

    void clearing_data()
    {
        QTest::addColumn<QStringList>("files");  // "dir/" makes a folder; "@name" a link to the outside folder
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("removed");
        // At the top level the ending decides: logs, scene files and zips go, "image.png" stays.
        // Folders go as a whole, so "sub/x.png" is removed although it is a picture too. Of a link
        // only the link itself goes.
        QTest::newRow("the run's files go")
            << QStringList{"image.png", "log.txt", "scene.txml", "b.zip", "sub/deep/m.mesh", "sub/x.png",
                           "empty/", "@link"}
            << int(QMessageBox::Yes) << true << QStringList{"image.png"}
            << QStringList{"log.txt", "scene.txml", "b.zip", "sub", "empty", "link"};
        // Endings are compared with their case, so "A.TXT" and "b.Zip" are left alone even after a
        // Yes.
        QTest::newRow("case-sensitive endings stay")
            << QStringList{"A.TXT", "b.Zip", "c.txml"} << int(QMessageBox::Yes) << true
            << QStringList{"A.TXT", "b.Zip"} << QStringList{"c.txml"};
        QTest::newRow("abort keeps all")
            << QStringList{"log.txt", "sub/x.png", "@link"} << int(QMessageBox::Abort) << true
            << QStringList{"log.txt", "sub/x.png", "link"} << QStringList();
        // Hidden entries do not count as content: the folder passes as empty, without a question,
        // and they stay where they are.
        QTest::newRow("hidden only is empty")
            << QStringList{".hidden", ".cache/x.txt"} << int(QMessageBox::Abort) << false
            << QStringList{".hidden", ".cache/x.txt"} << QStringList();
        QTest::newRow("empty") << QStringList() << int(QMessageBox::Abort) << false << QStringList()
                               << QStringList();
    }

    // Builds the folder from the row, clears it once and compares three things: what is left on
    // the disk, what was asked, and what the log says.
    void clearing()
    {
        QFETCH(QStringList, files);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, removed);
        // Lies beside the working folder and is the target of "@" links. If clearing followed a
        // link, the file in it would be lost.
        const QString outside = dir_->filePath("outside");
        QVERIFY(WriteFile(outside + "/precious.txt", "keep me"));
        // The name contains characters that mean something in HTML. The box shows its text as
        // HTML, so the path must arrive there escaped.
        const QString folder = dir_->filePath("work <i>&amp;");
        QDir work(folder);
        QVERIFY(work.mkpath("."));
        for (const QString& f : files)
        {
            if (f.startsWith('@'))
                QVERIFY(QFile::link(outside, work.filePath(f.mid(1))));
            else if (f.endsWith('/'))
                QVERIFY(work.mkpath(f));
            else
                QVERIFY(WriteFile(work.filePath(f)));
        }

        // Clearing needs the form and the folder only, so no storage is made.
        auto p = Packager(nullptr);
        p->Form()->outputDirectoryLineEdit->setText(folder);
        answers_ << QMessageBox::StandardButton(answer);
        const bool result = p->CreateOrClearWorkingDirectory();
        // True either without a question, when there was nothing visible to delete, or after a
        // Yes. An Abort gives false.
        QCOMPARE(result, !asked || answer == QMessageBox::Yes);
        QCOMPARE(asked_.size(), asked ? 1 : 0);
        if (asked)
            QCOMPARE(asked_.first(), "Cleaning working directory: All existing files will be deleted from working "
                                     "directory:<br><b>" +
                                         QDir::toNativeSeparators(work.absolutePath()).toHtmlEscaped() +
                                         "</b><br><br>Are you sure you want to continue?");
        // exists follows a link to its target, so isSymLink is asked as well: a link counts as
        // kept even if its target were gone.
        for (const QString& k : kept)
            QVERIFY2(QFileInfo(work.filePath(k)).exists() || QFileInfo(work.filePath(k)).isSymLink(), qPrintable(k));
        // Here both must be false, otherwise a link left behind with a missing target would pass
        // as removed.
        for (const QString& r : removed)
            QVERIFY2(!QFileInfo(work.filePath(r)).exists() && !QFileInfo(work.filePath(r)).isSymLink(),
                     qPrintable(r));
        // The content is cleared, the working folder itself stays for the run to write into.
        QVERIFY(work.exists());
        // What a link pointed to is never touched.
        QFile precious(outside + "/precious.txt");
        QVERIFY(precious.open(QIODevice::ReadOnly));
        QCOMPARE(precious.readAll(), QByteArray("keep me"));
        const QString text = LogText(p.get());
        if (removed.contains("log.txt"))
            QVERIFY(text.contains("Removed file   : " + work.absoluteFilePath("log.txt")));
        if (removed.contains("sub"))
        {
            QVERIFY(text.contains("Removed folder : " + work.absoluteFilePath("sub/deep")));
            QVERIFY(text.contains("Removed folder : " + work.absoluteFilePath("sub")));
            // Files inside folders go without a line of their own, unless logs, scenes or zips.
            QVERIFY(!text.contains("m.mesh"));
        }
        if (removed.contains("link"))
            QVERIFY(text.contains("Removed link   : " + work.absoluteFilePath("link")));
    }

    // Root and home are turned down before any question, so a Yes given by habit cannot clear
    // them. No answers are queued here, so a box that did appear would get Abort. A folder that
    // does not exist gives false as well.
    void clearingRefusesRootAndHome()
    {
        auto p = Packager(nullptr);
        QVERIFY(!p->ClearDirectoryWithConfirmation(QDir::root()));
        QVERIFY(!p->ClearDirectoryWithConfirmation(QDir::home()));
        QVERIFY(asked_.isEmpty());
        QVERIFY(LogText(p.get()).contains("[ERROR]: Refusing to use " + QDir::toNativeSeparators(QDir::homePath())));
        QVERIFY(!p->ClearDirectoryWithConfirmation(QDir(dir_->filePath("does-not-exist"))));
    }
};

// The framework has to be up before QtTest calls the first function, since the tests reach
// everything through Framework::instance.
int main(int argc, char** argv)
{
    return RunWithFramework<TestScenePackagerRun>(argc, argv);
}

#include "test_optimizer_run.moc"
