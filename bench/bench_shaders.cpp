// The client's shader variants, under xvfb-run (Ogre's GL render system on
// the display; Qt offscreen): TravikGPUProgramGenerator::CreateShaders in
// graphics mode Ultra (72 programs, 10 lights, no cascades) beside creating
// and loading the same 72 GLSL programs directly through Ogre from the same
// sources with the same defines and no constant binding. Both run in every
// iteration; the counter "ratio" is the median of the iterations' generator
// time over direct time (the aim: at most 1.2), "ratio_parameters" the same
// against direct programs that also have their default parameters made.
#include "ClientSettings.h"
#include "ConfigAPI.h"
#include "Framework.h"
#include "RenderTestSupport.h"
#include "TravikGPUProgramGenerator.h"
#include "TravikSettings.h"

#include <OgreHighLevelGpuProgram.h>
#include <OgreHighLevelGpuProgramManager.h>
#include <OgreRenderSystem.h>
#include <OgreResourceGroupManager.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
RenderTestFramework* framework = nullptr;

/// The generated programs' names, so both paths start from none.
std::vector<std::string> ProgramNames()
{
    TravikGPUProgramGenerator generator(ClientSettings::GraphicsUltra, 0);
    std::vector<std::string> names;
    for (const TravikGPUProgramGenerator::DefineList& defines : generator.Variants())
        for (const char* stage : {"VP", "FP"})
            names.push_back(generator.VariantName(defines) + stage);
    return names;
}

void RemovePrograms(const std::vector<std::string>& names)
{
    Ogre::HighLevelGpuProgramManager& manager = Ogre::HighLevelGpuProgramManager::getSingleton();
    for (const std::string& name : names)
        if (manager.resourceExists(name, TravikGPUProgramGenerator::ResourceGroup))
            manager.remove(name, TravikGPUProgramGenerator::ResourceGroup);
}

/// The same programs without the generator: sources, defines, load; with
/// parameters also their default parameters (Ogre reads the uniforms of the
/// source for them, which binding any constant needs).
int CreateDirectly(bool parameters)
{
    TravikGPUProgramGenerator generator(ClientSettings::GraphicsUltra, 0);
    Ogre::HighLevelGpuProgramManager& manager = Ogre::HighLevelGpuProgramManager::getSingleton();
    int loaded = 0;
    for (const TravikGPUProgramGenerator::DefineList& defines : generator.Variants())
        for (bool fragment : {false, true})
        {
            Ogre::HighLevelGpuProgramPtr program = manager.createProgram(
                generator.VariantName(defines) + (fragment ? "FP" : "VP"), TravikGPUProgramGenerator::ResourceGroup,
                "glsl", fragment ? Ogre::GPT_FRAGMENT_PROGRAM : Ogre::GPT_VERTEX_PROGRAM);
            program->setSourceFile(fragment ? generator.FragmentSourceFile() : generator.VertexSourceFile());
            program->setPreprocessorDefines(TravikGPUProgramGenerator::PreprocessorDefines(
                defines, generator.MaximumLightCount(), false));
            program->load();
            if (parameters)
                program->getDefaultParameters();
            loaded += program->isLoaded() && !program->hasCompileError() ? 1 : 0;
        }
    return loaded;
}

void BM_GeneratorAgainstDirect(benchmark::State& state)
{
    typedef std::chrono::steady_clock Clock;
    const std::vector<std::string> names = ProgramNames();
    std::vector<double> ratios, parameterRatios;
    double generatorTotal = 0, directTotal = 0, parametersTotal = 0;
    for (auto _ : state)
    {
        RemovePrograms(names);
        const Clock::time_point t0 = Clock::now();
        const int loaded = CreateDirectly(false);
        const Clock::time_point t1 = Clock::now();
        RemovePrograms(names);
        const Clock::time_point t2 = Clock::now();
        TravikGPUProgramGenerator::CreateShaders(framework->fw.get());
        const Clock::time_point t3 = Clock::now();
        RemovePrograms(names);
        const Clock::time_point t4 = Clock::now();
        CreateDirectly(true);
        const Clock::time_point t5 = Clock::now();
        if (loaded != 72)
        {
            state.SkipWithError("not every program compiled directly");
            break;
        }
        const double direct = std::chrono::duration<double>(t1 - t0).count();
        const double generated = std::chrono::duration<double>(t3 - t2).count();
        const double withParameters = std::chrono::duration<double>(t5 - t4).count();
        directTotal += direct;
        generatorTotal += generated;
        parametersTotal += withParameters;
        ratios.push_back(generated / direct);
        parameterRatios.push_back(generated / withParameters);
        state.SetIterationTime(direct + generated);
    }
    RemovePrograms(names);
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    std::sort(parameterRatios.begin(), parameterRatios.end());
    const double n = double(ratios.size());
    state.counters["direct_ms"] = 1000.0 * directTotal / n;
    state.counters["generator_ms"] = 1000.0 * generatorTotal / n;
    state.counters["direct_parameters_ms"] = 1000.0 * parametersTotal / n;
    state.counters["ratio"] = ratios[ratios.size() / 2];
    // Against the direct programs with their default parameters made: what
    // the binding itself adds.
    state.counters["ratio_parameters"] = parameterRatios[parameterRatios.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    if (qgetenv("DISPLAY").isEmpty())
    {
        std::fprintf(stderr, "bench_shaders: needs a display for Ogre's GL render system (run it under xvfb-run)\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qgetenv("TRAVIK_BIN_DIR").isEmpty())
        qputenv("TRAVIK_BIN_DIR", TRAVIK_BIN_DIR_PATH);
    QApplication app(argc, argv);
    framework = new RenderTestFramework;
    if (!framework->Renderer()->OgreRoot() ||
        framework->Renderer()->RenderSystem()->getName() != "OpenGL Rendering Subsystem")
    {
        std::fprintf(stderr, "bench_shaders: no GL render system\n");
        return 1;
    }
    // The client's programs folder, as its rendering preparation adds it.
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.createResourceGroup(TravikGPUProgramGenerator::ResourceGroup, false);
    groups.addResourceLocation(TRAVIK_MEDIA_DIR_PATH "/orvanite/programs", "FileSystem",
                               TravikGPUProgramGenerator::ResourceGroup);
    groups.initialiseResourceGroup(TravikGPUProgramGenerator::ResourceGroup);
    Framework* fw = framework->fw.get();
    fw->Config()->Write(TravikSettings::FileClient, TravikSettings::SectionClient, "graphicsmode",
                        int(ClientSettings::GraphicsUltra));
    fw->Config()->Write(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, "shadow quality", 0);

    benchmark::RegisterBenchmark("BM_GeneratorAgainstDirect_72_programs_Ultra", BM_GeneratorAgainstDirect)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete framework;
    return 0;
}
