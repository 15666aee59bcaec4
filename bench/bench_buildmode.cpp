// Build mode's whole-group selection: selecting one member of a group of
// 5,000 entities (and clearing again) beside what it must at least do, the
// scene's group lookup plus inserting the members into a plain set. Both in
// every iteration; the counter "ratio" is the median of editor time over
// lookup-and-insert time (the aim: at most 2).
//
// The block placer's per-frame Update with the mouse over a scene of 10,000
// blocks beside one OgreWorld::RaycastAll at the same pixel, in the same
// iteration (windowless render system, offscreen Qt); "ratio" is the median
// of Update time over ray cast time (the aim: at most 2).
//
// The build panel's per-frame update with 500 selected meshes, and the aid
// of each of 200 lights, beside the same number of direct
// OgreWorld::DebugDrawOBB and DebugDrawLight calls, in the same iteration;
// "ratio" is the median of panel time over direct time (the aim: at most 1.5).
//
// The build panel's lights page rebuilt over 2,000 light entities beside
// Scene::Components<EC_Light>() of the same scene, in the same iteration;
// "ratio" is the median of rebuild time over look-up time (the aim: at
// most 3).
#include "RenderTestSupport.h"

#include "EC_Light.h"
#include "TravikBuildWidget.h"
#include "ui_TravikBuildWidget.h"
#include <QListWidget>

#include "EC_Camera.h"
#include "EC_Light.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "InputAPI.h"
#include "OgreWorld.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikBlockPlacer.h"
#include "TravikBuildEditor.h"
#include "TravikBuildModeAids.h"
#include "TravikBuildWidget.h"
#include "DebugLines.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <QMouseEvent>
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
        static char* argv[] = {arg0, nullptr};
        // Offscreen Qt and the windowless render system: the placer's world.
        fw.reset(new Framework(1, argv));
        if (!fw->LoadPlugin(QString(TRAVIK_BIN_DIR) + "/libOgreRenderingModule.so"))
            qFatal("the rendering module does not load");
        fw->InitializeModules();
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

namespace
{
const int blocksPerSide = 100;  // 10,000 blocks

struct BlockWorld
{
    BlockWorld()
    {
        Framework* fw = TheWorld().fw.get();
        RenderTest::MakeBox(files.filePath("box.mesh"));
        fw->Asset()->DeserializeAssetStorageFromString("src=" + files.path() + ";name=benchfiles");
        scene = fw->Scene()->CreateScene("BenchBlocks", true, true);
        std::vector<boost::shared_ptr<EC_Mesh>> meshes;
        for (int i = 0; i < blocksPerSide * blocksPerSide; ++i)
        {
            EntityPtr e = scene->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_Mesh::TypeNameStatic()});
            const float3 pos(2.f * (i % blocksPerSide), 2.f * (i / blocksPerSide), 0);
            e->Component<EC_Placeable>()->transform.Set(Transform(pos, float3(), float3(1, 1, 1)));
            auto mesh = e->Component<EC_Mesh>();
            mesh->meshRef.Set(AssetReference("benchfiles:box.mesh"));
            meshes.push_back(mesh);
        }
        camera = scene->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        camera->Component<EC_Placeable>()->transform.Set(
            Transform(float3(blocksPerSide, blocksPerSide, 30), float3(), float3(1, 1, 1)));
        fw->Renderer()->SetMainCamera(camera->Component<EC_Camera>().get());
        for (int guard = 0; guard < 20000; ++guard)
        {
            bool loaded = true;
            for (const auto& m : meshes)
                if (!m->HasMesh())
                {
                    loaded = false;
                    break;
                }
            if (loaded)
                break;
            fw->ProcessOneFrame();
        }
        placer.reset(new TravikBlockPlacer(fw, nullptr, nullptr, nullptr));
        placer->SetWorld(scene->Subsystem<OgreRenderer::OgreWorld>());
        placer->Show();
        placer->SetMaxBlockDistance(0);
        // The placer block is a box too: it snaps against the block below.
        placer->placerMesh.lock()->meshRef.Set(AssetReference("benchfiles:box.mesh"));
        for (int guard = 0; guard < 2000 && !placer->placerMesh.lock()->HasMesh(); ++guard)
            fw->ProcessOneFrame();
        // The mouse over the middle of the view.
        QWidget* viewport = fw->Ui()->GraphicsView()->viewport();
        x = fw->Renderer()->WindowWidth() / 2;
        y = fw->Renderer()->WindowHeight() / 2;
        QMouseEvent move(QEvent::MouseMove, QPoint(x, y), viewport->mapToGlobal(QPoint(x, y)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
    }
    QTemporaryDir files;
    ScenePtr scene;
    EntityPtr camera;
    std::unique_ptr<TravikBlockPlacer> placer;
    int x = 0, y = 0;
};
}  // namespace

