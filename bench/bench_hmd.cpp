// The head-mounted display output under xvfb-run (Ogre's GL render system,
// Qt's xcb platform: the main view is Ogre's render window): a stereo frame
// of 2,000 cubes at a 1280 x 800 window (both eyes into the 1920 x 1200
// texture, then the main view covered by the lens-warp overlay) beside the
// same two eye viewports rendered into the texture alone, without the
// overlay. Aim: within 1.2x (the ratio is printed at the end).
#include "RenderTestSupport.h"

#include "ConfigAPI.h"
#include "EC_Camera.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "OgreWorld.h"
#include "SceneAPI.h"
#include "TravikOculusManager.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"

#include "HmdSimulation.h"

#include <OgreEntity.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreRenderTexture.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <Overlay/OgreOverlay.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include <map>

namespace
{
    const int kBoxes = 2000;
    RenderTestFramework* framework = nullptr;
    TravikOculusManager* manager = nullptr;
    std::map<std::string, double> seconds;

    /// The frame done: one pixel of the target read back.
    void Finish(Ogre::RenderTarget* target)
    {
        Ogre::uchar pixel[4];
        target->copyContentsToMemory(Ogre::Box(0, 0, 1, 1), Ogre::PixelBox(1, 1, 1, Ogre::PF_BYTE_RGBA, pixel),
                                     Ogre::RenderTarget::FB_AUTO);
    }

    bool Prepare(QTemporaryDir& files, ScenePtr& scene)
    {
        OVR::Simulation::Setup setup;
        setup.display = true;
        setup.info = OVR::Simulation::TypicalDisplay();
        setup.sensor = true;
        OVR::Simulation::Configure(setup);

        RenderTest::MakeBox(files.filePath("box.mesh"));
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.createResourceGroup("HmdBench", false);
        groups.addResourceLocation(files.path().toStdString(), "FileSystem", "HmdBench");
        groups.addResourceLocation(TRAVIK_MEDIA_DIR "/orvanite/programs", "FileSystem", "HmdBench");
        groups.addResourceLocation(TRAVIK_MEDIA_DIR "/orvanite/materials", "FileSystem", "HmdBench");
        groups.addResourceLocation(TRAVIK_BIN_DIR_PATH "/media/orvanite/meshes", "FileSystem", "HmdBench");
        groups.initialiseResourceGroup("HmdBench");

        Framework* fw = framework->fw.get();
        scene = fw->Scene()->CreateScene("HmdBench", true, true);
        EntityPtr cam = scene->CreateEntity(1);
        cam->GetOrCreateComponent<EC_Placeable>()->transform.Set(
            Transform(float3(0, 20, 60), float3(-20, 0, 0), float3::one));
        auto camera = cam->GetOrCreateComponent<EC_Camera>();
        // The cubes straight in the world's scene manager, 50 to a row.
        Ogre::SceneManager* sm = framework->Renderer()->WorldOf(scene.get())->OgreSceneManager();
        sm->setAmbientLight(Ogre::ColourValue(0.8f, 0.8f, 0.8f));
        for (int i = 0; i < kBoxes; ++i)
        {
            Ogre::Entity* box = sm->createEntity("box.mesh");
            Ogre::SceneNode* node = sm->getRootSceneNode()->createChildSceneNode(
                Ogre::Vector3(float(i % 50) * 2 - 50, 0, -float(i / 50) * 2),
                Ogre::Quaternion(Ogre::Degree(float(i)), Ogre::Vector3::UNIT_Y));
            node->attachObject(box);
        }
        fw->Ui()->MainWindow()->resize(1280, 800);
        UiGraphicsView* view = fw->Ui()->GraphicsView();
        view->setFixedSize(1280, 800);
        view->SetFixedSceneSize(QSize(1280, 800));
        fw->Config()->Write("halvorsoft", "clientplugin", "oculusEnabled", true);
        manager = new TravikOculusManager(fw, nullptr);
        camera->SetActive();
        for (int i = 0; i < 3; ++i)
            fw->ProcessOneFrame();  // the window shows, the interface uploads
        return manager->DistortionOverlay() && manager->StereoTarget() && framework->Renderer()->MainRenderWindow();
    }
}

static void BM_StereoFrame(benchmark::State& state)
{
    // A host frame: the eye viewports into the texture (automatically
    // updated), then the main view with the warp overlay over it.
    OgreRenderer::Renderer* renderer = framework->Renderer();
    manager->DistortionOverlay()->show();
    manager->OnUpdated(0.016f);
    for (auto _ : state)
    {
        manager->OnUpdated(0.016f);
        renderer->RenderFrame(0.016f);
        Finish(renderer->MainRenderWindow());
    }
}

static void BM_EyeViewportsAlone(benchmark::State& state)
{
    // The same two viewports rendered into the texture, nothing else.
    Ogre::RenderTarget* target = manager->StereoTarget();
    for (auto _ : state)
    {
        target->update();
        Finish(target);
    }
}

/// Keeps each benchmark's time per frame for the ratio.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // A single run's time, or the median of repetitions.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration ? run.iterations > 0 : run.aggregate_name == "median")
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char** argv)
{
    if (qgetenv("DISPLAY").isEmpty())
    {
        std::fprintf(stderr, "bench_hmd: run it under xvfb-run (it needs Ogre's GL render system)\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (qgetenv("TRAVIK_BIN_DIR").isEmpty())
        qputenv("TRAVIK_BIN_DIR", TRAVIK_BIN_DIR_PATH);
    QApplication app(argc, argv);
    framework = new RenderTestFramework;
    QTemporaryDir files;
    ScenePtr scene;
    if (!framework->Renderer()->OgreRoot() || !Prepare(files, scene))
    {
        std::fprintf(stderr, "bench_hmd: the stereo output was not built\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_StereoFrame_2000_cubes_1280x800", BM_StereoFrame)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_EyeViewportsAlone_2000_cubes_1920x1200", BM_EyeViewportsAlone)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double stereo = seconds["BM_StereoFrame_2000_cubes_1280x800"];
    const double eyes = seconds["BM_EyeViewportsAlone_2000_cubes_1920x1200"];
    if (stereo > 0 && eyes > 0)
        std::printf("stereo frame / eye viewports alone: %.2fx (aim: within 1.2x)\n", stereo / eyes);
    delete manager;
    scene.reset();
    framework->fw->Scene()->RemoveScene("HmdBench");
    delete framework;
    return 0;
}
