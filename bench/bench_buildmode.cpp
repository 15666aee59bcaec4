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
// Host frames with build mode open (the blocks page, the placer on the ground
// under the still mouse) and nothing changing; "repaints_per_frame" counts
// the interface's repaints (UiAPI::InterfaceRepaints) a frame (the aim: 0).
//
// The build panel's lights page rebuilt over 2,000 light entities beside
// Scene::Components<EC_Light>() of the same scene, in the same iteration;
// "ratio" is the median of rebuild time over look-up time (the aim: at
// most 3); "ratio_opened" the same for opening the page again from another
// one (its entries made anew; no aim).
//
// The rows run in any order (also --benchmark_enable_random_interleaving):
// each shows its own scene's camera before it measures.
#include "RenderTestSupport.h"

#include "EC_Light.h"
#include "TravikBuildWidget.h"
#include "ui_TravikBuildWidget.h"
#include <QListWidget>

#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "InputAPI.h"
#include "OgreWorld.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikBlockPlacer.h"
#include "TravikBuildEditor.h"
#include "TravikBuildModeAids.h"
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

/// The benchmarks' worlds, made by the first row that needs each (rows may
/// run in any order, interleaved) and taken down by main before it returns,
/// while Qt and the host are still whole.
std::unique_ptr<World> theWorld;

World& TheWorld()
{
    if (!theWorld)
        theWorld.reset(new World);
    return *theWorld;
}

/// A world kept for the rest of the run; null until first asked for.
template <typename T> T& Kept(std::unique_ptr<T>& kept)
{
    if (!kept)
        kept.reset(new T);
    return *kept;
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

/// A rendered scene of unit boxes two apart in rows (scaled by blockScale),
/// seen from above by its own camera, the mouse at (x, y) of the view.
struct BoxGround
{
    BoxGround(const QString& name, int perSide, const float3& blockScale, float cameraHeight)
    {
        Framework* fw = TheWorld().fw.get();
        RenderTest::MakeBox(files.filePath("box.mesh"));
        fw->Asset()->DeserializeAssetStorageFromString("src=" + files.path() + ";name=" + name);
        box = name + ":box.mesh";
        scene = fw->Scene()->CreateScene(name, true, true);
        std::vector<boost::shared_ptr<EC_Mesh>> meshes;
        for (int i = 0; i < perSide * perSide; ++i)
        {
            EntityPtr e = scene->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_Mesh::TypeNameStatic()});
            const float3 pos(2.f * (i % perSide), 2.f * (i / perSide), 0);
            e->Component<EC_Placeable>()->transform.Set(Transform(pos, float3(), blockScale));
            auto mesh = e->Component<EC_Mesh>();
            mesh->meshRef.Set(AssetReference(box));
            meshes.push_back(mesh);
        }
        camera = scene->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        camera->Component<EC_Placeable>()->transform.Set(
            Transform(float3(float(perSide), float(perSide), cameraHeight), float3(), float3(1, 1, 1)));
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
        x = fw->Renderer()->WindowWidth() / 2;
        y = fw->Renderer()->WindowHeight() / 2;
    }
    ~BoxGround()
    {
        if (Framework* fw = TheWorld().fw.get())
        {
            if (fw->Renderer()->MainCamera() == camera.get())
                fw->Renderer()->SetMainCamera(nullptr);
            fw->Scene()->RemoveScene(scene->Name());
        }
    }
    /// The view shows this scene with the mouse at (x, y) (the rows before,
    /// in any order, may have shown another scene's camera).
    void Look()
    {
        Framework* fw = TheWorld().fw.get();
        fw->Renderer()->SetMainCamera(camera->Component<EC_Camera>().get());
        QWidget* viewport = fw->Ui()->GraphicsView()->viewport();
        QMouseEvent move(QEvent::MouseMove, QPoint(x, y), viewport->mapToGlobal(QPoint(x, y)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
    }
    /// Loads the placer's block as the same box.
    void LoadPlacerBox(TravikBlockPlacer* placer)
    {
        placer->placerMesh.lock()->meshRef.Set(AssetReference(box));
        for (int guard = 0; guard < 2000 && !placer->placerMesh.lock()->HasMesh(); ++guard)
            TheWorld().fw->ProcessOneFrame();
    }
    QTemporaryDir files;
    QString box;
    ScenePtr scene;
    EntityPtr camera;
    int x = 0, y = 0;
};

struct BlockWorld : BoxGround
{
    BlockWorld() : BoxGround("BenchBlocks", blocksPerSide, float3(1, 1, 1), 30)
    {
        placer.reset(new TravikBlockPlacer(TheWorld().fw.get(), nullptr, nullptr, nullptr));
        placer->SetWorld(scene->Subsystem<OgreRenderer::OgreWorld>());
        placer->Show();
        placer->SetMaxBlockDistance(0);
        // The placer block is a box too: it snaps against the block below.
        LoadPlacerBox(placer.get());
    }
    ~BlockWorld() { placer.reset(); }
    std::unique_ptr<TravikBlockPlacer> placer;
};
std::unique_ptr<BlockWorld> blockWorld;
}  // namespace

