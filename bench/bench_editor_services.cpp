// The editors' undo stack: 10,000 pushed attribute edits and the undo of all
// of them, beside the same 20,000 writes made directly with change type
// Default (the aim: the undo path within 4x of the direct one; the paired
// benchmark gives the ratio measured within each iteration).
#include "EC_Light.h"
#include "Entity.h"
#include "Framework.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UndoCommands.h"
#include "UndoManager.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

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

// Both paths in turn in every iteration, so the machine's load at the
// moment weighs on both alike: the counter "ratio" is the median of the
// iterations' undo-path time over direct time (the aim: at most 4).
static void BM_UndoAgainstDirect(benchmark::State& state)
{
    World& w = TheWorld();
    typedef std::chrono::steady_clock Clock;
    std::vector<double> ratios;
    double directTotal = 0, undoTotal = 0;
    for (auto _ : state)
    {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < edits; ++i)
            w.light->range.Set(float(i), AttributeChange::Default);
        for (int i = edits - 1; i >= 0; --i)
            w.light->range.Set(float(i), AttributeChange::Default);
        const Clock::time_point t1 = Clock::now();
        auto undo = std::make_unique<UndoManager>(w.scene.get(), nullptr);
        const Clock::time_point t2 = Clock::now();
        for (int i = 0; i < edits; ++i)
            undo->Push(new EditAttributeCommand<float>(&w.light->range, float(i)));
        for (int i = 0; i < edits; ++i)
            undo->Undo();
        const Clock::time_point t3 = Clock::now();
        undo.reset();
        const double direct = std::chrono::duration<double>(t1 - t0).count();
        const double undone = std::chrono::duration<double>(t3 - t2).count();
        directTotal += direct;
        undoTotal += undone;
        ratios.push_back(undone / direct);
        state.SetIterationTime(direct + undone);
    }
    std::sort(ratios.begin(), ratios.end());
    const double n = double(ratios.size());
    state.counters["direct_ms"] = 1000.0 * directTotal / n;
    state.counters["undo_ms"] = 1000.0 * undoTotal / n;
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}
BENCHMARK(BM_UndoAgainstDirect)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
