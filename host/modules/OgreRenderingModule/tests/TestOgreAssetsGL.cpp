// Textures and textured materials under Ogre's GL render system, on a
// virtual display of the test's own (Xvfb); Qt stays offscreen.
#include "RenderTestSupport.h"

#include "ConfigAPI.h"
#include "OgreMaterialAsset.h"
#include "TextureAsset.h"

#include <OgreImage.h>
#include <OgreRenderSystem.h>
#include <OgreTextureUnitState.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <zlib.h>

class TestOgreAssetsGL : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void textureLoadsKnownPixels_data();
    void textureLoadsKnownPixels();
    void materialBindsArrivedTexture();
    void texturesHeldToTheirBudget_data();
    void texturesHeldToTheirBudget();
    void worldBudgetSharedAndGivenBack();
    void decodedOffTheMainThread();
    void hostileWorldStaysInItsBudget();

private:
    /// The budgets of section "rendering limits" for one test; the defaults
    /// come back after it.
    void SetBudgets(int perTexture, int perWorld)
    {
        // Both limits are plain int pixel counts, not bytes. The largest written here, 16 * 4096 *
        // 4096 = 268435456, still fits a 32-bit int.
        t_->fw->Config()->Write("darizi", "rendering limits", "texture pixels", perTexture);
        t_->fw->Config()->Write("darizi", "rendering limits", "texture pixels per world", perWorld);
    }
    void ResetBudgets() { SetBudgets(4096 * 4096, 16 * 4096 * 4096); }
    static QByteArray Encoded(const QImage& image, const char* format)
    {
        // The buffer writes straight into bytes, so the encoded picture is complete there once
        // save returns. The format is named explicitly, which lets a test store BMP data under a
        // .png name.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    }
    static QImage Solid(int w, int h)
    {
        QImage image(w, h, QImage::Format_RGB32);
        // One flat colour keeps even a 2048 x 2048 PNG tiny on disk, so the cost of such a picture
        // lies in its decoded pixels alone.
        image.fill(QColor(40, 120, 200));
        return image;
    }
    /// The peak resident size of the process (VmHWM), in KiB; -1 unknown.
    static qint64 PeakKiB()
    {
        // The line reads like "VmHWM:   5120 kB": cutting the six characters of the label,
        // trimming and taking the first word leaves 5120.
        QFile status("/proc/self/status");
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }
    static bool ResetPeak()
    {
        // Writing 5 here makes Linux set the peak back to the present resident size, so that a
        // later PeakKiB tells of growth since this call and not of earlier tests. The kernel may
        // forbid it, hence the result.
        QFile refs("/proc/self/clear_refs");
        return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    }

    static QString Wait(const AssetTransferPtr& transfer) { return RenderTest::WaitForTransfer(transfer); }
    static QImage KnownPixels()
    {
        QImage image(4, 2, QImage::Format_RGBA8888);
        // Eight different opaque colours, laid out row by row: index 6 lands at column 2, row 1.
        // Swapped channels would show, as (10, 20, 30) would come back as (30, 20, 10), and so
        // would a flipped or mirrored picture.
        const QRgb colours[8] = {qRgba(255, 0, 0, 255),   qRgba(0, 255, 0, 255),   qRgba(0, 0, 255, 255),
                                 qRgba(255, 255, 0, 255), qRgba(0, 255, 255, 255), qRgba(255, 0, 255, 255),
                                 qRgba(10, 20, 30, 255),  qRgba(200, 150, 100, 255)};
        for (int i = 0; i < 8; ++i)
            image.setPixel(i % 4, i / 4, colours[i]);
        return image;
    }

    RenderTest::GLDisplay gl_;
    // Borrowed from gl_.framework, so it is valid only between gl_.Start() and gl_.Stop().
    RenderTestFramework* t_ = nullptr;
    // The directory behind the default asset storage; a file must be written here before it is
    // requested.
    QTemporaryDir files_;
};

