// The ocean's planar reflection drawn for real: Ogre's GL render system on an
// Xvfb of the test's own (Qt stays offscreen). Only host frames render the
// reflection; the kit gets an upside-down copy of it.
#include "EnvironmentTestSupport.h"

#include "EC_Mesh.h"
#include "EC_OgreCompositor.h"
#include "EC_OrvaniteWater.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "OrvaniteWaterListeners.h"

#include "Triton.h"

#include <OgreMovablePlane.h>
#include <OgreSceneNode.h>
#include <OgreTextureManager.h>

#include <GL/gl.h>

#include <vector>

// Renders the ocean with a real GL context and checks the outcome by reading textures and view
// pixels back. The display has to be started before the fixture and stopped after it, since the
// fixture's render system draws on it. Each case gets a scene with a tilted camera and a sky at a
// fixed hour, adds waters with reflections on, and lets whole host frames do the rendering before
// it looks at the result.
class TestWaterGL : public QObject
{
    Q_OBJECT
    RenderTest::GLDisplay display_;
    // Declared after the display, so it is also destroyed before it.
    std::unique_ptr<EnvironmentFixture> f_;
    ScenePtr scene_;

    // Reflections and sea level are set before attaching, with a change type that raises no
    // signal. The reflection then belongs to the first making of the ocean, which matters because
    // each set-up takes a new number.
    boost::shared_ptr<EC_OrvaniteWater> Water(float level = 0.f)
    {
        EntityPtr e = scene_->CreateEntity();
        auto w = boost::dynamic_pointer_cast<EC_OrvaniteWater>(
            f_->Fw()->Scene()->CreateComponentByName(scene_.get(), EC_OrvaniteWater::TypeNameStatic()));
        w->reflectionsEnabled.Set(true, AttributeChange::Disconnected);
        w->seaLevel.Set(level, AttributeChange::Disconnected);
        e->AddComponent(w);
        return w;
    }
    // Copies level 0 of a texture out of GL, so it needs a current context. The buffer is sized
    // for 1024 by 1024 RGBA pixels; a larger texture would be written past its end.
    static std::vector<unsigned char> Read(const Ogre::TexturePtr& texture)
    {
        GLuint id = 0;
        texture->getCustomAttribute("GLID", &id);
        std::vector<unsigned char> pixels(1024 * 1024 * 4);
        glBindTexture(GL_TEXTURE_2D, id);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return pixels;
    }
    // A row is 1024 pixels of 4 bytes, 4096 in all. Valid rows are 0 to 1023; the last one ends
    // exactly at the end of the buffer.
    static bool SameRow(const std::vector<unsigned char>& a, int ra, const std::vector<unsigned char>& b, int rb)
    {
        return std::equal(a.begin() + ra * 4096, a.begin() + (ra + 1) * 4096, b.begin() + rb * 4096);
    }

private slots:
    void initTestCase()
    {
        const QString why = display_.Start();
        // Without a display nothing here can run, so the reason is reported as a skip and not as a
        // failure.
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        // A framework held by the display is dropped before the fixture makes its own, as
        // Ogre::Root is a singleton.
        display_.framework.reset();
        f_.reset(new EnvironmentFixture);
    }
    void init()
    {
        scene_ = f_->NewScene("Sea");
        // Above the water, looking down at it at 30 degrees.
        f_->Camera(scene_, float3(0, 20, 0), float3(-30, 0, 0));
        // The sky gives the reflection something to show. A time multiplier of 0 keeps it at 10
        // o'clock, so the light does not move between frames.
        auto sky = EnvironmentFixture::Sky(scene_, [](EC_OrvaniteSky* s) {
            s->timeMode.Set(1, AttributeChange::Disconnected);
            s->timeMultiplier.Set(0.f, AttributeChange::Disconnected);
            s->cloudCoverage.Set(1, AttributeChange::Disconnected);
            s->time.Set(10.f, AttributeChange::Disconnected);
        });
    }
    void cleanup()
    {
        f_->camera.reset();
        scene_.reset();
        f_->RemoveScene("Sea");
    }
    void cleanupTestCase()
    {
        // The render system must release its GL objects while the X server is still running.
        f_.reset();
        display_.Stop();
    }

