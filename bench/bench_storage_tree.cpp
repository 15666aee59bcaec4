// The storage's folder tree from a listing: OrvaniteStorage's UpdateFolder of
// N keys (ten files in each of N/10 folders, two levels, no folder objects, so
// every folder is implied) beside a plain build of the same nodes linked
// through a QHash of folder keys, in the same run. Aims: the storage within 2x
// of the plain build; its time per key at 20,000 keys within 1.5x of that at
// 2,000. The listing is copied outside the timed part.
#include "ClientBenchMain.h"
#include "OrvaniteStorage.h"

#include <benchmark/benchmark.h>

#include <QHash>

// Reaches the storage's listing step, as its tests do.
class TestOrvaniteStorage
{
public:
    static void Update(OrvaniteStorage& s, const QString& prefix, QS3ObjectList& objects)
    {
        if (!s.state.rootFolder)
            s.CreateRoot(objects);
        s.UpdateFolderObjects(prefix, objects);
    }
};

namespace
{
const QString cBase = "w1/";

QS3ObjectList Listing(int keys)
{
    QS3ObjectList objects;
    objects.reserve(keys);
    for (int i = 0; i < keys; ++i)
    {
        const int folder = i / 10;
        objects << QS3Object(QString("%1a%2/b%3/f%4.png").arg(cBase).arg(folder % 50).arg(folder).arg(i % 10), 1000);
    }
    return objects;
}

OrvaniteStorage& Storage()
{
    static OrvaniteStorage* storage = nullptr;
    if (!storage)
    {
        storage = new OrvaniteStorage(nullptr);
        storage->SetStorageInformation("https://bench.s3.amazonaws.com", "https://bench.s3.amazonaws.com/w1/scene.txml");
    }
    return *storage;
}

void BM_StorageUpdateFolder(benchmark::State& state)
{
    const QS3ObjectList listing = Listing(int(state.range(0)));
    OrvaniteStorage& storage = Storage();
    for (auto _ : state)
    {
        state.PauseTiming();
        QS3ObjectList objects = listing;
        objects.detach();
        state.ResumeTiming();
        TestOrvaniteStorage::Update(storage, cBase, objects);
    }
    state.counters["per_key_ns"] = benchmark::Counter(double(state.range(0)),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

/// The same nodes, each folder made once and every node linked under the
/// folder of its key through one QHash.
void BM_PlainHashTree(benchmark::State& state)
{
    const QS3ObjectList listing = Listing(int(state.range(0)));
    for (auto _ : state)
    {
        OrvaniteStorageItemWidget* root = new OrvaniteStorageItemWidget(nullptr, cBase);
        QHash<QString, OrvaniteStorageItemWidget*> folders;
        folders.insert(cBase, root);
        for (const QS3Object& object : listing)
        {
            const QString folderKey = object.key.left(object.key.lastIndexOf('/') + 1);
            OrvaniteStorageItemWidget* parent = folders.value(folderKey);
            if (!parent)
            {
                // Make the missing folders from the top down.
                QString key = cBase;
                parent = root;
                for (const QString& part : folderKey.mid(cBase.size()).split('/', Qt::SkipEmptyParts))
                {
                    key += part + '/';
                    OrvaniteStorageItemWidget*& f = folders[key];
                    if (!f)
                    {
                        f = new OrvaniteStorageItemWidget(nullptr, QS3Object(key));
                        parent->AddChild(f);
                    }
                    parent = f;
                }
            }
            parent->AddChild(new OrvaniteStorageItemWidget(nullptr, object));
        }
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        delete root;
        state.ResumeTiming();
    }
    state.counters["per_key_ns"] = benchmark::Counter(double(state.range(0)),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
}

BENCHMARK(BM_StorageUpdateFolder)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainHashTree)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunClientBenchmarks(argc, argv);
}
