// A mesh, a material naming a texture of its own zip, and a texture, all
// loaded out of one zip bundle fetched once, from a local storage folder and
// over HTTP, under Ogre's GL render system on the test's own Xvfb.
#include "RenderTestSupport.h"

#include "HttpTestServer.h"
#include "OgreMaterialAsset.h"
#include "OgreMeshAsset.h"
#include "TextureAsset.h"
#include "ZipTestSupport.h"

#include <OgreRenderSystem.h>
#include <OgreSubMesh.h>
#include <OgreTextureUnitState.h>

#include <QBuffer>
#include <QImage>

// Packs a generated mesh, a material and two PNGs into one zip, puts the same bytes behind a
// folder storage and an HTTP storage, and checks what Ogre ends up holding against the generated
// originals. initTestCase has to run first: it fills files_ and http_ and registers both storages
// by the names that the data rows use. The test function then runs once per storage in the same
// framework, which is why it counts requests as a difference and forgets the bundle at the end.
class TestBundlesGL : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void meshMaterialAndTexturesFromOneZip_data();
    void meshMaterialAndTexturesFromOneZip();

private:
    /// "ok" or the reason; also for a transfer that ended already.
    static QString Wait(const AssetTransferPtr& t)
    {
        // qWaitFor keeps the event loop running while it polls, so queued loading work goes on
        // during the wait. It gives up after 20 seconds.
        if (!QTest::qWaitFor([&]() { return t->IsFinished(); }, 20000))
            return "(no end)";
        return t->HasFailed() ? t->FailureReason() : QString("ok");
    }
    // Gives a small opaque image whose pixels depend on the seed, so that mixed-up textures cannot
    // compare equal. For seed 1 and i = 5 the pixel at column 1, row 1 gets red 190, green 350 %
    // 256 = 94 and blue 95.
    static QImage Pixels(int seed)
    {
        QImage image(4, 2, QImage::Format_RGBA8888);
        for (int i = 0; i < 8; ++i)
            image.setPixel(i % 4, i / 4, qRgba((seed * 40 + i * 30) % 256, (i * 70) % 256, (seed * 90 + i) % 256, 255));
        return image;
    }
    // PNG is lossless, so the pixels read back from the engine can be compared exactly with the
    // source image.
    static QByteArray Png(const QImage& image)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    RenderTest::GLDisplay gl_;
    // Borrowed from gl_, which owns the framework; valid between initTestCase and cleanupTestCase.
    RenderTestFramework* t_ = nullptr;
    QTemporaryDir files_;
    LoopbackHttpServer http_;
};

void TestBundlesGL::initTestCase()
{
    // An empty string means the display came up; otherwise it holds the reason, and the tests are
    // skipped rather than failed.
    const QString why = gl_.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    t_ = gl_.framework.get();
    QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
    QVERIFY(http_.Start());

    QMap<QString, QByteArray> content;
    // The loose mesh file lands beside the "local" folder, not in it, so the folder storage cannot
    // serve the mesh from anywhere but the zip.
    content["models/box.mesh"] = RenderTest::MakeBox(files_.filePath("box.mesh"), "BaseWhite", true);
    // "textures/known.png" is relative to the material: an entry of the same zip.
    content["box.material"] = "material BundleBox\n{\n technique\n {\n  pass\n  {\n   texture_unit\n   {\n"
                              "    texture textures/known.png\n   }\n  }\n }\n}\n";
    content["textures/known.png"] = Png(Pixels(1));
    content["textures/other.png"] = Png(Pixels(2));
    const QByteArray zip = ZipTest::Make(content);
    QVERIFY2(!zip.isEmpty(), "7-Zip made no archive");
    QVERIFY(QDir(files_.path()).mkpath("local"));
    QFile f(files_.filePath("local/world.zip"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(zip);
    // Closing flushes the file, so the storage registered below finds a complete archive.
    f.close();
    http_.Serve("/w/world.zip", zip);
    QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.filePath("local") + ";name=local"));
    QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + http_.Url("/w/") + ";name=http"));
}

void TestBundlesGL::cleanupTestCase()
{
    // The pointer leads into gl_, so it is cleared before gl_ is stopped.
    t_ = nullptr;
    gl_.Stop();
}