    void namesAndSeaLevel()
    {
        auto w = Water();
        OrvaniteWaterRenderTargetListener* l = w->RenderTargetListener();
        QVERIFY(l && l->IsSetUp());
        // Read and not assumed, since waters made earlier in the process have already taken
        // numbers.
        const int first = l->Id();
        QCOMPARE(QString::fromStdString(l->ReflectionMap()->getName()), QString("TritonReflectionMap%1").arg(first));
        QCOMPARE(QString::fromStdString(l->FlippedReflectionMap()->getName()),
                 QString("TritonFlippedReflectionMap%1").arg(first));
        // Only the plane moves with the sea level.
        Ogre::Texture* map = l->ReflectionMap().get();
        w->seaLevel.Set(-4.f);
        QCOMPARE(w->RenderTargetListener(), l);
        // The same listener and the same texture prove that the sea level was changed in place.
        QCOMPARE(l->ReflectionMap().get(), map);
        QCOMPARE(l->PlaneNode()->getPosition().y, -4.f);
        QCOMPARE(w->State().environment->GetSeaLevel(), -4.0);
        // Made again: the next number; the old textures are gone.
        w->reflectionsEnabled.Set(false);
        // The old listener is not asked any more, because switching reflections makes the ocean
        // again; the texture is looked up by name instead.
        QVERIFY(!Ogre::TextureManager::getSingleton().resourceExists(
            QString("TritonReflectionMap%1").arg(first).toStdString(), Ogre::RGN_DEFAULT));
        w->reflectionsEnabled.Set(true);
        // Only one higher, although the ocean was made twice: the making without reflections takes
        // no number.
        QCOMPARE(w->RenderTargetListener()->Id(), first + 1);
        QVERIFY(QString::fromStdString(w->RenderTargetListener()->ReflectionMap()->getName()).endsWith(
            QString::number(first + 1)));
    }

    void frameRendersAndFlipsTheReflection()
    {
        auto w = Water();
        OrvaniteWaterRenderTargetListener* l = w->RenderTargetListener();
        QVERIFY(l && l->IsSetUp());
        // Setting up creates the textures, but the kit is given one only once a frame has been
        // rendered.
        QCOMPARE(w->State().environment->GetPlanarReflectionMap(), 0u);
        // The host frame alone: no call of the test's into the listeners.
        f_->Fw()->ProcessOneFrame();
        f_->Fw()->ProcessOneFrame();
        GLuint flippedId = 0;
        l->FlippedReflectionMap()->getCustomAttribute("GLID", &flippedId);
        QVERIFY(flippedId != 0);
        QCOMPARE(w->State().environment->GetPlanarReflectionMap(), unsigned(flippedId));
        QCOMPARE(w->State().environment->GetPlanarReflectionScale(), 0.125);
        // Written as a widened float because 0.6f is about 2e-8 away from the double 0.6, too far
        // for the comparison.
        QCOMPARE(w->State().ocean->GetPlanarReflectionBlend(), double(0.6f));
        const std::vector<unsigned char> source = Read(l->ReflectionMap()), flipped = Read(l->FlippedReflectionMap());
        // A picture with something in it (the sky's gradient), not a mirror of itself.
        QVERIFY(!SameRow(source, 0, source, 1023));
        // Row r must turn up at 1023 - r: 300 at 723, and the middle pair 511 and 512 change
        // places.
        for (int r : {0, 1, 300, 511, 512, 1023})
            QVERIFY2(SameRow(flipped, 1023 - r, source, r), qPrintable(QString("row %1").arg(r)));
    }

