// The media surface's frame upload under Ogre's GL render system (an Xvfb of
// its own, Qt offscreen), with the real TravikMediaPlayer holding a paused
// 1280 x 720 clip: one upload of the whole frame from the shared segment into
// the surface texture, beside memcpy of the same 3.5 MiB, and the upload with
// the controls strip painted into the frame first. Aims: the upload within
// 2x of memcpy, the upload with the strip within 1.3x of the upload alone.
// Between two uploads the frame update clears the one-upload-per-frame guard
// (outside the timing).
#include "BenchGLEnvironment.h"
#include "ComponentsTestSupport.h"

#include "FrameAPI.h"
#include "TestSupport.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
    const int Width = 1280, Height = 720;
    ComponentsFixture* fixture = nullptr;
    boost::shared_ptr<EC_MediaBrowser> media;

    void Uploads(benchmark::State& state, bool controls)
    {
        media->Controls()->setVisible(controls);
        QCoreApplication::processEvents();
        MediaPlayerProtocol::Message ready;
        ready.type = MediaPlayerProtocol::TypeFrameReady;
        const int before = media->UploadCount();
        for (auto _ : state)
        {
            state.PauseTiming();
            emit fixture->Fw()->Frame()->Updated(0.f);
            state.ResumeTiming();
            media->HandleMessage(ready);
        }
        if (media->UploadCount() - before != int(state.iterations()))
            state.SkipWithError("not every iteration uploaded a frame");
        state.SetBytesProcessed(state.iterations() * Width * Height * 4);
    }
}

static void BM_MemcpyFrame_1280x720(benchmark::State& state)
{
    std::vector<char> from(size_t(Width) * Height * 4, 1), to(from.size());
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * Width * Height * 4);
}

static void BM_UploadFrame_1280x720(benchmark::State& state) { Uploads(state, false); }
static void BM_UploadFrameWithControls_1280x720(benchmark::State& state) { Uploads(state, true); }

int main(int argc, char** argv)
{
    qputenv("TRAVIK_MEDIAPLAYER_EXTRA_ARGS", "--aout=dummy");
    SetGLBenchEnvironment(TRAVIK_BIN_DIR, TRAVIK_PLUGIN_DIR);
    QApplication app(argc, argv);
    RenderTest::GLDisplay display;
    const QString why = display.StartDisplay();
    if (!why.isEmpty())
    {
        std::fprintf(stderr, "bench_mediasurface: %s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir clips;
    const QString clip = clips.filePath("clip.mkv");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            QString("testsrc=s=%1x%2:r=25:d=30").arg(Width).arg(Height), "-c:v", "mpeg4", "-q:v", "5",
                            "-pix_fmt", "yuv420p", clip});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
    {
        std::fprintf(stderr, "bench_mediasurface: ffmpeg made no clip\n");
        return 1;
    }
    fixture = new ComponentsFixture;
    ScenePtr scene = fixture->NewScene("Bench");
    fixture->Camera(scene);
    EntityPtr panel = ComponentsFixture::Panel(scene, float3(0, 0, -5));
    media = ComponentsFixture::AddMedia(panel);
    media->sourceRef.Set(clip);
    media->playOnLoad.Set(true);
    media->looping.Set(true);
    fixture->Pass();
    // Playing at the clip's size, in view; then paused, so that the player
    // writes no frames while the uploads are timed.
    bool ready = PumpFramesUntil(fixture->Fw(), [&]() {
        return media->VideoWidth() == Width && media->PlaybackState() == MediaPlayerProtocol::Playing &&
               media->IsPausable() && media->LastStatus().time > 1000 && media->IsInView() && media->Controls();
    }, 60000);
    ready = ready && media->Pause() &&
            PumpFramesUntil(fixture->Fw(), [&]() { return media->PlaybackState() == MediaPlayerProtocol::Paused; });
    if (!ready)
    {
        std::fprintf(stderr, "bench_mediasurface: the clip did not play\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_MemcpyFrame_1280x720", BM_MemcpyFrame_1280x720)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_UploadFrame_1280x720", BM_UploadFrame_1280x720)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_UploadFrameWithControls_1280x720", BM_UploadFrameWithControls_1280x720)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    media.reset();
    panel.reset();
    delete fixture;
    return 0;
}
