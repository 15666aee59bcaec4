// The preview renderer's ToQImage of a 512 x 512 render texture (a lit cube
// drawn once) beside Ogre's own copyContentsToMemory of the same target into
// a buffer of the same size, in the same run, under Ogre's GL render system
// on an Xvfb of its own (Qt offscreen). Aim: ToQImage within 1.3x.
#include "BenchGLEnvironment.h"
#include "RenderTestSupport.h"
#include "TravikOgreSceneRenderer.h"

#include <OgreEntity.h>
#include <OgreRenderTarget.h>
#include <OgreSceneNode.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
    const int Size = 512;
    TravikOgreSceneRenderer* renderer = nullptr;
}

static void BM_PreviewToQImage_512(benchmark::State& state)
{
    for (auto _ : state)
    {
        QImage image = renderer->ToQImage();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetBytesProcessed(state.iterations() * Size * Size * 4);
}

static void BM_OgreCopyContentsToMemory_512(benchmark::State& state)
{
    std::vector<unsigned char> pixels(size_t(Size) * Size * 4);
    Ogre::RenderTarget* target = renderer->RenderTarget();
    for (auto _ : state)
    {
        Ogre::PixelBox box(Size, Size, 1, Ogre::PF_BYTE_RGBA, pixels.data());
        target->copyContentsToMemory(box, box);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * Size * Size * 4);
}

int main(int argc, char** argv)
{
    SetGLBenchEnvironment(TRAVIK_BIN_DIR, TRAVIK_PLUGIN_DIR);
    QApplication app(argc, argv);
    RenderTest::GLDisplay display;
    const QString why = display.Start();
    if (!why.isEmpty())
    {
        std::fprintf(stderr, "bench_editors: %s\n", qPrintable(why));
        return 1;
    }
    renderer = new TravikOgreSceneRenderer(display.framework->fw.get(), QSize(Size, Size), Ogre::PF_A8R8G8B8);
    Ogre::Entity* cube = renderer->CreateMesh(Ogre::SceneManager::PT_CUBE);
    if (!cube || !renderer->RenderTarget())
    {
        std::fprintf(stderr, "bench_editors: no render texture\n");
        return 1;
    }
    renderer->SetNodeTransform(cube->getParentSceneNode(), Transform(float3::zero, float3(0, 30, 20), float3(0.02f, 0.02f, 0.02f)));
    renderer->SetCameraDistance(5);
    renderer->OnStateUpdate(0);
    renderer->Update();
    benchmark::RegisterBenchmark("BM_PreviewToQImage_512", BM_PreviewToQImage_512)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_OgreCopyContentsToMemory_512", BM_OgreCopyContentsToMemory_512)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    delete renderer;
    renderer = nullptr;
    display.Stop();
    return 0;
}
