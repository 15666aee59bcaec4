// The scene optimizer's packaging: the optimized scene's file name and file,
// the bundle table (names, order, compression, no zip for an empty kind or
// an empty next number), zips made one at a time with the real 7za, a failed
// and a hanging zip ending the run with the rewrites written back, the
// summary's exact lines, the confirmation box as rich text, upload progress
// and a refused batch. Offscreen; the run state is filled by hand.
#include "MessageBoxes.h"
#include "TestSupport.h"
#include "TravikScenePackager.h"
#include "ui_TravikSceneOptimizerWidget.h"

#include "Application.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "Framework.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikNotifications.h"
#include "UiAPI.h"
#include "UiMainWindow.h"
#include "ZipListing.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace
{
// The trailing slash lets a relative path be appended directly. Rewrites written back are expected
// without this base, as plain "models/chair.mesh".
const QString cBase = "http://optimizer-bundles.s3.amazonaws.com/w1/";

// Creates the parent folders first, so a file in a bundle folder that does not exist yet can be
// written in one call. QVERIFY here returns only from this helper: the test is marked failed, but
// the caller runs on. The bytes are flushed when the QFile goes out of scope, so they are on disk
// on return.
void Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

/// Entries of an archive as the installation's 7za lists them, sorted.
QStringList ArchiveEntries(const QString& archive)
{
    return ZipArchiveEntries(archive, Application::InstallationDirectory() + "7za");
}

// Turns the level into text so that a table row can be compared as a plain string. A level other
// than the two named gives "other", which matches no expected row.
QString CompressionName(TravikZipWorker::Compression c)
{
    return c == TravikZipWorker::CompressionFastest ? "fastest" : c == TravikZipWorker::CompressionNormal ? "normal" : "other";
}
}  // namespace

// One scene with one mesh serves the whole class, while the working folder, the log capture and
// the mesh reference are renewed for each data row. The tests fill the packager's state directly
// instead of processing a scene, then call one step of the run and check the log view, the log
// file, the message boxes and the mesh reference.
class TestScenePackagerBundles : public QObject
{
    Q_OBJECT

    std::unique_ptr<TravikNotifications> notifications_;
    std::unique_ptr<LogCapture> log_;
    // The folder is deleted with this object. The packagers are locals of the test functions, so
    // they are gone before cleanup() removes the files they work on.
    std::unique_ptr<QTemporaryDir> work_;
    ScenePtr scene_;
    // Shared ownership keeps the component reachable between tests. cleanupTestCase() has to drop
    // it before the scene is removed.
    boost::shared_ptr<EC_Mesh> mesh_;

    Framework* Fw() const { return Framework::instance; }

    // Builds a packager in the state that processing would leave behind, ready for
    // StartPackaging(). It needs init() to have run, as it uses the working folder and overwrites
    // the mesh reference. The caller adds the bundle counts and the files that go with them.
    std::unique_ptr<TravikScenePackager> Packager()
    {
        std::unique_ptr<TravikScenePackager> p(new TravikScenePackager(Fw(), nullptr, notifications_.get()));
        // Set by hand because no run was started. The tests later expect IsRunning() to be true
        // while the run waits for the user and false once it has ended.
        p->running = true;
        // Starting from a disabled form gives meaning to the later check that the start button is
        // enabled again when the run waits for confirmation.
        p->EnableInterface(false);
        p->scene = scene_;
        p->state.workDir = QDir(work_->path());
        p->state.baseUrl = cBase;
        // Only the last path segment matters for the output: the scene is expected as
        // My-World.txml directly in the working folder.
        p->state.inputTxml = "w1/My-World.txml";
        // One rewrite, as processing leaves it: recorded, applied silently.
        mesh_->meshRef.Set(AssetReference("w-models-1.zip#1.mesh"), AttributeChange::Disconnected);
        // The pair holds the attribute weakly and the reference it had before the rewrite. This is
        // what a failed or stopped run needs to put the old value back.
        p->state.changedAttributes << qMakePair(AttributeWeakPtr(mesh_, &mesh_->meshRef), cBase + "models/chair.mesh");
        p->state.totalRefsConverted = 1;
        return p;
    }

