// The surfaces' ranking pass: 2,000 web surfaces of a host scene (each with
// its placeable and mesh) ranked by the module's pass, beside std::stable_sort
// of the same 2,000 squared distances computed beforehand. The camera jumps
// between two sides each iteration, so every pass really reorders the list.
// Aim: the pass within 4x of the bare sort. A frame without a pass (the
// module's Update below a second) costs nothing measurable.
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "EC_WebBrowser.h"
#include "Entity.h"
#include "Framework.h"
#include "OrvaniteComponents.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SurfaceRanking.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace
{
    const int Surfaces = 2000;
    std::unique_ptr<Framework> framework;
    ScenePtr scene;
    std::vector<SurfaceEntry> entries;
    const float3 cameras[2] = {float3(-500, 0, 0), float3(500, 0, 0)};

    void MakeScene()
    {
        scene = framework->Scene()->CreateScene("Bench", false, true);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> place(-400.f, 400.f);
        for (int i = 0; i < Surfaces; ++i)
        {
            EntityPtr e = scene->CreateEntity();
            e->GetOrCreateComponent<EC_Placeable>()->transform.Set(
                Transform(float3(place(random), place(random), place(random)), float3::zero, float3(1, 1, 1)));
            e->GetOrCreateComponent<EC_Mesh>();
            ComponentPtr web = e->GetOrCreateComponent<EC_WebBrowser>();
            entries.push_back(SurfaceEntry{e, web});
        }
    }
}

static void BM_RankingPass(benchmark::State& state)
{
    std::vector<SurfaceEntry> list = entries;
    int side = 0;
    for (auto _ : state)
    {
        RankSurfaces<EC_WebBrowser>(list, cameras[side], 5);
        side ^= 1;
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * Surfaces);
}
BENCHMARK(BM_RankingPass)->Unit(benchmark::kMicrosecond);

static void BM_StableSortOfDistances(benchmark::State& state)
{
    // The distances in the order the pass sees them on each side.
    std::vector<float> distances[2];
    for (int side = 0; side < 2; ++side)
    {
        std::vector<SurfaceEntry> list = entries;
        RankSurfaces<EC_WebBrowser>(list, cameras[side ^ 1], 5);
        for (const SurfaceEntry& e : list)
            distances[side].push_back(
                e.entity.lock()->Component<EC_Placeable>()->WorldPosition().DistanceSq(cameras[side]));
    }
    std::vector<float> work;
    int side = 0;
    for (auto _ : state)
    {
        work = distances[side];
        std::stable_sort(work.begin(), work.end());
        side ^= 1;
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * Surfaces);
}
BENCHMARK(BM_StableSortOfDistances)->Unit(benchmark::kMicrosecond);

static void BM_FrameWithoutPass(benchmark::State& state)
{
    auto* module = qobject_cast<OrvaniteComponents*>(framework->ModuleByName("OrvaniteComponents"));
    for (auto _ : state)
        module->Update(0.0);
}
BENCHMARK(BM_FrameWithoutPass);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    qputenv("DARIZI_INSTALL_DIR", TRAVIK_BIN_DIR);
    QCoreApplication app(argc, argv);
    static char arg0[] = "bench_components";
    static char arg1[] = "--headless";
    static char* fwArgv[] = {arg0, arg1, nullptr};
    framework.reset(new Framework(2, fwArgv));
    if (!framework->LoadPlugin(QString(TRAVIK_PLUGIN_DIR) + "/libOrvaniteComponents.so"))
        return 1;
    framework->InitializeModules();
    MakeScene();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    entries.clear();
    scene.reset();
    framework->Scene()->RemoveScene("Bench");
    framework->UninitializeModules();
    return 0;
}
