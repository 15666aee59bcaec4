// The main of a benchmark that drives the rendering module without a
// display: an offscreen Qt application and the rendering tests' framework
// (set in framework while the benchmarks run). before runs once the
// framework exists (false: no benchmark runs, exit status 1), after once
// the benchmarks have run, before the framework goes.
#pragma once

#include "RenderTestSupport.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <functional>

inline int RunWindowlessBenchmarks(int argc, char** argv, RenderTestFramework*& framework,
                                   const std::function<bool()>& before = {}, const std::function<void()>& after = {})
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");  // windowless
    if (qgetenv("TRAVIK_BIN_DIR").isEmpty())
        qputenv("TRAVIK_BIN_DIR", TRAVIK_BIN_DIR_PATH);
    QApplication app(argc, argv);
    framework = new RenderTestFramework;
    int status = 0;
    if (before && !before())
        status = 1;
    else
    {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    if (after)
        after();
    delete framework;
    framework = nullptr;
    return status;
}
