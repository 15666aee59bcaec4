// The main of a benchmark that drives client services in process: a host
// framework with an offscreen display and a user data folder of its own, and
// the client's pictures.
#pragma once

#include "Framework.h"
#include "TravikShellResources.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

inline int RunClientBenchmarks(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    char* fwArgv[] = {argv[0], nullptr};
    Framework framework(1, fwArgv);
    TravikShellResources::Initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