    /// A bundle folder holding files of UUID names.
    QStringList Fill(const QString& folder, int files, int size = 100)
    {
        QStringList names;
        for (int i = 0; i < files; ++i)
        {
            const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces) + ".bin";
            // The fill letter moves on with the index, so the files of one bundle differ in
            // content as well as in name: the first holds only "a", the second only "b".
            Write(work_->filePath(folder + "/" + name), QByteArray(size, char('a' + i)));
            names << name;
        }
        // ArchiveEntries() returns its list sorted too, so the two can be compared directly,
        // whatever order the archive has.
        names.sort();
        return names;
    }

    static QString LogText(TravikScenePackager& p) { return p.Form()->log->toPlainText(); }

    /// The lines the main log file received from offset on.
    QStringList FileLines(qint64 offset)
    {
        QFile f(work_->filePath("packager_main-log.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // Skipping what was logged earlier lets a test compare exactly the lines written by one
        // call. A file that cannot be opened gives an empty list.
        f.seek(offset);
        // Text ending in a newline leaves an empty last piece: "a", newline, "b", newline splits
        // into "a", "b" and "". That piece is dropped below, while a line holding a single space
        // stays, as the summary uses such lines as separators.
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    /// Runs the packaging start and waits for the run to ask or to stop.
    bool Package(TravikScenePackager& p, QSignalSpy& stopped)
    {
        // The zips are made after this call returns, so the wait below has to keep the event loop
        // running. The result is false only if two minutes pass; true does not tell waiting from
        // stopped, so callers also check the spy's count. The spy must exist before this call
        // because a run can stop inside it.
        p.StartPackaging();
        return QTest::qWaitFor([&]() { return p.state.waitingForConfirmation || stopped.count() > 0; }, 120000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Fw() && Fw()->Ui() && Fw()->Ui()->MainWindow());
        // The zip tests run the real tool, so a missing or non-executable one ends the whole class
        // here, with the directory printed, instead of failing test by test.
        QVERIFY2(QFileInfo(Application::InstallationDirectory() + "7za").isExecutable(),
                 qPrintable(Application::InstallationDirectory()));
        notifications_.reset(new TravikNotifications(Fw()));
        scene_ = Fw()->Scene()->CreateScene("OptimizerBundles", false, true);
        QVERIFY(scene_);
        EntityPtr chair = scene_->CreateEntity(0, {EC_Mesh::TypeNameStatic()});
        chair->SetName("Chair");
        mesh_ = chair->Component<EC_Mesh>();
        QVERIFY(mesh_);
        // A local entity must not reach the saved scene. zipsOneAtATime() looks for this name in
        // the file and expects not to find it.
        EntityPtr local = scene_->CreateLocalEntity({EC_Mesh::TypeNameStatic()});
        local->SetName("LocalOnly");
    }

    void cleanupTestCase()
    {
        // The test's own references go first, so that they do not keep the component and the scene
        // alive past RemoveScene().
        mesh_.reset();
        scene_.reset();
        Fw()->Scene()->RemoveScene("OptimizerBundles");
    }

    void init()
    {
        log_.reset(new LogCapture());
        work_.reset(new QTemporaryDir());
        // An earlier test may have left a zip reference or the shortened path in the shared mesh,
        // so each row starts again from the full URL.
        mesh_->meshRef.Set(AssetReference(cBase + "models/chair.mesh"), AttributeChange::Disconnected);
    }

    void cleanup()
    {
        log_.reset();
        // Boxes left open would be counted by the next test, which expects exactly one "ready for
        // uploading" box.
        TestMessageBoxes::CloseSplashes();
        work_.reset();
    }

    void outputSceneName_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("folder path") << "w1/sub/My-World.txml" << "My-World.txml";
        QTest::newRow("upper-case ending kept") << "w1/World.TXML" << "World.TXML";
        QTest::newRow("backslashes") << "w1\\sub\\World.txml" << "World.txml";
        QTest::newRow("no ending") << "w1/World" << "World.txml";
        QTest::newRow("empty key") << "" << "bundled-output-scene.txml";
        QTest::newRow("ends in a separator") << "w1/" << "bundled-output-scene.txml";
        // The last segment is "..", which has no .txml ending, so one is appended: ".." plus
        // ".txml" gives "...txml". That is an ordinary file name and no longer a step up to the
        // parent folder.
        QTest::newRow("dots stay in the folder") << "w1/.." << "...txml";
    }
    void outputSceneName()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        // The function is static, so the naming rule is checked without a packager or a run.
        QCOMPARE(TravikScenePackager::OutputSceneFileName(key), name);
    }

    void bundleTable_data()
    {
        // Copied counts and bundle numbers of the kinds, which of the current
        // numbers received a file, the texture settings, the zips expected.
        QTest::addColumn<QString>("prefix");
        // A kind with a count of 0 gives no zip at all, whatever its bundle number and size say.
        QTest::addColumn<QList<int>>("copied");    // meshes, materials, textures, generated
        // This is the number of the bundle being filled. The lower numbers are already closed and
        // always get a zip if the kind has files. Materials have no number, as they go into a
        // single bundle.
        QTest::addColumn<QList<int>>("indices");   // models, textures, generated
        // The bundle with the current number gets a zip only if this is above 0.
        QTest::addColumn<QList<int>>("current");   // bytes in the current numbered bundles
        QTest::addColumn<QString>("format");       // "": texture processing off
        QTest::addColumn<QStringList>("zips");
        QTest::newRow("empty prefix, one of each")
            << "" << QList<int>{1, 1, 1, 1} << QList<int>{1, 1, 1} << QList<int>{5, 5, 5} << ""
            << QStringList{"models-1.zip:models-1:normal", "materials.zip:materials:normal",
                           "textures-1.zip:textures-1:normal", "textures-generated-1.zip:textures-generated-1:normal"};
        // The bundle numbers of the other kinds stand at 1 here as well, but their zero counts
        // keep them out of the table.
        QTest::newRow("meshes only")
            << "w-" << QList<int>{3, 0, 0, 0} << QList<int>{1, 1, 1} << QList<int>{5, 0, 0} << ""
            << QStringList{"w-models-1.zip:models-1:normal"};
        // Models stand at number 3 with 0 bytes, so only 1 and 2 are listed; textures at 2 with 0
        // bytes give only 1. The generated textures have a count of 0 and are left out.
        QTest::newRow("next numbers empty")
            << "w-" << QList<int>{4, 0, 2, 0} << QList<int>{3, 2, 1} << QList<int>{0, 0, 0} << "CRN"
            << QStringList{"w-models-1.zip:models-1:normal", "w-models-2.zip:models-2:normal",
                           "w-textures-1.zip:textures-1:fastest"};
        // Here the current numbers hold bytes, so models and textures run up to and including 2.
        // The lower-case "crn" selects the fastest level just as "CRN" does, and only for the two
        // texture kinds: models and materials stay at normal.
        QTest::newRow("current numbers filled")
            << "w-" << QList<int>{4, 2, 2, 2} << QList<int>{2, 2, 1} << QList<int>{9, 9, 9} << "crn"
            << QStringList{"w-models-1.zip:models-1:normal", "w-models-2.zip:models-2:normal",
                           "w-materials.zip:materials:normal", "w-textures-1.zip:textures-1:fastest",
                           "w-textures-2.zip:textures-2:fastest",
                           "w-textures-generated-1.zip:textures-generated-1:fastest"};
        QTest::newRow("other format: normal level")
            << "w-" << QList<int>{0, 0, 1, 0} << QList<int>{1, 1, 1} << QList<int>{0, 9, 0} << "DDS"
            << QStringList{"w-textures-1.zip:textures-1:normal"};
        QTest::newRow("nothing copied") << "w-" << QList<int>{0, 0, 0, 0} << QList<int>{1, 1, 1}
                                        << QList<int>{0, 0, 0} << "CRN" << QStringList{};
    }
    void bundleTable()
    {
        QFETCH(QString, prefix);
        QFETCH(QList<int>, copied);
        QFETCH(QList<int>, indices);
        QFETCH(QList<int>, current);
        QFETCH(QString, format);
        QFETCH(QStringList, zips);
        // On the stack and without notifications: the table is computed from the state alone, and
        // no run is started.
        TravikScenePackager p(Fw(), nullptr, nullptr);
        p.state.workDir = QDir(work_->path());
        p.state.bundlePrefix = prefix;
        p.state.meshesCopied = copied[0];
        p.state.materialsCopied = copied[1];
        p.state.texturesCopied = copied[2];
        p.state.generatedMaterialTexturesCopied = copied[3];
        p.state.modelsBundleIndex = uint(indices[0]);
        p.state.texturesBundleIndex = uint(indices[1]);
        p.state.generatedTexturesBundleIndex = uint(indices[2]);
        p.state.modelsBundleSize = current[0];
        p.state.texturesBundleSize = current[1];
        p.state.generatedTexturesBundleSize = current[2];
        // An empty format column stands for texture processing switched off.
        p.state.textureProcessing.process = !format.isEmpty();
        p.state.textureProcessing.format = format;
        QStringList got;
        // Each zip becomes "file:folder:level". The prefix belongs to the file name only; the
        // folder inside the working directory goes without it.
        for (const TravikScenePackager::BundleZip& z : p.BundleZips())
            got << z.fileName + ":" + z.folder + ":" + CompressionName(z.compression);
        QCOMPARE(got, zips);
    }

    void zipsOneAtATime()
    {
        auto p = Packager();
        p->state.bundlePrefix = "w-";
        p->state.meshesCopied = 3;
        p->state.modelsBundleIndex = 3;  // the last mesh closed bundle 2
        p->state.materialsCopied = 1;
        p->state.texturesCopied = 1;
        const QStringList models1 = Fill("models-1", 2, 200000);
        const QStringList models2 = Fill("models-2", 1);
        const QStringList materials = Fill("materials", 1);
        const QStringList textures = Fill("textures-1", 1);

        // How many jobs run at once, sampled while the zips are made.
        int most = 0;
        // The timer fires in the event loop that Package() keeps running, so it samples between
        // the steps of the run without a thread of its own.
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&]() {
            int now = 0;
            // A worker counts only while it is running and not yet completed, so one that is just
            // winding down beside its successor is not taken for a second job.
            for (TravikZipWorker* w : p->state.packagers)
                if (w->isRunning() && !w->Completed())
                    ++now;
            most = qMax(most, now);
        });
        sampler.start(1);
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        QVERIFY(Package(*p, stopped));
        sampler.stop();
        QCOMPARE(stopped.count(), 0);
        // Exactly 1 shows two things: the sampler did catch a zip being made, and no sample saw
        // two at once.
        QCOMPARE(most, 1);

        QStringList names;
        // The workers stay in the list after their zips are done, so it still shows the order in
        // which the bundles were handled.
        for (TravikZipWorker* w : p->state.packagers)
        {
            names << w->DestinationFileName();
            QVERIFY(w->Succeeded());
        }
        QCOMPARE(names, (QStringList{"w-models-1.zip", "w-models-2.zip", "w-materials.zip", "w-textures-1.zip"}));
        QVERIFY(!QFileInfo::exists(work_->filePath("w-models-3.zip")));
        // Flat archives of the UUID-named files.
        QCOMPARE(ArchiveEntries(work_->filePath("w-models-1.zip")), models1);
        QCOMPARE(ArchiveEntries(work_->filePath("w-models-2.zip")), models2);
        QCOMPARE(ArchiveEntries(work_->filePath("w-materials.zip")), materials);
        QCOMPARE(ArchiveEntries(work_->filePath("w-textures-1.zip")), textures);
        // Each zip announced before it was made, in table order.
        const QStringList compressing = log_->lines.filter("Compressing ");
        // The size is checked before the loop because QCOMPARE leaves the test on a mismatch,
        // which keeps the indexing below within range.
        QCOMPARE(compressing.size(), 4);
        for (int i = 0; i < names.size(); ++i)
            QVERIFY2(compressing[i].contains("Compressing " + names[i] + " please wait..."), qPrintable(compressing[i]));

        // The optimized scene: saved without local entities.
        QCOMPARE(p->state.outputScene, work_->filePath("My-World.txml"));
        QFile txml(p->state.outputScene);
        QVERIFY(txml.open(QIODevice::ReadOnly));
        const QByteArray saved = txml.readAll();
        // The saved file must hold the rewritten reference, so the scene has to be saved while the
        // rewrite is still applied to the mesh.
        QVERIFY(saved.contains("w-models-1.zip#1.mesh"));
        QVERIFY(saved.contains("Chair"));
        QVERIFY(!saved.contains("LocalOnly"));

        // The summary lists the zips; the run waits for the user.
        const QString text = LogText(*p);
        for (const QString& n : names)
            QVERIFY(text.contains("-- " + work_->filePath(n)));
        QVERIFY(text.contains("-- Total compressed file size "));
        QCOMPARE(p->Form()->logProgress->text(), QString("Waiting for user confirmation to optimize..."));
        QCOMPARE(p->Form()->buttonStartProcessing->text(), QString("Optimize Scene"));
        QVERIFY(p->Form()->buttonStartProcessing->isEnabled());
        // Waiting for the user is part of the run: it still counts as running although the start
        // button can be clicked.
        QVERIFY(p->IsRunning());
        QVERIFY(TestMessageBoxes::SplashTexts().filter("Everything is ready for uploading").size() == 1);
        // Nothing restored while the run waits.
        QCOMPARE(mesh_->meshRef.Get().ref, QString("w-models-1.zip#1.mesh"));
    }

    void failedOrHangingZip_data()
    {
        QTest::addColumn<bool>("hanging");
        QTest::newRow("folder removed") << false;
        QTest::newRow("hanging tool killed at the limit") << true;
    }
    void failedOrHangingZip()
    {
        QFETCH(bool, hanging);
        auto p = Packager();
        p->state.bundlePrefix = "w-";
        p->state.meshesCopied = 1;
        p->state.materialsCopied = 1;
        Fill("models-1", 1);
        Fill("materials", 1);
        // The count still promises a materials bundle, so its zip is attempted and fails, while
        // the models zip before it succeeds.
        if (!hanging)
            QVERIFY(QDir(work_->filePath("materials")).removeRecursively());
        // Kept so that the variable can be put back; it is shared by the whole process and so by
        // the tests that follow.
        const QByteArray installation = qgetenv("DARIZI_INSTALL_DIR");
        QTemporaryDir install;
        if (hanging)
        {
            // The installation's copy whose zip tool never ends.
            const QString tool = install.filePath("7za");
            // With exec the shell is replaced by sleep, so killing the started process ends the
            // sleep itself and leaves no child behind. Its 300 seconds are longer than the two
            // minutes Package() waits, so only the time limit can end the run in time.
            Write(tool, "#!/bin/sh\nexec sleep 300\n");
            // A newly written file is not executable, and a tool that fails to start would not
            // test the time limit.
            QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            qputenv("DARIZI_INSTALL_DIR", install.path().toLocal8Bit());
            // 200 ms is the limit for one zip, and it appears in the log as "0.2 seconds".
            p->zipTimeLimitMs_ = 200;
        }
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        // The result is only stored here. A QVERIFY at this point could leave the test before the
        // environment variable is restored.
        const bool ended = Package(*p, stopped);
        qputenv("DARIZI_INSTALL_DIR", installation);
        QVERIFY(ended);
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!p->IsRunning());
        const QString text = LogText(*p);
        // Reported only once every zip is done, then nothing goes on.
        QVERIFY(text.contains("[ERROR]: Failed to create " + work_->filePath("w-materials.zip")));
        // The sleeping tool fails every zip, so the models zip is reported as well; with the
        // folder removed, only the materials zip is. Both errors in the hanging case also show
        // that a first failure does not keep the next zip from being tried.
        QCOMPARE(text.contains("[ERROR]: Failed to create " + work_->filePath("w-models-1.zip")), hanging);
        QVERIFY(text.indexOf("CREATED ZIP BUNDLES") < text.indexOf("Failed to create"));
        QVERIFY(text.contains("[ERROR]: All zip files were not created successfully, aborting optimization run!"));
        if (hanging)
            QVERIFY(log_->Contains("did not end within 0.2 seconds"));
        QVERIFY(!text.contains("UPLOADING"));
        QVERIFY(TestMessageBoxes::SplashTexts().filter("Everything is ready").isEmpty());
        // The rewrite is written back, silently.
        QVERIFY(text.contains("RESTORING 1 ALREADY OPTIMIZED REFS"));
        QCOMPARE(mesh_->meshRef.Get().ref, QString("models/chair.mesh"));
        // With the list emptied, a later stop has nothing left to write back a second time.
        QVERIFY(p->state.changedAttributes.isEmpty());
    }

    void summary_data()
    {
        QTest::addColumn<bool>("processing");
        QTest::addColumn<QStringList>("expected");
        // QtTest calls the data function before init(), when there is no working folder yet. The
        // placeholder stands in for its path until summary() replaces it.
        const QStringList head{
            " ",
            "PATHS",
            "-- Working dir  : %WORK%",
            "-- Output scene : %WORK%/My-World.txml",
            "-- Base URL     : " + cBase,
            " ",
            "SCENE",
            "-- Processed entities          : 12",
        };
        // The split size is 20 * 1048576 bytes, so "mb" counts units of 1048576. The pixel values
        // are padded to a common width, which puts a space before 512.
        const QStringList bundling{
            " ",
            "BUNDLING",
            "-- Bundle output spec          : w-<type>.zip#<subasset>",
            "-- Bundle split size           : 20.00 mb",
            "-- Total refs converted        : 7",
            " ",
            "TEXTURES",
            "-- Largest encountered width   : 2048 pixels",
            "-- Largest encountered height  :  512 pixels",
        };
        // 1572864 / 1048576 gives 1.50, 2000 bytes round to 0.00 and 129453015 gives 123.46. The
        // total is taken from its own field, 131027879 bytes, which is 124.96. No zip is made in
        // this test, so the compressed size is 0.00.
        const QStringList tail{
            " ",
            "OPERATIONS",
            "-- Meshes copied               :    3       1.50 mb",
            "-- Materials copied            :    2       0.00 mb",
            "-- Textures copied             :   14     123.46 mb",
            "-- EC_Material textures copied :    0       0.00 mb",
            "-- Total copied file size      :          124.96 mb",
            "-- Total time spent            : 2 minutes 5 seconds",
            " ",
            "CREATED ZIP BUNDLES",
            "-- Total compressed file size 0.00 mb",
            " ",
            "LOG FILES",
            "-- Full main processing log    : %WORK%/packager_main-log.txt",
        };
        QTest::newRow("texture processing off, nothing removed")
            << false << head + bundling + QStringList{"-- Texture processing disabled"} + tail;
        QStringList withTextureLog = tail;
        // Inserting at size - 1 puts the line before the last one, so the texture log is listed
        // ahead of the main log.
        withTextureLog.insert(withTextureLog.size() - 1,
                              "-- Full texture processing log : %WORK%/packager_texture-processing-log.txt");
        QTest::newRow("texture processing on, all lines")
            << true
            << head + QStringList{"-- Removed empty entities      : 3 (no components)"} + bundling +
                   QStringList{"-- Textures processed          : 14",
                               "-- Converted to CRN            : 13",
                               "-- Textures resized            : 4 to 1024x1024",
                               "-- Textures rescaled           : 2 to Nearest power of 2",
                               "-- Mipmap generation           : Generate",
                               "-- Max mipmap levels           : 5"} +
                   withTextureLog;
    }
    void summary()
    {
        QFETCH(bool, processing);
        QFETCH(QStringList, expected);
        expected.replaceInStrings("%WORK%", work_->path());
        auto p = Packager();
        TravikScenePackager::State& s = p->state;
        s.bundlePrefix = "w-";
        s.outputScene = work_->filePath("My-World.txml");
        s.processedEntities = 12;
        s.totalRefsConverted = 7;
        s.bundleSplitSize = 20 * 1048576;
        s.largestTextureWidth = 2048;
        s.largestTextureHeight = 512;
        s.meshesCopied = 3;
        s.meshesCopiedSize = 1572864;
        s.materialsCopied = 2;
        s.materialsCopiedSize = 2000;
        s.texturesCopied = 14;
        s.texturesCopiedSize = 129453015;  // 123.4560... MiB
        s.totalCopiedSize = 1572864 + 2000 + 129453015;
        // A fixed clock makes the time line predictable. 125999 ms is cut to 125 whole seconds,
        // which is 2 minutes 5 seconds; rounding would give 6.
        p->runElapsed_ = []() { return qint64(125999); };
        TravikScenePackager::TextureProcessing& tp = s.textureProcessing;
        if (processing)
        {
            // The line about removed entities appears only for a count above 0, so the other row
            // leaves the field alone and expects no such line.
            s.removedEmptyEntities = 3;
            tp.process = true;
            tp.format = "CRN";
            tp.maxTextureSize = 1024;
            tp.rescaleMode = 1;
            tp.mipmapGeneration = "Generate";
            tp.maxMipmaps = 5;
            tp.processedCount = 14;
            tp.convertedCount = 13;
            tp.resizedCount = 4;
            tp.rescaledCount = 2;
            // The form is set to agree with the state, so the rescale and mipmap texts come out as
            // expected whichever of the two they are read from.
            p->Form()->comboBoxRescaleMode->setCurrentIndex(1);
            p->Form()->comboBoxTextureMipmapGeneration->setCurrentIndex(0);
            Write(work_->filePath("packager_texture-processing-log.txt"), "converted\n");
        }
        // Writes a first line so that the log file exists; its size afterwards is the offset at
        // which the summary begins.
        p->Log("marker");
        const qint64 offset = QFileInfo(work_->filePath("packager_main-log.txt")).size();
        // Clears the captured console lines, so the checks below see only what the summary itself
        // wrote.
        log_->lines.clear();
        QVERIFY(p->WritePackagingSummary());
        QCOMPARE(FileLines(offset), expected);
        // Every line but the time goes to the console too.
        QVERIFY(log_->Contains("[TravikScenePackager]: -- Processed entities          : 12"));
        QVERIFY(!log_->Contains("Total time spent"));
        QCOMPARE(p->Form()->logProgress->text(), QString("Waiting for user confirmation to optimize..."));
    }

    void summaryConditionalLines_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("mipmaps");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("rescale");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // An empty format drops the "Converted to" line, and a size or rescale mode of 0 is
        // reported as "Disabled" instead of a count.
        QTest::newRow("no format, source mipmaps, no resize or rescale")
            << "" << "UseSource" << 0 << 0
            << QStringList{"-- Texture resizing            : Disabled", "-- Texture rescaling           : Disabled"}
            << QStringList{"Converted to", "Max mipmap levels", "Texture processing disabled"};
        // The maximum mipmap level is left out here too. In these tables it is listed only for
        // "Generate".
        QTest::newRow("remove mipmaps") << "DDS" << "RemoveMipmaps" << 512 << 0
                                        << QStringList{"-- Converted to DDS            : 0",
                                                       "-- Textures resized            : 0 to 512x512"}
                                        << QStringList{"Max mipmap levels"};
    }
    void summaryConditionalLines()
    {
        QFETCH(QString, format);
        QFETCH(QString, mipmaps);
        QFETCH(int, size);
        QFETCH(int, rescale);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        auto p = Packager();
        TravikScenePackager::TextureProcessing& tp = p->state.textureProcessing;
        tp.process = true;
        tp.format = format;
        tp.mipmapGeneration = mipmaps;
        tp.maxTextureSize = uint(size);
        tp.rescaleMode = rescale;
        QVERIFY(p->WritePackagingSummary());
        // The working folder is new for each row, so the file can be read from its start.
        const QStringList lines = FileLines(0);
        for (const QString& line : present)
            QVERIFY2(lines.contains(line), qPrintable(line));
        // The expected lines must match in full, while these are fragments: one is enough to fail
        // the test wherever it turns up in a line.
        for (const QString& part : absent)
            QVERIFY2(lines.filter(part).isEmpty(), qPrintable(part));
        QVERIFY(lines.filter("Removed empty entities").isEmpty());
    }

    void confirmationIsRichText()
    {
        auto p = Packager();
        // A prefix holding markup is shown as the text it is.
        p->state.bundlePrefix = "<i>x&amp;-";
        p->state.materialsCopied = 1;
        Fill("materials", 1);
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        QVERIFY(Package(*p, stopped));
        QCOMPARE(stopped.count(), 0);
        QMessageBox* box = nullptr;
        // The box is not handed out by the packager, so it is searched for among the visible
        // top-level windows by its text.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w))
                if (b->isVisible() && b->text().contains("Everything is ready"))
                    box = b;
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::RichText);
        QTextDocument shown;
        // Rendering the text resolves tags and entities as the box does. A prefix inserted without
        // escaping would lose its italic tag and show the entity as a bare ampersand, so the check
        // for the literal prefix below would fail.
        shown.setHtml(box->text());
        const QString plain = shown.toPlainText();
        QVERIFY2(plain.startsWith("Everything is ready for uploading asset bundles and applying the scene optimizations"),
                 qPrintable(plain));
        QVERIFY(plain.contains("click the Optimize Scene button"));
        // The run's stamped names never overwrite a zip in storage.
        QVERIFY(plain.contains("The following new zip bundles are going to be uploaded"));
        QVERIFY(plain.contains("no existing zip bundle is overwritten"));
        QVERIFY(!plain.contains("will be overwritten"));
        QVERIFY2(plain.contains("  <i>x&amp;-materials.zip"), qPrintable(plain));
        // The list of zips closes the text as a preformatted block, which keeps the two leading
        // spaces checked above.
        QVERIFY(box->text().endsWith("</pre>"));
        // The same text in the log view, not in the file.
        QVERIFY(LogText(*p).contains("NOTE: The zip bundles are uploaded to storage as new files"));
        QVERIFY(FileLines(0).filter("uploaded to storage as new files").isEmpty());
    }

    void separatorInPrefix_data()
    {
        QTest::addColumn<QString>("prefix");
        // Joined to the working folder, this prefix would place the zip in the parent folder.
        QTest::newRow("slash") << "../up-";
        QTest::newRow("backslash") << "a\\b-";
    }
    void separatorInPrefix()
    {
        // The zips would land outside the working folder: the run ends
        // before any is made, its rewrites written back.
        QFETCH(QString, prefix);
        auto p = Packager();
        p->state.bundlePrefix = prefix;
        p->state.materialsCopied = 1;
        Fill("materials", 1);
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        // Called directly instead of through Package(): the prefix has to be rejected before this
        // call returns, so the count below is checked without running the event loop.
        p->StartPackaging();
        QCOMPARE(stopped.count(), 1);
        QVERIFY(LogText(*p).contains("[ERROR]: The zip name prefix cannot hold path separators: " + prefix));
        QCOMPARE(mesh_->meshRef.Get().ref, QString("models/chair.mesh"));
        QVERIFY(QDir(work_->path()).entryList(QStringList{"*.zip"}, QDir::Files).isEmpty());
    }

    void uploadProgress_data()
    {
        QTest::addColumn<qint64>("completed");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("progress");
        // The percentage is 0 when the total is 0 or negative, which avoids the division, and is
        // otherwise kept between 0 and 100. It is padded to three characters: 1 of 3 gives " 33%",
        // and 300 of 100 gives "100%".
        QTest::newRow("total 0") << qint64(0) << qint64(0) << "  0% Uploading asset bundles...";
        QTest::newRow("negative total") << qint64(5) << qint64(-1) << "  0% Uploading asset bundles...";
        QTest::newRow("a third") << qint64(1) << qint64(3) << " 33% Uploading asset bundles...";
        QTest::newRow("negative done") << qint64(-7) << qint64(100) << "  0% Uploading asset bundles...";
        QTest::newRow("past the total") << qint64(300) << qint64(100) << "100% Uploading asset bundles...";
    }
    void uploadProgress()
    {
        QFETCH(qint64, completed);
        QFETCH(qint64, total);
        QFETCH(QString, progress);
        auto p = Packager();
        p->OnAssetBundleUploadOperationProgress(nullptr, completed, total, nullptr);
        QCOMPARE(p->Form()->logProgress->text(), progress);
        QVERIFY(p->Form()->buttonStartProcessing->text().startsWith("Uploading asset bundles... "));
        // Ignored once the run has ended.
        p->Stop();
        // One of two would show 50% in a live run. The label has to stay empty, so a late progress
        // report cannot write into a form whose run is over.
        p->OnAssetBundleUploadOperationProgress(nullptr, 1, 2, nullptr);
        QCOMPARE(p->Form()->logProgress->text(), QString());
    }

    void noStorageRefusesTheBatch()
    {
        // Without a storage the batch cannot start: the run ends with an
        // error and the rewrites written back, never waiting for uploads.
        auto p = Packager();
        p->state.materialsCopied = 1;
        Fill("materials", 1);
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        // The zip has to be made first, so that the run stands at the point where the user would
        // confirm the upload.
        QVERIFY(Package(*p, stopped));
        p->StartAssetBundleUploads();
        // Checked straight after the call, with no event loop in between, so the refusal must end
        // the run inside StartAssetBundleUploads().
        QCOMPARE(stopped.count(), 1);
        const QString text = LogText(*p);
        QVERIFY(text.contains("UPLOADING ASSET BUNDLES"));
        QVERIFY(text.contains("[ERROR]: The asset bundles could not be uploaded to storage"));
        QCOMPARE(mesh_->meshRef.Get().ref, QString("models/chair.mesh"));
        // Nothing more once stopped.
        p->StartAssetBundleUploads();
        QCOMPARE(LogText(*p).count("UPLOADING ASSET BUNDLES"), 1);
    }

    void stopWhileZipping()
    {
        // A confirmed stop is carried out at the next completion: no further
        // zip is started and the rewrite goes back.
        auto p = Packager();
        p->state.meshesCopied = 2;
        p->state.modelsBundleIndex = 2;
        // With bytes in bundle 2 the table holds two zips, so there is a second one for the stop
        // to prevent. No prefix is set, so it would be named models-2.zip.
        p->state.modelsBundleSize = 10;
        Fill("models-1", 1);
        Fill("models-2", 1);
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->StartPackaging();
        // Set right after the start returns and before the event loop runs again, so the flag is
        // in place when the first zip's completion is handled. Setting it directly skips the
        // question to the user.
        p->stopping = true;
        QVERIFY(stopped.wait(60000));
        QCOMPARE(log_->lines.filter("Compressing ").size(), 1);
        QVERIFY(LogText(*p).contains("[ERROR]: Stopped by user request"));
        QCOMPARE(mesh_->meshRef.Get().ref, QString("models/chair.mesh"));
        // Gives the event loop a little more time, so that a second zip started by mistake after
        // the stop could still show up.
        QTest::qWait(50);
        QVERIFY(!QFileInfo::exists(work_->filePath("models-2.zip")));
    }
};

int main(int argc, char** argv)
{
    // The tests need a live framework, as Fw() reads Framework::instance and initTestCase() fails
    // without its main window. A plain Qt test main would not provide one.
    return RunWithFramework<TestScenePackagerBundles>(argc, argv);
}

#include "test_optimizer_bundles.moc"
