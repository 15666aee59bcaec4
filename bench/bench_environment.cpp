// Host frames of a 10,000-entity world with a main camera (windowless render
// system: every frame runs and tracks the view, nothing draws) with one sky
// and three cloud layers, beside the
// same world without them, in the same run. The sky runs in simulated time
// at 60 times real speed, so each frame moves its time, hands it to the kit
// and sets its light. Aim: frames with the sky within 1.05x of those without
// (about 0.1 ms added).
//
// With --reflection (under an Xvfb of its own, Ogre's GL render system): the
// ocean's per-frame reflection copy (read back, turned upside down, uploaded:
// OrvaniteWaterRenderQueueListener::SetReflectionMap) beside a plain 4 MiB
// memcpy plus one glTexSubImage2D of the same texture. Aim: within 2x.
#include "EC_Camera.h"
#include "EC_OrvaniteCloudLayer.h"
#include "EC_OrvaniteSky.h"
#include "EC_OrvaniteWater.h"
#include "OrvaniteWaterListeners.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "Scene.h"
#include "SceneAPI.h"

#include "SilverLining.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <OgreTexture.h>

#include <GL/gl.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
    const int Entities = 10000;
    std::unique_ptr<Framework> framework;
    ScenePtr scene;
    EntityPtr environment;
    EntityPtr camera;

    void MakeScene()
    {
        scene = framework->Scene()->CreateScene("Bench", true, true);
        std::mt19937 random(11);
        std::uniform_real_distribution<float> place(-500.f, 500.f);
        for (int i = 0; i < Entities; ++i)
            scene->CreateEntity()->GetOrCreateComponent<EC_Placeable>()->transform.Set(
                Transform(float3(place(random), 0.f, place(random)), float3::zero, float3(1, 1, 1)));
        // A main camera: the world tracks every entity against its view each frame.
        camera = scene->CreateEntity();
        camera->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(float3(0, 2, 0), float3::zero, float3(1, 1, 1)));
        camera->GetOrCreateComponent<EC_Camera>()->SetActive();
    }

    void AddSky()
    {
        environment = scene->CreateEntity();
        environment->SetName("TravikEnvironment");
        auto sky = framework->Scene()->CreateComponent<EC_OrvaniteSky>(scene.get());
        sky->timeMode.Set(1, AttributeChange::Disconnected);
        sky->timeMultiplier.Set(60.f, AttributeChange::Disconnected);
        sky->time.Set(17.5f, AttributeChange::Disconnected);
        environment->AddComponent(sky);
        for (uint type : {2u, 3u, 6u})
        {
            auto layer = framework->Scene()->CreateComponent<EC_OrvaniteCloudLayer>(scene.get());
            layer->cloudType.Set(type, AttributeChange::Disconnected);
            environment->AddComponent(layer);
        }
    }

    void RemoveSky()
    {
        if (environment)
            scene->RemoveEntity(environment->Id());
        environment.reset();
    }
}

static void BM_FramesWithoutSky(benchmark::State& state)
{
    RemoveSky();
    for (auto _ : state)
        framework->ProcessOneFrame();
}
BENCHMARK(BM_FramesWithoutSky)->Unit(benchmark::kMillisecond);

static void BM_FramesWithSkyAndThreeCloudLayers(benchmark::State& state)
{
    AddSky();
    if (EC_OrvaniteSky* sky = environment->Component<EC_OrvaniteSky>().get();
        !sky->Atmosphere() || sky->Atmosphere()->GetConditions()->GetCloudLayers().size() != 3)
        state.SkipWithError("the sky or its three layers were not made");
    for (auto _ : state)
        framework->ProcessOneFrame();
    RemoveSky();
}
BENCHMARK(BM_FramesWithSkyAndThreeCloudLayers)->Unit(benchmark::kMillisecond);

// The sky's own share of a frame, alone (less noisy than the difference of
// the two above on a loaded machine): its frame slot with a 60 Hz frame time,
// which lights the scene and moves its simulated time (handed to the kit).
static void BM_SkyFrameWorkAlone(benchmark::State& state)
{
    AddSky();
    EC_OrvaniteSky* sky = environment->Component<EC_OrvaniteSky>().get();
    const float frameTime = 1.0f / 60.0f;
    for (auto _ : state)
        QMetaObject::invokeMethod(sky, "OnUpdate", Qt::DirectConnection, Q_ARG(float, frameTime));
    if (sky->time.Get() == 17.5f)
        state.SkipWithError("the simulated time did not move");
    RemoveSky();
}
BENCHMARK(BM_SkyFrameWorkAlone)->Unit(benchmark::kMicrosecond);

namespace
{
    boost::shared_ptr<EC_OrvaniteWater> water;

