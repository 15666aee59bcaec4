// qts3 against Swift's S3 layer on loopback, beside a bare
// QNetworkAccessManager doing the same with URLs presigned by boto3
// beforehand, in the same run: a 64 MiB PUT and GET, and 1,000 PUTs of 4 KiB
// with 8 in flight. Then a PUT from a 256 MiB file, and GETs of that object
// streamed into a file (qts3's get into a device beside a bare reply written
// as it reads), each with the growth of the process's peak resident memory
// as a counter. At the end the ratios qts3 / bare are printed (aims: within
// 1.25x, the streamed GET within 1.1x; memory growth of the file PUT and the
// streamed GET under 16 MiB).
//
// Starts scripts/local-s3 itself unless LOCAL_S3_ENDPOINT, LOCAL_S3_REGION,
// LOCAL_S3_ACCESS_KEY and LOCAL_S3_SECRET_KEY are given.
#include "BenchMemory.h"
#include "BenchLocalS3.h"
#include "qs3.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace
{
// One server for the whole run: setUp starts it and tearDown stops it, and the script calls and
// the client configuration both go through it.
BenchLocalS3 gServer(QStringLiteral(QTS3_LOCAL_S3));
const QString gBucket = QStringLiteral("bench-qts3");
// Filled by record and getIntoFile under the benchmark's function name; main finds the pairs here
// by prefix.
QMap<QString, double> gSeconds; // benchmark name -> seconds per iteration
// Only getIntoFile fills this. The file PUT reports its growth through its counter alone.
QMap<QString, double> gGrowthMiB; // benchmark name -> growth of the peak resident memory

QJsonValue reference(QJsonObject request)
{
    return gServer.Reference(request, gBucket, QStringLiteral(QTS3_REF_SCRIPT));
}

bool setUp()
{
    if (!gServer.Start())
    {
        std::fprintf(stderr, "bench_qts3: scripts/local-s3 did not start\n");
        return false;
    }
    // Every benchmark works in this one bucket, so it is made before the first one runs.
    reference(QJsonObject{{"op", "createBucket"}});
    return true;
}

void tearDown()
{
    gServer.Stop();
}

QS3Config config()
{
    return gServer.Config(gBucket);
}

// One script call signs all keys, so 1,000 URLs do not cost 1,000 script calls. Callers use the
// result by the index of the key, so the order must stay that of keys.
QStringList presign(const QString& method, const QStringList& keys)
{
    QJsonArray requests;
    for (const QString& k : keys)
        requests.append(QJsonObject{{"method", method}, {"key", k}});
    QStringList urls;
    for (const QJsonValue& v : reference(QJsonObject{{"op", "presign"}, {"requests", requests}}).toArray())
        urls << v.toString();
    return urls;
}

// Gives the same bytes on every call: the product wraps as an unsigned number and its top byte is
// kept, so i = 0, 1, 2 give 0, 158, 60. Each byte is written, which is why the array may start
// uninitialized.
QByteArray payload(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 2654435761u) >> 24);
    return data;
}

// Blocks in a local event loop until the response has finished. The signal has to come after the
// connect below; if it were emitted while the request was being made, the loop would never quit.
template <typename R>
bool wait(R* response)
{
    bool ok = false;
    QEventLoop loop;
    QObject::connect(response, &R::finished, &loop, [&](R* r) {
        ok = r->success();
        if (!ok)
            std::fprintf(stderr, "bench_qts3: %s\n", qPrintable(r->error().toString()));
        loop.quit();
    });
    loop.exec();
    return ok;
}

// True for a 2xx status. Without any HTTP answer the attribute is empty, toInt gives 0 and the
// result is false.
bool waitReply(QNetworkReply* reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished does not emit the signal again, so entering the loop then
    // would hang.
    if (!reply->isFinished())
        loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->readAll();
    reply->deleteLater();
    return status >= 200 && status < 300;
}

// The timer must be started right before the measuring loop and this called right after it, since
// the whole span is divided by the iterations: 5 iterations in 2 s give 0.4. A second run under
// the same name replaces the first value.
void record(const char* name, benchmark::State& state, const QElapsedTimer& timer)
{
    gSeconds[QString::fromLatin1(name)] = timer.nsecsElapsed() / 1e9 / double(state.iterations());
}

