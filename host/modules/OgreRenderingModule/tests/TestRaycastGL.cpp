// Ray casts and debug lines under Ogre's GL render system on the test's own
// Xvfb (Qt stays offscreen).
#include "RenderTestSupport.h"

#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "OgreWorld.h"
#include "SceneAPI.h"

#include <OgreEntity.h>
#include <OgreRenderSystem.h>
#include <OgreSubMesh.h>

#include <QImage>

// Repeats a ray cast where the mesh lives in real GL buffers, and checks debug lines by counting
// red pixels in the camera's picture. initTestCase() starts the display and framework and builds
// one scene with an active camera, which both tests share. Each test therefore has to leave the
// scene as it found it, and cleanupTestCase() lets go of the scene before the display stops.
class TestRaycastGL : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void hitOnWriteOnlyBuffers();
    void redBoxLinesInPicture();

private:
    // Looks at each pixel of the picture, so a result of 0 means that no red is left anywhere in
    // it.
    static int RedPixels(const QImage& image)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += RenderTest::IsColour(image.pixel(x, y), 255, 0, 0) ? 1 : 0;
        return n;
    }

    RenderTest::GLDisplay gl_;
    // Borrowed from gl_, which owns the framework; it is null until the start has worked and again
    // after cleanup.
    RenderTestFramework* t_ = nullptr;
    QTemporaryDir files_;
    ScenePtr scene_;
};

void TestRaycastGL::initTestCase()
{
    // Start() answers with the reason when it fails. Skipping here skips the tests too, so a
    // machine that cannot provide the display does not count as a failure.
    const QString why = gl_.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    t_ = gl_.framework.get();
    QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
    RenderTest::MakeSquare(files_.filePath("square.mesh"));
    QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
    scene_ = t_->fw->Scene()->CreateScene("World", true, true);
    EntityPtr camera = scene_->CreateEntity(9);
    camera->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(float3(0.5f, 0.5f, 10), float3(), float3::one));
    camera->GetOrCreateComponent<EC_Camera>()->SetActive();
}

void TestRaycastGL::cleanupTestCase()
{
    scene_.reset();
    t_ = nullptr;
    gl_.Stop();
}

void TestRaycastGL::hitOnWriteOnlyBuffers()
{
    EntityPtr e = scene_->CreateEntity(1);
    e->GetOrCreateComponent<EC_Placeable>();
    auto mesh = e->GetOrCreateComponent<EC_Mesh>();
    mesh->meshRef.Set(AssetReference("square.mesh"));
    QTRY_VERIFY_WITH_TIMEOUT(mesh->OgreEntity(), 10000);
    // The engine's buffers are GL buffers the host only writes.
    const Ogre::MeshPtr& ogreMesh = mesh->OgreEntity()->getMesh();
    const Ogre::HardwareVertexBufferSharedPtr vb = ogreMesh->getSubMesh(1)->vertexData->vertexBufferBinding->getBuffer(0);
    // Write-only and without a shadow buffer, Ogre keeps no copy of its own in main memory, so the
    // cast below has to get its triangles without help from such a copy. Submesh 1 is the one the
    // ray hits.
    QVERIFY(vb->getUsage() & Ogre::HardwareBuffer::HBU_WRITE_ONLY);
    QVERIFY(!vb->hasShadowBuffer());
    QVERIFY(!ogreMesh->getSubMesh(1)->indexData->indexBuffer->hasShadowBuffer());

    Ray ray;
    ray.pos = float3(0.5f, 0.5f, 10);
    ray.dir = float3(0, 0, -1);
    OgreRenderer::OgreWorld* world = scene_->Subsystem<OgreRenderer::OgreWorld>().get();
    const OgreRenderer::RaycastResult* hit = world->Raycast(ray);
    QCOMPARE(hit->entity, e.get());
    QCOMPARE(hit->submesh, 1u);
    QVERIFY2(std::fabs(hit->u - 0.5f) < 1e-4f && std::fabs(hit->v - 0.25f) < 1e-4f,
             qPrintable(QString("%1 %2").arg(hit->u).arg(hit->v)));
    QVERIFY(std::fabs(hit->distance - 10) < 1e-4f);
    // Through the main camera too, at the view's centre.
    QCOMPARE(t_->Renderer()->Raycast(t_->Renderer()->WindowWidth() / 2, t_->Renderer()->WindowHeight() / 2), e.get());
    // The square would otherwise stay in the shared scene and stand in the middle of the next
    // test's pictures.
    QVERIFY(scene_->RemoveEntity(1));
}

void TestRaycastGL::redBoxLinesInPicture()
{
    OgreRenderer::OgreWorld* world = scene_->Subsystem<OgreRenderer::OgreWorld>().get();
    auto camera = scene_->EntityById(9)->Component<EC_Camera>();
    const QImage before = camera->ToQImage();
    QVERIFY(!before.isNull());
    QCOMPARE(RedPixels(before), 0);

    // The box is centred on (0.5, 0.5, 0), on the camera's axis, so its edges frame the middle of
    // the picture without crossing it. The picture is taken before the next host frame, which
    // would clear the lines.
    world->DebugDrawOBB(OBB(AABB(float3(-0.5f, -0.5f, -1), float3(1.5f, 1.5f, 1))), Color::Red, true);
    const QImage drawn = camera->ToQImage();
    QVERIFY2(RedPixels(drawn) > 50, qPrintable(QString::number(RedPixels(drawn))));
    // The box's centre (the view's) stays black: lines, not faces.
    QVERIFY(RenderTest::IsColour(drawn.pixel(drawn.width() / 2, drawn.height() / 2), 0, 0, 0));

    // One frame: the next picture has no lines.
    t_->fw->ProcessOneFrame();
    QCOMPARE(RedPixels(camera->ToQImage()), 0);
}

QTEST_MAIN(TestRaycastGL)
#include "TestRaycastGL.moc"
