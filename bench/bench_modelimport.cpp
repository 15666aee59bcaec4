// Importing a generated OBJ of 200,000 triangles in 20 groups through
// OrvaniteOpenAssetImporter (library read, submeshes, buffers, reorganising)
// beside Assimp::Importer::ReadFile of the same file with the same steps, in
// a host under the windowless render system. Aim: the import within 1.5x of
// the library read.
#include "AssetAPI.h"
#include "Framework.h"
#include "OgreMeshAsset.h"
#include "OrvaniteOpenAssetImporter.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/scene.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
    std::unique_ptr<Framework> framework;
    QString modelPath;

    /// 20 groups, each a strip of 10,000 triangles over shared corners.
    QByteArray MakeObj()
    {
        QByteArray obj;
        int base = 0;
        for (int g = 0; g < 20; ++g)
        {
            obj += "g part" + QByteArray::number(g) + "\n";
            const int columns = 5001;
            for (int i = 0; i < columns; ++i)
                obj += "v " + QByteArray::number(i * 0.01) + " 0 " + QByteArray::number(g) + "\nv " +
                       QByteArray::number(i * 0.01) + " 1 " + QByteArray::number(g) + "\n";
            for (int i = 0; i + 1 < columns; ++i)
            {
                const int a = base + 2 * i + 1, b = a + 1, c = a + 2, d = a + 3;
                obj += "f " + QByteArray::number(a) + " " + QByteArray::number(c) + " " + QByteArray::number(b) + "\n";
                obj += "f " + QByteArray::number(c) + " " + QByteArray::number(d) + " " + QByteArray::number(b) + "\n";
            }
            base += 2 * columns;
        }
        return obj;
    }
}

static void BM_ImportThroughPlugin(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state)
    {
        const QString ref = QString("generated://bench-%1.obj").arg(round++);
        AssetPtr mesh = framework->Asset()->CreateNewAsset("OgreMesh", ref);
        OrvaniteOpenAssetImporter importer(framework->Asset());
        bool ok = false;
        QObject::connect(&importer, &OrvaniteOpenAssetImporter::ImportDone,
                         [&](OrvaniteOpenAssetImporter*, bool success, const ImportInfo&) { ok = success; });
        importer.Import(nullptr, 0, modelPath, modelPath, mesh, AssetPtr());
        if (!ok)
            state.SkipWithError("the import failed");
        state.PauseTiming();
        framework->Asset()->ForgetAsset(ref, false);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportThroughPlugin)->Unit(benchmark::kMillisecond);

static void BM_LibraryReadFile(benchmark::State& state)
{
    for (auto _ : state)
    {
        Assimp::Importer importer;
        importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
        const aiScene* scene = importer.ReadFile(modelPath.toStdString(), OrvaniteOpenAssetImporter::ImportSteps(false));
        if (!scene)
            state.SkipWithError("the library read failed");
        benchmark::DoNotOptimize(scene);
    }
}
BENCHMARK(BM_LibraryReadFile)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    qputenv("DARIZI_INSTALL_DIR", TRAVIK_BIN_DIR);
    QApplication app(argc, argv);
    static char arg0[] = "bench_modelimport";
    static char* fwArgv[] = {arg0, nullptr};
    framework.reset(new Framework(1, fwArgv));
    if (!framework->LoadPlugin(QString(TRAVIK_BIN_DIR) + "/libOgreRenderingModule.so"))
        return 1;
    framework->InitializeModules();

    QTemporaryDir files;
    modelPath = files.filePath("bench.obj");
    QFile out(modelPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(MakeObj()) <= 0)
        return 1;
    out.close();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    framework->Asset()->ForgetAllAssets();
    framework->UninitializeModules();
    framework.reset();
    return 0;
}
