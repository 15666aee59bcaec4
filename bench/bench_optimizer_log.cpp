// The scene optimizer's run log: 10,000 Log lines with the log file open,
// beside what they must at least do, 10,000 appends of the same HTML to a
// bare QPlainTextEdit plus the same lines written and flushed to a QFile.
// Both in every iteration, on fresh views; the counter "ratio" is the median
// of Log time over the bare time (the aim: at most 1.5). Offscreen Qt.
#include "ClientBenchMain.h"
#include "TravikScenePackager.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
const int cLines = 10000;

QString Message(int i)
{
    return QString("Copied models/chair-%1.mesh -> w1-models-1.zip#%1.mesh (4 KB)").arg(i);
}
}  // namespace

struct OptimizerLogBench
{
    static void Run(benchmark::State& state)
    {
        std::vector<double> ratios;
        double logTotal = 0, bareTotal = 0;
        for (auto _ : state)
        {
            QTemporaryDir work;
            std::unique_ptr<TravikScenePackager> p(new TravikScenePackager(nullptr, nullptr, nullptr));
            p->state.workDir = QDir(work.path());
            p->Log("start");
            QPlainTextEdit bare;
            QFile file(work.filePath("bare.txt"));
            if (!file.open(QIODevice::ReadWrite))
            {
                state.SkipWithError("cannot open the bare file");
                return;
            }
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < cLines; ++i)
                p->Log(Message(i));
            const auto t1 = std::chrono::steady_clock::now();
            for (int i = 0; i < cLines; ++i)
            {
                const QString message = Message(i);
                bare.appendHtml("<span style='color: black;'><pre>" + message.toHtmlEscaped() + "</pre></span>");
                file.write(message.toUtf8() + '\n');
                file.flush();
            }
            const auto t2 = std::chrono::steady_clock::now();
            const double log = std::chrono::duration<double>(t1 - t0).count();
            const double plain = std::chrono::duration<double>(t2 - t1).count();
            logTotal += log;
            bareTotal += plain;
            ratios.push_back(log / plain);
            state.SetIterationTime(log + plain);
        }
        std::sort(ratios.begin(), ratios.end());
        const double n = double(ratios.size());
        state.counters["log_ms"] = 1000.0 * logTotal / n;
        state.counters["bare_ms"] = 1000.0 * bareTotal / n;
        state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    }
};

static void BM_LogAgainstBareView(benchmark::State& state)
{
    OptimizerLogBench::Run(state);
}
BENCHMARK(BM_LogAgainstBareView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    return RunClientBenchmarks(argc, argv);
}
