// The avatar module under Ogre's GL render system on the test's own Xvfb (Qt
// stays offscreen): an avatar's appearance file shows in the 3D view, its
// skinned mesh drawn with the file's material and skeleton.
#include "RenderTestSupport.h"

#include "AvatarModule.h"
#include "EC_AnimationController.h"
#include "EC_Avatar.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "SceneAPI.h"

#include <OgreEntity.h>
#include <OgreRenderSystem.h>
#include <OgreSubEntity.h>

#include <QImage>

// The display, the framework and the files are set up once in initTestCase() and shared by the
// tests, unlike the World per test in TestAvatarModule.cpp.
class TestAvatarModuleGL : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void avatarShowsInTheView();

private:
    RenderTest::GLDisplay gl_;
    // Borrowed from gl_, which holds the framework; null before a successful start and after
    // cleanup.
    RenderTestFramework* t_ = nullptr;
    QTemporaryDir files_;
};

void TestAvatarModuleGL::initTestCase()
{
    // Start() gives the reason it could not run, or an empty text on success. A machine without a
    // usable display thus skips the test and does not fail it.
    const QString why = gl_.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    t_ = gl_.framework.get();
    QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
    QVERIFY(t_->fw->LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libAvatarModule.so"));
    t_->fw->InitializeModules();
    QVERIFY(t_->fw->GetModule<AvatarModule>());
    RenderTest::MakeSkinnedTriangle(files_.filePath("body.mesh"));
    RenderTest::MakeSkeleton(files_.filePath("body.skeleton"));
    // Only the emissive part has a colour, so the triangle is pure red (255, 0, 0) without any
    // light in the scene.
    RenderTest::WriteFile(files_.filePath("red.material"),
                          "material r\n{\n technique\n {\n  pass\n  {\n   ambient 0 0 0\n   diffuse 0 0 0\n   emissive 1 0 0 1\n  }\n }\n}\n");
    RenderTest::WriteFile(files_.filePath("captain.avatar"),
                          "<avatar><mesh ref=\"body.mesh\"/><skeleton ref=\"body.skeleton\"/>"
                          "<material ref=\"red.material\"/></avatar>");
    QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
}

void TestAvatarModuleGL::cleanupTestCase()
{
    // Dropped before Stop(), so the borrowed pointer cannot be used once the display is shut down.
    t_ = nullptr;
    gl_.Stop();
}

void TestAvatarModuleGL::avatarShowsInTheView()
{
    ScenePtr scene = t_->fw->Scene()->CreateScene("World", true, true);
    // The camera 3 units in front of the triangle's lower left part, looking along -z.
    EntityPtr camera = scene->CreateEntity(1, QStringList{"EC_Placeable", "EC_Camera"});
    camera->Component<EC_Placeable>()->transform.Set(Transform(float3(0.3f, 0.3f, 3), float3(), float3::one));
    auto cam = camera->Component<EC_Camera>();
    cam->SetActive();
    QImage image = cam->ToQImage(false);
    // Black before the avatar exists, so red at this same pixel later can only come from the
    // avatar.
    QVERIFY(RenderTest::IsColour(image.pixel(400, 300), 0, 0, 0));

    EntityPtr avatar = scene->CreateEntity(2, QStringList{"EC_Placeable", "EC_Avatar"});
    avatar->Component<EC_Avatar>()->appearanceRef.Set(AssetReference("captain.avatar"));
    boost::shared_ptr<EC_Mesh> mesh;
    // The module adds the mesh component later, so each try looks it up again. "BaseWhite" is
    // Ogre's default material: waiting until it is replaced keeps the picture from being taken
    // before the file's material is on.
    QTRY_VERIFY_WITH_TIMEOUT((mesh = avatar->Component<EC_Mesh>()) && mesh->OgreEntity() &&
                                 mesh->OgreEntity()->hasSkeleton() &&
                                 mesh->OgreEntity()->getSubEntity(0)->getMaterialName() != "BaseWhite",
                             30000);
    image = cam->ToQImage(false);
    QVERIFY2(RenderTest::IsColour(image.pixel(400, 300), 255, 0, 0), qPrintable(QString::number(image.pixel(400, 300), 16)));
    // A pixel near the corner stays black, so the red is the triangle and not a filled background.
    QVERIFY2(RenderTest::IsColour(image.pixel(5, 5), 0, 0, 0), qPrintable(QString::number(image.pixel(5, 5), 16)));

    // A broken appearance takes it out of the view.
    RenderTest::WriteFile(files_.filePath("broken.avatar"), "<avatar>");
    // The spy must exist before the reference changes, or the signal could be missed.
    QSignalSpy failed(t_->fw->GetModule<AvatarModule>(), &AvatarModule::AppearanceFailed);
    avatar->Component<EC_Avatar>()->appearanceRef.Set(AssetReference("broken.avatar"));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 30000);
    // Taken right after the signal without further waiting, so the mesh must already be cleared
    // when AppearanceFailed arrives.
    image = cam->ToQImage(false);
    QVERIFY2(RenderTest::IsColour(image.pixel(400, 300), 0, 0, 0), qPrintable(QString::number(image.pixel(400, 300), 16)));
    QVERIFY(t_->fw->Scene()->RemoveScene("World"));
}

QTEST_GUILESS_MAIN(TestAvatarModuleGL)
#include "TestAvatarModuleGL.moc"
