// Build mode's whole-group selection: selecting one member of a group of
// 5,000 entities (and clearing again) beside what it must at least do, the
// scene's group lookup plus inserting the members into a plain set. Both in
// every iteration; the counter "ratio" is the median of editor time over
// lookup-and-insert time (the aim: at most 2).
#include "EC_Name.h"
#include "Entity.h"
#include "Framework.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikBuildEditor.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <vector>

namespace
{
const int members = 5000;

struct World
{
    World()
    {
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toUtf8() + "/");
        static char arg0[] = "bench-buildmode";
        static char arg1[] = "--headless";
        static char* argv[] = {arg0, arg1, nullptr};
        fw.reset(new Framework(2, argv));
        scene = fw->Scene()->CreateScene("Bench", false, true);
        for (int i = 0; i < members; ++i)
        {
            EntityPtr e = scene->CreateEntity(0, QStringList() << "EC_Name");
            e->Component<EC_Name>()->group.Set("wall", AttributeChange::Default);
            if (!first)
                first = e;
        }
        editor.reset(new TravikBuildEditor(fw.get(), nullptr, nullptr, nullptr, nullptr));
        editor->SetScene(scene);
        editor->SetSelectGroupsEnabled(true);
    }
    QTemporaryDir userData;
    std::unique_ptr<Framework> fw;
    ScenePtr scene;
    EntityPtr first;
    std::unique_ptr<TravikBuildEditor> editor;
};

World& TheWorld()
{
    static World w;
    return w;
}
} // namespace

static void BM_SelectGroupAgainstLookup(benchmark::State& state)
{
    World& w = TheWorld();
    typedef std::chrono::steady_clock Clock;
    std::vector<double> ratios;
    double lookupTotal = 0, editorTotal = 0;
    for (auto _ : state)
    {
        const Clock::time_point t0 = Clock::now();
        {
            std::set<EntityPtr> plain;
            const EntityList group = w.scene->EntitiesOfGroup(w.first->Group());
            plain.insert(group.begin(), group.end());
            benchmark::DoNotOptimize(plain.size());
        }
        const Clock::time_point t1 = Clock::now();
        w.editor->SetSelection(w.first);
        const size_t selected = size_t(w.editor->SelectionCount());
        w.editor->ClearSelection();
        const Clock::time_point t2 = Clock::now();
        if (selected != size_t(members))
            state.SkipWithError("the whole group was not selected");
        const double lookup = std::chrono::duration<double>(t1 - t0).count();
        const double editor = std::chrono::duration<double>(t2 - t1).count();
        lookupTotal += lookup;
        editorTotal += editor;
        ratios.push_back(editor / lookup);
        state.SetIterationTime(lookup + editor);
    }
    std::sort(ratios.begin(), ratios.end());
    const double n = double(ratios.size());
    state.counters["lookup_ms"] = 1000.0 * lookupTotal / n;
    state.counters["editor_ms"] = 1000.0 * editorTotal / n;
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}
BENCHMARK(BM_SelectGroupAgainstLookup)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
