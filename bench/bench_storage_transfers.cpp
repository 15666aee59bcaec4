// The storage's transfer batches against Swift's S3 layer on loopback, beside
// bare QS3Client calls doing the same in the same run: 200 files of 256 KiB
// downloaded into a folder (the storage's DownloadFiles against 200 gets
// written to disk by a plain loop), and the same 200 files uploaded (the
// storage's UploadFiles, with the listing that ends its batch, against 200
// puts of the files). At the end the ratios storage / bare are printed (aim:
// within 1.2x).
//
// Starts scripts/local-s3 itself unless LOCAL_S3_ENDPOINT, LOCAL_S3_REGION,
// LOCAL_S3_ACCESS_KEY and LOCAL_S3_SECRET_KEY are given.
#include "BenchLocalS3.h"
#include "ClientBenchMain.h"
#include "Framework.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageOperationMonitor.h"
#include "qs3.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace
{
// With cSize this makes 200 x 262,144 = 52,428,800 bytes moved in each iteration.
const int cFiles = 200;
const int cSize = 256 * 1024;
const QString cBucket = QStringLiteral("bench-storage-transfers");

BenchLocalS3 gServer(QStringLiteral(STORAGE_LOCAL_S3));
// Mean seconds per iteration, under names such as "Download_Storage". Each benchmark writes its
// own entry once its loop has ended, and main() pairs them up; an entry that was never written
// reads as 0.
QMap<QString, double> gSeconds;
QTemporaryDir* gLocal = nullptr;  // the local files to upload
QStringList gLocalFiles;
QStringList gKeys;                // the downloaded keys, below w1/files/

// Used for the bare client and for the storage's own, so both sides of a ratio talk to the same
// server and bucket.
QS3Config Config()
{
    return gServer.Config(cBucket);
}

bool CreateBucket()
{
    return gServer.Reference(QJsonObject{{"op", "createBucket"}}, cBucket, QStringLiteral(STORAGE_REF_SCRIPT)).toBool();
}

// Bytes that depend on position and seed: the product wraps at 32 bits and its top byte is kept.
// For i + seed = 1 that is 0x9E, for 2 it is 0x3C. A seed shifts the sequence by that many places,
// so neighbouring files differ.
QByteArray Payload(int seed)
{
    QByteArray data(cSize, Qt::Uninitialized);
    for (int i = 0; i < cSize; ++i)
        data[i] = char(((i + seed) * 2654435761u) >> 24);
    return data;
}

/// Runs the event loop until done() holds.
void Until(const std::function<bool()>& done)
{
    // The condition is tested first, so one that already holds returns without handling events.
    // There is no time limit: something run by the event loop has to make done() true.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}
}

// Reaches the storage's client and tree, as its tests do.
class TestOrvaniteStorageTransfers
{
public:
    static OrvaniteStorage* Make()
    {
        auto* s = new OrvaniteStorage(nullptr);
        const QString host = "http://" + cBucket + ".s3.amazonaws.com";
        s->SetStorageInformation(host, host + "/w1/scene.txml");
        // Set before Relist(), which sends its request through s3Client at once.
        s->s3Client = new QS3Client(Config());
        Relist(*s);
        return s;
    }
    // Lists w1/ and lets the storage's own handler take in the result. The wait is for the
    // response's destruction, not for its finished signal, so the response is gone too when this
    // returns.
    static void Relist(OrvaniteStorage& s)
    {
        QS3ListObjectsResponse* response = s.s3Client->listObjects("w1/");
        bool done = false;
        QObject::connect(response, &QS3ListObjectsResponse::finished, &s, &OrvaniteStorage::OnListObjectsFinished);
        QObject::connect(response, &QObject::destroyed, [&done]() { done = true; });
        Until([&done]() { return done; });
        // Looked up only after the listing, as the folder comes from the storage's tree; Seed()
        // has created w1/up/ on the server by then.
        s.state.currentFolder = s.GetFolder(QString("w1/up/"));
    }
    // Both conditions count: the running flag covers the batch, the open responses cover requests
    // outside it, such as the listing after an upload.
    static bool Idle(OrvaniteStorage& s) { return !s.state.operationRunning && s.s3Client->openResponses() == 0; }
};

namespace
{
OrvaniteStorage& Storage()
{
    // Built on first use, which must come after Seed() because Make() lists the bucket. The first
    // call is made ahead of the timed loop, so that listing is not measured.
    static OrvaniteStorage* storage = TestOrvaniteStorageTransfers::Make();
    return *storage;
}

QS3Client& Bare()
{
    static QS3Client* client = new QS3Client(Config());
    return *client;
}

// Puts the 200 objects on the server and writes the same bytes to local files, so downloads and
// uploads move equal data. All puts are started first and then awaited together.
bool Seed()
{
    QS3Client& client = Bare();
    int open = 0;
    bool ok = true;
    auto track = [&](QS3PutObjectResponse* r) {
        // Without a response no finished signal comes; counting it would keep open above 0 and the
        // wait below would not end.
        if (!r)
            return;
        ++open;
        // The handler refers to the locals open and ok, so Seed() must not return until the count
        // is back at 0.
        QObject::connect(r, &QS3PutObjectResponse::finished, [&](QS3PutObjectResponse* done) {
            ok = ok && done->success();
            --open;
        });
    };
    gLocal = new QTemporaryDir;
    for (int i = 0; i < cFiles; ++i)
    {
        const QString name = QString("f%1.bin").arg(i, 3, 10, QChar('0'));
        const QByteArray data = Payload(i);
        gKeys << "w1/files/" + name;
        track(client.put(gKeys.last(), data));
        QFile f(gLocal->path() + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write(data);
        gLocalFiles << f.fileName();
    }
    track(client.createFolder("w1/up/"));
    Until([&open]() { return open == 0; });
    return ok;
}

void BM_Download_Storage(benchmark::State& state)
{
    OrvaniteStorage& storage = Storage();
    OrvaniteStorageItemList items;
    for (const QString& key : gKeys)
        items << OrvaniteStorageItem(key, &storage);
    qint64 total = 0;
    for (auto _ : state)
    {
        // A new directory for each iteration, so no file is there from the one before. Its removal
        // falls after total is taken and stays out of the printed ratio, though not out of the
        // benchmark's own time.
        QTemporaryDir target;
        QElapsedTimer timer;
        timer.start();
        OrvaniteStorageOperationMonitor* batch = storage.DownloadFiles(items, QDir(target.path()));
        if (!batch)
        {
            // Returning here leaves no entry in gSeconds, so no download ratio is printed.
            state.SkipWithError("the storage started no download");
            return;
        }
        Until([&storage]() { return TestOrvaniteStorageTransfers::Idle(storage); });
        total += timer.nsecsElapsed();
    }
    // Nanoseconds to mean seconds: 1.5e9 over 3 iterations gives 0.5.
    gSeconds["Download_Storage"] = total / 1e9 / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * qint64(cFiles) * cSize);
}

void BM_Download_Bare(benchmark::State& state)
{
    QS3Client& client = Bare();
    qint64 total = 0;
    for (auto _ : state)
    {
        QTemporaryDir target;
        QElapsedTimer timer;
        timer.start();
        int open = 0;
        for (const QString& key : gKeys)
        {
            QS3GetObjectResponse* r = client.get(key);
            if (!r)
                continue;
            ++open;
            // The part after the last slash: w1/files/f007.bin is written as f007.bin. The handler
            // copies path, which ends with this loop pass, but refers to open, which outlives the
            // wait.
            const QString path = target.path() + "/" + key.mid(key.lastIndexOf('/') + 1);
            QObject::connect(r, &QS3GetObjectResponse::finished, [&open, path](QS3GetObjectResponse* done) {
                QFile f(path);
                if (done->success() && f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    f.write(done->data());
                // Counted down after a failed get as well, or the wait would not end.
                --open;
            });
        }
        Until([&open]() { return open == 0; });
        total += timer.nsecsElapsed();
    }
    gSeconds["Download_Bare"] = total / 1e9 / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * qint64(cFiles) * cSize);
}

void BM_Upload_Storage(benchmark::State& state)
{
    OrvaniteStorage& storage = Storage();
    qint64 total = 0;
    for (auto _ : state)
    {
        QElapsedTimer timer;
        timer.start();
        if (!storage.UploadFiles(gLocalFiles, false))
        {
            state.SkipWithError("the storage started no upload");
            return;
        }
        // The batch, and the listing that ends it.
        Until([&storage]() { return TestOrvaniteStorageTransfers::Idle(storage); });
        total += timer.nsecsElapsed();
    }
    gSeconds["Upload_Storage"] = total / 1e9 / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * qint64(cFiles) * cSize);
}

void BM_Upload_Bare(benchmark::State& state)
{
    QS3Client& client = Bare();
    qint64 total = 0;
    for (auto _ : state)
    {
        QElapsedTimer timer;
        timer.start();
        int open = 0;
        for (const QString& path : gLocalFiles)
        {
            // The file object lives only for this loop pass, while the response finishes later in
            // Until(), so put() must be done with it on return.
            QFile file(path);
            QS3PutObjectResponse* r = client.put("w1/bare/" + QFileInfo(path).fileName(), &file);
            if (!r)
                continue;
            ++open;
            QObject::connect(r, &QS3PutObjectResponse::finished, [&open](QS3PutObjectResponse*) { --open; });
        }
        Until([&open]() { return open == 0; });
        total += timer.nsecsElapsed();
    }
    gSeconds["Upload_Bare"] = total / 1e9 / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * qint64(cFiles) * cSize);
}
}