static void BM_PlacerUpdateAgainstRaycastAll(benchmark::State& state)
{
    BlockWorld& w = Kept(blockWorld);
    w.Look();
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
    ~AidsWorld()
    {
        panel.reset();
        editor.reset();
        if (Framework* fw = TheWorld().fw.get())
        {
            if (fw->Renderer()->MainCamera() == camera.get())
                fw->Renderer()->SetMainCamera(nullptr);
            fw->Scene()->RemoveScene(scene->Name());
        }
    }
};
std::unique_ptr<AidsWorld> aidsWorld;
}  // namespace

static void BM_PanelAidsAgainstDirectDrawing(benchmark::State& state)
{
    AidsWorld& w = Kept(aidsWorld);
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
const int groundPerSide = 20;  // 400 blocks under the camera
const int idleFrames = 100;

/// Build mode opened as a user opens it, the blocks page showing and the
/// placer following the mouse over the ground (boxes stretched to close the
/// gaps), right of the panel.
struct BuildModeWorld : BoxGround
{
    BuildModeWorld() : BoxGround("BenchBuildMode", groundPerSide, float3(2, 2, 1), 10)
    {
        Framework* fw = TheWorld().fw.get();
        user.reset(new OrvaniteUser());
        user->SetClientConnectionId(7);
        user->SetPermissionLevel(Orvanite::PermissionLevel(1), false);
        editor.reset(new TravikBuildEditor(fw, nullptr, user.get(), nullptr, nullptr));
        editor->ShowBuildWidget(true);
        TravikBuildWidget* panel = editor->BuildWidget();
        TravikBlockPlacer* placer = editor->BlockPlacer();
        if (!panel || !placer)
            qFatal("build mode does not open");
        panel->SetMode(TravikBuildWidget::BlocksMode);
        placer->SetBlockPlacerMode(TravikBlockPlacer::CreateBlock);
        LoadPlacerBox(placer);
        x = fw->Renderer()->WindowWidth() * 3 / 4;
    }
    ~BuildModeWorld()
    {
        editor.reset();
        user.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::unique_ptr<OrvaniteUser> user;
    std::unique_ptr<TravikBuildEditor> editor;
};
std::unique_ptr<BuildModeWorld> buildModeWorld;
}  // namespace

// Host frames with build mode open and nothing changing: the counter
// "repaints_per_frame" is the interface's repaints a frame (the aim: 0).
static void BM_BuildModeIdleFrames(benchmark::State& state)
{
    BuildModeWorld& w = Kept(buildModeWorld);
    Framework* fw = TheWorld().fw.get();
    w.Look();
    // Settled: the panel tucked away (its animation takes real time), the
    // placer on the ground under the mouse.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; (i < 10 || w.editor->BuildWidget()->Animations()->IsRunning()) &&
                    std::chrono::steady_clock::now() < until;
         ++i)
        fw->ProcessOneFrame();
    fw->ProcessOneFrame();  // the slide's last step drawn
    if (!w.editor->BlockPlacer()->activeBlock.lock())
        state.SkipWithError("no block under the mouse");
    long repaints = 0, frames = 0;
    for (auto _ : state)
    {
        const int before = fw->Ui()->InterfaceRepaints();
        for (int i = 0; i < idleFrames; ++i)
            fw->ProcessOneFrame();
        repaints += fw->Ui()->InterfaceRepaints() - before;
        frames += idleFrames;
    }
    state.counters["repaints_per_frame"] = frames ? double(repaints) / double(frames) : 0.0;
    state.counters["frame_us"] =
        benchmark::Counter(double(state.iterations() * idleFrames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildModeIdleFrames)->Unit(benchmark::kMillisecond);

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
    std::vector<double> ratios, opened;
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
        // Not timed in the row: the page opened again (its entries made anew).
        state.PauseTiming();
        panel->SetMode(TravikBuildWidget::TeleportsMode);
        const auto t3 = std::chrono::steady_clock::now();
        panel->SetMode(TravikBuildWidget::LightsMode);
        opened.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t3).count() / lookup);
        state.ResumeTiming();
    }
    if (panel->Form()->lightListWidget->count() != pageLights || found % pageLights)
        state.SkipWithError("the page does not list every light");
    std::sort(ratios.begin(), ratios.end());
    std::sort(opened.begin(), opened.end());
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.counters["ratio_opened"] = opened.empty() ? 0.0 : opened[opened.size() / 2];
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
    buildModeWorld.reset();
    aidsWorld.reset();
    blockWorld.reset();
    theWorld.reset();
    return 0;
}
