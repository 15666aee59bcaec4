// The scene optimizer's texture processing under Xvfb (the test's own) with
// Ogre's GL render system, so textures have their real engine sizes: the
// texture tool's command line and its outcomes with the installation's
// "crunch" (and small scripts in its place for a crash, a hang and a missing
// output), and the rewriting of a material's copy to name the bundled
// textures. Fixture images are made by Qt and by ImageMagick's convert.
#include "RenderTestSupport.h"
#include "TestSupport.h"
#include "TravikFileSystem.h"
#include "TravikScenePackager.h"

#include "AssetAPI.h"
#include "EC_Material.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "OgreMaterialAsset.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TextureAsset.h"

#include <OgreRenderSystem.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <memory>

namespace
{
// At namespace level because main() hands it to the runner before the test object's initTestCase()
// starts it.
RenderTest::GLDisplay display;
bool xcbPlatform = false;

const QString cConvert = "/usr/bin/convert";
}  // namespace

class TestScenePackagerTextures : public QObject
{
    Q_OBJECT

    RenderTestFramework* t_ = nullptr;
    QTemporaryDir files_;
    // Stands in for the installation folder, so a test can replace or remove the tool without
    // touching the real one.
    QTemporaryDir install_;
    std::unique_ptr<QTemporaryDir> work_;
    std::unique_ptr<TravikScenePackager> p_;
    std::unique_ptr<LogCapture> log_;

    Framework* Fw() const { return t_->fw.get(); }
    AssetAPI* Assets() const { return Fw()->Asset(); }
    // S() and T() reach into the current packager's state, so they may be used only between init()
    // and cleanup(), and a reference taken from them ends with that packager.
    TravikScenePackager::State& S() { return p_->state; }
    TravikScenePackager::TextureProcessing& T() { return p_->state.textureProcessing; }
    QString ArgsFile() const { return install_.filePath("args.txt"); }
    QString RealTool() const { return qEnvironmentVariable("TRAVIK_BIN_DIR") + "/crunch"; }

