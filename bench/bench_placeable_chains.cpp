// One host frame (view tracking, listener, the windowless render) of a world
// of 1,000, 3,000 and 10,000 named placeables, each hanging under the one
// before it by name with the main camera under the last, beside the same
// number without parents, in the same run; the first placeable moves before
// every frame. Aim: the chained frame within 2x of the unchained one.
#include "WindowlessBenchMain.h"

#include "EC_Camera.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "SceneAPI.h"

#include <benchmark/benchmark.h>

namespace
{
    RenderTestFramework* framework = nullptr;

    void Frames(benchmark::State& state, bool chained)
    {
        const int n = int(state.range(0));
        const QString name = QString("%1 %2").arg(chained ? "Chained" : "Flat").arg(n);
        ScenePtr scene = framework->fw->Scene()->CreateScene(name, true, true);
        std::vector<boost::shared_ptr<EC_Placeable>> placeables;
        for (int i = 0; i < n; ++i)
        {
            EntityPtr e = scene->CreateEntity(entity_id_t(i + 1));
            e->SetName(QString("p%1").arg(i));
            auto p = e->GetOrCreateComponent<EC_Placeable>();
            p->transform.Set(Transform(float3(1, 0, 0), float3(0, 0.01f, 0), float3::one));
            if (chained && i > 0)
                p->parentRef.Set(EntityReference(QString("p%1").arg(i - 1)));
            placeables.push_back(p);
        }
        EntityPtr cam = scene->CreateEntity(entity_id_t(n + 1));
        auto camPlaceable = cam->GetOrCreateComponent<EC_Placeable>();
        camPlaceable->transform.Set(Transform(float3(0, 0, 5), float3::zero, float3::one));
        if (chained)
            camPlaceable->parentRef.Set(EntityReference(QString("p%1").arg(n - 1)));
        cam->GetOrCreateComponent<EC_Camera>()->SetActive();
        framework->fw->ProcessOneFrame();
        const quint64 composed = EC_Placeable::WorldValuesComposed();
        float t = 0;
        for (auto _ : state)
        {
            t += 0.01f;
            placeables.front()->transform.Set(Transform(float3(t, 0, 0), float3::zero, float3::one));
            framework->fw->ProcessOneFrame();
        }
        state.counters["composed/frame"] =
            benchmark::Counter(double(EC_Placeable::WorldValuesComposed() - composed) / double(state.iterations()));
        state.SetItemsProcessed(int64_t(state.iterations()) * n);
        placeables.clear();
        camPlaceable.reset();
        cam.reset();
        scene.reset();
        framework->fw->Scene()->RemoveScene(name);
    }
}

static void BM_FrameUnchainedPlaceables(benchmark::State& state)
{
    Frames(state, false);
}
BENCHMARK(BM_FrameUnchainedPlaceables)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

static void BM_FrameChainedPlaceables(benchmark::State& state)
{
    Frames(state, true);
}
BENCHMARK(BM_FrameChainedPlaceables)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunWindowlessBenchmarks(argc, argv, framework);
}
