// The multi-screen output's cost: a host frame with three views of 2,000
// boxes (the views' render textures, then the main view under their panels,
// whose camera culls everything) beside the same three render textures drawn
// by three plain cameras with the same projections and no main view. Aim:
// within 1.15x, which shows that the main camera really draws nothing. Two
// more rows split the difference: the main view alone with its camera culled
// under the panels, and the main view drawing the boxes itself without the
// output. Run under xvfb-run (Qt's xcb platform: the main view is Ogre's
// render window).
#include "RenderTestSupport.h"

#include "BenchBoxes.h"

#include "ConfigAPI.h"
#include "EC_Camera.h"
#include "EC_Light.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "OgreWorld.h"
#include "SceneAPI.h"
#include "TravikCaveManager.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <OgreCamera.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreRenderTexture.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreTextureManager.h>
#include <OgreViewport.h>
#include <OgreRenderWindow.h>
#include <Overlay/OgreOverlay.h>
#include <Overlay/OgreOverlayManager.h>

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace
{
    const int kBoxes = 2000;
    const int kView = 400;

    RenderTestFramework* framework = nullptr;
    TravikCaveManager* manager = nullptr;
    ScenePtr scene;
    boost::shared_ptr<EC_Camera> camera;
    QTemporaryDir* files = nullptr;

    void Finish(Ogre::RenderTarget* target)
    {
        Ogre::uchar pixel[4];
        target->copyContentsToMemory(Ogre::Box(0, 0, 1, 1), Ogre::PixelBox(1, 1, 1, Ogre::PF_BYTE_RGBA, pixel));
    }

    bool MakeScene()
    {
        files = new QTemporaryDir;
        RenderTest::MakeBox(files->filePath("box.mesh"));
        QFile m(files->filePath("grey.material"));
        m.open(QIODevice::WriteOnly);
        m.write("material g\n{\n technique\n {\n  pass\n  {\n   diffuse 0.8 0.8 0.8 1\n  }\n }\n}\n");
        m.close();
        framework->Assets()->DeserializeAssetStorageFromString("src=" + files->path() + ";name=files;default=true");
        ConfigAPI* config = framework->fw->Config();
        config->Write("travikcave", "main", "enabled", true);
        config->Write("travikcave", "main", "views", 3);
        config->Write("travikcave", "main", "viewport size", QSize(kView, kView));
        config->Write("travikcave", "main", "desktop size", QSize(3 * kView, kView));
        config->Write("travikcave", "main", "horizontal fov", 60.0);
        manager = new TravikCaveManager(framework->fw.get(), nullptr);
        scene = framework->fw->Scene()->CreateScene("Boxes", true, true);
        EntityPtr cam = scene->CreateEntity(1);
        cam->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(float3(0, 2, 0), float3(), float3::one));
        camera = cam->GetOrCreateComponent<EC_Camera>();
        cam->GetOrCreateComponent<EC_Light>()->range.Set(500);
        // A ring of boxes around the viewer, which the three views share.
        MakeGreyBoxes(scene.get(), kBoxes, [](int i) {
            const float a = float(i) * 0.0314f, r = 10.f + float(i % 20) * 2.f;
            return Transform(float3(r * std::sin(a), float(i % 7) - 3.f, -r * std::cos(a)), float3(0, float(i), 0), float3::one);
        });
        UiGraphicsView* view = framework->fw->Ui()->GraphicsView();
        view->setFixedSize(3 * kView, kView);
        view->SetFixedSceneSize(QSize(3 * kView, kView));
        manager->OnConnectionStateChanged(true);
        camera->SetActive();
        for (int i = 0; i < 3; ++i)
            framework->fw->ProcessOneFrame();
        return manager->Windows().size() == 3;
    }
}

static void BM_FrameWithThreeViews(benchmark::State& state)
{
    OgreRenderer::Renderer* renderer = framework->Renderer();
    Ogre::RenderTarget* last = manager->Windows().last()->renderTarget;
    renderer->RenderFrame(0.016f);
    for (auto _ : state)
    {
        renderer->RenderFrame(0.016f);
        Finish(last);
    }
}

