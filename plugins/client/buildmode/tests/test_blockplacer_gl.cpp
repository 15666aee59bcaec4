// The block placer's look under Ogre's GL render system on the test's own
// Xvfb (Qt stays offscreen): the placer block is translucent green, a block
// about to be removed is covered in translucent red.
#include "RenderTestSupport.h"
#include "TravikBlockPlacer.h"

#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "InputAPI.h"
#include "OgreWorld.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <QImage>
#include <QMouseEvent>

// Renders real frames and judges the placer by the colour of the pixel in the middle of the
// camera's image. A GL display and framework are started once, with a camera at z = 4 facing a box
// at the origin. The single test first records the plain block, then the remover's cover, then the
// placer block alone, pumping frames between steps because meshes and materials arrive
// asynchronously.
class TestBlockPlacerGL : public QObject
{
    Q_OBJECT

    RenderTest::GLDisplay gl_;
    RenderTestFramework* t_ = nullptr;
    QTemporaryDir files_;
    ScenePtr scene_;
    EntityPtr camera_;

    QRgb Centre()
    {
        // Reads the colour back from a fresh camera image. A null image gives 0, so a failed read
        // ends in a colour check that fails and not in a pixel access out of range.
        const QImage image = camera_->Component<EC_Camera>()->ToQImage();
        return image.isNull() ? QRgb(0) : image.pixel(image.width() / 2, image.height() / 2);
    }
    bool Pump(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        // Gives up after 20 seconds. The condition is asked once more on return, so the result
        // tells the state after the last frame.
        while (!done() && timer.elapsed() < 20000)
            t_->fw->ProcessOneFrame();
        return done();
    }

    void MouseToTheMiddle()
    {
        QWidget* viewport = t_->fw->Ui()->GraphicsView()->viewport();
        const QPoint mid(t_->Renderer()->WindowWidth() / 2, t_->Renderer()->WindowHeight() / 2);
        QMouseEvent move(QEvent::MouseMove, mid, viewport->mapToGlobal(mid), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
    }

private slots:
    void initTestCase()
    {
        // The installation's media: the placer's materials.
        qputenv("DARIZI_INSTALL_DIR", qgetenv("TRAVIK_BIN_DIR"));
        // A non-empty answer is the reason the display could not start; the test is then skipped
        // and not failed.
        const QString why = gl_.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        t_ = gl_.framework.get();
        RenderTest::MakeBox(files_.filePath("box.mesh"));
        QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files"));
        scene_ = t_->fw->Scene()->CreateScene("World", true, true);
        camera_ = scene_->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        camera_->Component<EC_Placeable>()->transform.Set(Transform(float3(0, 0, 4), float3(), float3::one));
        camera_->Component<EC_Camera>()->SetActive();
    }

    void cleanupTestCase()
    {
        // The entity and scene references go before the framework that made them is stopped; t_ is
        // only borrowed from gl_.
        camera_.reset();
        scene_.reset();
        t_ = nullptr;
        gl_.Stop();
    }

    void placerAndRemoverColours()
    {
        EntityPtr block = scene_->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_Mesh::TypeNameStatic()});
        auto blockMesh = block->Component<EC_Mesh>();
        blockMesh->meshRef.Set(AssetReference("files:box.mesh"));
        QVERIFY(Pump([&]() { return blockMesh->HasMesh(); }));
        // The uncovered block's colour, the baseline for noticing when the remover's cover is
        // drawn.
        const QRgb plain = Centre();

        TravikBlockPlacer placer(t_->fw.get(), nullptr, nullptr, nullptr);
        placer.SetWorld(scene_->Subsystem<OgreRenderer::OgreWorld>());
        placer.Show();
        placer.SetBlockPlacerMode(TravikBlockPlacer::RemoveBlock);
        MouseToTheMiddle();
        placer.Update();
        QCOMPARE(placer.activeBlock.lock(), block);
        auto mesh = placer.placerMesh.lock();
        QVERIFY(Pump([&]() { return mesh->HasMesh(); }));
        // The remover's material arrives from the media storage.
        Pump([&]() { return Centre() != plain; });
        const QRgb removing = Centre();
        // Red must lead green by more than 60: (200, 50, 50) passes, as 200 > 150 and 200 > 110.
        QVERIFY2(qRed(removing) > 150 && qRed(removing) > qGreen(removing) + 60 && removing != plain,
                 qPrintable(QColor(removing).name()));

        // The block out of the way: the placer block alone, in front of the
        // camera, translucent green.
        block->Component<EC_Placeable>()->visible.Set(false, AttributeChange::Default);
        placer.SetBlockPlacerMode(TravikBlockPlacer::CreateBlock);
        placer.SetMaxBlockDistance(3);
        mesh->meshRef.Set(AssetReference("files:box.mesh"));
        placer.ApplyMaterial();
        placer.Update();
        Pump([&]() { return qGreen(Centre()) > qRed(Centre()); });
        const QRgb placing = Centre();
        // A timeout of the pump above is not checked there; it shows here, with the colour in the
        // message.
        QVERIFY2(qGreen(placing) > 100 && qGreen(placing) > qRed(placing) + 60, qPrintable(QColor(placing).name()));
    }
};

QTEST_MAIN(TestBlockPlacerGL)
#include "test_blockplacer_gl.moc"