    void postProcessingKeepsTheWorldInFrontOfTheOcean()
    {
        // A red box ahead of the camera over the ocean, then the
        // installation's "Bloom" compositor on the view: the ocean and the
        // sky stay behind the box (they are drawn in the scene's pass, not
        // over the effect's quads).
        Water();
        // Has to outlive the loading of the files; the storage reading from it is removed at the
        // end of the test.
        QTemporaryDir files;
        RenderTest::MakeBox(files.filePath("box.mesh"));
        // Black ambient and diffuse leave only the red emission, so the expected colour does not
        // depend on the sky's light.
        RenderTest::WriteFile(files.filePath("red.material"),
                              "material wr\n{\n technique\n {\n  pass\n  {\n   ambient 0 0 0\n   diffuse 0 0 0\n"
                              "   emissive 1 0 0 1\n  }\n }\n}\n");
        QVERIFY(f_->Fw()->Asset()->DeserializeAssetStorageFromString("src=" + files.path() +
                                                                      ";name=boxfiles;default=true"));
        EntityPtr box = scene_->CreateEntity();
        // On the camera's axis: 5 down and 8.66 forward from (0, 20, 0) is 10 units at 30 degrees,
        // the camera's own tilt. The same rotation turns the box to face it.
        box->GetOrCreateComponent<EC_Placeable>()->transform.Set(
            Transform(float3(0, 15, -8.66f), float3(-30, 0, 0), float3(3, 3, 1)));
        auto mesh = box->GetOrCreateComponent<EC_Mesh>();
        // Connected before the references are set, so the signal cannot be missed.
        QSignalSpy changed(mesh.get(), &EC_Mesh::MaterialChanged);
        mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", {"red.material"}));
        mesh->meshRef.Set(AssetReference("box.mesh"));
        QTRY_VERIFY_WITH_TIMEOUT(mesh->OgreEntity() && changed.size() == 1, 10000);
        UiGraphicsView* view = f_->Fw()->Ui()->GraphicsView();
        view->setFixedSize(QSize(400, 300));
        view->SetFixedSceneSize(QSize(400, 300));
        // Lets three frames pass so that the latest change is in the picture, then samples the
        // middle of the 400 by 300 view.
        auto centre = [&]() {
            for (int i = 0; i < 3; ++i)
                f_->Fw()->ProcessOneFrame();
            return view->WorldImage().pixel(200, 150);
        };
        const QRgb plain = centre();
        QVERIFY2(qRed(plain) > 200 && qGreen(plain) < 60 && qBlue(plain) < 60, qPrintable(QString::number(plain, 16)));
        auto bloom = box->GetOrCreateComponent<EC_OgreCompositor>("Bloom");
        bloom->compositorref.Set("Bloom");
        bloom->enabled.Set(true);
        const QRgb glowing = centre();
        // Looser than before, since the effect may brighten green and blue as well; red only has
        // to stay well ahead.
        QVERIFY2(qRed(glowing) > 200 && qRed(glowing) > qBlue(glowing) + 100, qPrintable(QString::number(glowing, 16)));
        box->RemoveComponent(bloom);
        f_->Fw()->Asset()->RemoveAssetStorage("boxfiles");
    }

    void removingOneWaterLeavesTheOthersReflection()
    {
        auto a = Water(), b = Water(-1.f);
        f_->Fw()->ProcessOneFrame();
        QVERIFY(a->State().environment->GetPlanarReflectionMap() != 0);
        QVERIFY(b->State().environment->GetPlanarReflectionMap() != 0);
        a->ParentEntity()->RemoveComponent(a);
        QVERIFY(!a->RenderTargetListener());
        // The remaining one is handed a fresh copy by the next frame.
        b->State().environment->SetPlanarReflectionMap(0, Triton::Matrix3(), 0.0);
        // The map was set to 0 just above, so an id left from the earlier frame cannot pass for a
        // new one.
        f_->Fw()->ProcessOneFrame();
        GLuint id = 0;
        b->RenderTargetListener()->FlippedReflectionMap()->getCustomAttribute("GLID", &id);
        QCOMPARE(b->State().environment->GetPlanarReflectionMap(), unsigned(id));
        // The flag is static and so shared by the waters; it must be down again once the frame is
        // over.
        QVERIFY(!OrvaniteWaterRenderTargetListener::IsRenderingReflections());
    }
};

QTEST_MAIN(TestWaterGL)
#include "TestWaterGL.moc"
