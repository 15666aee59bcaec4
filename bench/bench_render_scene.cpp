// Placeables whose transforms change through attributes every frame beside
// Ogre's SceneNode::setPosition/setOrientation on the same nodes (aim: within
// 3x); 10,000 named placeables each hanging under the one before it by name
// beside 10,000 without parents, made and applied by the renderer's world
// (aim: within 3x); with a display (run under xvfb-run; Qt's xcb platform), also a host
// frame of the 3D view of 2,000 lit boxes at 1280 x 800 with the interface (a
// few panels) through the render window beside the same frame rendered alone
// (interface panel hidden; aim: within 1.05x, no interface upload per idle
// frame) and beside the read-back path (render into a texture, read back,
// draw under the panels).
#include "RenderTestSupport.h"

#include "BenchBoxes.h"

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
#include <OgreRenderWindow.h>
#include <OgreSceneNode.h>
#include <OgreTextureManager.h>
#include <OgreViewport.h>
#include <Overlay/OgreOverlayElement.h>

#include "UiMainWindow.h"
#include "UiProxyWidget.h"

#include <QApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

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
    /// A scene of kPlaceables named placeables, each under the one before it
    /// by name when chained; what is measured is making them (and the world
    /// hanging each node under its parent's).
    void PlaceablesOnce(benchmark::State& state, bool chained, bool reversed)
    {
        static int n = 0;
        const QString name = QString("Chain%1").arg(++n);
        ScenePtr s = framework->fw->Scene()->CreateScene(name, true, true);
        for (int k = 0; k < kPlaceables; ++k)
        {
            const int i = reversed ? kPlaceables - 1 - k : k;
            EntityPtr e = s->CreateEntity(entity_id_t(i + 1));
            e->SetName(QString("p%1").arg(i));
            auto p = e->GetOrCreateComponent<EC_Placeable>();
            if (chained && i > 0)
                p->parentRef.Set(EntityReference(QString("p%1").arg(i - 1)));
        }
        state.PauseTiming();
        s.reset();
        framework->fw->Scene()->RemoveScene(name);
        state.ResumeTiming();
    }
}

static void BM_FlatPlaceables(benchmark::State& state)
{
    for (auto _ : state)
        PlaceablesOnce(state, false, false);
    state.SetItemsProcessed(int64_t(state.iterations()) * kPlaceables);
}
BENCHMARK(BM_FlatPlaceables)->Unit(benchmark::kMillisecond);

static void BM_ChainedPlaceables(benchmark::State& state)
{
    for (auto _ : state)
        PlaceablesOnce(state, true, false);
    state.SetItemsProcessed(int64_t(state.iterations()) * kPlaceables);
}
BENCHMARK(BM_ChainedPlaceables)->Unit(benchmark::kMillisecond);

static void BM_ChainedPlaceablesChildrenFirst(benchmark::State& state)
{
    for (auto _ : state)
        PlaceablesOnce(state, true, true);
    state.SetItemsProcessed(int64_t(state.iterations()) * kPlaceables);
}
BENCHMARK(BM_ChainedPlaceablesChildrenFirst)->Unit(benchmark::kMillisecond);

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
        MakeGreyBoxes(boxes.get(), kBoxes, [](int i) {
            return Transform(float3(float(i % 50) * 2 - 50, 0, -float(i / 50) * 2), float3(0, float(i), 0), float3::one);
        });
        camera->SetActive();
        UiGraphicsView* view = framework->fw->Ui()->GraphicsView();
        view->setFixedSize(1280, 800);
        view->SetFixedSceneSize(QSize(1280, 800));
        // A few panels, as the client shows over the world.
        const QRect panels[] = {{20, 20, 300, 200}, {960, 20, 300, 500}, {400, 700, 480, 60}};
        for (const QRect& r : panels)
        {
            QWidget* panel = new QWidget;
            panel->resize(r.size());
            auto* label = new QLabel("A panel over the world", panel);
            label->move(10, 10);
            auto* button = new QPushButton("Press", panel);
            button->move(10, 50);
            UiProxyWidget* proxy = framework->fw->Ui()->AddWidgetToScene(panel, Qt::Widget);
            proxy->setPos(r.topLeft());
            proxy->show();
        }
        for (int i = 0; i < 3; ++i)
            framework->fw->ProcessOneFrame();  // the window shows, the interface uploads
        return true;
    }

    /// Waits for the frame to be done as the user sees it: one pixel of the
    /// window read back (the GL side finished), then a round trip to the X
    /// server, which has by then also put the swapped picture on its screen.
    void FinishWindowFrame()
    {
        Ogre::uchar pixel[4];
        framework->Renderer()->MainRenderWindow()->copyContentsToMemory(
            Ogre::Box(0, 0, 1, 1), Ogre::PixelBox(1, 1, 1, Ogre::PF_BYTE_RGBA, pixel), Ogre::RenderTarget::FB_FRONT);
        QGuiApplication::sync();
    }

    void WindowFrames(benchmark::State& state, bool withInterface)
    {
        OgreRenderer::Renderer* renderer = framework->Renderer();
        if (withInterface)
            renderer->InterfacePanel()->show();
        else
            renderer->InterfacePanel()->hide();
        renderer->RenderFrame(0.016f);
        const int uploads = renderer->InterfaceUploads();
        for (auto _ : state)
        {
            renderer->RenderFrame(0.016f);
            FinishWindowFrame();
        }
        state.counters["uploads_per_frame"] =
            benchmark::Counter(double(renderer->InterfaceUploads() - uploads) / double(state.iterations()));
        renderer->InterfacePanel()->show();
    }
}