const int cBig = 64 * 1024 * 1024;
const int cSmall = 4096;
const int cSmallCount = 1000;
// Must not exceed cSmallCount: runInFlight launches this many at the start without checking.
const int cInFlight = 8;

void BM_Put64MiB_Bare(benchmark::State& state)
{
    const QByteArray data = payload(cBig);
    // Signed before the timer starts, so the script is not part of the result. The object stays on
    // the server for BM_Get64MiB_Bare, which reads the same key.
    const QString url = presign("put_object", {"big/bare.bin"}).value(0);
    QNetworkAccessManager nam;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
        if (!waitReply(nam.put(QNetworkRequest(QUrl::fromEncoded(url.toUtf8())), data)))
            state.SkipWithError("PUT failed");
    record(__func__, state, timer);
    state.SetBytesProcessed(state.iterations() * cBig);
}

void BM_Put64MiB_Qts3(benchmark::State& state)
{
    const QByteArray data = payload(cBig);
    QS3Client client(config());
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
        if (!wait(client.put("big/qts3.bin", data)))
            state.SkipWithError("PUT failed");
    record(__func__, state, timer);
    state.SetBytesProcessed(state.iterations() * cBig);
}

void BM_Get64MiB_Bare(benchmark::State& state)
{
    const QString url = presign("get_object", {"big/bare.bin"}).value(0);
    QNetworkAccessManager nam;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
    {
        QNetworkRequest request(QUrl::fromEncoded(url.toUtf8()));
        // Setting this header by hand also turns off Qt's own request for compressed data and the
        // unpacking of it, so the bytes are counted as they were stored.
        request.setRawHeader("Accept-Encoding", "identity");
        QNetworkReply* reply = nam.get(request);
        QByteArray got;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { got.append(reply->readAll()); });
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // Takes what was still buffered when the reply finished; without it the size check could
        // fail on a complete download.
        got.append(reply->readAll());
        if (got.size() != cBig)
            state.SkipWithError("GET failed");
        reply->deleteLater();
    }
    record(__func__, state, timer);
    state.SetBytesProcessed(state.iterations() * cBig);
}

void BM_Get64MiB_Qts3(benchmark::State& state)
{
    // Into memory: above the default limit of what a get may hold there.
    QS3Config c = config();
    c.setBodyLimit(cBig);
    QS3Client client(c);
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
    {
        QS3GetObjectResponse* r = client.get("big/qts3.bin");
        int size = 0;
        // The size is read inside the signal, so r is not needed after wait returns. Both handlers
        // run in the same emission, before the loop is left.
        QObject::connect(r, &QS3GetObjectResponse::finished, r, [&](QS3GetObjectResponse* g) { size = g->data().size(); });
        // wait has to stand on the left: it runs the request, and only then does size hold the
        // value compared on the right.
        if (!wait(r) || size != cBig)
            state.SkipWithError("GET failed");
    }
    record(__func__, state, timer);
    state.SetBytesProcessed(state.iterations() * cBig);
}

/// Runs cSmallCount requests with cInFlight in flight: start(i, done) starts
/// request i and calls done(ok) when it ended. The number that failed.
int runInFlight(const std::function<void(int, std::function<void(bool)>)>& start)
{
    // All three are shared by reference with the callbacks. That holds because the loop is left
    // only after the last request has reported, so no callback outlives this call.
    int next = 0, done = 0, failed = 0;
    QEventLoop loop;
    std::function<void()> launch = [&] {
        // next is raised before start is entered, so each launch has its own index. start must
        // report exactly once per request, failures included, and only from the event loop: a last
        // report before exec would leave it waiting forever.
        start(next++, [&](bool ok) {
            failed += !ok;
            // Each ending request starts the next one. After the first 8, the 1st completion
            // launches request 8 and the 992nd launches request 999; the following 7 launch
            // nothing and the 1,000th ends the loop.
            if (++done == cSmallCount)
                loop.quit();
            else if (next < cSmallCount)
                launch();
        });
    };
    for (int i = 0; i < cInFlight; ++i)
        launch();
    loop.exec();
    return failed;
}

