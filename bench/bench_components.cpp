// The surfaces' ranking pass: 2,000 web surfaces of a host scene (each with
// its placeable and mesh) ranked by the module's pass, beside std::stable_sort
// of the same 2,000 squared distances computed beforehand. The camera jumps
// between two sides each iteration, so every pass really reorders the list.
// Aim: the pass within 4x of the bare sort. A frame without a pass (the
// module's Update below a second) costs nothing measurable.
//
// With a display (run it under xvfb-run: Ogre's GL render system), the web
// surface's pixel path instead of the ranking: copying 200 dirty rectangles of 64 x 64 out
// of a page's shared segment and uploading them into a 1024 x 1024 texture,
// and the same for one whole page, each beside memcpy of the same bytes.
// Aim: within 2x of the memcpy.
// Avatars: an avatar built from a model served on loopback (argument 0: the
// demo's figure, 384 vertices on 13 bones; 1: the same figure with 8 x 8
// quads on each box face, 7,776 vertices), first with its import (the
// generated assets forgotten before each build), then from the import cache
// (a second entity of the same model), in the same run, each until
// AvatarReady. Aim: the cached
// build under 5% of the first; the fetch of the model file alone (which every
// build does) beside them. The host is not headless (Qt offscreen, the
// windowless render system), as avatars are built only there: they run in a
// second run of this program ("--avatar-builds"), after the headless one.
#include "EC_Mesh.h"
#include "EC_OrvaniteAvatar.h"
#include "HttpTestServer.h"
#include "AssetAPI.h"
#include "IAssetTransfer.h"
#include "EC_Placeable.h"
#include "EC_WebBrowser.h"
#include "Entity.h"
#include "Framework.h"
#include "OrvaniteComponents.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "HelperLink.h"
#include "SurfaceRanking.h"
#include "SurfaceUpload.h"

#include <OgreTextureManager.h>

#include <QApplication>
#include <QSharedMemory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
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

namespace
{
    std::unique_ptr<LoopbackHttpServer> http;
    ScenePtr avatarScene;
    /// The models built, by the benchmarks' argument: the demo figure as it
    /// is, and the same figure with 8 x 8 quads on each face of its boxes.
    const char* const ModelPaths[2] = {"/avatars/figure.dae", "/avatars/dense.dae"};
    double firstBuildSeconds[2] = {0, 0};

    /// A new entity with an avatar of the model, built; false when it did not finish.
    bool BuildAvatar(int model)
    {
        EntityPtr e = avatarScene->CreateEntity();
        auto avatar = boost::dynamic_pointer_cast<EC_OrvaniteAvatar>(
            e->GetOrCreateComponent("EC_OrvaniteAvatar", AttributeChange::LocalOnly, false));
        bool ready = false;
        QObject::connect(avatar.get(), &EC_OrvaniteAvatar::AvatarReady, [&ready]() { ready = true; });
        avatar->appearanceRef.Set(AssetReference(http->Url(ModelPaths[model])), AttributeChange::LocalOnly);
        QElapsedTimer timer;
        timer.start();
        while (!ready && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        avatar->disconnect();
        return ready;
    }

    void ForgetGenerated(int model)
    {
        for (const char* suffix : {".mesh", ".skeleton"})
            if (AssetPtr a = framework->Asset()->FindAsset(
                    EC_OrvaniteAvatar::GeneratedRef(http->Url(ModelPaths[model]), suffix)))
                framework->Asset()->ForgetAsset(a, false);
    }

    void ClearAvatars()
    {
        // What the last build set going (its mesh's entity) first.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (const EntityPtr& e : avatarScene->Entities())
            avatarScene->RemoveEntity(e->Id(), AttributeChange::LocalOnly);
    }
}

static void BM_AvatarFirstBuild(benchmark::State& state)
{
    const int model = int(state.range(0));
    double total = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ClearAvatars();
        ForgetGenerated(model);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        if (!BuildAvatar(model))
            state.SkipWithError("the avatar was not built");
        total += double(t.nsecsElapsed()) / 1e9;
    }
    firstBuildSeconds[model] = total / double(state.iterations());
    ClearAvatars();
}