static void BM_WindowFrameWithInterface(benchmark::State& state)
{
    WindowFrames(state, true);
}

static void BM_WindowFrameAlone(benchmark::State& state)
{
    WindowFrames(state, false);
}

static void BM_ReadBackFrame(benchmark::State& state)
{
    // The read-back path: the frame rendered into a texture, read back and
    // drawn under the panels, as a view without a native window shows it.
    Ogre::TexturePtr rtt = Ogre::TextureManager::getSingleton().createManual(
        "bench RTT", Ogre::RGN_INTERNAL, Ogre::TEX_TYPE_2D, 1280, 800, 0, Ogre::PF_BYTE_RGBA, Ogre::TU_RENDERTARGET);
    Ogre::RenderTexture* target = rtt->getBuffer()->getRenderTarget();
    target->setAutoUpdated(false);
    target->addViewport(camera->OgreCamera())->setOverlaysEnabled(false);
    QGraphicsScene* scene = framework->fw->Ui()->GraphicsScene();
    QImage world(1280, 800, QImage::Format_RGBA8888), shown(1280, 800, QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer clock;
    qint64 readBackNs = 0, frameNs = 0;
    for (auto _ : state)
    {
        clock.start();
        target->update();
        // The frame done (one pixel), then the read-back and drawing proper.
        Ogre::uchar pixel[4];
        target->copyContentsToMemory(Ogre::Box(0, 0, 1, 1), Ogre::PixelBox(1, 1, 1, Ogre::PF_BYTE_RGBA, pixel));
        const qint64 rendered = clock.nsecsElapsed();
        Ogre::PixelBox box(1280, 800, 1, Ogre::PF_BYTE_RGBA, world.bits());
        target->copyContentsToMemory(Ogre::Box(0, 0, 1280, 800), box, Ogre::RenderTarget::FB_AUTO);
        QPainter painter(&shown);
        painter.drawImage(0, 0, world);
        scene->render(&painter, QRectF(0, 0, 1280, 800), QRectF(0, 0, 1280, 800));
        painter.end();
        const qint64 all = clock.nsecsElapsed();
        readBackNs += all - rendered;
        frameNs += all;
    }
    // The share of the frame that reading back and drawing in Qt take.
    state.counters["readback_share"] = benchmark::Counter(frameNs ? double(readBackNs) / double(frameNs) : 0.0);
    target->removeAllViewports();
    Ogre::TextureManager::getSingleton().remove(rtt);
}

int main(int argc, char** argv)
{
    const bool display = !qgetenv("DISPLAY").isEmpty();
    // With a display the view has a native window: Ogre's render window.
    qputenv("QT_QPA_PLATFORM", display ? "xcb" : "offscreen");
    if (qgetenv("TRAVIK_BIN_DIR").isEmpty())
        qputenv("TRAVIK_BIN_DIR", TRAVIK_BIN_DIR_PATH);
    QApplication app(argc, argv);
    framework = new RenderTestFramework;
    MakePlaceables();
    if (display && framework->fw->Ui() && MakeBoxes())
    {
        if (framework->Renderer()->MainRenderWindow() && framework->Renderer()->InterfacePanel())
        {
            benchmark::RegisterBenchmark("BM_WindowFrameWithInterface_2000_lit_boxes_1280x800",
                                         BM_WindowFrameWithInterface)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_WindowFrameAlone_2000_lit_boxes_1280x800", BM_WindowFrameAlone)
                ->Unit(benchmark::kMillisecond);
        }
        else
            std::fprintf(stderr, "bench_render_scene: no render window on the view; the window rows are left out\n");
        benchmark::RegisterBenchmark("BM_ReadBackFrame_2000_lit_boxes_1280x800", BM_ReadBackFrame)
            ->Unit(benchmark::kMillisecond);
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
