// Height queries of the ocean kit: vertical GetHeight (ray against the
// surface) beside direct evaluations of the same wave sum, same run.
#include "Triton.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
    const int queries = 100000;

    // Declaration order matters: members are destroyed in reverse, so the ocean goes before the
    // environment it was created from, and the loader outlives both.
    struct Sea
    {
        Triton::ResourceLoader loader{TRITON_MEDIA_DIR, false};
        Triton::Environment env;
        std::unique_ptr<Triton::Ocean> ocean;
        Sea()
        {
            // A nonzero result leaves ocean null, which each benchmark tests before its timing
            // loop.
            if (env.Initialize(5, 0, &loader, nullptr, false) != 0)
                return;
            env.SimulateSeaState(6, 0.4);
            env.AddSwell(150.0, 2.0, 1.2);
            ocean.reset(Triton::Ocean::Create(&env, Triton::JONSWAP_SPECTRUM, true, false));
            ocean->SetChoppiness(0.0);
            // A fixed time gives both benchmarks the same moment of the sea.
            ocean->SetTime(12.0);
        }
    };

    void BM_WaveSum(benchmark::State& state)
    {
        Sea sea;
        if (!sea.ocean)
        {
            state.SkipWithError("no ocean");
            return;
        }
        for (auto _ : state)
        {
            double total = 0.0;
            for (int i = 0; i < queries; ++i)
            {
                Triton::Vector3 normal;
                // Points run along a slanted line, from (0, 0) to (36999.63, -20999.79) at i =
                // 99999; the GetHeight benchmark uses the same ones.
                total += sea.ocean->WaveSum(i * 0.37, i * -0.21, &normal);
            }
            // Without this use of total the compiler could drop the whole loop.
            benchmark::DoNotOptimize(total);
        }
        state.SetItemsProcessed(state.iterations() * queries);
    }

    // range(0): choppiness (0 or the water component's default of 2).
    void BM_VerticalGetHeight(benchmark::State& state)
    {
        Sea sea;
        // Replaces the 0 set by Sea's constructor, outside the timed loop.
        if (sea.ocean)
            sea.ocean->SetChoppiness(double(state.range(0)));
        if (!sea.ocean)
        {
            state.SkipWithError("no ocean");
            return;
        }
        const Triton::Vector3 down(0, -1, 0);
        for (auto _ : state)
        {
            double total = 0.0;
            for (int i = 0; i < queries; ++i)
            {
                // Reset for each query, so no height carries over from the previous one.
                float h = 0;
                Triton::Vector3 normal;
                sea.ocean->GetHeight(Triton::Vector3(i * 0.37, 100.0, i * -0.21), down, h, normal);
                total += h;
            }
            benchmark::DoNotOptimize(total);
        }
        state.SetItemsProcessed(state.iterations() * queries);
    }
}

BENCHMARK(BM_WaveSum)->Unit(benchmark::kMillisecond);
// Arg 0 matches BM_WaveSum's choppiness. Times are per 100,000 queries, so 1 ms means 10 ns each.
BENCHMARK(BM_VerticalGetHeight)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