void TestOgreAssetsGL::initTestCase()
{
    // Start returns an empty string on success, else the reason, which becomes the skip message. A
    // skip here skips the whole class, since no test can do without t_.
    const QString why = gl_.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    t_ = gl_.framework.get();
    QVERIFY(t_->Renderer()->OgreRoot());
    // Guards against a silent fall back to a windowless render system, under which the texture
    // tests would not exercise GL at all.
    QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
    QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
    // Hostile textures below: the process's address space is capped at what
    // it holds now and 3 GiB more.
    QFile status("/proc/self/status");
    QVERIFY(status.open(QIODevice::ReadOnly));
    // Stays 0 when no VmSize line is found, and the check below then stops the test before a cap
    // is computed from it.
    qint64 sizeKiB = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            sizeKiB = line.mid(7).trimmed().split(' ').value(0).toLongLong();
    QVERIFY(sizeKiB > 0);
    rlimit cap;
    // The sum is in KiB: 3 * 1024 * 1024 KiB are 3 GiB, and the last factor turns it into the
    // bytes setrlimit expects. It is taken after GL has started, so the mappings of the driver are
    // already in the base. With the hard limit lowered too, an unprivileged process cannot raise
    // it again.
    cap.rlim_cur = cap.rlim_max = rlim_t(sizeKiB + 3 * 1024 * 1024) * 1024;
    QCOMPARE(setrlimit(RLIMIT_AS, &cap), 0);
}

void TestOgreAssetsGL::cleanupTestCase()
{
    // Cleared first, because Stop ends the framework that it points into.
    t_ = nullptr;
    gl_.Stop();
}

void TestOgreAssetsGL::textureLoadsKnownPixels_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("png") << "known.png";
    QTest::newRow("dds") << "known.dds";
}

void TestOgreAssetsGL::textureLoadsKnownPixels()
{
    QFETCH(QString, file);
    const QImage source = KnownPixels();
    const QString path = files_.filePath(file);
    if (file.endsWith(".png"))
        QVERIFY(source.save(path));
    else
    {
        // Written by the engine's own DDS codec.
        QImage copy = source;
        Ogre::Image image;
        // The Ogre image refers to the pixels of copy instead of owning them, so copy has to live
        // until the conversion is done. A row of 4 pixels takes 16 bytes, which QImage does not
        // pad, so the buffer can be read as one tight block.
        image.loadDynamicImage(copy.bits(), 4, 2, 1, Ogre::PF_BYTE_RGBA);
        Ogre::Image converted(Ogre::PF_A8R8G8B8, 4, 2);
        // Reorders the channels from the RGBA bytes Qt holds to the A8R8G8B8 layout that is saved.
        // The file thus stores a different channel order than the PNG, yet both rows must read
        // back as the same picture.
        Ogre::PixelUtil::bulkPixelConversion(image.getPixelBox(), converted.getPixelBox());
        converted.save(path.toStdString());
    }
    const AssetTransferPtr transfer = t_->Assets()->RequestAsset(file);
    QCOMPARE(Wait(transfer), QString("ok"));
    auto texture = boost::dynamic_pointer_cast<TextureAsset>(transfer->Asset());
    QVERIFY(texture && texture->IsLoaded());
    QCOMPARE(texture->Width(), 4);
    QCOMPARE(texture->Height(), 2);
    // The Ogre resource goes by the sanitised asset reference. Code that looks a texture up in
    // Ogre has to use NameInternal, not Name.
    QCOMPARE(QString::fromStdString(texture->ogreTexture->getName()), texture->NameInternal());
    QCOMPARE(texture->NameInternal(), AssetAPI::SanitateAssetRef(texture->Name()));
    const QImage back = TextureAsset::ToQImage(texture->ogreTexture.get(), 0, 0);
    QCOMPARE(back.size(), QSize(4, 2));
    // Brought to the format of the source first, as QImage compares pixels only between images of
    // matching format.
    QCOMPARE(back.convertToFormat(QImage::Format_RGBA8888), source);
    QVERIFY(TextureAsset::ToQImage(texture->ogreTexture.get(), 1, 0).isNull());
    t_->Assets()->ForgetAllAssets();
}