static void BM_PlacerUpdateAgainstRaycastAll(benchmark::State& state)
{
    static BlockWorld w;
    OgreRenderer::OgreWorld* world = w.scene->Subsystem<OgreRenderer::OgreWorld>().get();
    typedef std::chrono::steady_clock Clock;
    std::vector<double> ratios;
    double castTotal = 0, updateTotal = 0;
    w.placer->Update();
    if (!w.placer->activeBlock.lock())
        state.SkipWithError("no block under the mouse");
    for (auto _ : state)
    {
        const Clock::time_point t0 = Clock::now();
        const int hits = world->RaycastAll(w.x, w.y).size();
        benchmark::DoNotOptimize(hits);
        const Clock::time_point t1 = Clock::now();
        w.placer->Update();
        const Clock::time_point t2 = Clock::now();
        const double cast = std::chrono::duration<double>(t1 - t0).count();
        const double update = std::chrono::duration<double>(t2 - t1).count();
        castTotal += cast;
        updateTotal += update;
        ratios.push_back(update / cast);
        state.SetIterationTime(cast + update);
    }
    std::sort(ratios.begin(), ratios.end());
    const double n = double(ratios.size());
    state.counters["raycastall_us"] = 1e6 * castTotal / n;
    state.counters["update_us"] = 1e6 * updateTotal / n;
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}
BENCHMARK(BM_PlacerUpdateAgainstRaycastAll)->UseManualTime()->Unit(benchmark::kMicrosecond);

namespace
{
const int selectedMeshes = 500;
const int lights = 200;

struct AidsWorld
{
    AidsWorld()
    {
        Framework* fw = TheWorld().fw.get();
        RenderTest::MakeBox(files.filePath("box.mesh"));
        fw->Asset()->DeserializeAssetStorageFromString("src=" + files.path() + ";name=benchaids");
        scene = fw->Scene()->CreateScene("BenchAids", true, true);
        camera = scene->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        fw->Renderer()->SetMainCamera(camera->Component<EC_Camera>().get());
        EntityList selection;
        for (int i = 0; i < selectedMeshes; ++i)
        {
            EntityPtr e = scene->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_Mesh::TypeNameStatic()});
            e->Component<EC_Placeable>()->transform.Set(
                Transform(float3(2.f * (i % 25), 2.f * (i / 25), 0), float3(0, 10.f * i, 0), float3(1, 1, 1)));
            auto mesh = e->Component<EC_Mesh>();
            mesh->meshRef.Set(AssetReference("benchaids:box.mesh"));
            meshes.push_back(mesh);
            selection << e;
        }
        for (int i = 0; i < lights; ++i)
        {
            EntityPtr e = scene->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_Light::TypeNameStatic()});
            e->Component<EC_Placeable>()->SetPosition(float3(3.f * i, 5, 0));
            auto light = e->Component<EC_Light>();
            light->type.Set(i % 3);
            light->range.Set(10.f);
            light->outerAngle.Set(40.f);
            lightEntities.push_back(e);
        }
        for (int guard = 0; guard < 20000; ++guard)
        {
            bool loaded = true;
            for (const auto& m : meshes)
                loaded = loaded && m->HasMesh();
            if (loaded)
                break;
            fw->ProcessOneFrame();
        }
        editor.reset(new TravikBuildEditor(fw, nullptr, nullptr, nullptr, nullptr));
        panel.reset(new TravikBuildWidget(fw, editor.get()));
        panel->SetScene(scene);
        editor->SetSelection(selection);
    }
    QTemporaryDir files;
    ScenePtr scene;
    EntityPtr camera;
    std::vector<boost::shared_ptr<EC_Mesh>> meshes;
    std::vector<EntityPtr> lightEntities;
    std::unique_ptr<TravikBuildEditor> editor;
    std::unique_ptr<TravikBuildWidget> panel;
};
}  // namespace

