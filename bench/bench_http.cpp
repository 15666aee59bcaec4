// 2,000 GETs of 1 KiB each against a loopback server running in its own
// thread: through OrvaniteHttpClient (eight in flight, its default limit)
// and through a bare QNetworkAccessManager kept at eight in flight. The
// server listens on two ports and requests alternate between them, so that
// Qt's six connections per host and port do not cap either side below
// eight. Counters: requests per second and the resident memory growth over
// the run (it must not grow with the number of finished requests). And both
// sides batch by batch in the same iteration, taking turns at going first:
// the median of the ratios (aim 1.05).
#include "HttpTestServer.h"

#include "OrvaniteHttpClient.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QThread>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <functional>
#include <vector>

#include <unistd.h>

namespace
{
    const int cRequests = 2000;
    const int cInFlight = 8;

    /// The server, in a thread with its own event loop.
    struct ServerThread
    {
        QThread* thread = nullptr;
        QString urls[2];

        ServerThread()
        {
            QSemaphore ready;
            thread = QThread::create([this, &ready]() {
                HttpTestServer server;
                server.recordRequests = false;
                const QByteArray body(1024, 'x');
                server.SetHandler([body](const TestHttpRequest&) {
                    TestHttpResponse r;
                    r.body = body;
                    return r;
                });
                if (server.Listen(2))
                {
                    urls[0] = server.Url("/kib", 0);
                    urls[1] = server.Url("/kib", 1);
                }
                ready.release();
                QEventLoop loop;
                loop.exec();
            });
            thread->start();
            ready.acquire();
        }
        ~ServerThread()
        {
            thread->quit();
            thread->wait();
            delete thread;
        }
    };

    ServerThread* server = nullptr;

    long ResidentKiB()
    {
        QFile statm("/proc/self/statm");
        if (!statm.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = statm.readAll().split(' ');
        return fields.value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
    }

    /// One batch of cRequests through the client; bytes and errors add up.
    void ClientBatch(OrvaniteHttpClient& client, qint64& bytes, int& errors)
    {
        QEventLoop loop;
        int done = 0;
        for (int i = 0; i < cRequests; ++i)
        {
            OrvaniteHttpRequestPtr request = client.Get(server->urls[i % 2]);
            QObject::connect(request.get(), &OrvaniteHttpRequest::Finished,
                             [&](OrvaniteHttpRequest* r, int status, const QString&) {
                                 bytes += r->ResponseBodyBytes().size();
                                 if (status != 200)
                                     ++errors;
                                 if (++done == cRequests)
                                     loop.quit();
                             });
        }
        loop.exec();
    }

    /// The same batch through the bare manager, kept at cInFlight in flight.
    void BareBatch(QNetworkAccessManager& manager, qint64& bytes, int& errors)
    {
        QEventLoop loop;
        int started = 0, done = 0;
        std::function<void()> startOne = [&]() {
            QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(server->urls[started % 2])));
            ++started;
            QObject::connect(reply, &QNetworkReply::finished, [&, reply]() {
                bytes += reply->readAll().size();
                if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                    ++errors;
                reply->deleteLater();
                if (started < cRequests)
                    startOne();
                if (++done == cRequests)
                    loop.quit();
            });
        };
        for (int i = 0; i < cInFlight; ++i)
            startOne();
        loop.exec();
    }

    void BM_OrvaniteHttpClient(benchmark::State& state)
    {
        auto client = boost::make_shared<OrvaniteHttpClient>(nullptr);
        client->SetMaxOngoingRequests(cInFlight);
        long startKiB = 0;
        qint64 bytes = 0;
        int errors = 0;
        for (auto _ : state)
        {
            ClientBatch(*client, bytes, errors);
            if (startKiB == 0)
                startKiB = ResidentKiB();
        }
        QCoreApplication::processEvents(); // replies deleted later
        state.counters["requests_per_s"] =
            benchmark::Counter(double(cRequests) * state.iterations(), benchmark::Counter::kIsRate);
        state.counters["rss_growth_KiB"] = double(ResidentKiB() - startKiB);
        state.counters["left_in_client"] = client->PendingCount() + client->OngoingCount();
        state.counters["errors"] = errors;
        state.SetBytesProcessed(bytes);
    }

    void BM_BareNetworkAccessManager(benchmark::State& state)
    {
        QNetworkAccessManager manager;
        long startKiB = 0;
        qint64 bytes = 0;
        int errors = 0;
        for (auto _ : state)
        {
            BareBatch(manager, bytes, errors);
            if (startKiB == 0)
                startKiB = ResidentKiB();
        }
        QCoreApplication::processEvents();
        state.counters["requests_per_s"] =
            benchmark::Counter(double(cRequests) * state.iterations(), benchmark::Counter::kIsRate);
        state.counters["rss_growth_KiB"] = double(ResidentKiB() - startKiB);
        state.counters["errors"] = errors;
        state.SetBytesProcessed(bytes);
    }

    /// Both sides in every iteration, one batch each, taking turns at going
    /// first, so that a change of the machine's load falls on both: the
    /// counter "vs_bare" is the median of the iterations' ratios.
    void BM_ClientAgainstBare(benchmark::State& state)
    {
        auto client = boost::make_shared<OrvaniteHttpClient>(nullptr);
        client->SetMaxOngoingRequests(cInFlight);
        QNetworkAccessManager manager;
        qint64 bytes = 0;
        int errors = 0;
        // A batch of each first: both sides' connections open and warm.
        ClientBatch(*client, bytes, errors);
        BareBatch(manager, bytes, errors);
        std::vector<double> ratios, clientMs, bareMs;
        bool clientFirst = false;
        for (auto _ : state)
        {
            double took[2] = {0, 0};  // client, bare
            for (int turn = 0; turn < 2; ++turn)
            {
                const bool clientTurn = (turn == 0) == clientFirst;
                QElapsedTimer clock;
                clock.start();
                if (clientTurn)
                    ClientBatch(*client, bytes, errors);
                else
                    BareBatch(manager, bytes, errors);
                QCoreApplication::processEvents();
                took[clientTurn ? 0 : 1] = double(clock.nsecsElapsed()) / 1e6;
            }
            clientFirst = !clientFirst;
            clientMs.push_back(took[0]);
            bareMs.push_back(took[1]);
            ratios.push_back(took[0] / took[1]);
        }
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        state.counters["vs_bare"] = median(ratios);
        state.counters["client_ms"] = median(clientMs);
        state.counters["bare_ms"] = median(bareMs);
        state.counters["errors"] = errors;
    }
}

// Each iteration is a whole batch of 2,000 requests; the first one of a run
// warms up connections and allocations before memory is read. The machine is
// shared: run both sides in repetitions taken in turn
// (--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true)
// and compare the medians.
BENCHMARK(BM_BareNetworkAccessManager)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_OrvaniteHttpClient)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
// Each iteration: a batch of each side, in turn first.
BENCHMARK(BM_ClientAgainstBare)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    ServerThread serverThread;
    server = &serverThread;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server = nullptr;
    return 0;
}