void TestOgreAssetsGL::materialBindsArrivedTexture()
{
    QVERIFY(KnownPixels().save(files_.filePath("there.png")));
    // The material names two textures, but only there.png exists in the storage, so one dependency
    // arrives and the other fails.
    RenderTest::WriteFile(files_.filePath("two.material"),
                          "material Two\n{\n technique\n {\n  pass\n  {\n   texture_unit\n   {\n    texture there.png\n"
                          "   }\n   texture_unit\n   {\n    texture missing.png\n   }\n  }\n }\n}\n");
    LogRecorder log;
    const AssetTransferPtr transfer = t_->Assets()->RequestAsset("two.material");
    bool texturesEndedFirst = false;
    // Connected before Wait turns the event loop, so the signal cannot be missed. Inside the
    // handler neither texture may still be among the current transfers: the material succeeds only
    // after both have ended, whether well or badly.
    connect(transfer.get(), &IAssetTransfer::Succeeded, this, [&]() {
        texturesEndedFirst = !t_->Assets()->CurrentTransfers().contains("local://there.png") &&
                             !t_->Assets()->CurrentTransfers().contains("local://missing.png");
    });
    QCOMPARE(Wait(transfer), QString("ok"));
    QVERIFY(texturesEndedFirst);
    auto material = boost::dynamic_pointer_cast<OgreMaterialAsset>(transfer->Asset());
    auto texture = t_->Assets()->FindAsset<TextureAsset>("local://there.png");
    QVERIFY(material && texture && texture->IsLoaded());
    QCOMPARE(QString::fromStdString(material->GetTextureUnit(0, 0, 0)->getTextureName()), texture->NameInternal());
    // The unit of the failed texture stays in the material with an empty name, so unit indices do
    // not shift. The failure costs one warning naming the material, not the material itself.
    QVERIFY(material->GetTextureUnit(0, 0, 1)->getTextureName().empty());
    QCOMPARE(log.WarningsContaining("material \"local://two.material\""), 1);
    t_->Assets()->ForgetAllAssets();
}