    void BM_ReflectionCopy(benchmark::State& state)
    {
        OrvaniteWaterRenderQueueListener* listener = water->RenderQueueListener();
        for (auto _ : state)
        {
            listener->SetReflectionMap();
            glFinish();
        }
    }

    void BM_ReflectionPlainCopy(benchmark::State& state)
    {
        std::vector<unsigned char> from(1024 * 1024 * 4, 7), to(1024 * 1024 * 4);
        GLuint id = 0;
        water->RenderTargetListener()->FlippedReflectionMap()->getCustomAttribute("GLID", &id);
        for (auto _ : state)
        {
            std::memcpy(to.data(), from.data(), to.size());
            glBindTexture(GL_TEXTURE_2D, id);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, 1024, GL_RGBA, GL_UNSIGNED_BYTE, to.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            glFinish();
            benchmark::DoNotOptimize(to.data());
        }
    }

    /// The framework with the rendering module and the environment plug-in, its device made.
    bool StartFramework()
    {
        static char arg0[] = "bench_environment";
        static char* fwArgv[] = {arg0, nullptr};
        framework.reset(new Framework(1, fwArgv));
        if (!framework->LoadPlugin(QString(TRAVIK_BIN_DIR) + "/libOgreRenderingModule.so") ||
            !framework->LoadPlugin(QString(TRAVIK_PLUGIN_DIR) + "/libOrvaniteEnvironmentPlugin.so"))
            return false;
        framework->InitializeModules();
        QCoreApplication::processEvents();
        return true;
    }

    /// Starts Xvfb on a free display; empty on failure.
    QString StartXvfb(QProcess& xvfb)
    {
        const QString program = QStandardPaths::findExecutable("Xvfb");
        if (program.isEmpty())
            return QString();
        xvfb.start(program, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        if (!xvfb.waitForStarted(10000))
            return QString();
        QByteArray line;
        while (!line.contains('\n') && xvfb.waitForReadyRead(10000))
            line += xvfb.readAllStandardOutput();
        return line.trimmed().isEmpty() ? QString() : ":" + QString::fromLatin1(line.trimmed());
    }

    int ReflectionMain(int argc, char** argv)
    {
        QProcess xvfb;
        const QString display = StartXvfb(xvfb);
        if (display.isEmpty())
            return 1;
        qputenv("DISPLAY", display.toLocal8Bit());
        if (!StartFramework())
            return 1;
        scene = framework->Scene()->CreateScene("Bench", true, true);
        camera = scene->CreateEntity();
        camera->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(float3(0, 20, 0), float3(-30, 0, 0), float3(1, 1, 1)));
        camera->GetOrCreateComponent<EC_Camera>()->SetActive();
        AddSky();
        water = framework->Scene()->CreateComponent<EC_OrvaniteWater>(scene.get());
        water->reflectionsEnabled.Set(true, AttributeChange::Disconnected);
        environment->AddComponent(water);
        for (int i = 0; i < 10; ++i)
            framework->ProcessOneFrame();
        if (!water->RenderTargetListener() || !water->RenderTargetListener()->IsSetUp())
            return 1;
        benchmark::RegisterBenchmark("BM_ReflectionCopy", BM_ReflectionCopy)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ReflectionPlainCopy", BM_ReflectionPlainCopy)->Unit(benchmark::kMillisecond);
        std::vector<char*> args(argv, argv + argc);
        static char filter[] = "--benchmark_filter=Reflection";
        args.push_back(filter);
        int n = int(args.size());
        benchmark::Initialize(&n, args.data());
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        water.reset();
        RemoveSky();
        camera.reset();
        scene.reset();
        framework->Scene()->RemoveScene("Bench");
        framework->UninitializeModules();
        framework.reset();
        xvfb.terminate();
        xvfb.waitForFinished(10000);
        return 0;
    }
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir userDataFirst;
    qputenv("DARIZI_USER_DATA_DIR", userDataFirst.path().toLocal8Bit());
    qputenv("DARIZI_INSTALL_DIR", TRAVIK_BIN_DIR);
    if (argc > 1 && std::strcmp(argv[1], "--reflection") == 0)
    {
        QCoreApplication app(argc, argv);
        argv[1] = argv[0];
        return ReflectionMain(argc - 1, argv + 1);
    }
    qunsetenv("DISPLAY");
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    qputenv("DARIZI_INSTALL_DIR", TRAVIK_BIN_DIR);
    QCoreApplication app(argc, argv);
    if (!StartFramework())
        return 1;
    MakeScene();
    // The world's first frames make and place its 10,000 nodes: not measured.
    for (int i = 0; i < 30; ++i)
        framework->ProcessOneFrame();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveSky();
    camera.reset();
    scene.reset();
    framework->Scene()->RemoveScene("Bench");
    framework->UninitializeModules();
    return 0;
}
