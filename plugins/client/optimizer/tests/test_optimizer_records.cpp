// The scene optimizer's asset file records: copies under UUID names in their
// bundle folders, bundle references and the split by size, with assets that
// the host's asset system loads from a local storage folder (windowless
// rendering module).
#include "TestSupport.h"
#include "TravikScenePackager.h"
#include "ui_TravikSceneOptimizerWidget.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>

// Each test runs a fresh packager on a fresh working folder from init(), while the source files in
// files_ last for the whole class. Load() turns bytes into an asset the host has loaded, and
// Record() asks the packager for the record of its reference. The tests then compare that record
// with the counters and lists in the packager's state, the bundle folders on disk and the captured
// log. The storage has to be registered in initTestCase() before the first Load(). split() calls
// init() and cleanup() itself, to get a new packager for each type.
class TestScenePackagerRecords : public QObject
{
    Q_OBJECT

    QTemporaryDir files_;
    // Replaced by each init(), so the copies and folder counts of one test don't show up in the
    // next. The packager's workDir points into this folder.
    std::unique_ptr<QTemporaryDir> work_;
    std::unique_ptr<TravikScenePackager> p_;
    // Released first in cleanup(), so lines logged while the packager goes away are not captured.
    std::unique_ptr<LogCapture> log_;

    Framework* Fw() const { return Framework::instance; }
    AssetAPI* Assets() const { return Fw()->Asset(); }
    TravikScenePackager::State& S() { return p_->state; }

