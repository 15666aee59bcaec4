// Textures and textured materials under Ogre's GL render system, on a
// virtual display of the test's own (Xvfb); Qt stays offscreen.
#include "RenderTestSupport.h"

#include "OgreMaterialAsset.h"
#include "TextureAsset.h"

#include <OgreImage.h>
#include <OgreRenderSystem.h>
#include <OgreTextureUnitState.h>

#include <QImage>

class TestOgreAssetsGL : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void textureLoadsKnownPixels_data();
    void textureLoadsKnownPixels();
    void materialBindsArrivedTexture();

private:
    static QString Wait(const AssetTransferPtr& transfer) { return RenderTest::WaitForTransfer(transfer); }
    static QImage KnownPixels()
    {
        QImage image(4, 2, QImage::Format_RGBA8888);
        const QRgb colours[8] = {qRgba(255, 0, 0, 255),   qRgba(0, 255, 0, 255),   qRgba(0, 0, 255, 255),
                                 qRgba(255, 255, 0, 255), qRgba(0, 255, 255, 255), qRgba(255, 0, 255, 255),
                                 qRgba(10, 20, 30, 255),  qRgba(200, 150, 100, 255)};
        for (int i = 0; i < 8; ++i)
            image.setPixel(i % 4, i / 4, colours[i]);
        return image;
    }

    RenderTest::GLDisplay gl_;
    RenderTestFramework* t_ = nullptr;
    QTemporaryDir files_;
};

void TestOgreAssetsGL::initTestCase()
{
    const QString why = gl_.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    t_ = gl_.framework.get();
    QVERIFY(t_->Renderer()->OgreRoot());
    QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
    QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
}

void TestOgreAssetsGL::cleanupTestCase()
{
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
        image.loadDynamicImage(copy.bits(), 4, 2, 1, Ogre::PF_BYTE_RGBA);
        Ogre::Image converted(Ogre::PF_A8R8G8B8, 4, 2);
        Ogre::PixelUtil::bulkPixelConversion(image.getPixelBox(), converted.getPixelBox());
        converted.save(path.toStdString());
    }
    const AssetTransferPtr transfer = t_->Assets()->RequestAsset(file);
    QCOMPARE(Wait(transfer), QString("ok"));
    auto texture = boost::dynamic_pointer_cast<TextureAsset>(transfer->Asset());
    QVERIFY(texture && texture->IsLoaded());
    QCOMPARE(texture->Width(), 4);
    QCOMPARE(texture->Height(), 2);
    QCOMPARE(QString::fromStdString(texture->ogreTexture->getName()), texture->NameInternal());
    QCOMPARE(texture->NameInternal(), AssetAPI::SanitateAssetRef(texture->Name()));
    const QImage back = TextureAsset::ToQImage(texture->ogreTexture.get(), 0, 0);
    QCOMPARE(back.size(), QSize(4, 2));
    QCOMPARE(back.convertToFormat(QImage::Format_RGBA8888), source);
    QVERIFY(TextureAsset::ToQImage(texture->ogreTexture.get(), 1, 0).isNull());
    t_->Assets()->ForgetAllAssets();
}

void TestOgreAssetsGL::materialBindsArrivedTexture()
{
    QVERIFY(KnownPixels().save(files_.filePath("there.png")));
    RenderTest::WriteFile(files_.filePath("two.material"),
                          "material Two\n{\n technique\n {\n  pass\n  {\n   texture_unit\n   {\n    texture there.png\n"
                          "   }\n   texture_unit\n   {\n    texture missing.png\n   }\n  }\n }\n}\n");
    LogRecorder log;
    const AssetTransferPtr transfer = t_->Assets()->RequestAsset("two.material");
    bool texturesEndedFirst = false;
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
    QVERIFY(material->GetTextureUnit(0, 0, 1)->getTextureName().empty());
    QCOMPARE(log.WarningsContaining("material \"local://two.material\""), 1);
    t_->Assets()->ForgetAllAssets();
}

QTEST_GUILESS_MAIN(TestOgreAssetsGL)
#include "TestOgreAssetsGL.moc"
