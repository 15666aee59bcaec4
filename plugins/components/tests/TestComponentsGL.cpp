// The surfaces under Ogre's GL render system, on an Xvfb of the test's own
// (Qt stays offscreen): real textures sized by the distance bands, gone with
// the surface, and the placeholder on the submesh in the camera's picture.
#include "ComponentsTestSupport.h"

#include <OgreMaterialManager.h>
#include <OgreTextureManager.h>

class TestComponentsGL : public QObject
{
    Q_OBJECT
    RenderTest::GLDisplay display_;
    std::unique_ptr<ComponentsFixture> f_;

private slots:
    void initTestCase()
    {
        const QString why = display_.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        display_.framework.reset();
        f_.reset(new ComponentsFixture);
    }
    void cleanupTestCase()
    {
        f_.reset();
        display_.Stop();
    }
    void textureFollowsTheBands();
    void placeholderShows();
};

void TestComponentsGL::textureFollowsTheBands()
{
    ScenePtr scene = f_->NewScene("Bands");
    f_->Camera(scene);
    EntityPtr panel = ComponentsFixture::Panel(scene, float3(0, 0, -35));
    QTRY_VERIFY_WITH_TIMEOUT(panel->Component<EC_Mesh>()->OgreEntity(), 10000);
    auto web = ComponentsFixture::AddWeb(panel);
    web->size.Set(QPoint(1024, 768));
    QCOMPARE(web->DistanceToCamera(), 35);
    f_->Pass();
    QVERIFY(web->HasRunPermission());
    const std::string textureName = web->RenderTextureName(), materialName = web->RenderMaterialName();
    Ogre::TexturePtr texture = Ogre::TextureManager::getSingleton().getByName(textureName, Ogre::RGN_AUTODETECT);
    QVERIFY(texture);
    QCOMPARE(int(texture->getWidth()), 512);
    QCOMPARE(int(texture->getHeight()), 384);
    QCOMPARE(texture->getFormat(), Ogre::PF_A8R8G8B8);
    QCOMPARE(texture->getUsage() & Ogre::TU_DYNAMIC_WRITE_ONLY_DISCARDABLE, int(Ogre::TU_DYNAMIC_WRITE_ONLY_DISCARDABLE));
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 0), QString::fromStdString(materialName));
    // At 61 units the next reach checks shrink it to an eighth.
    panel->Component<EC_Placeable>()->transform.Set(Transform(float3(0, 0, -61), float3::zero, float3(1, 1, 1)));
    for (int i = 0; i < 400 && texture->getWidth() != 128; ++i)
        f_->Fw()->ProcessOneFrame();
    QCOMPARE(int(texture->getWidth()), 128);
    QCOMPARE(int(texture->getHeight()), 96);
    texture.reset();
    // Removing the surface removes texture and material from the engine.
    panel->RemoveComponent(web);
    QVERIFY(!Ogre::TextureManager::getSingleton().resourceExists(textureName, Ogre::RGN_AUTODETECT));
    QVERIFY(!Ogre::MaterialManager::getSingleton().resourceExists(materialName, Ogre::RGN_AUTODETECT));
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 0), QString("BaseWhite"));
    QVERIFY(f_->Fw()->Scene()->RemoveScene("Bands"));
    f_->scenes.removeAll("Bands");
}

void TestComponentsGL::placeholderShows()
{
    ScenePtr scene = f_->NewScene("Picture");
    f_->Camera(scene);
    // A cube filling the middle of the view, its one submesh the surface's.
    RenderTest::MakeBox(f_->files.filePath("box.mesh"));
    EntityPtr box = ComponentsFixture::Panel(scene, float3(0, 0, -2), "local://box.mesh");
    QTRY_VERIFY_WITH_TIMEOUT(box->Component<EC_Mesh>()->OgreEntity(), 10000);
    auto media = ComponentsFixture::AddMedia(box);
    QTRY_COMPARE_WITH_TIMEOUT(ComponentsFixture::SubMaterial(box, 0), ComponentsFixture::Placeholder("EC_MediaBrowser"),
                              10000);
    const QImage image = f_->camera->Component<EC_Camera>()->ToQImage(false);
    QVERIFY(!image.isNull());
    const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
    // "EC_MediaBrowser.material": self-lit 0.16 0.18 0.24.
    QVERIFY2(RenderTest::IsColour(centre, 41, 46, 61), qPrintable(QString::number(centre, 16)));
    QVERIFY(f_->Fw()->Scene()->RemoveScene("Picture"));
    f_->scenes.removeAll("Picture");
}

QTEST_GUILESS_MAIN(TestComponentsGL)
#include "TestComponentsGL.moc"