static void BM_AvatarCachedBuild(benchmark::State& state)
{
    // The generated assets of a first build stay.
    const int model = int(state.range(0));
    ClearAvatars();
    ForgetGenerated(model);
    if (!BuildAvatar(model))
    {
        state.SkipWithError("the first avatar was not built");
        return;
    }
    double total = 0;
    for (auto _ : state)
    {
        QElapsedTimer t;
        t.start();
        if (!BuildAvatar(model))
            state.SkipWithError("the avatar was not built");
        total += double(t.nsecsElapsed()) / 1e9;
    }
    const double cached = total / double(state.iterations());
    if (firstBuildSeconds[model] > 0)
        state.counters["of_first_build"] = cached / firstBuildSeconds[model];
    ClearAvatars();
}

static void BM_AvatarFileFetch(benchmark::State& state)
{
    // What every build of a model file does first: fetching it (forgotten after each import).
    const QString ref = http->Url(ModelPaths[0]);
    for (auto _ : state)
    {
        if (AssetPtr a = framework->Asset()->FindAsset(ref))
            framework->Asset()->ForgetAsset(a, false);
        bool done = false;
        AssetTransferPtr t = framework->Asset()->RequestAsset(ref, "Binary", false);
        QObject::connect(t.get(), &IAssetTransfer::Succeeded, [&done]() { done = true; });
        QObject::connect(t.get(), &IAssetTransfer::Failed, [&done]() { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (AssetPtr a = framework->Asset()->FindAsset(ref))
        framework->Asset()->ForgetAsset(a, false);
}

static void BM_FrameWithoutPass(benchmark::State& state)
{
    auto* module = qobject_cast<OrvaniteComponents*>(framework->ModuleByName("OrvaniteComponents"));
    for (auto _ : state)
        module->Update(0.0);
}

namespace
{
    const int Page = 1024;
    HelperSegment segment;
    Ogre::TexturePtr texture;
    std::vector<char> memcpyTarget;
    QList<QRect> dirtyRects;

    bool MakePixelPath()
    {
        if (segment.Open(QString("bench_components_%1").arg(QCoreApplication::applicationPid()), Page * Page * 4) !=
            HelperSegment::Ready)
            return false;
        segment.Fill(char(0x7F), Page * Page * 4);
        try
        {
            texture = Ogre::TextureManager::getSingleton().createManual(
                "bench_components_page", Ogre::RGN_DEFAULT, Ogre::TEX_TYPE_2D, Page, Page, 1, 0, Ogre::PF_A8R8G8B8,
                Ogre::TU_DYNAMIC_WRITE_ONLY_DISCARDABLE);
        }
        catch (const Ogre::Exception&)
        {
            return false;
        }
        std::mt19937 random(11);
        std::uniform_int_distribution<int> place(0, Page / 64 - 1);
        for (int i = 0; i < 200; ++i)
            dirtyRects << QRect(place(random) * 64, place(random) * 64, 64, 64);
        memcpyTarget.resize(size_t(Page) * Page * 4);
        return bool(texture);
    }

    void CopyAndUpload(benchmark::State& state, const QList<QRect>& rects)
    {
        QList<QRect> clipped;
        QList<QByteArray> buffers;
        for (auto _ : state)
        {
            clipped.clear();
            buffers.clear();
            segment.CopyRects(rects, Page, Page, &clipped, &buffers);
            SurfaceUpload::Upload(texture.get(), QSize(Page, Page), 1.f, clipped, buffers);
        }
        state.SetBytesProcessed(state.iterations() * qint64(rects.size()) * rects.first().width() *
                                rects.first().height() * 4);
    }

    /// One memcpy per rectangle of its bytes into a buffer of its own, allocated beforehand.
    void Memcpy(benchmark::State& state, const QList<QRect>& rects)
    {
        const char* from = static_cast<const char*>(segment.Memory().constData());
        std::vector<std::vector<char>> targets;
        std::vector<size_t> offsets;
        size_t at = 0;
        for (const QRect& r : rects)
        {
            targets.emplace_back(size_t(r.width()) * r.height() * 4);
            offsets.push_back(at);
            at = (at + targets.back().size()) % (memcpyTarget.size() - targets.back().size() + 1);
        }
        for (auto _ : state)
        {
            for (size_t i = 0; i < targets.size(); ++i)
                std::memcpy(targets[i].data(), from + offsets[i], targets[i].size());
            benchmark::DoNotOptimize(targets.data());
        }
        state.SetBytesProcessed(state.iterations() * qint64(rects.size()) * rects.first().width() *
                                rects.first().height() * 4);
    }

    /// The copy out of the segment alone (the surface's own share).
    void CopyOut(benchmark::State& state, const QList<QRect>& rects)
    {
        QList<QRect> clipped;
        QList<QByteArray> buffers;
        for (auto _ : state)
        {
            clipped.clear();
            buffers.clear();
            segment.CopyRects(rects, Page, Page, &clipped, &buffers);
            benchmark::DoNotOptimize(buffers.size());
        }
        state.SetBytesProcessed(state.iterations() * qint64(rects.size()) * rects.first().width() *
                                rects.first().height() * 4);
    }
}

static void BM_UploadDirtyRects_200_64x64(benchmark::State& state) { CopyAndUpload(state, dirtyRects); }
static void BM_CopyOutDirtyRects_200_64x64(benchmark::State& state) { CopyOut(state, dirtyRects); }
static void BM_CopyOutWholePage_1024(benchmark::State& state) { CopyOut(state, {QRect(0, 0, Page, Page)}); }
static void BM_MemcpyDirtyRects_200_64x64(benchmark::State& state) { Memcpy(state, dirtyRects); }
static void BM_UploadWholePage_1024(benchmark::State& state) { CopyAndUpload(state, {QRect(0, 0, Page, Page)}); }
static void BM_MemcpyWholePage_1024(benchmark::State& state) { Memcpy(state, {QRect(0, 0, Page, Page)}); }

int main(int argc, char** argv)
{
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    qputenv("DARIZI_INSTALL_DIR", TRAVIK_BIN_DIR);
    std::vector<char*> args(argv, argv + argc);
    const auto flag = std::find_if(args.begin(), args.end(), [](char* a) { return std::string(a) == "--avatar-builds"; });
    const bool avatars = flag != args.end();
    if (avatars)
        args.erase(flag);
    int count = int(args.size());
    args.push_back(nullptr);
    // With a display (not in the avatar run): Ogre's GL render system for
    // the pixel path.
    const bool display = !avatars && !qgetenv("DISPLAY").isEmpty();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!display)
        qunsetenv("DISPLAY");
    std::unique_ptr<QCoreApplication> app(display ? new QApplication(count, args.data())
                                                  : new QCoreApplication(count, args.data()));
    static char arg0[] = "bench_components";
    static char arg1[] = "--headless";
    static char* fwArgv[] = {arg0, arg1, nullptr};
    if (!avatars)
    {
        framework.reset(new Framework(display ? 1 : 2, fwArgv));
        if (display && !framework->LoadPlugin(QString(TRAVIK_BIN_DIR) + "/libOgreRenderingModule.so"))
            return 1;
        if (!framework->LoadPlugin(QString(TRAVIK_PLUGIN_DIR) + "/libOrvaniteComponents.so"))
            return 1;
        framework->InitializeModules();
        // The ranking in a headless process (as on the client, where the
        // surfaces' own frame work is not measured); the pixel path with a display.
        if (!display)
        {
            MakeScene();
            benchmark::RegisterBenchmark("BM_RankingPass", BM_RankingPass)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_StableSortOfDistances", BM_StableSortOfDistances)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_FrameWithoutPass", BM_FrameWithoutPass);
        }
        else if (MakePixelPath())
        {
            benchmark::RegisterBenchmark("BM_UploadDirtyRects_200_64x64", BM_UploadDirtyRects_200_64x64)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_CopyOutDirtyRects_200_64x64", BM_CopyOutDirtyRects_200_64x64)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_MemcpyDirtyRects_200_64x64", BM_MemcpyDirtyRects_200_64x64)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_UploadWholePage_1024", BM_UploadWholePage_1024)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_CopyOutWholePage_1024", BM_CopyOutWholePage_1024)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_MemcpyWholePage_1024", BM_MemcpyWholePage_1024)->Unit(benchmark::kMicrosecond);
        }
        else
            std::fprintf(stderr, "bench_components: no GL texture; the pixel path is left out\n");
    }
    else
    {
        // Not headless: Qt offscreen, the windowless render system.
        framework.reset(new Framework(1, fwArgv));
        if (!framework->LoadPlugin(QString(TRAVIK_BIN_DIR) + "/libOgreRenderingModule.so") ||
            !framework->LoadPlugin(QString(TRAVIK_PLUGIN_DIR) + "/libOrvaniteAssimpPlugin.so") ||
            !framework->LoadPlugin(QString(TRAVIK_PLUGIN_DIR) + "/libOrvaniteComponents.so"))
            return 1;
        framework->InitializeModules();
        http.reset(new LoopbackHttpServer);
        QFile figure(QString(TRAVIK_SOURCE_DIR) + "/data/demo/avatars/figure.dae");
        if (!http->Start() || !figure.open(QIODevice::ReadOnly))
            return 1;
        http->Serve(ModelPaths[0], figure.readAll());
        // The denser figure, written by the demo's own generator.
        QTemporaryDir dense;
        QProcess make;
        make.start("/usr/bin/python3", {QString(TRAVIK_SOURCE_DIR) + "/data/demo/avatars/make_figure.py", "--subdivide",
                                        "8", "--out", dense.path()});
        QFile denseFigure(dense.filePath("figure.dae"));
        if (!make.waitForFinished(60000) || make.exitCode() != 0 || !denseFigure.open(QIODevice::ReadOnly))
            return 1;
        http->Serve(ModelPaths[1], denseFigure.readAll());
        avatarScene = framework->Scene()->CreateScene("Avatars", true, true);
        for (int model = 0; model < 2; ++model)
        {
            benchmark::RegisterBenchmark("BM_AvatarFirstBuild", BM_AvatarFirstBuild)
                ->Arg(model)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(20);
            benchmark::RegisterBenchmark("BM_AvatarCachedBuild", BM_AvatarCachedBuild)
                ->Arg(model)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(100);
        }
        benchmark::RegisterBenchmark("BM_AvatarFileFetch", BM_AvatarFileFetch)->Unit(benchmark::kMillisecond);
    }

    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    entries.clear();
    texture.reset();
    segment.Detach();
    scene.reset();
    avatarScene.reset();
    http.reset();
    if (framework->Scene()->GetScene("Avatars"))
        framework->Scene()->RemoveScene("Avatars");
    if (framework->Scene()->GetScene("Bench"))
        framework->Scene()->RemoveScene("Bench");
    framework->UninitializeModules();
    framework.reset();
    if (avatars)
        return 0;
    // The avatar builds in a second run of this program.
    QStringList rest;
    for (int i = 1; i < argc; ++i)
        rest << QString::fromLocal8Bit(argv[i]);
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QCoreApplication::applicationFilePath(), rest << "--avatar-builds");
    if (!second.waitForFinished(-1))
        return 1;
    return second.exitCode();
}