    /// Writes the file into the storage folder and loads it through the
    /// host's asset system; its reference.
    QString Load(const QString& name, const QByteArray& bytes, const QString& type = "Binary")
    {
        // Each failure in here gives an empty string, which a test can check before it goes on.
        // QFile::open does not create folders, so a name such as "a/brick.png" needs its folder
        // made first.
        QFile f(files_.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return QString();
        // Closing flushes the bytes to disk; without it the asset system could read a file that is
        // still short.
        f.close();
        const QString ref = "local://" + name;
        AssetTransferPtr transfer = Assets()->RequestAsset(ref, type);
        if (!transfer)
            return QString();
        // The spies are attached after the request, so this relies on the result being signalled
        // while frames are pumped and not from inside RequestAsset.
        QSignalSpy ok(transfer.get(), &IAssetTransfer::Succeeded);
        QSignalSpy failed(transfer.get(), &IAssetTransfer::Failed);
        // Either signal ends the wait, so a failed load returns at once. If neither comes in time,
        // or only Failed does, there is no reference to return.
        if (!PumpFramesUntil(Fw(), [&]() { return !ok.isEmpty() || !failed.isEmpty(); }) || ok.isEmpty())
            return QString();
        return Assets()->FindAsset(ref) ? ref : QString();
    }

    // Passes the packager the parsed reference and three empty strings, so only the reference and
    // the type vary between tests. The result is null when the packager refuses the reference; a
    // record with ignored set means that it is known but will not be rewritten.
    TravikScenePackager::AssetFileInfo* Record(const QString& ref, const QString& type)
    {
        return p_->GetOrCreateAssetFileInfo(ref, type, AssetAPI::ParseAssetRef(ref), QString(), QString(), QString());
    }
    // The product is computed as an int, so n has to stay below 2048; the largest used here is 11.
    static QByteArray MiB(int n) { return QByteArray(n * 1024 * 1024, 'x'); }
    /// The file names in a bundle folder of the working folder.
    QStringList Folder(const QString& name) const
    {
        return QDir(work_->filePath(name)).entryList(QDir::Files);
    }
    // Splits at the last dot and compares the suffix with its case, so "PNG" does not pass for
    // "png". QUuid also reads the form with braces, which is why those are ruled out separately.
    static bool IsUuidName(const QString& name, const QString& suffix)
    {
        const int dot = name.lastIndexOf('.');
        return dot > 0 && name.mid(dot + 1) == suffix && !QUuid(name.left(dot)).isNull() &&
               !name.contains('{');
    }

private slots:
    void initTestCase()
    {
        QVERIFY(files_.isValid());
        // Done once for the class: cleanup() forgets the assets but leaves the storage registered,
        // and files written by earlier tests remain in it.
        QVERIFY(Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files"));
    }

    void init()
    {
        work_.reset(new QTemporaryDir());
        p_.reset(new TravikScenePackager(Fw(), nullptr, nullptr));
        S().workDir = QDir(work_->path());
        S().baseUrl = "http://store.example/world/";
        S().bundlePrefix = "w-";
        log_.reset(new LogCapture());
    }

    // The asset system belongs to the framework and outlives the packager, so its assets have to
    // be dropped by hand. Names such as part0.bin are written again with other sizes, and a later
    // Load() has to see the new bytes.
    void cleanup()
    {
        log_.reset();
        p_.reset();
        Assets()->ForgetAllAssets();
    }

    // One record per reference

    void sameReferenceTwice()
    {
        const QString ref = Load("rock.mesh", "mesh bytes");
        QVERIFY(!ref.isEmpty());
        TravikScenePackager::AssetFileInfo* a = Record(ref, "OgreMesh");
        QVERIFY(a && !a->ignored);
        TravikScenePackager::AssetFileInfo* b = Record(ref, "OgreMesh");
        QCOMPARE(b, a);
        QCOMPARE(p_->GetAssetFileInfo(ref), a);
        QCOMPARE(S().assetFiles.size(), 1);
        QCOMPARE(S().meshesCopied, 1);
        // "mesh bytes" is 10 bytes long. The second request must not count or copy the file again,
        // or this would be 20 and the folder would hold two files.
        QCOMPARE(S().meshesCopiedSize, qint64(10));
        QCOMPARE(Folder("models-1").size(), 1);
        // Lookups are exact.
        QVERIFY(!p_->GetAssetFileInfo(ref.toUpper()));
        QVERIFY(!p_->GetAssetFileInfo(ref + " "));
    }

    // The asset system keeps both spellings apart, and so must the records: merging them would
    // point one reference at the other's file.
    void caseDifferentReferencesAreTwoRecords()
    {
        const QString lower = Load("wall.mesh", "aaaa");
        const QString upper = Load("WALL.mesh", "bbbbbb");
        QVERIFY(!lower.isEmpty() && !upper.isEmpty());
        TravikScenePackager::AssetFileInfo* a = Record(lower, "OgreMesh");
        TravikScenePackager::AssetFileInfo* b = Record(upper, "OgreMesh");
        QVERIFY(a && b && a != b);
        QVERIFY(a->bundleRef != b->bundleRef);
        QCOMPARE(S().meshesCopied, 2);
        QCOMPARE(Folder("models-1").size(), 2);
        // Compares the pointers in order, so the list has to keep records in the order they were
        // made.
        QCOMPARE(S().assetFiles, (QList<TravikScenePackager::AssetFileInfo*>{a, b}));
    }

    void materialMadeInMemoryIsIgnoredSilently()
    {
        AssetPtr made = Assets()->CreateNewAsset("OgreMaterial", "generated://made.material");
        QVERIFY(made);
        // Counted after the asset is made, so anything logged by its creation does not matter;
        // from here on the two requests must not add a line.
        const int lines = log_->lines.size();
        TravikScenePackager::AssetFileInfo* info = Record(made->Name(), "OgreMaterial");
        QVERIFY(info && info->ignored);
        QVERIFY(info->bundleRef.isEmpty());
        QCOMPARE(log_->lines.size(), lines);
        QCOMPARE(S().materialsCopied, 0);
        // The bundle folder is made for a copy, so a reference that is ignored must not leave an
        // empty one behind.
        QVERIFY(!QDir(work_->path()).exists("materials"));
        // The ignored record is kept and found again, in contrast to the refusals in noRecord(),
        // which give null each time.
        QCOMPARE(Record(made->Name(), "OgreMaterial"), info);
        QCOMPARE(log_->lines.size(), lines);
    }

    // References that get no record, and failed copies

    void noRecord_data()
    {
        QTest::addColumn<QString>("cause");
        // For the first three rows this is the end of a message that starts with "Cannot process "
        // and the reference; for the type row it is the whole message.
        QTest::addColumn<QString>("message");
        QTest::newRow("not loaded") << "not loaded" << ", not loaded to asset system.";
        QTest::newRow("empty disk source") << "empty" << ", no valid disk source.";
        QTest::newRow("missing file") << "missing" << ", disk source file does not exist.";
        QTest::newRow("OgreParticle") << "type" << "Asset type 'OgreParticle' not currently supported for zip bundling.";
    }
    void noRecord()
    {
        QFETCH(QString, cause);
        QFETCH(QString, message);
        QString ref = "local://nothing-here.mesh";
        QString type = "OgreMesh";
        if (cause != "not loaded")
        {
            // The file name comes from the cause, so the "missing" row loads missing.bin, the file
            // removed further down. The asset is loaded in each of these rows, which gets it past
            // the "not loaded" refusal.
            ref = Load(cause + ".bin", "12345");
            QVERIFY(!ref.isEmpty());
        }
        if (cause == "empty")
        {
            // Only the path is cleared. The asset stays in the asset system, so it is the check of
            // the disk source that has to refuse it.
            AssetPtr asset = Assets()->FindAsset(ref);
            asset->SetDiskSource(QString());
            asset->SetDiskSourceType(IAsset::Original);
        }
        // Removed after loading: the asset still names its disk source, but nothing is there to
        // copy.
        if (cause == "missing")
            QVERIFY(QFile::remove(files_.filePath("missing.bin")));
        if (cause == "type")
            type = "OgreParticle";
        QVERIFY(!Record(ref, type));
        const QString expected = cause == "type" ? message : "Cannot process " + ref + message;
        QCOMPARE(log_->Count(expected), 1);
        QVERIFY(log_->Contains("Error: [TravikScenePackager]: " + expected));
        QVERIFY(S().assetFiles.isEmpty());
        // Tried and reported again: nothing remembers it.
        QVERIFY(!Record(ref, type));
        QCOMPARE(log_->Count(expected), 2);
        QCOMPARE(S().totalCopiedSize, qint64(0));
    }

    void failedCopyIsIgnored()
    {
        const QString ref = Load("failing.png", "png bytes");
        QVERIFY(!ref.isEmpty());
        const QString uuid = "11111111-2222-3333-4444-555555555555";
        // A fixed UUID makes the destination path known beforehand, so the test can occupy it. The
        // file is only on disk and not among the names the packager has given out, so it does not
        // count as a UUID collision and the copy itself fails.
        p_->uuidGenerator_ = [uuid]() { return uuid; };
        // The destination exists already: a copy never overwrites.
        QVERIFY(QDir(work_->path()).mkpath("textures-1"));
        const QString destination = QDir(work_->path()).absoluteFilePath("textures-1/" + uuid + ".png");
        QFile taken(destination);
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        TravikScenePackager::AssetFileInfo* info = Record(ref, "Texture");
        QVERIFY(info && info->ignored);
        QVERIFY(info->bundleRef.isEmpty());
        QVERIFY(info->diskSource.isEmpty());
        QCOMPARE(log_->Count("Failed to copy " + Assets()->FindAsset(ref)->DiskSource() + " to " + destination +
                             ". Reference will not be processed: " + ref),
                 1);
        // A copy that fails must not count towards the files copied or the size of the bundle,
        // since the size decides when the next bundle starts.
        QCOMPARE(S().texturesCopied, 0);
        QCOMPARE(S().texturesBundleSize, qint64(0));
        // The failed record is kept, so asking again returns it and does not start another copy.
        QCOMPARE(Record(ref, "Texture"), info);
    }

    // Names

    void copyNames_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("suffix");
        // The suffix is lowered on the way: Stone.PNG is copied as a UUID with ".png".
        QTest::newRow("Stone.PNG") << "Stone.PNG" << "Texture" << "png";
        QTest::newRow("mesh") << "chair.mesh" << "OgreMesh" << "mesh";
        // A file without suffix takes the reference's, else the type's usual one.
        QTest::newRow("no suffix, texture") << "plain" << "Texture" << "png";
        QTest::newRow("no suffix, material") << "plainmat" << "OgreMaterial" << "material";
    }
    void copyNames()
    {
        QFETCH(QString, file);
        QFETCH(QString, type);
        QFETCH(QString, suffix);
        const QString ref = Load(file, "content");
        QVERIFY(!ref.isEmpty());
        TravikScenePackager::AssetFileInfo* info = Record(ref, type);
        QVERIFY(info && !info->ignored);
        const QString name = QFileInfo(info->diskSource).fileName();
        QVERIFY2(IsUuidName(name, suffix), qPrintable(name));
        // The part after '#' is the name of the file inside the zip, so it has to match the copy
        // on disk exactly or the reference would lead nowhere.
        QVERIFY(info->bundleRef.endsWith("#" + name));
        QCOMPARE(info->fileInfo.absoluteFilePath(), info->diskSource);
        QVERIFY(S().uuidFileNames.contains(name));
    }

    void sameFileNameInTwoFoldersGetsTwoNames()
    {
        // Load() does not create folders, so both have to exist before the files are written.
        QVERIFY(QDir(files_.path()).mkpath("a") && QDir(files_.path()).mkpath("b"));
        const QString a = Load("a/brick.png", "one");
        const QString b = Load("b/brick.png", "two");
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        TravikScenePackager::AssetFileInfo* ra = Record(a, "Texture");
        TravikScenePackager::AssetFileInfo* rb = Record(b, "Texture");
        QVERIFY(ra && rb);
        QVERIFY(ra->bundleRef != rb->bundleRef);
        // The part before '#' names the bundle. Both files land in the same one and differ only
        // after '#', which is what keeps two files called brick.png apart.
        QCOMPARE(ra->bundleRef.section('#', 0, 0), rb->bundleRef.section('#', 0, 0));
        QCOMPARE(Folder("textures-1").size(), 2);
    }

    void uuidCollisionDrawsAgain()
    {
        const QString first = Load("first.png", "1");
        const QString second = Load("second.png", "2");
        // The first record takes the first value, the second record draws the same value, is
        // refused it and takes the third. The list has to be empty at the end, which shows that
        // there were exactly three draws.
        QStringList uuids = {"aaaaaaaa-0000-0000-0000-000000000001", "aaaaaaaa-0000-0000-0000-000000000001",
                             "bbbbbbbb-0000-0000-0000-000000000002"};
        p_->uuidGenerator_ = [&uuids]() { return uuids.takeFirst(); };
        TravikScenePackager::AssetFileInfo* a = Record(first, "Texture");
        TravikScenePackager::AssetFileInfo* b = Record(second, "Texture");
        QVERIFY(a && b && !b->ignored);
        QVERIFY(a->bundleRef.endsWith("#aaaaaaaa-0000-0000-0000-000000000001.png"));
        QVERIFY(b->bundleRef.endsWith("#bbbbbbbb-0000-0000-0000-000000000002.png"));
        QCOMPARE(log_->Count("Warning: [TravikScenePackager]: UUID collision detected for "
                             "aaaaaaaa-0000-0000-0000-000000000001.png, generating new UUID."),
                 1);
        QVERIFY(uuids.isEmpty());
    }

    // Bundle references and the split by size

    void bundleReferences_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("prefix");
        // References to meshes and materials are relative to the scene's place, while those to
        // textures carry the full base URL.
        QTest::newRow("OgreMesh") << "OgreMesh" << "w-models-1.zip#";
        QTest::newRow("OgreMaterial") << "OgreMaterial" << "w-materials.zip#";
        QTest::newRow("Texture") << "Texture" << "http://store.example/world/w-textures-1.zip#";
        QTest::newRow("TextureGenerated") << "TextureGenerated"
                                          << "http://store.example/world/w-textures-generated-1.zip#";
    }
    void bundleReferences()
    {
        QFETCH(QString, type);
        QFETCH(QString, prefix);
        // Has to be set before the record is made, because the line with the reference is written
        // while it is being created.
        S().logDebug = true;
        const QString ref = Load("thing.bin", "1234567");
        TravikScenePackager::AssetFileInfo* info = Record(ref, type);
        QVERIFY(info && !info->ignored);
        const QString name = QFileInfo(info->diskSource).fileName();
        QCOMPARE(info->bundleRef, prefix + name);
        const QString folder = prefix.section('#', 0, 0).section('/', -1).mid(2).chopped(4);
        QCOMPARE(QFileInfo(info->diskSource).dir().dirName(), folder);
        QCOMPARE(S().totalCopiedSize, qint64(7));
        // The debug line in the run's log names the reference (textures:
        // indented), not on the console.
        const QString line = (type.startsWith("Texture") ? "  " : "") + ref;
        QVERIFY(p_->Form()->log->toPlainText().split('\n').contains(line));
        QVERIFY(!log_->Contains(ref.mid(8)));
    }

