// The main of a benchmark that drives client services in process: a host
// framework with an offscreen display and a user data folder of its own, and
// the client's pictures. before runs once the framework exists (false: no
// benchmark runs, exit status 1), after once the benchmarks have run.
#pragma once

#include "Framework.h"
#include "TravikShellResources.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <functional>

inline int RunClientBenchmarks(int argc, char** argv, const std::function<bool()>& before = {},
                               const std::function<void()>& after = {})
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    char* fwArgv[] = {argv[0], nullptr};
    Framework framework(1, fwArgv);
    TravikShellResources::Initialize();
    if (before && !before())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (after)
        after();
    return 0;
}