static void BM_PanelAidsAgainstDirectDrawing(benchmark::State& state)
{
    static AidsWorld w;
    OgreRenderer::OgreWorld* world = w.scene->Subsystem<OgreRenderer::OgreWorld>().get();
    OgreRenderer::DebugLines* drawer = world->DebugDrawer(true);
    typedef std::chrono::steady_clock Clock;
    std::vector<double> ratios;
    double directTotal = 0, panelTotal = 0;
    drawer->Clear();
    w.panel->Update(0.f);
    if (drawer->LineCount() != 12 * selectedMeshes)
        state.SkipWithError("the selected meshes' boxes are not drawn");
    for (auto _ : state)
    {
        drawer->Clear();
        const Clock::time_point t0 = Clock::now();
        for (const auto& mesh : w.meshes)
            world->DebugDrawOBB(mesh->WorldOBB(), Color::Red, true);
        for (const EntityPtr& e : w.lightEntities)
        {
            auto placeable = e->Component<EC_Placeable>();
            auto light = e->Component<EC_Light>();
            world->DebugDrawLight(float3x4::FromTRS(placeable->WorldPosition(), placeable->WorldOrientation(),
                                                    placeable->WorldScale()),
                                  light->type.Get(), light->range.Get(), light->outerAngle.Get(),
                                  light->diffColor.Get(), true);
        }
        const Clock::time_point t1 = Clock::now();
        const int direct = drawer->LineCount();
        drawer->Clear();
        const Clock::time_point t2 = Clock::now();
        w.panel->Update(0.f);
        for (const EntityPtr& e : w.lightEntities)
            DrawLightAid(world, *e->Component<EC_Light>(), *e->Component<EC_Placeable>());
        const Clock::time_point t3 = Clock::now();
        if (drawer->LineCount() != direct)
            state.SkipWithError("the panel drew other lines");
        const double plain = std::chrono::duration<double>(t1 - t0).count();
        const double panel = std::chrono::duration<double>(t3 - t2).count();
        directTotal += plain;
        panelTotal += panel;
        ratios.push_back(panel / plain);
        state.SetIterationTime(plain + panel);
    }
    drawer->Clear();
    std::sort(ratios.begin(), ratios.end());
    const double n = double(ratios.size());
    state.counters["direct_us"] = 1e6 * directTotal / n;
    state.counters["panel_us"] = 1e6 * panelTotal / n;
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}
BENCHMARK(BM_PanelAidsAgainstDirectDrawing)->UseManualTime()->Unit(benchmark::kMicrosecond);

namespace
{
const int pageLights = 2000;
}

static void BM_LightsPageAgainstComponents(benchmark::State& state)
{
    Framework* fw = TheWorld().fw.get();
    ScenePtr scene = fw->Scene()->CreateScene("BenchLights", false, true);
    for (int i = 0; i < pageLights; ++i)
    {
        EntityPtr e = scene->CreateEntity(
            0, {EC_Name::TypeNameStatic(), EC_Placeable::TypeNameStatic(), EC_Light::TypeNameStatic()});
        e->SetName(QString("Light %1").arg(i));
    }
    TravikBuildEditor editor(fw, nullptr, nullptr, nullptr, nullptr);
    std::unique_ptr<TravikBuildWidget> panel(new TravikBuildWidget(fw, &editor));
    panel->SetScene(scene);
    panel->SetMode(TravikBuildWidget::LightsMode);
    std::vector<double> ratios;
    size_t found = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        found += scene->Components<EC_Light>().size();
        const auto t1 = std::chrono::steady_clock::now();
        panel->RefreshLightsPage();
        const auto t2 = std::chrono::steady_clock::now();
        const double lookup = std::chrono::duration<double>(t1 - t0).count();
        const double page = std::chrono::duration<double>(t2 - t1).count();
        ratios.push_back(page / lookup);
        state.SetIterationTime(lookup + page);
    }
    if (panel->Form()->lightListWidget->count() != pageLights || found % pageLights)
        state.SkipWithError("the page does not list every light");
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    panel.reset();
    fw->Scene()->RemoveScene(scene->Name());
}
BENCHMARK(BM_LightsPageAgainstComponents)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DARIZI_INSTALL_DIR", TRAVIK_BIN_DIR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