    void split_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        // The bundle number expected for the file at the same position in sizes, which are in MiB.
        // nextNumber is the index that the packager holds after the last file.
        QTest::addColumn<QList<int>>("bundles");
        QTest::addColumn<int>("nextNumber");
        // The limit is 10 MiB and is checked after a file is added. The third file brings bundle 1
        // to 12, which moves the index to 2, so the last file goes there.
        QTest::newRow("4 4 4 1") << QList<int>{4, 4, 4, 1} << QList<int>{1, 1, 1, 2} << 2;
        // The index moves on to 2 although no further file comes, so it can be one ahead of the
        // last bundle that exists.
        QTest::newRow("4 4 4") << QList<int>{4, 4, 4} << QList<int>{1, 1, 1} << 2;
        // 4 + 6 is exactly 10 and does not split, so the last file still goes into bundle 1; it
        // makes 11 and only then moves the index.
        QTest::newRow("equal does not split") << QList<int>{4, 6, 1} << QList<int>{1, 1, 1} << 2;
        // A single file above the limit is not refused: it fills bundle 1 alone and the next file
        // starts bundle 2.
        QTest::newRow("one larger file") << QList<int>{11, 1} << QList<int>{1, 2} << 2;
    }
    void split()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(QList<int>, bundles);
        QFETCH(int, nextNumber);
        for (const QString& type : {QString("OgreMesh"), QString("Texture"), QString("TextureGenerated")})
        {
            // The sizes and indexes add up in the packager's state, so each type needs a new
            // packager; the one that the test framework prepared for this slot is replaced in the
            // first round.
            init();
            QCOMPARE(S().bundleSplitSize, qint64(10 * 1024 * 1024));
            for (int i = 0; i < sizes.size(); ++i)
            {
                const QString ref = Load(QString("part%1.bin").arg(i), MiB(sizes[i]));
                TravikScenePackager::AssetFileInfo* info = Record(ref, type);
                QVERIFY(info && !info->ignored);
                const QString kind = type == "OgreMesh" ? "models-" : type == "Texture" ? "textures-"
                                                                                        : "textures-generated-";
                const QString bundle = kind + QString::number(bundles[i]);
                QVERIFY2(info->bundleRef.contains("w-" + bundle + ".zip#"), qPrintable(info->bundleRef));
                QCOMPARE(QFileInfo(info->diskSource).dir().dirName(), bundle);
                QCOMPARE(info->bundleNumber, uint(bundles[i]));
            }
            const uint number = type == "OgreMesh" ? S().modelsBundleIndex
                                : type == "Texture" ? S().texturesBundleIndex
                                                    : S().generatedTexturesBundleIndex;
            QCOMPARE(number, uint(nextNumber));
            // The number that never received a file has no folder.
            const QString kind = type == "OgreMesh" ? "models-" : type == "Texture" ? "textures-" : "textures-generated-";
            // For "4 4 4" the index is 2, but models-2 must not exist: folders are made for a
            // file, not when the index moves.
            QCOMPARE(QDir(work_->path()).exists(kind + QString::number(bundles.last() + 1)), false);
            qint64 total = 0;
            // Summed as qint64, like the counter it is compared with. The total covers all bundles
            // and does not start again at a split.
            for (int s : sizes)
                total += qint64(s) * 1024 * 1024;
            QCOMPARE(S().totalCopiedSize, total);
            cleanup();
        }
        // The last round ended with cleanup(), and the test framework calls cleanup() once more
        // after this slot. This gives it the same state to take down as after any other test.
        init();
    }

    void materialsAreNeverSplit()
    {
        // Three files of 6 MiB make 18, well over the 10 MiB that would split the other kinds, and
        // the name of the materials bundle has no number.
        for (int i = 0; i < 3; ++i)
        {
            TravikScenePackager::AssetFileInfo* info = Record(Load(QString("m%1.material").arg(i), MiB(6)), "OgreMaterial");
            QVERIFY(info && info->bundleRef.startsWith("w-materials.zip#"));
        }
        QCOMPARE(Folder("materials").size(), 3);
        QCOMPARE(S().materialsCopied, 3);
        QCOMPARE(S().materialsCopiedSize, qint64(18) * 1024 * 1024);
    }

    void resetForgetsRecords()
    {
        const QString ref = Load("gone.mesh", "x");
        QVERIFY(Record(ref, "OgreMesh"));
        // Returned records are plain pointers into the packager's list, so none from before this
        // call may be used after it; a lookup of the same reference has to give null.
        S().Reset();
        QVERIFY(S().assetFiles.isEmpty());
        QVERIFY(S().uuidFileNames.isEmpty());
        QVERIFY(!p_->GetAssetFileInfo(ref));
        QCOMPARE(S().modelsBundleIndex, uint(1));
    }

    // Texture processing's refusals; this process has no textures of the
    // rendering engine (windowless).

    void textureRefusals_data()
    {
        // The word before the first colon chooses the method to call and the rest is the
        // reference. "bin" and "made" are replaced by references to assets that the test creates
        // first.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty material ref") << "get:" << "Cannot get textures for empty material ref";
        QTest::newRow("material not loaded") << "get:local://none.material"
                                             << "Cannot get textures for null asset with ref local://none.material";
        QTest::newRow("not a material") << "get:bin" << "Cannot get textures for non OgreMaterial ref local://x.bin";
        QTest::newRow("process: not loaded") << "process:local://none.material"
                                             << "Cannot process textures for null asset with ref local://none.material";
        QTest::newRow("process: not a material") << "process:bin"
                                                 << "Cannot process textures for non OgreMaterial ref local://x.bin";
        QTest::newRow("texture not loaded")
            << "post:local://none.png"
            << "Failed to find 'local://none.png' texture from the asset system or type is not Texture.";
        QTest::newRow("texture not a texture")
            << "post:bin" << "Failed to find 'local://x.bin' texture from the asset system or type is not Texture.";
        QTest::newRow("no engine texture") << "post:made"
                                           << "Failed to find 'generated://made.png' texture from the rendering engine.";
    }
    void textureRefusals()
    {
        QFETCH(QString, call);
        QFETCH(QString, message);
        S().logDebug = true;
        QString ref = call.section(':', 1);
        if (ref == "bin")
            ref = Load("x.bin", "bytes");
        if (ref == "made")
        {
            // The asset system knows this texture but the rendering engine does not, so the first
            // lookup succeeds and the second one has to refuse.
            QVERIFY(Assets()->CreateNewAsset("Texture", "generated://made.png"));
            ref = "generated://made.png";
        }
        const QString what = call.section(':', 0, 0);
        // Built directly and not through Record(), which would refuse a reference that is not
        // loaded before the texture methods could see it.
        TravikScenePackager::AssetFileInfo info(ref, what == "post" ? "Texture" : "OgreMaterial");
        info.bundleRef = "w-materials.zip#m.material";
        if (what == "get")
            QVERIFY(p_->GetTextures(ref).isEmpty());
        else if (what == "process")
            p_->ProcessTextures(&info, TravikScenePackager::TextureList{TravikScenePackager::TextureInfo()});
        else
        {
            // Processing is switched on with a format set, so the call has a reason to go on to
            // the image; the width that stays 0 shows that it gave up before measuring one.
            S().textureProcessing.process = true;
            S().textureProcessing.format = "CRN";
            p_->PostProcessTexture(&info, "Texture");
            QCOMPARE(S().largestTextureWidth, 0u);
        }
        QCOMPARE(log_->Count("Error: [TravikScenePackager]: " + message), 1);
        // The refusal is only logged. The record stays usable, so the copied file keeps its bundle
        // reference.
        QVERIFY(!info.ignored);
    }

    void caseInsensitiveLessThan()
    {
        QStringList list = {"b", "A", "c", "B2"};
        // "b" comes before "B2" because they match without case and the shorter one is first;
        // plain byte order would put "B2" ahead of "b".
        std::sort(list.begin(), list.end(), QStringCaseInsensitiveLessThan);
        QCOMPARE(list, (QStringList{"A", "b", "B2", "c"}));
        // std::sort needs a strict order: two strings that differ only in case must not be less
        // than each other in either direction.
        QVERIFY(!QStringCaseInsensitiveLessThan("a", "A"));
        QVERIFY(!QStringCaseInsensitiveLessThan("A", "a"));
    }
};

int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestScenePackagerRecords>(argc, argv);
}

#include "test_optimizer_records.moc"
