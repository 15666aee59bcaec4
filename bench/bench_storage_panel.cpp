// The storage panel's folder view: OrvaniteStorage's ShowFolder of a folder
// of 5,000 files with a search term (rows that do not match are hidden, the
// rows of the previous showing are taken out first) beside adding the same
// 5,000 nodes to a bare QListWidget and taking them out again, in the same
// run. Aim: ShowFolder within 2x of the bare list.
#include "ClientBenchMain.h"
#include "OrvaniteStorage.h"
#include "TravikStorageWidget.h"

#include <benchmark/benchmark.h>

#include <QListWidget>

#include <memory>

// Reaches the storage's folder view and its tree, as its tests do.
struct StoragePanelBench
{
    static const int Files = 5000;

    StoragePanelBench()
    {
        storage.reset(new OrvaniteStorage(nullptr));
        storage->SetStorageInformation("https://bench.s3.amazonaws.com", "https://bench.s3.amazonaws.com/w1/scene.txml");
        panel.reset(new TravikStorageWidget(nullptr, storage.get(), storage->CurrentState().hostUrl));
        storage->storageWidget = panel.get();
        QS3ObjectList objects;
        for (int i = 0; i < Files; ++i)
            objects << QS3Object(QString("w1/models/file%1.mesh").arg(i, 4, 10, QChar('0')), 1000);
        storage->CreateRoot(objects);
        storage->UpdateFolderObjects("w1/", objects);
        folder = storage->GetFolder(QString("w1/models/"));
    }
    ~StoragePanelBench()
    {
        storage->storageWidget = nullptr;
        panel->ListView()->clear();
        storage.reset();
    }
    void Show() { storage->ShowFolder(folder); }
    void Clear() { storage->ClearFolderView(); }

    std::unique_ptr<OrvaniteStorage> storage;
    std::unique_ptr<TravikStorageWidget> panel;
    OrvaniteStorageItemWidget* folder = nullptr;
};

namespace
{
StoragePanelBench& Bench()
{
    static StoragePanelBench* bench = new StoragePanelBench();
    return *bench;
}

void BM_ShowFolderWithSearchTerm(benchmark::State& state)
{
    StoragePanelBench& b = Bench();
    // One row in ten matches.
    b.panel->ApplySearchTerm("1.mesh");
    for (auto _ : state)
        b.Show();
    int shown = 0;
    for (int row = 0; row < b.panel->ListView()->count(); ++row)
        shown += b.panel->ListView()->item(row)->isHidden() ? 0 : 1;
    state.counters["rows"] = b.panel->ListView()->count();
    state.counters["shown"] = shown;
    b.panel->ApplySearchTerm("");
    b.Clear();
}

void BM_BareListWidget(benchmark::State& state)
{
    StoragePanelBench& b = Bench();
    const OrvaniteStorageItemWidgetList files = b.folder->Files(false);
    QListWidget list;
    for (auto _ : state)
    {
        for (int row = list.count() - 1; row >= 0; --row)
            list.takeItem(row);
        for (OrvaniteStorageItemWidget* file : files)
            list.addItem(file);
    }
    for (int row = list.count() - 1; row >= 0; --row)
        list.takeItem(row);
    state.counters["rows"] = double(files.size());
}
}

void BM_ShowFolderNoTerm(benchmark::State& state)
{
    StoragePanelBench& b = Bench();
    for (auto _ : state)
        b.Show();
    b.Clear();
}
BENCHMARK(BM_ShowFolderNoTerm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowFolderWithSearchTerm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareListWidget)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunClientBenchmarks(argc, argv);
}