void TestOgreAssetsGL::texturesHeldToTheirBudget_data()
{
    // A texture may have 64 x 64 pixels; the world many times that.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("outcome");  // "WxH" loaded, else a text of the refusal
    QTest::addColumn<QString>("warning");  // in the one warning naming the texture; none when empty

    // Builds a zeroed header of the given size and puts each value at its byte offset, lowest byte
    // first: {12, 128} sets byte 12 to 0x80 and bytes 13 to 15 to zero. An offset must leave room
    // for four bytes.
    auto le = [](std::initializer_list<std::pair<int, quint32>> fields, int size) {
        QByteArray b(size, 0);
        for (const auto& f : fields)
            for (int i = 0; i < 4; ++i)
                b[f.first + i] = char((f.second >> (8 * i)) & 0xff);
        return b;
    };
    // A PNG of nothing but its header.
    auto pngHeader = [](quint32 w, quint32 h) {
        // PNG stores its numbers highest byte first, the reverse of le above: 13 becomes 00 00 00
        // 0d.
        auto be32 = [](quint32 v) {
            QByteArray b(4, 0);
            for (int i = 0; i < 4; ++i)
                b[i] = char((v >> (24 - 8 * i)) & 0xff);
            return b;
        };
        // The length is given because the literal holds zero bytes, at which QByteArray would
        // otherwise stop. The same goes for the KTX signature below.
        const QByteArray chunk = "IHDR" + be32(w) + be32(h) + QByteArray("\x08\x06\x00\x00\x00", 5);
        // The checksum of a PNG chunk covers its type and data but not its length, so it is taken
        // over chunk alone. It has to be right, or the reader would reject the file for that and
        // never come to judge the size.
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(chunk.constData()), uInt(chunk.size()));
        return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + chunk + be32(quint32(crc));
    };
    // A DDS header of 128 x 64 uncompressed pixels, then its pixels.
    QByteArray dds = "DDS " + le({{0, 124}, {4, 0x100F}, {8, 64}, {12, 128}, {16, 512}, {72, 32}, {76, 0x41},
                                  {84, 32}, {88, 0xff0000}, {92, 0xff00}, {96, 0xff}, {100, 0xff000000u}, {104, 0x1000}},
                                 124);
    dds += QByteArray(128 * 64 * 4, char(0x7f));
    QByteArray crn = "TCRN" + le({{0, 0x00200001}, {4, 4096}, {8, 4096}, {12, 0x0d01}}, 28);
    QByteArray ktx("\xabKTX 11\xbb\r\n\x1a\n", 12);
    ktx += le({{0, 0x04030201}, {24, 8192}, {28, 8192}, {40, 1}, {44, 1}}, 52);
    QByteArray tga(18, 0);
    tga[2] = 2;
    // Two little-endian 16-bit sizes of 0xffff each, hence 65535 x 65535.
    tga[12] = tga[13] = tga[14] = tga[15] = char(0xff);
    tga[16] = 32;

    const QString over = "over the texture budget of 4096";
    QTest::newRow("png within the budget") << "small.png" << Encoded(Solid(64, 32), "PNG") << "64x32" << "";
    // Both sides shrink by the square root of budget over pixels, rounded down: 4096 / 8192 gives
    // 0.7071, so 128 x 64 becomes 90 x 45, which is 4050 pixels.
    QTest::newRow("png twice the budget, scaled down") << "twice.png" << Encoded(Solid(128, 64), "PNG") << "90x45"
                                                       << "scaled down to 90x45";
    // 128 x 128 is exactly 4 times the budget and still scaled; the limit itself is included. The
    // 256 x 256 picture below is 16 times over and refused.
    QTest::newRow("jpeg four times, scaled down") << "four.jpg" << Encoded(Solid(128, 128), "JPEG") << "64x64"
                                                  << "scaled down to 64x64";
    // The content is BMP under a .png name, so this passes only if the size is found from the data
    // and not from the suffix.
    QTest::newRow("bmp named png, scaled down") << "named.png" << Encoded(Solid(100, 100), "BMP") << "64x64"
                                                << "scaled down to 64x64";
    QTest::newRow("png too large to scale") << "large.png" << Encoded(Solid(256, 256), "PNG")
                                            << "more than 4 times the texture budget" << "more than 4 times";
    QTest::newRow("png header of 100000 x 100000") << "header.png" << pngHeader(100000, 100000)
                                                   << "texture is refused" << "texture is refused";
    // The product of these sides is about 2^62. Cut to 32 bits it would be 1 and pass as within
    // the budget, so this row fails if the pixels are counted in too narrow a type.
    QTest::newRow("png header of 2^31 x 2^31") << "wrapped.png" << pngHeader(0x7fffffffu, 0x7fffffffu)
                                               << "texture is refused" << "texture is refused";
    QTest::newRow("dds over the budget") << "over.dds" << dds << "not scaled down" << over;
    QTest::newRow("crn header of 4096 x 4096") << "over.crn" << crn << "not scaled down" << over;
    QTest::newRow("ktx header of 8192 x 8192") << "over.ktx" << ktx << "not scaled down" << over;
    QTest::newRow("tga header of 65535 x 65535") << "over.tga" << tga << "not scaled down" << over;
    QTest::newRow("no picture") << "noise.png" << QByteArray(4096, 'x') << "cannot be read from its header"
                                << "cannot be read";
}

