// The asset monitor's cost per frame with 1,000 transfers under way and no
// change of their count, beside an empty receiver of the same frame signal
// in its place. Aim: the frame with the monitor within 1.5 times the frame
// with the empty receiver (the monitor reads one count and compares it).
#include "AssetAPI.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "HttpTestServer.h"
#include "TestSupport.h"
#include "TravikAssetMonitor.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
    /// 1,000 requests to a server that never answers: they stay current.
    void StartTransfers()
    {
        static LoopbackHttpServer server;
        static bool started = false;
        if (started)
            return;
        started = server.Start();
        for (int i = 0; i < 1000; ++i)
        {
            const QString path = QString("/held/%1.bin").arg(i);
            server.Serve(path, QByteArray(), 0);
            Framework::instance->Asset()->RequestAsset(server.Url(path), "Binary");
        }
    }

    void Emit(benchmark::State& state, bool withMonitor)
    {
        StartTransfers();
        std::unique_ptr<TravikAssetMonitor> monitor;
        if (withMonitor)
            monitor.reset(new TravikAssetMonitor(Framework::instance, TravikAssetMonitor::Hooks()));
        QObject receiver;
        volatile float sink = 0;
        if (!withMonitor)
            QObject::connect(Framework::instance->Frame(), &FrameAPI::Updated, &receiver, [&sink](float t) { sink = t; });
        FrameAPI* frame = Framework::instance->Frame();
        emit frame->Updated(0.f);  // the monitor takes the count once
        for (auto _ : state)
            emit frame->Updated(0.016f);
        state.counters["transfers"] = double(Framework::instance->Asset()->CurrentTransfers().size());
    }
}

static void BM_FrameEmptyReceiver(benchmark::State& state) { Emit(state, false); }
static void BM_FrameWithAssetMonitor(benchmark::State& state) { Emit(state, true); }

BENCHMARK(BM_FrameEmptyReceiver);
BENCHMARK(BM_FrameWithAssetMonitor);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    static char arg0[] = "bench_asset_monitor";
    static char* fwArgv[] = {arg0, nullptr};
    Framework framework(1, fwArgv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
