// The editors' undo stack: 10,000 pushed attribute edits and the undo of all
// of them, beside the same 20,000 writes made directly with change type
// Default (the aim: the undo path within 4x of the direct one).
#include "EC_Light.h"
#include "Entity.h"
#include "Framework.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UndoCommands.h"
#include "UndoManager.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
const int edits = 10000;

struct World
{
    World()
    {
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toUtf8() + "/");
        static char arg0[] = "bench-editor-services";
        static char arg1[] = "--headless";
        static char* argv[] = {arg0, arg1, nullptr};
        fw.reset(new Framework(2, argv));
        scene = fw->Scene()->CreateScene("Bench", false, true);
        entity = scene->CreateEntity(0, QStringList() << "EC_Light");
        light = entity->Component<EC_Light>().get();
    }
    QTemporaryDir userData;
    std::unique_ptr<Framework> fw;
    ScenePtr scene;
    EntityPtr entity;
    EC_Light* light = nullptr;
};

World& TheWorld()
{
    static World w;
    return w;
}
} // namespace

static void BM_DirectSet(benchmark::State& state)
{
    World& w = TheWorld();
    for (auto _ : state)
    {
        for (int i = 0; i < edits; ++i)
            w.light->range.Set(float(i), AttributeChange::Default);
        for (int i = edits - 1; i >= 0; --i)
            w.light->range.Set(float(i), AttributeChange::Default);
    }
}
BENCHMARK(BM_DirectSet)->Unit(benchmark::kMillisecond);

static void BM_UndoEdits(benchmark::State& state)
{
    World& w = TheWorld();
    for (auto _ : state)
    {
        auto undo = std::make_unique<UndoManager>(w.scene.get(), nullptr);
        for (int i = 0; i < edits; ++i)
            undo->Push(new EditAttributeCommand<float>(&w.light->range, float(i)));
        for (int i = 0; i < edits; ++i)
            undo->Undo();
        state.PauseTiming(); // the stack's deletion is not part of it
        undo.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UndoEdits)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