void TestBundlesGL::meshMaterialAndTexturesFromOneZip_data()
{
    // The values are the names under which initTestCase registered the storages.
    QTest::addColumn<QString>("storage");
    QTest::newRow("local folder") << "local";
    QTest::newRow("http") << "http";
}

void TestBundlesGL::meshMaterialAndTexturesFromOneZip()
{
    QFETCH(QString, storage);
    AssetAPI* assets = t_->Assets();
    // The requests below give no storage, so the default one decides where "world.zip" is looked
    // for.
    assets->SetDefaultAssetStorage(assets->AssetStorageByName(storage));
    const int before = http_.Requests();

    // The three requests go out before any wait, so they are pending together and have to share
    // one fetch of the archive.
    const AssetTransferPtr mesh = assets->RequestAsset("world.zip#models/box.mesh");
    const AssetTransferPtr material = assets->RequestAsset("world.zip#box.material");
    const AssetTransferPtr texture = assets->RequestAsset("world.zip#textures/other.png");
    QCOMPARE(mesh->AssetType(), QString("OgreMesh"));
    QCOMPARE(material->AssetType(), QString("OgreMaterial"));
    QCOMPARE(texture->AssetType(), QString("Texture"));
    QCOMPARE(Wait(mesh), QString("ok"));
    QCOMPARE(Wait(material), QString("ok"));
    QCOMPARE(Wait(texture), QString("ok"));
    const QString base = storage == "http" ? http_.Url("/w/") : QString("local://");

    auto m = boost::dynamic_pointer_cast<OgreMeshAsset>(mesh->Asset());
    QVERIFY(m && m->IsLoaded() && m->ogreMesh);
    QCOMPARE(m->Name(), base + "world.zip#models/box.mesh");
    QCOMPARE(m->NumSubmeshes(), size_t(1));
    // Six faces with four corners of their own make 6 * 4 = 24 vertices.
    QCOMPARE(m->ogreMesh->getSubMesh(0)->vertexData->vertexCount, size_t(24));

    // The material's texture came out of the same zip and is bound to it.
    auto mat = boost::dynamic_pointer_cast<OgreMaterialAsset>(material->Asset());
    // The test did not request known.png itself; it is found here because loading the material
    // pulled it in.
    auto known = assets->FindAsset<TextureAsset>(base + "world.zip#textures/known.png");
    QVERIFY(mat && mat->IsLoaded());
    QVERIFY(known && known->IsLoaded());
    QCOMPARE(QString::fromStdString(mat->GetTextureUnit(0, 0, 0)->getTextureName()), known->NameInternal());
    // The engine may hold the texture in another pixel layout, so it is converted to the format
    // Pixels() uses before comparing.
    QCOMPARE(TextureAsset::ToQImage(known->ogreTexture.get(), 0, 0).convertToFormat(QImage::Format_RGBA8888), Pixels(1));

    auto other = boost::dynamic_pointer_cast<TextureAsset>(texture->Asset());
    QVERIFY(other && other->IsLoaded());
    QCOMPARE(TextureAsset::ToQImage(other->ogreTexture.get(), 0, 0).convertToFormat(QImage::Format_RGBA8888), Pixels(2));

    // One fetch of the zip for all four.
    if (storage == "http")
    {
        // The four are the mesh, the material, other.png and the known.png that the material asked
        // for. The difference leaves out requests made before this row.
        QCOMPARE(http_.Requests() - before, 1);
        QCOMPARE(http_.RequestedPaths().last(), QString("/w/world.zip"));
    }
    // The archive is an asset under its own name, and forgetting it must take the entries loaded
    // from it along.
    QVERIFY(assets->FindAsset(base + "world.zip"));
    assets->ForgetBundle(base + "world.zip", false);
    QVERIFY(!assets->FindAsset(base + "world.zip#textures/known.png"));
    QVERIFY(!assets->FindAsset(base + "world.zip"));
}

// Runs with a QCoreApplication, without Qt's GUI application; QImage needs none.
QTEST_GUILESS_MAIN(TestBundlesGL)
#include "TestBundlesGL.moc"
