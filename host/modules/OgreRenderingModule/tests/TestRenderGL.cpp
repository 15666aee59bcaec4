// The world rendered by Ogre's GL render system on the test's own Xvfb
// (Qt stays offscreen): meshes, materials, placeables, cameras and lights.
#include "RenderTestSupport.h"

#include "EC_Camera.h"
#include "EC_EnvironmentLight.h"
#include "EC_Fog.h"
#include "EC_WaterPlane.h"
#include "EC_Light.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "OgreWorld.h"
#include "SceneAPI.h"

#include <OgreEntity.h>
#include <OgreRenderSystem.h>
#include <OgreSubEntity.h>
#include <OgreSceneManager.h>

#include <QImage>

// Renders small scenes through Ogre's GL render system and checks single pixels of the resulting
// images. The setup step starts a GL display, borrows its framework and writes the box meshes and
// material scripts that the tests load by file name. Each test creates its own scene, puts a
// camera at the origin, fills the scene mostly through Add, asks the camera for a QImage after
// each change and removes the scene at the end. The tests share the display, the framework pointer
// and the temporary directory, so setup must succeed before they run.
class TestRenderGL : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void unlitBoxBeforeTheCamera();
    void lightBrightnessDarkens();
    void mediaLitTexturedIsLitWhite();
    void environmentComponentsChangeThePicture();

private:
    /// An entity with a placeable and, when meshRef is given, a mesh of one material.
    EntityPtr Add(Scene* scene, entity_id_t id, const Transform& t, const QString& meshRef = QString(),
                  const QString& material = QString())
    {
        // The caller chooses the id, so it must be unused in the scene; the tests count up from 1,
        // with 1 for the camera.
        EntityPtr e = scene->CreateEntity(id);
        e->GetOrCreateComponent<EC_Placeable>()->transform.Set(t);
        if (!meshRef.isEmpty())
        {
            auto mesh = e->GetOrCreateComponent<EC_Mesh>();
            mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", {material}));
            mesh->meshRef.Set(AssetReference(meshRef));
            // On failure QTRY_VERIFY_WITH_TIMEOUT executes a plain return, which does not compile
            // in a function returning EntityPtr; the void lambda gives it a place to return from.
            [&]() { QTRY_VERIFY_WITH_TIMEOUT(mesh->OgreEntity(), 10000); }();
            // The material too.
            QSignalSpy spy(mesh.get(), &EC_Mesh::MaterialChanged);
            // BaseWhite is Ogre's default material, so seeing it means that the requested one has
            // not been applied yet. The check comes before the wait because a material applied
            // before the spy was connected sends no further signal, and the wait would then run
            // its full 10 seconds.
            if (mesh->OgreEntity()->getSubEntity(0)->getMaterialName() == "BaseWhite")
                spy.wait(10000);
        }
        return e;
    }

    RenderTest::GLDisplay gl_;
    // Borrowed from gl_.framework, which keeps ownership; set in initTestCase and cleared before
    // gl_ is stopped.
    RenderTestFramework* t_ = nullptr;
    // Holds the generated meshes and materials. QTemporaryDir deletes the directory with the test
    // object, after cleanupTestCase has run.
    QTemporaryDir files_;
};

void TestRenderGL::initTestCase()
{
    // Start returns an empty string on success, otherwise the reason, which becomes the skip
    // message.
    const QString why = gl_.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    t_ = gl_.framework.get();
    QVERIFY(t_->Renderer()->OgreRoot());
    QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
    // A mesh made before any scene is shown: the hidden window's context holds its buffers.
    RenderTest::MakeBox(files_.filePath("box.mesh"));
    // This mesh names its own material, LitTextured, so that mediaLitTexturedIsLitWhite can load
    // it without passing one.
    RenderTest::MakeBox(files_.filePath("imported.mesh"), "LitTextured");
    // Red and blue have black ambient and diffuse and only emit, so their colour does not depend
    // on lights and can be compared directly.
    RenderTest::WriteFile(files_.filePath("red.material"),
                          "material r\n{\n technique\n {\n  pass\n  {\n   ambient 0 0 0\n   diffuse 0 0 0\n   emissive 1 0 0 1\n  }\n }\n}\n");
    RenderTest::WriteFile(files_.filePath("blue.material"),
                          "material b\n{\n technique\n {\n  pass\n  {\n   ambient 0 0 0\n   diffuse 0 0 0\n   emissive 0 0 1 1\n  }\n }\n}\n");
    // Grey has no emissive part and black ambient, so its brightness comes from the lights that
    // reach it.
    RenderTest::WriteFile(files_.filePath("grey.material"),
                          "material g\n{\n technique\n {\n  pass\n  {\n   ambient 0 0 0\n   diffuse 0.8 0.8 0.8 1\n  }\n }\n}\n");
    QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
}

