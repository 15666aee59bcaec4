// World scripts: starting 1,000 entity scripts of a few lines each through
// JavascriptModule, beside creating 1,000 bare engines through the
// framework's factory (aim: within 2x), and the frame time that 1,000 idle
// script engines add (aim: under 0.5 ms per frame). The script is a local
// file, loaded once, so the start measures engines and evaluation, not
// transfers.
#include "AssetAPI.h"
#include "EC_Script.h"
#include "Entity.h"
#include "Framework.h"
#include "JavascriptModule.h"
#include "LoggingFunctions.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScriptEngine>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace
{
    const int kScripts = 1000;
    Framework* gFramework = nullptr;
    JavascriptModule* gModule = nullptr;
    // Main resets this before the framework goes out of scope; as a global it would otherwise hold
    // the scene until after that.
    ScenePtr gScene;

    // Reading me.id makes each start touch its own entity. Nothing calls bump, so the script is
    // idle once evaluated.
    const char* kScript =
        "var count = 0;\n"
        "function bump() { count += 1; return count; }\n"
        "var label = 'entity ' + me.id;\n";

    void CreateScriptedEntities(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            EntityPtr e = gScene->CreateEntity(0, QStringList() << "EC_Name", AttributeChange::LocalOnly);
            auto s = boost::dynamic_pointer_cast<EC_Script>(e->CreateComponent("EC_Script", "", AttributeChange::LocalOnly));
            // The reference is set before runOnLoad, so the script to run is already known when
            // that turns true.
            s->scriptRef.Set(AssetReferenceList("Script", QStringList() << "local://bench.js"), AttributeChange::LocalOnly);
            s->runOnLoad.Set(true, AttributeChange::LocalOnly);
        }
    }

    // Processes frames until the module counts n running scripts. The count is for the whole
    // module, so scripts left from an earlier pass would end the wait too soon; callers remove
    // their entities for that reason. With n = 0 it returns without a frame.
    void FramesUntilRunning(int n)
    {
        while (gModule->NumRunningScripts() < n)
            gFramework->ProcessOneFrame();
    }

    void BM_StartEntityScripts(benchmark::State& state)
    {
        for (auto _ : state)
        {
            QElapsedTimer t;
            t.start();
            CreateScriptedEntities(kScripts);
            FramesUntilRunning(kScripts);
            state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
            state.PauseTiming();
            gScene->RemoveAllEntities(true, AttributeChange::LocalOnly);
            // Objects given to deleteLater normally wait for the event loop. Sending the deferred
            // deletes here frees them before the next pass starts.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            state.ResumeTiming();
        }
    }

    void BM_BareEngines(benchmark::State& state)
    {
        for (auto _ : state)
        {
            QElapsedTimer t;
            t.start();
            std::vector<std::unique_ptr<QScriptEngine>> engines;
            // Room for all pointers up front keeps the vector's growth out of the time.
            engines.reserve(kScripts);
            for (int i = 0; i < kScripts; ++i)
                engines.emplace_back(gFramework->CreateScriptEngine());
            // Read before the engines are destroyed, so only their creation counts.
            state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
            state.PauseTiming();
            engines.clear();
            state.ResumeTiming();
        }
    }

    /// Frame time with state.range(0) idle script engines running.
    void BM_FrameWithIdleScripts(benchmark::State& state)
    {
        const int n = int(state.range(0));
        CreateScriptedEntities(n);
        FramesUntilRunning(n);
        // Lets work left over from starting the scripts settle before frames are timed.
        for (int i = 0; i < 20; ++i)
            gFramework->ProcessOneFrame();
        for (auto _ : state)
            gFramework->ProcessOneFrame();
        gScene->RemoveAllEntities(true, AttributeChange::LocalOnly);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    BENCHMARK(BM_BareEngines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
    BENCHMARK(BM_StartEntityScripts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
    // The run with 0 scripts is the baseline: 100 us there and 400 us with 1,000 would mean that
    // the idle engines add 300 us per frame.
    BENCHMARK(BM_FrameWithIdleScripts)->Arg(0)->Arg(kScripts)->Unit(benchmark::kMicrosecond);
}

int main(int argc, char** argv)
{
    // Declared before the framework, so both folders still exist while it shuts down.
    QTemporaryDir userData, storage;
    // Set before the framework is constructed, so that it is in the environment from the start.
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    static char a0[] = "bench_scripts";
    static char a1[] = "--headless";
    static char* fwArgv[] = {a0, a1, nullptr};
    SetEnabledLogChannels(LogChannel::Error | LogChannel::Warning);
    Framework framework(2, fwArgv);
    gFramework = &framework;
    framework.InitializeModules();
    gModule = framework.GetModule<JavascriptModule>();
    QFile script(storage.filePath("bench.js"));
    if (!gModule || !script.open(QIODevice::WriteOnly) || script.write(kScript) < 0)
        return 1;
    // Closing flushes the script to disk before the asset system can read it.
    script.close();
    // Makes the temporary folder the default storage, where the entities' reference to bench.js is
    // to be found.
    if (!framework.Asset()->DeserializeAssetStorageFromString("src=" + storage.path() + ";name=bench;default=true"))
        return 1;
    gScene = framework.Scene()->CreateScene("Bench", false, true);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Gives up this reference first, so that RemoveScene is not left with one held here.
    gScene.reset();
    framework.Scene()->RemoveScene("Bench");
    return 0;
}