// Real time, because the work is largely waiting for the server, which CPU time would miss. The
// fixed count makes each mean one of three iterations.
BENCHMARK(BM_Download_Bare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Download_Storage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Upload_Bare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Upload_Storage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    auto stopServer = []() {
        gServer.Stop();
    };
    return RunClientBenchmarks(
        argc, argv,
        [&stopServer]() {
            // The order matters: the bucket needs a running server and the files need the bucket.
            // The first failure skips the remaining steps.
            if (gServer.Start() && CreateBucket() && Seed())
                return true;
            std::fprintf(stderr, "bench_storage_transfers: the local S3 server could not be set up\n");
            stopServer();
            return false;
        },
        [&stopServer]() {
            for (const char* pair : {"Download", "Upload"})
            {
                const double ours = gSeconds.value(QString(pair) + "_Storage");
                const double bare = gSeconds.value(QString(pair) + "_Bare");
                // Either value is 0 if its benchmark was filtered out or skipped; the line is then
                // left out, which also avoids dividing by zero. As an example, 0.6 s against 0.5 s
                // prints a ratio of 1.20.
                if (ours > 0 && bare > 0)
                    std::printf("%s of %d x 256 KiB: storage %.1f ms, bare %.1f ms, ratio %.2f (aim <= 1.20)\n", pair,
                                cFiles, ours * 1e3, bare * 1e3, ours / bare);
            }
            // Deleting the QTemporaryDir also removes the local upload files from disk.
            delete gLocal;
            stopServer();
        });
}