void BM_Put4KiBx1000_Bare(benchmark::State& state)
{
    const QByteArray data = payload(cSmall);
    QStringList keys;
    for (int i = 0; i < cSmallCount; ++i)
        keys << QStringLiteral("small/bare-%1").arg(i);
    const QStringList urls = presign("put_object", keys);
    QNetworkAccessManager nam;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
    {
        const int failed = runInFlight([&](int i, std::function<void(bool)> done) {
            QNetworkReply* reply = nam.put(QNetworkRequest(QUrl::fromEncoded(urls[i].toUtf8())), data);
            // done is captured by value because the parameter is gone once this function returns,
            // long before the answer comes.
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                reply->deleteLater();
                done(status >= 200 && status < 300);
            });
        });
        if (failed)
            state.SkipWithError("PUT failed");
    }
    record(__func__, state, timer);
    state.SetItemsProcessed(state.iterations() * cSmallCount);
}

void BM_Put4KiBx1000_Qts3(benchmark::State& state)
{
    const QByteArray data = payload(cSmall);
    QS3Client client(config());
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
    {
        const int failed = runInFlight([&](int i, std::function<void(bool)> done) {
            QS3PutObjectResponse* r = client.put(QStringLiteral("small/qts3-%1").arg(i), data);
            QObject::connect(r, &QS3PutObjectResponse::finished, r,
                             [done](QS3PutObjectResponse* p) { done(p->success()); });
        });
        if (failed)
            state.SkipWithError("PUT failed");
    }
    record(__func__, state, timer);
    state.SetItemsProcessed(state.iterations() * cSmallCount);
}

void BM_PutFile256MiB_Qts3(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.bin");
    {
        // Written in 256 pieces of 1 MiB, so the content is never in memory as a whole. The inner
        // block closes the file, which flushes it before the upload reads it.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        const QByteArray chunk = payload(1 << 20);
        for (int i = 0; i < 256; ++i)
            f.write(chunk);
    }
    QS3Client client(config());
    long growthKiB = 0;
    for (auto _ : state)
    {
        // The peak only ever rises, so without a reset the 64 MiB buffers of earlier benchmarks
        // could hide the growth of this one.
        BenchMemory::ResetPeakRss();
        const long before = BenchMemory::PeakRssKiB();
        // Handed over unopened. It lives on the stack, which is enough because wait returns only
        // when the upload has ended.
        QFile file(path);
        if (!wait(client.put("big/file.bin", &file)))
            state.SkipWithError("PUT failed");
        // Keeps the worst iteration, not the last or the mean.
        growthKiB = std::max(growthKiB, BenchMemory::PeakRssKiB() - before);
    }
    state.counters["peak_growth_MiB"] = growthKiB / 1024.0;
    state.SetBytesProcessed(state.iterations() * 256LL * 1024 * 1024);
}
const qint64 cFile = 256LL * 1024 * 1024;

/// A 256 MiB GET into a file: start(file, done) starts it and calls done(ok).
void getIntoFile(benchmark::State& state, const char* name,
                 const std::function<void(QFile&, std::function<void(bool)>)>& start)
{
    QTemporaryDir dir;
    long growthKiB = 0;
    // Summed by hand instead of through record, because removing the old file and resetting the
    // peak must stay out of the time.
    double seconds = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Each iteration starts without a file, so one left by an earlier download cannot satisfy
        // the size check.
        QFile::remove(dir.filePath("got.bin"));
        BenchMemory::ResetPeakRss();
        const long before = BenchMemory::PeakRssKiB();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        // Only named here: start decides who opens it, the bare variant itself or the client.
        QFile file(dir.filePath("got.bin"));
        bool ok = false;
        QEventLoop loop;
        start(file, [&](bool success) {
            ok = success;
            loop.quit();
        });
        loop.exec();
        // Closing flushes Qt's write buffer, so it belongs in the measured time and must come
        // before the size is read from disk.
        file.close();
        seconds += timer.nsecsElapsed() / 1e9;
        if (!ok || QFileInfo(dir.filePath("got.bin")).size() != cFile)
            state.SkipWithError("GET failed");
        growthKiB = std::max(growthKiB, BenchMemory::PeakRssKiB() - before);
    }
    gSeconds[QString::fromLatin1(name)] = seconds / double(state.iterations());
    gGrowthMiB[QString::fromLatin1(name)] = growthKiB / 1024.0;
    state.counters["peak_growth_MiB"] = growthKiB / 1024.0;
    state.SetBytesProcessed(state.iterations() * cFile);
}