void TestRenderGL::cleanupTestCase()
{
    // Drop the borrowed pointer before Stop, so that it does not outlive the framework's owner.
    t_ = nullptr;
    gl_.Stop();
}

void TestRenderGL::unlitBoxBeforeTheCamera()
{
    ScenePtr scene = t_->fw->Scene()->CreateScene("Unlit", true, true);
    EntityPtr camera = Add(scene.get(), 1, Transform());
    auto cam = camera->GetOrCreateComponent<EC_Camera>();
    // The backdrop must fill the view: at distance 20 the visible area reaches about 8.3 units up
    // and 11 sideways from the centre, hence the scale of 100.
    Add(scene.get(), 2, Transform(float3(0, 0, -20), float3(), float3(100, 100, 1)), "box.mesh", "blue.material");
    EntityPtr box = Add(scene.get(), 3, Transform(float3(0, 0, -5), float3(), float3(1, 1, 1)), "box.mesh", "red.material");
    cam->SetActive();
    QImage image = cam->ToQImage(false);
    QCOMPARE(image.size(), QSize(800, 600));
    QVERIFY2(RenderTest::IsColour(image.pixel(400, 300), 255, 0, 0), qPrintable(QString::number(image.pixel(400, 300), 16)));
    // A corner pixel lies outside the small box, so it shows the blue backdrop.
    QVERIFY2(RenderTest::IsColour(image.pixel(5, 5), 0, 0, 255), qPrintable(QString::number(image.pixel(5, 5), 16)));
    // Moving the placeable moves the red area.
    box->Component<EC_Placeable>()->SetPosition(float3(1.5f, 0, -5));
    image = cam->ToQImage(false);
    QVERIFY(RenderTest::IsColour(image.pixel(400, 300), 0, 0, 255));
    // 1.5 units right at distance 5, vertical field of view 45 degrees, 800 x 600.
    const int x = 400 + int(1.5f / (5 * std::tan(DegToRad(22.5f)) * 800.f / 600.f) * 400.f);
    QVERIFY2(RenderTest::IsColour(image.pixel(x, 300), 255, 0, 0), qPrintable(QString::number(image.pixel(x, 300), 16)));
    QVERIFY(t_->fw->Scene()->RemoveScene("Unlit"));
}

void TestRenderGL::lightBrightnessDarkens()
{
    ScenePtr scene = t_->fw->Scene()->CreateScene("Lit", true, true);
    // With black ambient light, the light component below is what brightens the box.
    scene->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager()->setAmbientLight(Ogre::ColourValue::Black);
    EntityPtr camera = Add(scene.get(), 1, Transform());
    auto cam = camera->GetOrCreateComponent<EC_Camera>();
    Add(scene.get(), 2, Transform(float3(0, 0, -4), float3(), float3(1, 1, 1)), "box.mesh", "grey.material");
    // The light sits on the camera's entity and so shines from the origin onto the face that the
    // camera sees.
    auto light = camera->GetOrCreateComponent<EC_Light>();
    light->range.Set(100);
    // With a constant term of 1 and the other two at 0, the attenuation is 1 / (1 + 0 + 0) = 1, so
    // the distance to the box does not dim the light.
    light->linearAtten.Set(0);
    light->quadraAtten.Set(0);
    light->constAtten.Set(1);
    QList<int> centre;
    for (float brightness : {0.f, 1.f})
    {
        light->brightness.Set(brightness);
        const QImage image = cam->ToQImage(false);
        centre << qGray(image.pixel(400, 300));
    }
    // A margin of 40 grey levels of 255 keeps small rendering differences from passing as a change
    // in brightness.
    QVERIFY2(centre[0] + 40 < centre[1], qPrintable(QString("%1 %2").arg(centre[0]).arg(centre[1])));
    QVERIFY(t_->fw->Scene()->RemoveScene("Lit"));
}

