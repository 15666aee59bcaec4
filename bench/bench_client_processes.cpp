// Initial replication to real clients: a world server process with a
// 10,000-entity scene file and N headless client processes on 127.0.0.1,
// all with the production time-outs. Reported: the time from starting the
// clients until the last of them holds the whole scene, the server's CPU
// time over that span and its memory, and the clients lost (disconnected,
// exited or not done within two minutes). The server program is
// bin/Darizi, or the one named by BENCH_SERVER_PROGRAM (to measure an older
// build beside the current clients); BENCH_CLIENT_PROGRAM names the clients'
// program the same way.
#include "BenchSceneFile.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

#include <memory>
#include <vector>

namespace
{
    const int kEntities = 10000;
    const int kDeadlineMs = 120000;

    QString Program()
    {
        const QByteArray env = qgetenv("BENCH_CLIENT_PROGRAM");
        return env.isEmpty() ? QString(DARIZI_PROGRAM) : QString::fromLocal8Bit(env);
    }

    QString ServerProgram()
    {
        const QByteArray env = qgetenv("BENCH_SERVER_PROGRAM");
        return env.isEmpty() ? QString(DARIZI_PROGRAM) : QString::fromLocal8Bit(env);
    }

    /// utime + stime in seconds, and the peak resident set in MiB.
    void ProcessUsage(qint64 pid, double& cpuSeconds, double& peakMiB)
    {
        cpuSeconds = 0;
        peakMiB = 0;
        QFile stat(QString("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly))
        {
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 13)
                cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
        }
        QFile status(QString("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    peakMiB = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }

    struct Peer
    {
        std::unique_ptr<QProcess> process;
        int entities = 0;
        bool lost = false;
        bool done = false;
        QByteArray output; // the server's, until its port is known
    };

    void StartProcess(Peer& p, const QString& program, const QStringList& args, const QString& userData)
    {
        p.process.reset(new QProcess);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DARIZI_USER_DATA_DIR", userData);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.process->setProcessEnvironment(env);
        p.process->setProcessChannelMode(QProcess::MergedChannels);
        p.process->start(program, args);
    }

    void Stop(Peer& p)
    {
        if (!p.process || p.process->state() == QProcess::NotRunning)
            return;
        p.process->terminate();
        if (!p.process->waitForFinished(5000))
            p.process->kill();
        p.process->waitForFinished(2000);
    }
}

static void BM_InitialSceneToClientProcesses(benchmark::State& state)
{
    const int clients = int(state.range(0));
    QTemporaryDir dir;
    const QString scene = dir.filePath("scene.txml");
    WriteBenchSceneFile(scene, kEntities);
    for (auto _ : state)
    {
        Peer server;
        StartProcess(server, ServerProgram(),
                     QStringList() << "--server" << "--port" << "0" << "--headless" << "--file" << scene,
                     dir.filePath("server"));
        QString port;
        QElapsedTimer wait;
        wait.start();
        const QRegularExpression started("Server started on UDP port (\\d+)");
        while (port.isEmpty() && wait.elapsed() < 60000 && server.process->state() != QProcess::NotRunning)
        {
            server.process->waitForReadyRead(100);
            server.output += server.process->readAll();
            const QRegularExpressionMatch m = started.match(QString::fromUtf8(server.output));
            if (m.hasMatch())
                port = m.captured(1);
        }
        if (port.isEmpty())
        {
            state.SkipWithError("the server did not start");
            Stop(server);
            return;
        }
        // The scene file is read before the port opens; let the server settle.
        double cpuBefore = 0, peak = 0;
        ProcessUsage(server.process->processId(), cpuBefore, peak);

        std::vector<Peer> peers(static_cast<size_t>(clients));
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < clients; ++i)
            StartProcess(peers[size_t(i)], Program(),
                         QStringList() << "--headless" << "--connect" << "127.0.0.1:" + port << "--username"
                                       << QString("bench%1").arg(i),
                         dir.filePath(QString("client%1").arg(i)));
        int finished = 0;
        double lastDoneMs = 0;
        while (finished < clients && t.elapsed() < kDeadlineMs)
        {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            server.process->readAll(); // keeps its pipe from filling
            bool any = false;
            for (Peer& p : peers)
            {
                if (p.done || p.lost)
                    continue;
                while (p.process->canReadLine())
                {
                    any = true;
                    const QByteArray line = p.process->readLine();
                    if (line.contains("Client: received entity"))
                        ++p.entities;
                    else if (line.contains("Client: connection to") && line.contains("lost"))
                        p.lost = true;
                }
                if (p.entities >= kEntities)
                {
                    p.done = true;
                    lastDoneMs = double(t.elapsed());
                    ++finished;
                }
                else if (p.lost || p.process->state() == QProcess::NotRunning)
                {
                    p.lost = true;
                    ++finished;
                }
            }
            if (!any)
                peers.front().process->waitForReadyRead(5);
        }
        double cpuAfter = 0;
        ProcessUsage(server.process->processId(), cpuAfter, peak);
        int lost = 0;
        for (const Peer& p : peers)
            lost += p.done ? 0 : 1;
        state.SetIterationTime(lastDoneMs / 1000.0);
        state.counters["last_client_s"] = lastDoneMs / 1000.0;
        state.counters["server_cpu_s"] = cpuAfter - cpuBefore;
        state.counters["server_peak_MiB"] = peak;
        state.counters["lost"] = lost;
        for (Peer& p : peers)
            Stop(p);
        Stop(server);
    }
}
BENCHMARK(BM_InitialSceneToClientProcesses)->ArgName("clients")->Arg(1)->Arg(20)->Arg(50)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
