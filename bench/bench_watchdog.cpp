// The performance watchdog's cost per frame, beside the bound of an empty
// receiver of the same per-frame signal (FrameAPI::Updated) in the same run.
// Frames are 1/60 s, so every 60th frame runs the once-a-second check (the
// frame block's count, the clock, the connection) and the others only add
// to the accumulator.
#include "Application.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "TravikReporter.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace
{
    class EmptyReceiver : public QObject
    {
        Q_OBJECT
    public slots:
        void OnUpdate(float) {}
    };
}

static void BM_EmptyUpdatedReceiver(benchmark::State& state)
{
    FrameAPI* frame = Framework::instance->Frame();
    EmptyReceiver receiver;
    QObject::connect(frame, &FrameAPI::Updated, &receiver, &EmptyReceiver::OnUpdate);
    for (auto _ : state)
        emit frame->Updated(1.f / 60.f);
}

static void BM_WatchdogUpdated(benchmark::State& state)
{
    FrameAPI* frame = Framework::instance->Frame();
    TravikReporter reporter(Framework::instance, TravikReporter::Services());
    QMetaObject::invokeMethod(&reporter, "OnConnectionStateChanged", Q_ARG(bool, true));
    for (auto _ : state)
        emit frame->Updated(1.f / 60.f);
}

BENCHMARK(BM_EmptyUpdatedReceiver);
BENCHMARK(BM_WatchdogUpdated);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    static char arg0[] = "bench_watchdog";
    static char* fwArgv[] = {arg0, nullptr};
    Framework framework(1, fwArgv);
    framework.App()->SetActiveOverride(true);
    framework.ProcessOneFrame();   // the frame block exists, as in a running client
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

#include "bench_watchdog.moc"