    /// The tool's place in the copy of the installation folder: a script.
    void PutTool(const QString& body)
    {
        // Truncating matters because a shorter script would otherwise keep the tail of the one
        // before. The file is closed before use, since Linux refuses to run a file that is open
        // for writing.
        QFile f(install_.filePath("crunch"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("#!/bin/sh\n" + body.toUtf8() + "\n");
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    /// The installation's tool, its arguments noted one a line.
    void PutRecordingTool()
    {
        // printf repeats its format for each argument, which gives one a line. exec puts the real
        // tool in the shell's place, so the packager sees the tool's own exit code and signals.
        PutTool("printf '%s\\n' \"$@\" > '" + ArgsFile() + "'\nexec '" + RealTool() + "' \"$@\"");
    }
    // An empty list means that the tool did not run, as init() removes the file. The last line's
    // newline leaves one empty piece after the split, which is dropped.
    QStringList ToolArgs() const
    {
        QFile f(ArgsFile());
        if (!f.open(QIODevice::ReadOnly))
            return QStringList();
        QStringList args = QString::fromUtf8(f.readAll()).split('\n');
        if (!args.isEmpty() && args.last().isEmpty())
            args.removeLast();
        return args;
    }

    /// A picture of the size in the storage folder: PNG, JPG, BMP by Qt,
    /// DDS, TGA and GIF by convert.
    bool MakeImage(const QString& name, int w, int h)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(QColor(200, 80, 40));
        // The temporary painter ends with this statement, so painting is finished before the image
        // is saved. The second colour in one quarter gives the tool more than a flat area to
        // compress.
        QPainter(&image).fillRect(0, 0, w / 2, h / 2, QColor(20, 160, 220));
        const QString path = files_.filePath(name);
        const QString suffix = QFileInfo(name).suffix().toLower();
        if (suffix == "png" || suffix == "jpg" || suffix == "bmp")
            return image.save(path);
        // For formats that go through convert, a PNG is written next to the target as the source
        // and removed again whatever the outcome.
        const QString png = files_.filePath(name + ".source.png");
        if (!image.save(png))
            return false;
        QStringList args = {png};
        // Asks for plain pixels instead of a compressed DDS.
        if (suffix == "dds")
            args << "-define" << "dds:compression=none";
        args << path;
        const int rc = QProcess::execute(cConvert, args);
        QFile::remove(png);
        // The exit code alone is not trusted: the file must be there as well.
        return rc == 0 && QFile::exists(path);
    }
    /// Loads a storage file through the host's asset system; its reference.
    QString Load(const QString& name, const QString& type)
    {
        // Needs the file to be in the storage folder already. The empty string returned on failure
        // reaches the tests as an empty reference.
        const QString ref = "local://" + name;
        AssetTransferPtr transfer = Assets()->RequestAsset(ref, type);
        if (!transfer || RenderTest::WaitForTransfer(transfer) != "ok")
            return QString();
        return ref;
    }
    QString LoadImage(const QString& name, int w, int h)
    {
        return MakeImage(name, w, h) ? Load(name, "Texture") : QString();
    }
    TravikScenePackager::AssetFileInfo* Record(const QString& ref, const QString& type)
    {
        return p_->GetOrCreateAssetFileInfo(ref, type, AssetAPI::ParseAssetRef(ref), QString(), QString(), QString());
    }
    /// Width and height of a DDS file from its header.
    static QSize DdsSize(const QString& path)
    {
        // A DDS file starts with four letters, then the header's size and flags, then the height
        // at byte 12 and the width at byte 16, so 20 bytes are enough. A failure gives an invalid
        // QSize, which equals none of the expected sizes.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QSize();
        const QByteArray h = f.read(20);
        if (h.size() < 20 || !h.startsWith("DDS "))
            return QSize();
        auto u32 = [&h](int at) {
            // The numbers are little-endian. The cast to uchar keeps bytes of 0x80 and above from
            // being sign-extended into the higher bits.
            return int(uchar(h[at]) | uchar(h[at + 1]) << 8 | uchar(h[at + 2]) << 16 | uchar(h[at + 3]) << 24);
        };
        return QSize(u32(16), u32(12));
    }
    // Switches processing on for the current packager. With the defaults there is no size limit,
    // no rescaling and the source's mipmaps are kept, so a test passes only what it is about.
    void Enable(const QString& format, uint maxSize = 0, int rescale = 0, const QString& mips = "UseSource")
    {
        T().process = true;
        T().format = format;
        T().maxTextureSize = maxSize;
        T().rescaleMode = rescale;
        T().mipmapGeneration = mips;
        T().maxMipmaps = 5;
        T().quality = 128;
        T().supportedInputFormats = QStringList{"dds", "png", "jpg", "jpeg", "crn", "bmp", "tga"};
        // The path is looked up here, while the script is in place. toolFailures() removes the
        // file afterwards and so meets a tool that cannot be started.
        S().textureToolPath = TravikFileSystem::InternalToolpath(TravikFileSystem::CrunchTool, true);
    }
    QString ToolFailure() const
    {
        return "Texture tool execution failed, check " +
               QDir::toNativeSeparators(QDir(work_->path()).absoluteFilePath("packager_texture-processing-log.txt")) +
               " for more information.";
    }

    /// A material file in the storage folder naming its textures, loaded
    /// with them.
    QString LoadMaterial(const QString& name, const QStringList& textures)
    {
        // The material takes the file's base name, and each texture gets a unit of its own in list
        // order, so a texture's place in the list is its unit index.
        QString script = "material " + QFileInfo(name).completeBaseName() + "\n{\n    technique\n    {\n        pass\n        {\n";
        for (const QString& t : textures)
            script += "            texture_unit\n            {\n                texture " + t + "\n            }\n";
        script += "        }\n    }\n}\n";
        QFile f(files_.filePath(name));
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write(script.toUtf8());
        f.close();
        const QString ref = Load(name, "OgreMaterial");
        // Stops here because there is no asset to wait for when the file did not load.
        if (ref.isEmpty())
            return ref;
        AssetPtr asset = Assets()->FindAsset(ref);
        // Loaded once its textures have arrived.
        if (!PumpFramesUntil(Fw(), [&]() { return asset->IsLoaded() && !asset->IsLoadPending(); }))
            return QString();
        return ref;
    }
    static QByteArray ReadBytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // An unreadable file gives the same empty string as an empty one, so tests that expect text
    // compare its contents.
    QString ReadFile(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        // Start() returns the reason when no display can be had. Skipping in initTestCase skips
        // the test functions as well.
        const QString why = display.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        t_ = display.framework.get();
        // Checks that the GL renderer is the one in use, since the sizes the tests compare are
        // those of the engine's textures.
        QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()),
                 QString("OpenGL Rendering Subsystem"));
        QVERIFY(QFile::exists(RealTool()));
        QVERIFY2(QFile::exists(cConvert), "ImageMagick (Debian imagemagick) is needed for the fixtures");
        QVERIFY(Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files"));
        // Set before a test calls Enable(), which looks the tool up through the installation
        // folder.
        qputenv("DARIZI_INSTALL_DIR", install_.path().toLocal8Bit());
    }

    void cleanupTestCase()
    {
        // The framework goes while the application still lives.
        t_ = nullptr;
        display.Stop();
    }

    void init()
    {
        work_.reset(new QTemporaryDir());
        // The packager gets neither storage nor notifications, so these tests work on local files
        // alone.
        p_.reset(new TravikScenePackager(Fw(), nullptr, nullptr));
        S().workDir = QDir(work_->path());
        // Nothing answers there: a texture fetched by mistake fails at once.
        S().baseUrl = "http://127.0.0.1:9/world/";
        S().bundlePrefix = "w-";
        S().logDebug = true;
        // Left in place, the file would make a test believe that the tool had run, because its
        // absence is what the tests check.
        QFile::remove(ArgsFile());
        // Puts the recording script back after tests that replaced the tool or removed it.
        PutRecordingTool();
        log_.reset(new LogCapture());
    }

    void cleanup()
    {
        log_.reset();
        // The packager goes before the assets it worked on are forgotten. Forgetting them lets a
        // later test load a new picture under a name already used, as commandLine() does with
        // odd.png.
        p_.reset();
        Fw()->Scene()->RemoveScene("given-up");
        Assets()->ForgetAllAssets();
    }

    // Settings

    void processingOffRecordsSizesOnly()
    {
        TravikScenePackager::AssetFileInfo* info = Record(LoadImage("off.png", 300, 200), "Texture");
        QVERIFY(info);
        // The format is set as well, to show that the switch alone decides.
        T().process = false;
        T().format = "CRN";
        p_->PostProcessTexture(info, "Texture");
        QCOMPARE(S().largestTextureWidth, 300u);
        QCOMPARE(S().largestTextureHeight, 200u);
        QVERIFY(!QFile::exists(ArgsFile()));
        QCOMPARE(T().processedCount + T().resizedCount + T().rescaledCount, 0);
        // Only a larger size raises the largest.
        TravikScenePackager::AssetFileInfo* small = Record(LoadImage("small.png", 64, 512), "Texture");
        p_->PostProcessTexture(small, "Texture");
        // Width and height are kept apart: 300x200 followed by 64x512 gives 300 and 512, a pair
        // that belongs to no single texture.
        QCOMPARE(S().largestTextureWidth, 300u);
        QCOMPARE(S().largestTextureHeight, 512u);
    }

    // The tool's command line

    void commandLine_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("format");
        QTest::addColumn<uint>("maxSize");
        QTest::addColumn<int>("rescale");
        QTest::addColumn<QString>("mips");
        QTest::addColumn<QStringList>("expected");  // after "-out <path>"
        QTest::addColumn<QSize>("result");          // of a DDS output

        // The width is twice the limit, so both sides are halved: 4096x1024 becomes 2048x512 and
        // the proportions stay.
        QTest::newRow("clamp 4096x1024 at 2048")
            << "wide.png" << QSize(4096, 1024) << "DDS" << 2048u << 0 << "None"
            << QStringList{"-clampscale", "2048", "2048", "-mipMode", "None"} << QSize(2048, 512);
        // A side equal to the limit is not over it, so no clamp is asked for.
        QTest::newRow("no clamp at 2048x2048") << "square.png" << QSize(2048, 2048) << "DDS" << 2048u << 0 << "None"
                                               << QStringList{"-mipMode", "None"} << QSize(2048, 2048);
        // "lo" takes 1000 down to 512, the power of two below it, and "hi" in the next row takes
        // it up to 1024. The 512 is a power of two already and stays.
        QTest::newRow("lo for 1000x512") << "odd.png" << QSize(1000, 512) << "DDS" << 0u << 2 << "None"
                                         << QStringList{"-rescalemode", "lo", "-mipMode", "None"} << QSize(512, 512);
        QTest::newRow("hi for 1000x512") << "odd.jpg" << QSize(1000, 512) << "DDS" << 0u << 3 << "None"
                                         << QStringList{"-rescalemode", "hi", "-mipMode", "None"} << QSize(1024, 512);
        // A rescale mode is chosen, but both sides are powers of two, so the option is left out.
        QTest::newRow("no rescale at 512x512") << "even.bmp" << QSize(512, 512) << "DDS" << 0u << 1 << "None"
                                               << QStringList{"-mipMode", "None"} << QSize(512, 512);
        // The mipmap limit goes along only with "Generate"; its 5 comes from Enable().
        QTest::newRow("generate mipmaps") << "mips.tga" << QSize(64, 64) << "DDS" << 0u << 0 << "Generate"
                                          << QStringList{"-mipMode", "Generate", "-maxmips", "5"} << QSize(64, 64);
        QTest::newRow("no mipmap mode") << "plain.png" << QSize(32, 32) << "DDS" << 0u << 0 << ""
                                        << QStringList{} << QSize(32, 32);
    }
    void commandLine()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        QFETCH(QString, format);
        QFETCH(uint, maxSize);
        QFETCH(int, rescale);
        QFETCH(QString, mips);
        QFETCH(QStringList, expected);
        QFETCH(QSize, result);
        Enable(format, maxSize, rescale, mips);
        TravikScenePackager::AssetFileInfo* info = Record(LoadImage(file, size.width(), size.height()), "Texture");
        QVERIFY(info);
        // Both paths are worked out before processing, because the record's disk path is changed
        // to the output afterwards.
        const QString source = QDir::toNativeSeparators(info->diskSource);
        const QString out = QDir::toNativeSeparators(QFileInfo(info->diskSource).absolutePath() + "/" +
                                                     QFileInfo(info->diskSource).completeBaseName() + ".dds");
        p_->PostProcessTexture(info, "Texture");
        const QStringList head = {"-noprogress", "-logfile",
                                  QDir::toNativeSeparators(work_->path() + "/packager_texture-processing-log.txt"),
                                  "-file", source, "-quality", "128", "-fileformat", "dds", "-out", out};
        // The whole list is compared, so the order of the options counts as well as their values.
        QCOMPARE(ToolArgs(), head + expected);
        QCOMPARE(T().processedCount, 1);
        // A counter must rise only when its option was passed. In the row without a clamp a limit
        // is set, yet the count stays at 0.
        QCOMPARE(T().resizedCount, expected.contains("-clampscale") ? 1 : 0);
        QCOMPARE(T().rescaledCount, expected.contains("-rescalemode") ? 1 : 0);
        QCOMPARE(info->diskSource, QDir::fromNativeSeparators(out));
        // Read from the file the real tool wrote, so the options are shown to have had their
        // effect.
        QCOMPARE(DdsSize(info->diskSource), result);
        QVERIFY(info->bundleRef.endsWith(QFileInfo(out).fileName()));
    }

    void nothingToDoForCrn()
    {
        // A CRN made by the tool, loaded through the host's "crn" codec.
        QVERIFY(MakeImage("made.png", 64, 64));
        // The real tool is called directly and not through the recording script, so the arguments
        // file stays absent for the check below.
        QCOMPARE(QProcess::execute(RealTool(), {"-file", files_.filePath("made.png"), "-out", files_.filePath("ready.crn"),
                                               "-fileformat", "crn"}),
                 0);
        const QString ref = Load("ready.crn", "Texture");
        QVERIFY(!ref.isEmpty());
        TravikScenePackager::AssetFileInfo* info = Record(ref, "Texture");
        QVERIFY(info);
        const QByteArray before = ReadBytes(info->diskSource);
        // The source is CRN already, with no limit, no rescaling and its own mipmaps kept, so no
        // option would change it.
        Enable("CRN", 0, 0, "UseSource");
        p_->PostProcessTexture(info, "Texture");
        QVERIFY(!QFile::exists(ArgsFile()));
        QCOMPARE(T().processedCount, 0);
        QVERIFY(info->bundleRef.endsWith(".crn"));
        // The same texture with mipmaps to make goes to the tool, in place.
        Enable("CRN", 0, 0, "Generate");
        p_->PostProcessTexture(info, "Texture");
        const QStringList args = ToolArgs();
        QCOMPARE(args.mid(args.size() - 4), (QStringList{"-mipMode", "Generate", "-maxmips", "5"}));
        // Source and target formats are the same, so the output name equals the input name and the
        // file is replaced where it lies.
        QCOMPARE(args.at(args.indexOf("-out") + 1), args.at(args.indexOf("-file") + 1));
        QCOMPARE(T().processedCount, 1);
        // Processed but not converted: the conversion count follows a change of format.
        QCOMPARE(T().convertedCount, 0);
        QVERIFY(QFile::exists(info->diskSource));
        QVERIFY(ReadBytes(info->diskSource) != before);
    }

    void gifIsNotSupported()
    {
        Enable("CRN");
        const QString ref = LoadImage("anim.gif", 16, 16);
        // Whether GIF can be loaded depends on the engine's image codecs, so the test is skipped
        // where it cannot start.
        if (ref.isEmpty())
            QSKIP("the engine reads no GIF here");
        TravikScenePackager::AssetFileInfo* info = Record(ref, "Texture");
        QVERIFY(info);
        const QString copied = info->diskSource;
        p_->PostProcessTexture(info, "Texture");
        QVERIFY(log_->Contains("Error: [TravikScenePackager]: Texture processing with input format GIF is not supported!"));
        QVERIFY(!QFile::exists(ArgsFile()));
        // A format that is not supported leaves the copy as it is, so the texture can still be
        // bundled unprocessed.
        QCOMPARE(info->diskSource, copied);
        QVERIFY(QFile::exists(copied));
    }

    // Outcomes

    void pngToCrn()
    {
        Enable("CRN");
        TravikScenePackager::AssetFileInfo* info = Record(LoadImage("brick.png", 128, 64), "Texture");
        QVERIFY(info);
        // The copy in the work folder is named by a generated id. Conversion keeps that id and
        // changes only the suffix, in the path as well as in the reference.
        const QString uuid = QFileInfo(info->diskSource).completeBaseName();
        QCOMPARE(info->bundleRef, "http://127.0.0.1:9/world/w-textures-1.zip#" + uuid + ".png");
        const qint64 pngSize = QFileInfo(info->diskSource).size();
        QCOMPARE(S().texturesBundleSize, pngSize);
        p_->PostProcessTexture(info, "Texture");
        QCOMPARE(info->bundleRef, "http://127.0.0.1:9/world/w-textures-1.zip#" + uuid + ".crn");
        QCOMPARE(info->diskSource, work_->path() + "/textures-1/" + uuid + ".crn");
        QCOMPARE(info->fileInfo.suffix(), QString("crn"));
        QVERIFY(ReadBytes(info->diskSource).startsWith("TCRN"));
        // The converted file must be alone in the bundle's folder. The PNG is moved to
        // converted-to-crn, or it would sit next to its replacement.
        QCOMPARE(QDir(work_->filePath("textures-1")).entryList(QDir::Files), QStringList{uuid + ".crn"});
        QVERIFY(QFile::exists(work_->filePath("converted-to-crn/" + uuid + ".png")));
        QCOMPARE(T().processedCount, 1);
        QCOMPARE(T().convertedCount, 1);
        const qint64 crnSize = QFileInfo(info->diskSource).size();
        // The PNG was counted when it was copied, so processing has to take its size out and put
        // the CRN's in. Merely adding would leave the sum of both in the three totals.
        QCOMPARE(S().texturesBundleSize, crnSize);
        QCOMPARE(S().texturesCopiedSize, crnSize);
        QCOMPARE(S().totalCopiedSize, crnSize);
        // The tool's own lines reach the run log; its noise does not.
        QVERIFY(!p_->Form()->log->toPlainText().contains("Exit status:"));
    }

    void ddsClampedInPlace()
    {
        Enable("DDS", 256);
        TravikScenePackager::AssetFileInfo* info = Record(LoadImage("big.dds", 512, 512), "Texture");
        QVERIFY(info);
        // Path and reference are noted first, as neither may change when the format stays the
        // same.
        const QString path = info->diskSource;
        const QString ref = info->bundleRef;
        QCOMPARE(DdsSize(path), QSize(512, 512));
        p_->PostProcessTexture(info, "Texture");
        const QStringList args = ToolArgs();
        // Output and input are one file: the tool reads its input whole first.
        QCOMPARE(args.at(args.indexOf("-out") + 1), QDir::toNativeSeparators(path));
        QCOMPARE(info->diskSource, path);
        QCOMPARE(info->bundleRef, ref);
        QCOMPARE(DdsSize(path), QSize(256, 256));
        QCOMPARE(T().processedCount, 1);
        QCOMPARE(T().convertedCount, 0);
        QCOMPARE(T().resizedCount, 1);
        QCOMPARE(S().texturesBundleSize, QFileInfo(path).size());
        // The folder for replaced originals is made for a change of format, and there was none
        // here.
        QVERIFY(!QDir(work_->path()).exists("converted-to-dds"));
    }

    void sizeChangeInTheFilesOwnBundle_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("Texture") << "Texture";
        QTest::newRow("TextureGenerated") << "TextureGenerated";
    }
    void sizeChangeInTheFilesOwnBundle()
    {
        QFETCH(QString, type);
        Enable("CRN");
        // The first file closes its bundle: the next number is being filled.
        S().bundleSplitSize = 10;
        // With a split size of 10 bytes this one picture fills its bundle, so the running size is
        // back at 0 before the texture is processed.
        TravikScenePackager::AssetFileInfo* info = Record(LoadImage("closing.png", 256, 256), type);
        QVERIFY(info);
        const qint64 pngSize = info->fileInfo.size();
        // A reference, so the later comparison reads the value as it is after processing.
        qint64& bundleSize = type == "Texture" ? S().texturesBundleSize : S().generatedTexturesBundleSize;
        const qint64& copied = type == "Texture" ? S().texturesCopiedSize : S().generatedMaterialTexturesCopiedSize;
        QCOMPARE(bundleSize, qint64(0));
        p_->PostProcessTexture(info, type);
        QCOMPARE(T().convertedCount, 1);
        const qint64 crnSize = info->fileInfo.size();
        // If the sizes were equal, a wrong correction would be 0 and go unnoticed.
        QVERIFY(crnSize != pngSize);
        // The change belongs to the bundle already closed. Applied to the new one, a PNG of 900
        // bytes that became a CRN of 300 would leave it at -600. The copied totals do take the
        // change.
        QCOMPARE(bundleSize, qint64(0));
        QCOMPARE(copied, crnSize);
        QCOMPARE(S().totalCopiedSize, crnSize);
    }

    void toolFailures_data()
    {
        QTest::addColumn<QString>("tool");  // script body; empty: the real tool on a broken copy
        QTest::addColumn<bool>("toolFailedLine");
        // An empty body keeps the recording script, so the real tool meets a broken picture.
        // "missing" is no script either, but tells the test to remove the tool.
        QTest::newRow("exit 1") << "" << true;
        QTest::newRow("crash") << "kill -SEGV $$" << true;
        // An exit code other than 0 and 1 leaves the copy untouched as well, but without the line
        // that points to the tool's log.
        QTest::newRow("other exit code") << "exit 3" << false;
        QTest::newRow("not started") << "missing" << true;
    }
    void toolFailures()
    {
        QFETCH(QString, tool);
        QFETCH(bool, toolFailedLine);
        Enable("CRN");
        if (tool == "missing")
            QVERIFY(QFile::remove(install_.filePath("crunch")));
        else if (!tool.isEmpty())
            PutTool(tool);
        TravikScenePackager::AssetFileInfo* info = Record(LoadImage("fail.png", 32, 32), "Texture");
        QVERIFY(info);
        const QString copied = info->diskSource;
        const QString ref = info->bundleRef;
        if (tool.isEmpty())
        {
            // The copy is spoiled after the engine has loaded the texture and the record is made,
            // so the tool is the first to meet the bad data.
            QFile f(copied);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("not a picture");
        }
        p_->PostProcessTexture(info, "Texture");
        // Compared in both directions: the row with another exit code requires the line to be
        // absent.
        QCOMPARE(log_->Contains("Error: [TravikScenePackager]: " + ToolFailure()), toolFailedLine);
        QCOMPARE(T().processedCount, 0);
        // After a failure the record still names the unprocessed copy, and that copy has not been
        // moved away.
        QCOMPARE(info->diskSource, copied);
        QCOMPARE(info->bundleRef, ref);
        QVERIFY(QFile::exists(copied));
        QVERIFY(!QDir(work_->path()).exists("converted-to-crn"));
    }

    void missingOutput()
    {
        Enable("CRN");
        // A script that reports success and writes nothing.
        PutTool("exit 0");
        TravikScenePackager::AssetFileInfo* info = Record(LoadImage("nothing.png", 32, 32), "Texture");
        QVERIFY(info);
        const QString copied = info->diskSource;
        p_->PostProcessTexture(info, "Texture");
        const QString out = QFileInfo(copied).absolutePath() + "/" + QFileInfo(copied).completeBaseName() + ".crn";
        QVERIFY(log_->Contains("Destination file does not exist after conversion: " + QDir::toNativeSeparators(out)) ||
                log_->Contains("Destination file does not exist after conversion: " + out));
        // The tool ended well, so the run counts as processed. The conversion does not count, and
        // the record keeps the PNG.
        QCOMPARE(T().processedCount, 1);
        QCOMPARE(T().convertedCount, 0);
        QCOMPARE(info->diskSource, copied);
        QVERIFY(info->bundleRef.endsWith(".png"));
    }

    void hangIsKilledAtTheLimit()
    {
        Enable("CRN");
        const QString pidFile = install_.filePath("pid");
        // The shell writes its own process id and then becomes sleep through exec, which keeps
        // that id. The file therefore names the very process that has to be stopped.
        PutTool("echo $$ > '" + pidFile + "'\nexec sleep 600");
        // Shortens the limit to 400 ms for the test. The message checked below has its 120 seconds
        // as fixed text, so it does not follow this value.
        p_->textureToolRunLimitMs_ = 400;
        TravikScenePackager::AssetFileInfo* info = Record(LoadImage("hang.png", 32, 32), "Texture");
        QVERIFY(info);
        const QString copied = info->diskSource;
        p_->PostProcessTexture(info, "Texture");
        QVERIFY(log_->Contains("Texture tool did no finish in 120 seconds, stopping processing of: " +
                               QDir::toNativeSeparators(copied)));
        // Running into the limit has a message of its own and must not be reported as a failed run
        // too.
        QVERIFY(!log_->Contains(ToolFailure()));
        QCOMPARE(T().processedCount, 0);
        QCOMPARE(info->diskSource, copied);
        // The tool is gone.
        const QString pid = ReadFile(pidFile).trimmed();
        QVERIFY(!pid.isEmpty());
        // An ended process keeps its entry until its parent has collected it, so a missing entry
        // shows that it was both stopped and waited for.
        QVERIFY(!QFile::exists("/proc/" + pid));
        QFile::remove(pidFile);
    }

    // Materials

    void materialRewrite()
    {
        QVERIFY(MakeImage("stone.png", 32, 32));
        QVERIFY(MakeImage("Moss.png", 16, 16));
        const QString ref = LoadMaterial("wall.material", {"stone.png", "Moss.png"});
        QVERIFY(!ref.isEmpty());
        // A prefix beyond Latin-1 survives into the file and back.
        S().bundlePrefix = QString::fromUtf8("wärld-世界-");
        // The material is copied after the prefix is set, as the references are built from the
        // prefix at that time.
        TravikScenePackager::AssetFileInfo* material = Record(ref, "OgreMaterial");
        QVERIFY(material && !material->ignored);
        const TravikScenePackager::TextureList textures = p_->GetTextures(ref);
        QCOMPARE(textures.size(), 2);
        QCOMPARE(textures.at(0).ref, QString("local://stone.png"));
        QCOMPARE(textures.at(1).ref, QString("local://Moss.png"));
        QCOMPARE(textures.at(1).textureUnit, 1);
        // Marks the end of the log so far, so lines from loading the material are not blamed on
        // the rewrite.
        const int before = log_->lines.size();
        p_->ProcessTextures(material, textures);
        const QStringList during = log_->lines.mid(before);
        // The clone fetched nothing: no transfer failed.
        for (const QString& line : during)
            QVERIFY2(!line.contains("fail", Qt::CaseInsensitive), qPrintable(line));
        QVERIFY(!material->ignored);
        // The material alone was recorded before, so these records were made by ProcessTextures().
        TravikScenePackager::AssetFileInfo* stone = p_->GetAssetFileInfo("local://stone.png");
        TravikScenePackager::AssetFileInfo* moss = p_->GetAssetFileInfo("local://Moss.png");
        QVERIFY(stone && moss);
        QVERIFY(stone->postProcessed && moss->postProcessed);
        const QString text = ReadFile(material->diskSource);
        // The references are read back out of the rewritten text in unit order, so two swapped
        // textures would be noticed.
        QCOMPARE(OgreRenderer::ProcessMaterialForTextures(text), (QStringList{stone->bundleRef, moss->bundleRef}));
        QVERIFY(!text.contains("stone.png") && !text.contains("Moss.png"));
        QVERIFY(text.startsWith("material wall"));
        // Parsed back by the host's loader (Ogre's script compiler), the units
        // name the bundle references.
        AssetPtr back = Assets()->CreateNewAsset("OgreMaterial", "generated://back.material");
        QVERIFY(back && back->LoadFromFileInMemory(text.toUtf8()));
        OgreMaterialAsset* parsed = dynamic_cast<OgreMaterialAsset*>(back.get());
        QCOMPARE(parsed->GetNumTextureUnits(0, 0), 2);
        QVERIFY(stone->bundleRef.startsWith(QString::fromUtf8("http://127.0.0.1:9/world/wärld-世界-textures-1.zip#")));
        QCOMPARE(parsed->TextureName(0, 0, 0), stone->bundleRef);
        QCOMPARE(parsed->TextureName(0, 0, 1), moss->bundleRef);
        // The clone is forgotten; the replaced references are noted.
        QVERIFY(!Assets()->FindAsset(material->bundleRef));
        // The references that were replaced are kept as the material had them, including the
        // capital in Moss.png.
        QCOMPARE(S().oldAssetRefs, (QSet<QString>{"local://stone.png", "local://Moss.png"}));
        QCOMPARE(S().texturesCopied, 2);
    }

    void ddsUnitMatchesCrnDependency()
    {
        QVERIFY(MakeImage("tile.png", 32, 32));
        QCOMPARE(QProcess::execute(RealTool(), {"-file", files_.filePath("tile.png"), "-out", files_.filePath("tile.crn"),
                                               "-fileformat", "crn"}),
                 0);
        const QString ref = LoadMaterial("tiles.material", {"tile.crn"});
        QVERIFY(!ref.isEmpty());
        OgreMaterialAsset* material = dynamic_cast<OgreMaterialAsset*>(Assets()->FindAsset(ref).get());
        // The unit now names tile.dds, while the dependency is tile.crn. GetTextures() has to
        // match the two and return the reference of the file that exists.
        QVERIFY(material->SetTextureName(0, 0, 0, "tile.dds"));
        const TravikScenePackager::TextureList textures = p_->GetTextures(ref);
        QCOMPARE(textures.size(), 1);
        QCOMPARE(textures.first().ref, QString("local://tile.crn"));
        QVERIFY(!log_->Contains("Failed to find a texture from materials dependency list"));
    }

    void stopMidWay()
    {
        QVERIFY(MakeImage("first.png", 16, 16));
        QVERIFY(MakeImage("second.png", 16, 16));
        const QString ref = LoadMaterial("halfway.material", {"first.png", "second.png"});
        QVERIFY(!ref.isEmpty());
        TravikScenePackager::AssetFileInfo* material = Record(ref, "OgreMaterial");
        // The text of the untouched copy, to compare with after the stop.
        const QString copied = ReadFile(material->diskSource);
        const TravikScenePackager::TextureList textures = p_->GetTextures(ref);
        QCOMPARE(textures.size(), 2);
        // The stop arrives while the first texture is copied.
        p_->uuidGenerator_ = [this]() {
            // The material's own copy was made before this generator was set, so the first call
            // comes from within ProcessTextures().
            p_->stopping = true;
            return QUuid::createUuid().toString(QUuid::WithoutBraces);
        };
        p_->ProcessTextures(material, textures);
        // The first texture was copied, but the material's file is not written with half of its
        // references replaced.
        QCOMPARE(ReadFile(material->diskSource), copied);
        QVERIFY(!Assets()->FindAsset(material->bundleRef));
        // The texture under way is finished and keeps its record; the second is not begun.
        QVERIFY(p_->GetAssetFileInfo("local://first.png"));
        QVERIFY(!p_->GetAssetFileInfo("local://second.png"));
        // No reference was replaced in the saved material, so none may be listed as old.
        QVERIFY(S().oldAssetRefs.isEmpty());
        p_->stopping = false;
    }

    void materialNotBundled_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("why");
        // The cause picks the fault that the test sets up, and the second text is the end of the
        // message expected in the log.
        QTest::newRow("not a dependency") << "dependency" << "its texture other.png was not rewritten";
        QTest::newRow("only unit not a dependency") << "only" << "its texture other.png was not rewritten";
        QTest::newRow("texture not loaded") << "unloaded" << "its texture ground.png was not rewritten";
        QTest::newRow("texture copy failed") << "copy" << "its texture ground.png was not rewritten";
        QTest::newRow("copy not saved") << "save" << "its copy could not be saved";
    }
    void materialNotBundled()
    {
        QFETCH(QString, cause);
        QFETCH(QString, why);
        QVERIFY(MakeImage("ground.png", 16, 16));
        QVERIFY(MakeImage("sky.png", 16, 16));
        // In the "only" case the material has a single unit, so once that is renamed GetTextures()
        // has nothing to return and the material still has to be given up.
        const QString ref = cause == "only" ? LoadMaterial("broken.material", {"ground.png"})
                                            : LoadMaterial("broken.material", {"sky.png", "ground.png"});
        QVERIFY(!ref.isEmpty());
        TravikScenePackager::AssetFileInfo* material = Record(ref, "OgreMaterial");
        QVERIFY(material && !material->ignored);
        // Renames the unit of ground.png, which is unit 1 after sky.png and unit 0 when it is
        // alone, to a texture the material does not depend on.
        if (cause == "dependency" || cause == "only")
            QVERIFY(dynamic_cast<OgreMaterialAsset*>(Assets()->FindAsset(ref).get())
                        ->SetTextureName(0, 0, cause == "only" ? 0 : 1, "other.png"));
        TravikScenePackager::TextureList textures = p_->GetTextures(ref);
        // A unit whose name matches no dependency is left out of the list: one of two remains for
        // "dependency", none of one for "only".
        QCOMPARE(textures.size(), cause == "dependency" ? 1 : cause == "only" ? 0 : 2);
        // Forgotten after the list was made, so the list still names a texture that can no longer
        // be found.
        if (cause == "unloaded")
            Assets()->ForgetAsset("local://ground.png", false);
        if (cause == "copy")
        {
            // The texture's destination is taken: its copy fails.
            QStringList uuids = {"00000000-0000-0000-0000-00000000000a", "00000000-0000-0000-0000-00000000000a",
                                 "00000000-0000-0000-0000-00000000000b"};
            // The lambda is mutable and holds its own copy of the list, giving out the ids in
            // order. Once they are used up it returns "x" instead of taking from an empty list.
            p_->uuidGenerator_ = [uuids]() mutable { return uuids.isEmpty() ? QString("x") : uuids.takeFirst(); };
            QVERIFY(QDir(work_->path()).mkpath("textures-1"));
            QFile taken(work_->filePath("textures-1/00000000-0000-0000-0000-00000000000b.png"));
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        if (cause == "save")
        {
            // A folder in the copy's place: the rewritten copy cannot be saved.
            QVERIFY(QFile::remove(material->diskSource));
            // The inner folder keeps the outer one from being empty, so it cannot be cleared away
            // as an empty folder either.
            QVERIFY(QDir().mkpath(material->diskSource + "/inside"));
        }
        const QString before = cause == "save" ? QString() : ReadFile(material->diskSource);
        p_->ProcessTextures(material, textures);
        // An ignored record with an empty bundle reference marks the material as given up, so
        // whoever asks for it finds nothing to convert to.
        QVERIFY(material->ignored);
        QVERIFY(material->bundleRef.isEmpty());
        QVERIFY2(log_->Contains("Error: [TravikScenePackager]: Material " + ref + " keeps its reference, " + why + "."),
                 qPrintable(log_->lines.join('\n')));
        // This includes sky.png, which could be rewritten: the material keeps its old file, so
        // that reference is still in use.
        QVERIFY(S().oldAssetRefs.isEmpty());
        if (cause == "save")
            QVERIFY(ReadFile(work_->filePath("packager_main-log.txt"))
                        .contains("Failed to rewrite material file after texture changes: " + material->diskSource));
        // Later calls find the record and keep the old reference.
        QCOMPARE(Record(ref, "OgreMaterial"), material);
    }

    void givenUpMaterialKeepsItsReferences_data()
    {
        // Off: a material list meets the material first; on: an input material.
        QTest::addColumn<bool>("generatedPass");
        // The flag decides whether input materials are processed before the material lists, and so
        // which of the two passes first finds the material broken.
        QTest::newRow("material list first") << false;
        QTest::newRow("input material first") << true;
    }
    void givenUpMaterialKeepsItsReferences()
    {
        QFETCH(bool, generatedPass);
        QVERIFY(MakeImage("sand.png", 16, 16));
        QVERIFY(MakeImage("dune.png", 16, 16));
        QVERIFY(MakeImage("grass.png", 16, 16));
        const QString patchy = LoadMaterial("patchy.material", {"sand.png", "dune.png"});
        const QString lawn = LoadMaterial("lawn.material", {"grass.png"});
        QVERIFY(!patchy.isEmpty() && !lawn.isEmpty());
        // A unit naming a texture that is no dependency: texture processing
        // gives the material up.
        QVERIFY(dynamic_cast<OgreMaterialAsset*>(Assets()->FindAsset(patchy).get())->SetTextureName(0, 0, 1, "other.png"));

        // cleanup() removes the scene by this name, also when the test fails halfway.
        ScenePtr scene = Fw()->Scene()->CreateScene("given-up", false, true);
        auto input = [&](const QString& ref) {
            auto c = scene->CreateEntity(0, QStringList{"EC_Material"})->Component<EC_Material>();
            // Disconnected sets the value without sending change signals, so the components do not
            // react to the references.
            c->inputMat.Set(ref, AttributeChange::Disconnected);
            return c;
        };
        auto list = [&](const QString& refs) {
            auto c = scene->CreateEntity(0, QStringList{"EC_Mesh"})->Component<EC_Mesh>();
            c->meshMaterial.FromString(refs, AttributeChange::Disconnected);
            return c;
        };
        const auto patchyInput = input(patchy);
        const auto lawnInput = input(lawn);
        // One list with both materials shows that the entries are converted one by one: the broken
        // one stays and the good one is replaced.
        const QString mixedText = patchy + ";" + lawn;
        const auto mixed = list(mixedText);
        const auto alone = list(patchy);
        p_->scene = scene;
        p_->running = false;  // the passes only, no packaging
        S().bundleGeneratedMaterials = generatedPass;
        // Runs the passes over the scene's components. With running off it stops short of
        // packaging, so the changed attributes can be looked at.
        p_->Process();

        TravikScenePackager::AssetFileInfo* lawnRecord = p_->GetAssetFileInfo(lawn);
        QVERIFY(lawnRecord && !lawnRecord->bundleRef.isEmpty());
        QVERIFY2(log_->Contains("Error: [TravikScenePackager]: Material " + patchy +
                                " keeps its reference, its texture other.png was not rewritten."),
                 qPrintable(log_->lines.join('\n')));
        QCOMPARE(alone->meshMaterial.ToString(), patchy);
        // The broken material keeps its own reference and its place in the list, so the submesh
        // that uses the second entry is still matched to it.
        QCOMPARE(mixed->meshMaterial.Get()[0].ref, patchy);
        QCOMPARE(mixed->meshMaterial.Get()[1].ref, lawnRecord->bundleRef);
        QCOMPARE(patchyInput->inputMat.Get(), patchy);
        // With the pass for input materials off, the good material's input stays as it was, even
        // though the list already made a bundled copy of it.
        QCOMPARE(lawnInput->inputMat.Get(), generatedPass ? lawnRecord->bundleRef : lawn);
        // Recorded: the rewritten list with its old text, the rewritten input.
        QList<QPair<IAttribute*, QString>> expected{{&mixed->meshMaterial, mixedText}};
        // Goes in front because input materials are handled before the lists, and the comparison
        // below respects the order.
        if (generatedPass)
            expected.prepend({&lawnInput->inputMat, lawn});
        QList<QPair<IAttribute*, QString>> recorded;
        // The attribute pointers are compared and not just the texts, so a change noted for the
        // wrong component would show.
        for (const auto& change : S().changedAttributes)
            recorded.append({change.first.Get(), change.second});
        QCOMPARE(recorded, expected);
        // One conversion is the lawn entry in the mixed list, and the second is the input material
        // when its pass is on. The given-up material adds none.
        QCOMPARE(S().totalRefsConverted, generatedPass ? 2 : 1);
        // Old references are those that were replaced. The patchy material is still referred to by
        // the scene, so it must not be among them.
        QVERIFY(!S().oldAssetRefs.contains(patchy));
        QVERIFY(S().oldAssetRefs.contains(lawn));
    }
};

int main(int argc, char** argv)
{
    // The runner takes the display that initTestCase() starts later, so both have to use the same
    // object.
    return RenderTest::RunOnDisplay<TestScenePackagerTextures>(display, xcbPlatform, argc, argv);
}

#include "test_optimizer_textures_gl.moc"
