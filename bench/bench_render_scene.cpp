// Placeables whose transforms change through attributes every frame beside
// Ogre's SceneNode::setPosition/setOrientation on the same nodes (aim: within
// 3x); with a display (run under xvfb-run), also a frame of the 3D view
// (render, read-back, draw) of 2,000 lit boxes at 1280 x 800 beside rendering
// the same frame only (aim: within 2x).
#include "RenderTestSupport.h"

#include "EC_Camera.h"
#include "EC_Light.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "OgreWorld.h"
#include "SceneAPI.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <OgreCamera.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreRenderTexture.h>
#include <OgreSceneNode.h>
#include <OgreTextureManager.h>

#include <QApplication>

#include <benchmark/benchmark.h>

namespace
{
    const int kPlaceables = 10000;
    const int kBoxes = 2000;

    RenderTestFramework* framework = nullptr;
    ScenePtr scene;
    std::vector<boost::shared_ptr<EC_Placeable>> placeables;
    QTemporaryDir* files = nullptr;

    void MakePlaceables()
    {
        scene = framework->fw->Scene()->CreateScene("Bench", true, true);
        for (int i = 0; i < kPlaceables; ++i)
        {
            EntityPtr e = scene->CreateEntity(entity_id_t(i + 1));
            placeables.push_back(e->GetOrCreateComponent<EC_Placeable>());
        }
    }
}

static void BM_PlaceableAttributes(benchmark::State& state)
{
    float t = 0;
    for (auto _ : state)
    {
        t += 0.01f;
        for (size_t i = 0; i < placeables.size(); ++i)
            placeables[i]->transform.Set(Transform(float3(float(i), t, 0), float3(0, t * 10, 0), float3::one));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(placeables.size()));
}
BENCHMARK(BM_PlaceableAttributes)->Unit(benchmark::kMillisecond);

static void BM_SceneNodeCalls(benchmark::State& state)
{
    std::vector<Ogre::SceneNode*> nodes;
    for (const auto& p : placeables)
        nodes.push_back(p->GetSceneNode());
    float t = 0;
    for (auto _ : state)
    {
        t += 0.01f;
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            nodes[i]->setPosition(float(i), t, 0);
            nodes[i]->setOrientation(Ogre::Quaternion(Ogre::Degree(t * 10), Ogre::Vector3::UNIT_Y));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(nodes.size()));
}
BENCHMARK(BM_SceneNodeCalls)->Unit(benchmark::kMillisecond);

namespace
{
    boost::shared_ptr<EC_Camera> camera;

    bool MakeBoxes()
    {
        files = new QTemporaryDir;
        RenderTest::MakeBox(files->filePath("box.mesh"));
        QFile m(files->filePath("grey.material"));
        m.open(QIODevice::WriteOnly);
        m.write("material g\n{\n technique\n {\n  pass\n  {\n   diffuse 0.8 0.8 0.8 1\n  }\n }\n}\n");
        m.close();
        framework->Assets()->DeserializeAssetStorageFromString("src=" + files->path() + ";name=files;default=true");
        ScenePtr boxes = framework->fw->Scene()->CreateScene("Boxes", true, true);
        EntityPtr cam = boxes->CreateEntity(1);
        cam->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(float3(0, 20, 60), float3(-20, 0, 0), float3::one));
        camera = cam->GetOrCreateComponent<EC_Camera>();
        cam->GetOrCreateComponent<EC_Light>()->range.Set(500);
        std::vector<boost::shared_ptr<EC_Mesh>> meshes;
        for (int i = 0; i < kBoxes; ++i)
        {
            EntityPtr e = boxes->CreateEntity(entity_id_t(i + 2));
            e->GetOrCreateComponent<EC_Placeable>()->transform.Set(
                Transform(float3(float(i % 50) * 2 - 50, 0, -float(i / 50) * 2), float3(0, float(i), 0), float3::one));
            auto mesh = e->GetOrCreateComponent<EC_Mesh>();
            mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", {"grey.material"}));
            mesh->meshRef.Set(AssetReference("box.mesh"));
            meshes.push_back(mesh);
        }
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 30000)
        {
            QCoreApplication::processEvents();
            int ready = 0;
            for (const auto& m : meshes)
                ready += m->OgreEntity() ? 1 : 0;
            if (ready == kBoxes)
                break;
        }
        camera->SetActive();
        UiGraphicsView* view = framework->fw->Ui()->GraphicsView();
        view->setFixedSize(1280, 800);
        view->SetFixedSceneSize(QSize(1280, 800));
        return true;
    }
}

static void BM_ViewFrame(benchmark::State& state)
{
    // Render, read back and draw under the panels, as every frame does.
    UiGraphicsView* view = framework->fw->Ui()->GraphicsView();
    for (auto _ : state)
    {
        framework->Renderer()->RenderFrame(0.f);
        benchmark::DoNotOptimize(view->grab());
    }
}

static void BM_RenderOnly(benchmark::State& state)
{
    Ogre::TexturePtr rtt = Ogre::TextureManager::getSingleton().createManual(
        "bench RTT", Ogre::RGN_INTERNAL, Ogre::TEX_TYPE_2D, 1280, 800, 0, Ogre::PF_BYTE_RGBA, Ogre::TU_RENDERTARGET);
    Ogre::RenderTexture* target = rtt->getBuffer()->getRenderTarget();
    target->setAutoUpdated(false);
    target->addViewport(camera->OgreCamera());
    for (auto _ : state)
    {
        target->update();
        // Wait for the frame to be done, without reading it back.
        Ogre::uchar pixel[4];
        target->copyContentsToMemory(Ogre::Box(0, 0, 1, 1), Ogre::PixelBox(1, 1, 1, Ogre::PF_BYTE_RGBA, pixel));
    }
    target->removeAllViewports();
    Ogre::TextureManager::getSingleton().remove(rtt);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qgetenv("TRAVIK_BIN_DIR").isEmpty())
        qputenv("TRAVIK_BIN_DIR", TRAVIK_BIN_DIR_PATH);
    QApplication app(argc, argv);
    const bool display = !qgetenv("DISPLAY").isEmpty();
    framework = new RenderTestFramework;
    MakePlaceables();
    if (display && framework->fw->Ui() && MakeBoxes())
    {
        benchmark::RegisterBenchmark("BM_ViewFrame_2000_lit_boxes_1280x800", BM_ViewFrame)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_RenderOnly_2000_lit_boxes_1280x800", BM_RenderOnly)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    camera.reset();
    placeables.clear();
    scene.reset();
    delete framework;
    delete files;
    return 0;
}