/// The main view alone (the views' targets not updated): with the main
/// camera culling everything under the panels, or drawing the boxes itself
/// with its own culling and no panels, as without the multi-screen output.
static void MainViewOnly(benchmark::State& state, bool culled)
{
    OgreRenderer::Renderer* renderer = framework->Renderer();
    for (TravikCaveManager::CAVEWindow* w : manager->Windows())
        w->renderTarget->setAutoUpdated(false);
    Ogre::Camera* main = camera->OgreCamera();
    Ogre::Overlay* overlay = Ogre::OverlayManager::getSingleton().getByName("caveOverlay");
    if (!culled)
    {
        main->setCullingFrustum(nullptr);
        overlay->hide();
    }
    renderer->RenderFrame(0.016f);
    for (auto _ : state)
    {
        renderer->RenderFrame(0.016f);
        Finish(renderer->MainRenderWindow() ? static_cast<Ogre::RenderTarget*>(renderer->MainRenderWindow())
                                            : manager->Windows().last()->renderTarget);
    }
    main->setCullingFrustum(manager->CullingFrustum());
    overlay->show();
    for (TravikCaveManager::CAVEWindow* w : manager->Windows())
        w->renderTarget->setAutoUpdated(true);
}

static void BM_MainViewCulled(benchmark::State& state)
{
    MainViewOnly(state, true);
}

static void BM_MainViewUnculled(benchmark::State& state)
{
    MainViewOnly(state, false);
}

static void BM_ThreePlainCameras(benchmark::State& state)
{
    // The views' render textures, drawn by three cameras of their own with
    // the same projections, on the same node; no main view.
    Ogre::SceneManager* sm = framework->Renderer()->ActiveOgreWorld()->OgreSceneManager();
    std::vector<Ogre::Camera*> cameras;
    std::vector<Ogre::RenderTarget*> targets;
    std::vector<Ogre::TexturePtr> textures;
    for (int i = 0; i < 3; ++i)
    {
        const TravikCaveManager::CAVEWindow* w = manager->Windows()[i];
        Ogre::Camera* c = sm->createCamera("bench plain " + std::to_string(i));
        c->setCustomProjectionMatrix(true, w->camera->getProjectionMatrix());
        c->setNearClipDistance(w->camera->getNearClipDistance());
        TravikCaveManager::Scene().cameraRoot->attachObject(c);
        Ogre::TexturePtr t = Ogre::TextureManager::getSingleton().createManual(
            "bench plain RTT " + std::to_string(i), Ogre::RGN_INTERNAL, Ogre::TEX_TYPE_2D, kView, kView, 0,
            Ogre::PF_R8G8B8A8, Ogre::TU_RENDERTARGET);
        Ogre::RenderTarget* target = t->getBuffer()->getRenderTarget();
        target->setAutoUpdated(false);
        Ogre::Viewport* vp = target->addViewport(c);
        vp->setOverlaysEnabled(false);
        vp->setShadowsEnabled(false);
        cameras.push_back(c);
        targets.push_back(target);
        textures.push_back(t);
    }
    for (auto _ : state)
    {
        for (Ogre::RenderTarget* target : targets)
            target->update();
        Finish(targets.back());
    }
    for (int i = 0; i < 3; ++i)
    {
        targets[size_t(i)]->removeAllViewports();
        Ogre::TextureManager::getSingleton().remove(textures[size_t(i)]);
        sm->destroyCamera(cameras[size_t(i)]);
    }
}

int main(int argc, char** argv)
{
    if (qgetenv("DISPLAY").isEmpty())
    {
        std::fprintf(stderr, "bench_cave: needs a display (run it under xvfb-run)\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (qgetenv("TRAVIK_BIN_DIR").isEmpty())
        qputenv("TRAVIK_BIN_DIR", TRAVIK_BIN_DIR_PATH);
    QApplication app(argc, argv);
    framework = new RenderTestFramework;
    if (!framework->fw->Ui() || !MakeScene())
    {
        std::fprintf(stderr, "bench_cave: the three views were not made\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_FrameWithThreeViews_2000_boxes_3x400x400", BM_FrameWithThreeViews)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ThreePlainCameras_2000_boxes_3x400x400", BM_ThreePlainCameras)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_MainViewCulled_1200x400", BM_MainViewCulled)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_MainViewUnculled_2000_boxes_1200x400", BM_MainViewUnculled)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete manager;
    camera.reset();
    scene.reset();
    delete framework;
    delete files;
    return 0;
}