void BM_GetFile256MiB_Bare(benchmark::State& state)
{
    const QString url = presign("get_object", {"big/file.bin"}).value(0);
    QNetworkAccessManager nam;
    getIntoFile(state, __func__, [&](QFile& file, std::function<void(bool)> done) {
        file.open(QIODevice::WriteOnly);
        QNetworkRequest request(QUrl::fromEncoded(url.toUtf8()));
        request.setRawHeader("Accept-Encoding", "identity");
        QNetworkReply* reply = nam.get(request);
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &file] { file.write(reply->readAll()); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &file, done] {
            // The rest has to be written before done is called, as done ends the loop and
            // getIntoFile then closes the file.
            file.write(reply->readAll());
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            reply->deleteLater();
            done(status == 200);
        });
    });
}

void BM_GetFile256MiB_Qts3(benchmark::State& state)
{
    QS3Client client(config());
    getIntoFile(state, __func__, [&](QFile& file, std::function<void(bool)> done) {
        QS3GetObjectResponse* r = client.get("big/file.bin", &file);
        QObject::connect(r, &QS3GetObjectResponse::finished, r, [done](QS3GetObjectResponse* g) {
            // This path does not go through wait, so it prints the error itself.
            if (!g->success())
                std::fprintf(stderr, "bench_qts3: %s\n", qPrintable(g->error().toString()));
            done(g->success());
        });
    });
}
} // namespace

// Benchmarks run in the order they are registered, and the GETs read objects that the PUTs stored,
// so each PUT stays ahead of its GET; a filter that picks a GET needs its PUT too. Real time is
// used because most of the work is waiting, which CPU time would not show.
BENCHMARK(BM_Put64MiB_Bare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Put64MiB_Qts3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Get64MiB_Bare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Get64MiB_Qts3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Put4KiBx1000_Bare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Put4KiBx1000_Qts3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// Stores big/file.bin, which both streamed GETs below read.
BENCHMARK(BM_PutFile256MiB_Qts3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_GetFile256MiB_Bare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GetFile256MiB_Qts3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    // Event loops and network access need the application object, so it comes before setUp.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!setUp())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const char* pair : {"BM_Put64MiB", "BM_Get64MiB", "BM_Put4KiBx1000", "BM_GetFile256MiB"})
    {
        const QString name = QString::fromLatin1(pair);
        // Zero means the benchmark did not run, for instance because of a filter; the ratio is
        // then left out, which also avoids a division by zero.
        double bare = 0, ours = 0;
        for (auto it = gSeconds.begin(); it != gSeconds.end(); ++it)
        {
            if (it.key().startsWith(name + "_Bare"))
                bare = it.value();
            if (it.key().startsWith(name + "_Qts3"))
                ours = it.value();
        }
        const bool streamed = name == QLatin1String("BM_GetFile256MiB");
        if (bare > 0 && ours > 0)
            std::printf("%s: qts3 %.1f ms, bare %.1f ms, ratio %.2f (aim <= %s)\n", pair, ours * 1e3, bare * 1e3,
                        ours / bare, streamed ? "1.1" : "1.25");
        // Printed even if one side did not run; its growth then shows as 0.0.
        if (streamed)
            std::printf("%s: peak memory growth qts3 %.1f MiB, bare %.1f MiB (aim < 16 MiB)\n", pair,
                        gGrowthMiB.value(name + "_Qts3"), gGrowthMiB.value(name + "_Bare"));
    }
    tearDown();
    return 0;
}
