// A listing at the storage's key cap (100,000 keys) shown in the panel: the
// folder tree built from it (OrvaniteStorage's UpdateFolderObjects) and the
// folder shown in the panel's list, laid out and painted once, as the
// sign-in's first listing does. Two shapes: every key in the world's folder,
// and 1,000 folders of 100 files. Counters: the growth of the process's peak
// resident memory over the listing itself (VmHWM, reset before each run) and
// the seconds of each run. Aims: shown within 2 s and 100 MB; per key at
// 100,000 within 1.5x of 10,000 (no work per key that grows with the folder).
#include "BenchMemory.h"
#include "ClientBenchMain.h"
#include "OrvaniteStorage.h"
#include "TravikStorageListWidget.h"
#include "TravikStorageWidget.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>

#include <memory>

#include <malloc.h>

// Reaches the storage's listing step and its panel, as its tests do.
struct StorageListingBench
{
    static QS3ObjectList Listing(int keys, bool flat)
    {
        QS3ObjectList objects;
        objects.reserve(keys);
        for (int i = 0; i < keys; ++i)
            objects << (flat ? QS3Object(QString("w1/file%1.png").arg(i, 6, 10, QChar('0')), 1000)
                             : QS3Object(QString("w1/folder%1/file%2.mesh").arg(i / 100, 4, 10, QChar('0')).arg(i % 100),
                                         1000));
        return objects;
    }

    /// A fresh storage and shown panel.
    StorageListingBench()
    {
        storage.reset(new OrvaniteStorage(nullptr));
        storage->SetStorageInformation("https://bench.s3.amazonaws.com",
                                       "https://bench.s3.amazonaws.com/w1/scene.txml");
        panel = new TravikStorageWidget(nullptr, storage.get(), storage->CurrentState().hostUrl);
        storage->storageWidget = panel;
        panel->widget()->resize(545, 700);
        panel->widget()->show();
    }
    ~StorageListingBench()
    {
        storage->storageWidget = nullptr;
        // The rows are tree nodes: taken out, not the list's to delete.
        QListWidget* list = panel->ListView();
        for (int row = list->count() - 1; row >= 0; --row)
            list->takeItem(row);
        delete panel;
        storage.reset();
    }

    /// The listing into the tree and the panel, laid out and painted.
    void Show(QS3ObjectList& objects)
    {
        storage->CreateRoot(objects);
        storage->UpdateFolderObjects("w1/", objects);
        QListWidget* list = panel->ListView();
        list->doItemsLayout();
        benchmark::DoNotOptimize(list->viewport()->grab());
    }

    std::unique_ptr<OrvaniteStorage> storage;
    TravikStorageWidget* panel;
};

namespace
{
void BM_CappedListingShown(benchmark::State& state)
{
    const int keys = int(state.range(0));
    const bool flat = state.range(1) != 0;
    long growthKiB = 0;
    double seconds = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        QS3ObjectList objects = StorageListingBench::Listing(keys, flat);
        auto bench = std::make_unique<StorageListingBench>();
        BenchMemory::ResetPeakRss();
        const long before = BenchMemory::PeakRssKiB();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        bench->Show(objects);
        seconds = std::max(seconds, timer.nsecsElapsed() / 1e9);
        state.PauseTiming();
        growthKiB = std::max(growthKiB, BenchMemory::PeakRssKiB() - before);
        bench.reset();
        state.ResumeTiming();
    }
    state.counters["peak_growth_MB"] = growthKiB * 1024.0 / 1e6;
    state.counters["worst_s"] = seconds;
    state.counters["per_key_us"] = benchmark::Counter(double(keys) / 1e6, benchmark::Counter::kIsIterationInvariantRate |
                                                                              benchmark::Counter::kInvert);
}
}

BENCHMARK(BM_CappedListingShown)
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->ArgNames({"keys", "flat"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

int main(int argc, char** argv)
{
    return RunClientBenchmarks(argc, argv);
}