void TestOgreAssetsGL::texturesHeldToTheirBudget()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, outcome);
    QFETCH(QString, warning);
    // The world gets 1048576 pixels, room for 256 full textures, so only the limit per texture can
    // decide a row.
    SetBudgets(64 * 64, 1 << 20);
    RenderTest::WriteFile(files_.filePath(file), bytes);
    LogRecorder log;
    const AssetTransferPtr transfer = t_->Assets()->RequestAsset(file);
    const QString result = Wait(transfer);
    // Looked up by name and not taken from the transfer, since a refused texture may have no asset
    // at all; both a null result and an unloaded asset are accepted below.
    auto texture = boost::dynamic_pointer_cast<TextureAsset>(t_->Assets()->FindAsset("local://" + file));
    if (result == "ok")
        QCOMPARE(QString("%1x%2").arg(texture->Width()).arg(texture->Height()), outcome);
    else
    {
        QVERIFY2(result.contains(outcome), qPrintable(result));
        QVERIFY(!texture || !texture->IsLoaded());
    }
    // Only warnings that mention the file count. There must be exactly one, so a refusal reported
    // at two levels fails as well as one not reported.
    QStringList naming;
    for (const QString& w : log.warnings)
        if (w.contains(file))
            naming << w;
    if (warning.isEmpty())
        QCOMPARE(naming, QStringList());
    else
    {
        QCOMPARE(naming.size(), 1);
        QVERIFY2(naming[0].contains(warning), qPrintable(naming[0]));
    }
    t_->Assets()->ForgetAllAssets();
    ResetBudgets();
}

void TestOgreAssetsGL::worldBudgetSharedAndGivenBack()
{
    // Three textures' pixels for the world: the fourth is refused until one
    // of the others goes.
    SetBudgets(64 * 64, 3 * 64 * 64);
    QStringList names;
    for (int i = 0; i < 4; ++i)
    {
        names << QString("world%1.png").arg(i);
        RenderTest::WriteFile(files_.filePath(names.last()), Encoded(Solid(64, 64), "PNG"));
    }
    LogRecorder log;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(Wait(t_->Assets()->RequestAsset(names[i])), QString("ok"));
    const QString refusal = Wait(t_->Assets()->RequestAsset(names[3]));
    // 3 * 64 * 64 = 12288 pixels are taken in full by the first three. The message must also name
    // the setting to change.
    QVERIFY2(refusal.contains("over their budget of 12288 pixels") && refusal.contains("texture pixels per world"),
             qPrintable(refusal));
    QCOMPARE(log.WarningsContaining(names[3]), 1);
    // Forgetting one texture gives back its 4096 pixels, just what the fourth needs. The name may
    // be requested again after its refusal.
    t_->Assets()->ForgetAsset("local://" + names[1], false);
    QCOMPARE(Wait(t_->Assets()->RequestAsset(names[3])), QString("ok"));
    // A texture loaded again over itself counts once.
    auto again = t_->Assets()->FindAsset<TextureAsset>("local://" + names[0]);
    // The world is full again at this point. Were the old pixels of this texture counted beside
    // the new ones, the sum would be 16384 and the load would be refused.
    QVERIFY(again && again->LoadFromFileInMemory(Encoded(Solid(64, 64), "PNG")));
    QVERIFY(again->IsLoaded());
    t_->Assets()->ForgetAllAssets();
    ResetBudgets();
}

