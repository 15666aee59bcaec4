// The scene optimizer's scene processing: Process() over a scene of 5,000
// entities whose meshes reference 1,000 distinct mesh files of 4 KiB (loaded
// from a local storage folder), and over 10,000 entities on the same files,
// beside plain QFile::copy of the same 1,000 files into a fresh folder, all
// three in every iteration. The host has no window (Qt offscreen); the passes
// run their frame after every target and the records one after every copy.
// Aims: "ratio" (5,000 entities over the plain copies, median) at most 3, and
// "scale" (10,000 entities over 5,000, median) at most 2.2, which holds only
// while a record is found in constant time.
#include "ClientBenchMain.h"
#include "TravikScenePackager.h"

#include "AssetAPI.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
const int cFiles = 1000;
const int cFileBytes = 4096;

QTemporaryDir* Files()
{
    static QTemporaryDir dir;
    return &dir;
}

QString FileRef(int i)
{
    return QString("local://mesh-%1.mesh").arg(i);
}

/// The 1,000 files written and loaded through the asset system.
bool LoadFiles()
{
    Framework* fw = Framework::instance;
    AssetAPI* assets = fw->Asset();
    if (!assets->DeserializeAssetStorageFromString("src=" + Files()->path() + ";name=files"))
        return false;
    const QByteArray bytes(cFileBytes, 'm');
    for (int i = 0; i < cFiles; ++i)
    {
        QFile f(Files()->filePath(QString("mesh-%1.mesh").arg(i)));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
        f.close();
        if (!assets->RequestAsset(FileRef(i), "Binary"))
            return false;
    }
    for (int frames = 0; frames < 100000; ++frames)
    {
        int loaded = 0;
        for (int i = 0; i < cFiles; ++i)
            if (assets->FindAsset(FileRef(i)))
                ++loaded;
        if (loaded == cFiles && assets->NumCurrentTransfers() == 0)
            return true;
        fw->ProcessOneFrame();
    }
    return false;
}
}  // namespace

struct OptimizerProcessBench
{
    /// Seconds of one Process() over a fresh scene of that many entities;
    /// negative when the run did not convert every mesh.
    static double ProcessSeconds(int entities)
    {
        Framework* fw = Framework::instance;
        ScenePtr scene = fw->Scene()->CreateScene("bench-process", true, true);
        for (int i = 0; i < entities; ++i)
        {
            EntityPtr e = scene->CreateEntity(0, QStringList{"EC_Mesh"});
            e->Component<EC_Mesh>()->meshRef.Set(AssetReference(FileRef(i % cFiles), "OgreMesh"),
                                                 AttributeChange::Disconnected);
        }
        QTemporaryDir work;
        std::unique_ptr<TravikScenePackager> p(new TravikScenePackager(fw, nullptr, nullptr));
        p->scene = scene;
        p->state.workDir = QDir(work.path());
        p->state.baseUrl = "http://store.example/w/";
        p->state.rewriteAssetRefs = true;
        // Not running: Process ends after its passes, before the packaging.
        p->running = false;
        const auto t0 = std::chrono::steady_clock::now();
        p->Process();
        const auto t1 = std::chrono::steady_clock::now();
        const bool complete = p->state.totalRefsConverted == entities && p->state.meshesCopied == cFiles;
        p.reset();
        scene.reset();
        fw->Scene()->RemoveScene("bench-process");
        return complete ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
    }

    /// Seconds of QFile::copy of the same files into a fresh folder.
    static double CopySeconds()
    {
        QTemporaryDir target;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < cFiles; ++i)
        {
            const QString name = QString("mesh-%1.mesh").arg(i);
            if (!QFile::copy(Files()->filePath(name), target.filePath(name)))
                return -1.0;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    static void Run(benchmark::State& state)
    {
        std::vector<double> ratios, scales;
        double process5 = 0, process10 = 0, copy = 0;
        for (auto _ : state)
        {
            const double five = ProcessSeconds(5000);
            const double ten = ProcessSeconds(10000);
            const double plain = CopySeconds();
            if (five <= 0 || ten <= 0 || plain <= 0)
            {
                state.SkipWithError("a run did not convert every mesh, or a copy failed");
                return;
            }
            process5 += five;
            process10 += ten;
            copy += plain;
            ratios.push_back(five / plain);
            scales.push_back(ten / five);
            state.SetIterationTime(five + ten + plain);
        }
        std::sort(ratios.begin(), ratios.end());
        std::sort(scales.begin(), scales.end());
        const double n = double(ratios.size());
        state.counters["process_5000_ms"] = 1000.0 * process5 / n;
        state.counters["process_10000_ms"] = 1000.0 * process10 / n;
        state.counters["copy_ms"] = 1000.0 * copy / n;
        state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
        state.counters["scale"] = scales.empty() ? 0.0 : scales[scales.size() / 2];
    }
};

static void BM_ProcessAgainstPlainCopies(benchmark::State& state)
{
    OptimizerProcessBench::Run(state);
}
BENCHMARK(BM_ProcessAgainstPlainCopies)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    return RunClientBenchmarks(argc, argv, LoadFiles);
}
