// A client with the client plug-in receiving a replicated scene of 10,000
// entities (three components each) from a world server process on
// 127.0.0.1, with and without the plug-in's scene hooks: the view distance
// given to every camera added to a scene (the plug-in's handler of every
// component added to a scene) and the detection of the own avatar (its
// handler of every entity created until the avatar has its mesh). The
// client is the real plug-in on the windowless render system, offscreen.
//
// Two world servers: the host program with the world server stand-in (the
// user's avatar is made at login and comes first, so the detection ends
// early; argument 1), and the host program without it (no avatar: the
// detection looks at every entity of the scene; argument 0).
//
// Each iteration joins the world twice, once with the hooks and once
// without (in turn first), and times each join from the login until the
// client holds the whole scene and the work the hooks put off has run.
// During a join only the events run (the network is serviced on its own
// timer), no frames: a frame's view update costs more the more entities
// there are, and frames between the arriving data made the joins of one
// process differ by several times whatever the hooks. The lobby is hidden
// before each login: the loading screen, which only the avatar detection
// would end, is not what is compared. The figures are medians: the wall
// time of a join with the hooks (`with_ms`) and without them (`without_ms`,
// the bound), the median of each pair's ratio (`vs_bound`), the ratio of
// the fastest join of each (`best_vs_bound`), and the same for the
// process's CPU time (`cpu_ms`, `cpu_without_ms`, `cpu_vs_bound`), which
// leaves out the waits for the network. The benchmark's own time is the
// mean wall time with the hooks. Aim: within 1.1 times.
#include "Application.h"
#include "BenchSceneFile.h"
#include "Client.h"
#include "Framework.h"
#include "HostProcess.h"
#include "LoggingFunctions.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikLobby.h"
#include "TravikPlugin.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace
{
    const int kEntities = 10000;
    const int kDeadlineMs = 120000;
    Framework* gFramework = nullptr;
    TravikPlugin* gPlugin = nullptr;
    QString gScenePath, gNoAvatarConfig;

    /// The world server of each kind, started at first use.
    std::unique_ptr<HostProcess> servers[2];
    unsigned short ServerPort(bool withAvatar)
    {
        static unsigned short ports[2] = {0, 0};
        const int i = withAvatar ? 1 : 0;
        if (servers[i])
            return ports[i];
        servers[i].reset(new HostProcess);
        servers[i]->Start({"--config", withAvatar ? QString("server.json") : gNoAvatarConfig, "--server", "--headless",
                           "--port", "0", "--file", gScenePath});
        const QString port = servers[i]->WaitFor("Server started on UDP port (\\d+)", 60000);
        if (port.isEmpty())
            fprintf(stderr, "the world server did not start:\n%s\n", qPrintable(servers[i]->output));
        ports[i] = port.toUShort();
        return ports[i];
    }

    double ProcessCpuSeconds()
    {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }

    DariziLogic::Client* HostClient() { return gPlugin->GetDariziClient(); }

    /// Runs frames as the host's main loop does (a frame, then what is left
    /// of the frame limit's period for events) until done() holds; false
    /// when the time ran out. Without frames only the events run (the
    /// network is serviced on its own timer) and done() is asked every
    /// millisecond.
    bool FramesUntil(const std::function<bool()>& done, int ms = kDeadlineMs, bool frames = true)
    {
        QEventLoop loop;
        QTimer frame;
        frame.setTimerType(Qt::PreciseTimer);
        frame.setSingleShot(true);
        QElapsedTimer total, frameClock;
        total.start();
        bool ok = true;
        QObject::connect(&frame, &QTimer::timeout, &loop, [&]() {
            if (done())
                return loop.quit();
            if (total.elapsed() > ms)
            {
                ok = false;
                return loop.quit();
            }
            if (!frames)
                return frame.start(1);
            frameClock.start();
            gFramework->ProcessOneFrame();
            const double fps = gFramework->App() ? gFramework->App()->CurrentFpsLimit() : 60.0;
            const double periodMs = fps > 0 ? 1000.0 / fps : 0.0;
            frame.start(std::max(0, int(periodMs - double(frameClock.nsecsElapsed()) / 1e6 + 0.5)));
        });
        frame.start(0);
        loop.exec();
        return ok && done();
    }

    /// The plug-in's scene hooks on or off, as between two worlds: the view
    /// distance through the scene service's SceneAdded, the avatar detection
    /// through its public switch (as a world script that takes it over).
    void SetHooks(bool on)
    {
        SceneAPI* scenes = gFramework->Scene();
        if (on)
            QObject::connect(scenes, SIGNAL(SceneAdded(const QString&)), gPlugin, SLOT(OnSceneCreated(const QString&)),
                             Qt::UniqueConnection);
        else
            QObject::disconnect(scenes, SIGNAL(SceneAdded(const QString&)), gPlugin,
                                SLOT(OnSceneCreated(const QString&)));
        gPlugin->SetAvatarDetection(on);
    }

    struct JoinTimes
    {
        double wall = -1;
        double cpu = 0;
    };

    /// One join: from the login until the whole scene is in and the posted
    /// work has run.
    JoinTimes Join(unsigned short port, bool withAvatar, bool hooks, QString& error)
    {
        SetHooks(hooks);
        DariziLogic::Client* client = HostClient();
        JoinTimes times;
        // The loading screen is left out of both: without the hooks it would
        // stay up for the whole join and its drawing would be the difference.
        if (gPlugin->Lobby())
            gPlugin->Lobby()->Hide(false);
        QElapsedTimer t;
        const double cpu0 = ProcessCpuSeconds();
        t.start();
        client->Login("127.0.0.1", port, "bench", "", "udp");
        // The file's entities, the avatar and the local camera.
        const int entities = kEntities + (withAvatar ? 2 : 1);
        auto whole = [client, entities]() {
            const ScenePtr scene = client->GetScene();
            return client->IsConnected() && scene && int(scene->NumEntities()) >= entities;
        };
        const bool done = FramesUntil(whole, kDeadlineMs, false);
        QCoreApplication::sendPostedEvents();
        times.wall = t.nsecsElapsed() / 1e9;
        times.cpu = ProcessCpuSeconds() - cpu0;
        if (!done)
        {
            const ScenePtr scene = client->GetScene();
            error = QString("scene incomplete: %1 entities, connected %2")
                        .arg(scene ? int(scene->NumEntities()) : -1)
                        .arg(client->IsConnected());
            times.wall = -1;
        }
        return times;
    }

    bool Leave()
    {
        DariziLogic::Client* client = HostClient();
        client->Logout();
        return FramesUntil(
            [client]() {
                return client->LoginState() == DariziLogic::Client::NotConnected &&
                       !gFramework->Scene()->GetScene("DariziServer");
            },
            30000);
    }

    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    void BM_HubReplication(benchmark::State& state)
    {
        const bool withAvatar = state.range(0) != 0;
        const unsigned short port = ServerPort(withAvatar);
        if (!port)
        {
            state.SkipWithError("the world server did not start");
            return;
        }
        std::vector<double> wall[2], cpu[2], wallRatio, cpuRatio;
        int round = 0;
        for (auto _ : state)
        {
            JoinTimes pair[2];
            // In turn first: whichever goes second finds a warmer process.
            for (int k = 0; k < 2; ++k)
            {
                const int hooks = ((round + k) % 2) == 0 ? 1 : 0;
                QString error;
                pair[hooks] = Join(port, withAvatar, hooks != 0, error);
                if (pair[hooks].wall < 0 || !Leave())
                {
                    static std::string why;
                    why = (pair[hooks].wall < 0 ? error : QString("leaving the world failed")).toStdString();
                    state.SkipWithError(why.c_str());
                    SetHooks(true);
                    return;
                }
                wall[hooks].push_back(pair[hooks].wall);
                cpu[hooks].push_back(pair[hooks].cpu);
            }
            ++round;
            wallRatio.push_back(pair[1].wall / pair[0].wall);
            cpuRatio.push_back(pair[0].cpu > 0 ? pair[1].cpu / pair[0].cpu : 0);
            state.SetIterationTime(pair[1].wall);
        }
        SetHooks(true);
        state.counters["with_ms"] = benchmark::Counter(Median(wall[1]) * 1e3);
        state.counters["without_ms"] = benchmark::Counter(Median(wall[0]) * 1e3);
        state.counters["vs_bound"] = benchmark::Counter(Median(wallRatio));
        state.counters["best_vs_bound"] = benchmark::Counter(*std::min_element(wall[1].begin(), wall[1].end()) /
                                                             *std::min_element(wall[0].begin(), wall[0].end()));
        state.counters["cpu_ms"] = benchmark::Counter(Median(cpu[1]) * 1e3);
        state.counters["cpu_without_ms"] = benchmark::Counter(Median(cpu[0]) * 1e3);
        state.counters["cpu_vs_bound"] = benchmark::Counter(Median(cpuRatio));
    }
    BENCHMARK(BM_HubReplication)->ArgName("avatar")->Arg(1)->Arg(0)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("TRAVIK_BIN_DIR"))
        qputenv("TRAVIK_BIN_DIR", TRAVIK_BIN_DIR);
    if (qEnvironmentVariableIsEmpty("DARIZI_INSTALL_DIR"))
        qputenv("DARIZI_INSTALL_DIR", TRAVIK_BIN_DIR);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");  // the windowless render system
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    QTemporaryDir dir;
    const QString scene = dir.filePath("scene.txml");
    if (!WriteBenchSceneFile(scene, kEntities))
        return 1;
    gScenePath = scene;
    // The world server without the stand-in: no avatar.
    gNoAvatarConfig = dir.filePath("server-no-avatar.json");
    {
        QFile f(gNoAvatarConfig);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(R"({ "plugins": ["OrvaniteHttpPlugin", "OrvaniteCommon"], "options": ["--headless"] })");
    }

    SetEnabledLogChannels(LogChannel::Error);
    static char arg0[] = "bench_hub_replication";
    static char* fwArgv[] = {arg0, nullptr};
    int fwArgc = 1;
    Framework framework(fwArgc, fwArgv);
    gFramework = &framework;
    if (!framework.LoadPlugin(QString(TRAVIK_BIN_DIR) + "/libOgreRenderingModule.so"))
        return 1;
    if (!framework.LoadPlugin(QString(TRAVIK_PLUGIN_DIR) + "/libOrvaniteHttpPlugin.so"))
        return 1;
    gPlugin = new TravikPlugin();
    framework.RegisterModule(gPlugin);
    framework.InitializeModules();
    if (!HostClient() || !framework.Renderer())
    {
        fprintf(stderr, "no host client or renderer\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& server : servers)
        server.reset();
    framework.UninitializeModules();
    return 0;
}