void TestOgreAssetsGL::decodedOffTheMainThread()
{
    // A large picture: while it decodes, the main loop turns with the asset
    // pending, and it ends with Loaded and the transfer's Succeeded on the
    // main thread.
    QImage noise(2048, 2048, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < noise.height(); ++y)
    {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            line[x] = (seed = seed * 1664525u + 1013904223u) | 0xff000000u;
    }
    RenderTest::WriteFile(files_.filePath("noise-large.png"), Encoded(noise, "PNG"));
    const AssetTransferPtr transfer = t_->Assets()->RequestAsset("noise-large.png");
    int turnsWhilePending = 0;
    QThread* loadedOn = nullptr;
    QTimer turn;
    connect(&turn, &QTimer::timeout, this, [&]() {
        AssetPtr asset = t_->Assets()->FindAsset("local://noise-large.png");
        if (asset && asset->IsLoadPending() && !asset->IsLoaded())
        {
            // The asset exists only after the request has got that far, so its signal is connected
            // on the first turn that finds it pending, and once only.
            if (!turnsWhilePending++)
                connect(asset.get(), &IAsset::Loaded, this, [&]() { loadedOn = QThread::currentThread(); });
        }
    });
    // A zero interval fires on each turn of the event loop, which makes the timer a counter of
    // turns.
    turn.start(0);
    QCOMPARE(Wait(transfer), QString("ok"));
    turn.stop();
    QVERIFY2(turnsWhilePending > 0, "the main loop never turned while the texture was decoding");
    QCOMPARE(loadedOn, QThread::currentThread());
    auto texture = boost::dynamic_pointer_cast<TextureAsset>(transfer->Asset());
    QVERIFY(texture && texture->IsLoaded() && !texture->IsLoadPending());
    // 2048 x 2048 lies within the default budget, so the picture is not scaled and a pixel can be
    // compared at its own place.
    QCOMPARE(TextureAsset::ToQImage(texture->ogreTexture.get()).pixel(7, 3), noise.pixel(7, 3));
    t_->Assets()->ForgetAllAssets();
}

void TestOgreAssetsGL::hostileWorldStaysInItsBudget()
{
    // Ten pictures of 2048 x 2048 in a world whose textures may have 1024 x
    // 1024 pixels each and four times that together: the peak resident size
    // grows by far less than the pictures would take at their full size.
    SetBudgets(1024 * 1024, 4 * 1024 * 1024);
    QList<AssetTransferPtr> transfers;
    for (int i = 0; i < 10; ++i)
        RenderTest::WriteFile(files_.filePath(QString("hostile%1.png").arg(i)), Encoded(Solid(2048, 2048), "PNG"));
    // Must follow the encoding above, whose full-size images would otherwise set the peak and hide
    // the growth from loading.
    const bool measured = ResetPeak();
    const qint64 before = PeakKiB();
    // All ten are requested before the first is waited for, so that their loads can overlap and
    // compete for the world's budget.
    for (int i = 0; i < 10; ++i)
        transfers << t_->Assets()->RequestAsset(QString("hostile%1.png").arg(i));
    int loaded = 0;
    qint64 pixels = 0;
    for (const AssetTransferPtr& t : transfers)
        if (Wait(t) == "ok")
        {
            auto texture = boost::dynamic_pointer_cast<TextureAsset>(t->Asset());
            ++loaded;
            pixels += qint64(texture->Width()) * texture->Height();
        }
    const qint64 growthKiB = PeakKiB() - before;
    qInfo("the peak resident size grew by %lld KiB", growthKiB);
    // At full size the ten would hold 160 MiB of pixels before the engine's copies.
    if (!measured || before < 0)
        qWarning("/proc/self/clear_refs cannot be written: the memory check is left out");
    else
        QVERIFY2(growthKiB < 128 * 1024, qPrintable(QString("peak resident size grew by %1 KiB").arg(growthKiB)));
    // Each picture is exactly 4 times the texture budget and is scaled to 1024 x 1024. Four of
    // those fill the world's 4194304 pixels to the last one, and the other six are refused.
    QCOMPARE(loaded, 4);
    QVERIFY(pixels <= 4 * 1024 * 1024);
    t_->Assets()->ForgetAllAssets();
    ResetBudgets();
}

QTEST_GUILESS_MAIN(TestOgreAssetsGL)
#include "TestOgreAssetsGL.moc"