void TestRenderGL::mediaLitTexturedIsLitWhite()
{
    // The placeholder of imported models' submeshes, from the installation's
    // media: white where the light falls, dark without light.
    ScenePtr scene = t_->fw->Scene()->CreateScene("Placeholder", true, true);
    scene->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager()->setAmbientLight(Ogre::ColourValue::Black);
    EntityPtr camera = Add(scene.get(), 1, Transform());
    auto cam = camera->GetOrCreateComponent<EC_Camera>();
    EntityPtr box = Add(scene.get(), 2, Transform(float3(0, 0, -4), float3(), float3(1, 1, 1)), "imported.mesh");
    // No material was passed to Add, so this name has to come from the mesh file itself.
    QCOMPARE(QString::fromStdString(box->Component<EC_Mesh>()->OgreEntity()->getSubEntity(0)->getMaterialName()),
             QString("LitTextured"));
    auto light = camera->GetOrCreateComponent<EC_Light>();
    light->range.Set(100);
    light->linearAtten.Set(0);
    light->quadraAtten.Set(0);
    light->constAtten.Set(1);
    // The first picture uses the light's default brightness; only the second one sets it, to 0.
    QImage image = cam->ToQImage(false);
    QVERIFY2(RenderTest::IsColour(image.pixel(400, 300), 255, 255, 255), qPrintable(QString::number(image.pixel(400, 300), 16)));
    light->brightness.Set(0);
    image = cam->ToQImage(false);
    QVERIFY2(qGray(image.pixel(400, 300)) < 40, qPrintable(QString::number(image.pixel(400, 300), 16)));
    QVERIFY(t_->fw->Scene()->RemoveScene("Placeholder"));
}

void TestRenderGL::environmentComponentsChangeThePicture()
{
    ScenePtr scene = t_->fw->Scene()->CreateScene("Environment", true, true);
    EntityPtr camera = Add(scene.get(), 1, Transform());
    auto cam = camera->GetOrCreateComponent<EC_Camera>();
    cam->SetActive();
    Add(scene.get(), 2, Transform(float3(0, 0, -20), float3(), float3(100, 100, 1)), "box.mesh", "blue.material");
    Add(scene.get(), 3, Transform(float3(0, 0, -4), float3(), float3(1, 1, 1)), "box.mesh", "grey.material");
    EntityPtr env = scene->CreateEntity(4);
    // The environment light: black ambient, then a white sun shining onto the box's front.
    auto light = env->GetOrCreateComponent<EC_EnvironmentLight>();
    light->ambientColor.Set(Color(0, 0, 0, 1));
    light->sunColor.Set(Color(0, 0, 0, 1));
    // Both ambient and sun are black here, which gives the reference value for the lit picture.
    const int dark = qGray(cam->ToQImage(false).pixel(400, 300));
    light->sunColor.Set(Color(1, 1, 1, 1));
    // The direction points away from the camera along -z, so the light meets the face turned
    // towards the camera.
    light->sunDirection.Set(float3(0, 0, -1));
    const int lit = qGray(cam->ToQImage(false).pixel(400, 300));
    QVERIFY2(dark + 60 < lit, qPrintable(QString("%1 %2").arg(dark).arg(lit)));
    // A water plane a metre below fills the bottom of the picture.
    QVERIFY(RenderTest::IsColour(cam->ToQImage(false).pixel(400, 590), 0, 0, 255));
    // Row 590 looks down with a slope of 290 / 300 * tan(22.5°) = 0.4, so it meets a plane one
    // unit below at a distance of about 2.5, in front of both boxes. The blue check before this
    // shows that the red comes from the water.
    auto water = env->GetOrCreateComponent<EC_WaterPlane>();
    water->position.Set(float3(0, -1, 0));
    water->materialRef.Set(AssetReference("red.material"));
    // The material may arrive later than the component, so every retry renders a new picture.
    QTRY_VERIFY(RenderTest::IsColour(cam->ToQImage(false).pixel(400, 590), 255, 0, 0));
    // The top row looks upwards, where a plane below the camera cannot appear.
    QVERIFY(RenderTest::IsColour(cam->ToQImage(false).pixel(400, 5), 0, 0, 255));
    // Linear fog that is full by 5 m turns the far background its colour.
    auto fog = env->GetOrCreateComponent<EC_Fog>();
    fog->color.Set(Color(0, 1, 0, 1));
    fog->startDistance.Set(0);
    // Linear fog leaves (end - distance) / (end - start) of the original colour. For the backdrop
    // at 20 that is (5 - 20) / 5 = -3, clamped to 0, so only the fog's green remains.
    fog->endDistance.Set(5);
    const QImage fogged = cam->ToQImage(false);
    QVERIFY2(RenderTest::IsColour(fogged.pixel(400, 5), 0, 255, 0), qPrintable(QString::number(fogged.pixel(400, 5), 16)));
    // The local pointer still holds the component, so the blue must return through its removal
    // from the entity, not its destruction.
    env->RemoveComponent(fog);
    QVERIFY(RenderTest::IsColour(cam->ToQImage(false).pixel(400, 5), 0, 0, 255));
    QVERIFY(t_->fw->Scene()->RemoveScene("Environment"));
}

// A QCoreApplication is enough because the tests work on QImage and create no widgets. The moc
// output is included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestRenderGL)
#include "TestRenderGL.moc"
