// Initial replication to real clients: a world server process with a
// 10,000-entity scene file and N headless client processes on 127.0.0.1,
// all with the production time-outs. Reported: the time from starting the
// clients until the last of them holds the whole scene, the server's CPU
// time over that span and its memory, and the clients lost (disconnected,
// exited or not done within two minutes). The bound: the bare ENet fan-out
// of the same bytes (the scene's records as the server encodes them) in the
// same messages to as many processes of this program's own ("--fan-out-
// receiver"), which take them and do nothing else. And the idle server: its
// CPU time over 60 s with the scene and no users. The server program is
// bin/Darizi, or the one named by BENCH_SERVER_PROGRAM (to measure an older
// build beside the current clients); BENCH_CLIENT_PROGRAM names the clients'
// program the same way.
#include "BenchSceneFile.h"
#include "EnetEndpoint.h"
#include "Framework.h"
#include "NetMessageIds.h"
#include "Scene.h"
#include "SceneSyncState.h"
#include "Server.h"
#include "UserConnection.h"

#include <enet/enet.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstring>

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
        // A server takes every client from this machine.
        if (args.contains("--server"))
        {
            QDir().mkpath(userData + "/configuration");
            QSettings settings(userData + "/configuration/darizi.ini", QSettings::IniFormat);
            settings.setValue("server limits/users per address", 256);
        }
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

namespace
{
    /// An external user that keeps only the sizes of what it is sent.
    class CountingUser : public UserConnection
    {
    public:
        QList<int> messageBytes;
        QString ConnectionType() const override { return "count"; }
        void Send(kNet::message_id_t id, const char*, size_t numBytes, bool, bool, unsigned long, unsigned long) override
        {
            if (id == DariziLogic::Msg::CreateEntities)
                messageBytes << int(numBytes) + 2;
        }
        void Disconnect() override {}
        void Close() override {}
    };

    Framework* InProcessFramework()
    {
        static char arg0[] = "bench", arg1[] = "--headless";
        static char* argv[] = {arg0, arg1};
        static Framework* fw = new Framework(2, argv);
        return fw;
    }

    /// The CreateEntities messages the server sends one user for the scene.
    QList<int> SceneMessageSizes(const QString& sceneFile)
    {
        Framework* fw = InProcessFramework();
        ScenePtr scene(new Scene("DariziServer", fw, false, true));
        scene->LoadSceneXML(sceneFile, true, true, AttributeChange::Default);
        DariziLogic::Server server(fw);
        server.SetScene(scene);
        server.SetAutomaticReplication(false);
        server.Start(0);
        boost::shared_ptr<CountingUser> user(new CountingUser);
        server.AddExternalUser(user);
        for (int i = 0; i < 100 && user->SyncState() && user->SyncState()->NumEntities() < kEntities; ++i)
            server.SendReplication();
        server.Stop();
        return user->messageBytes;
    }

    /// The datagrams of the world server and its clients on 127.0.0.1.
    void UseLoopbackDatagrams(ENetHost* host)
    {
        host->mtu = DariziLogic::EnetEndpoint::LoopbackDatagramBytes;
        for (size_t i = 0; i < host->peerCount; ++i)
            host->peers[i].mtu = host->mtu;
    }

    /// The fan-out's receiver: connects, takes what comes, prints "got N"
    /// once it holds bytes, and exits when the sender disconnects.
    int FanOutReceiver(const char* port, long long bytes)
    {
        if (enet_initialize() != 0)
            return 1;
        ENetHost* host = enet_host_create(nullptr, 1, 3, 0, 0);
        UseLoopbackDatagrams(host);
        ENetAddress address;
        enet_address_set_host(&address, "127.0.0.1");
        address.port = enet_uint16(atoi(port));
        enet_host_connect(host, &address, 3, 0);
        long long got = 0;
        bool said = false;
        ENetEvent event;
        while (enet_host_service(host, &event, 1000) >= 0)
        {
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
            {
                got += (long long)event.packet->dataLength;
                enet_packet_destroy(event.packet);
                if (!said && got >= bytes)
                {
                    printf("got %lld\n", got);
                    fflush(stdout);
                    said = true;
                }
            }
            else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                break;
        }
        enet_host_destroy(host);
        return 0;
    }
}

// The bound of the client rows: the scene's messages from one ENet host to
// N receiver processes, each given them as it takes them (a window of the
// server's send budget), reliable and in order.
static void BM_BareEnetFanOut(benchmark::State& state)
{
    const int clients = int(state.range(0));
    QTemporaryDir dir;
    const QString sceneFile = dir.filePath("scene.txml");
    WriteBenchSceneFile(sceneFile, kEntities);
    const QList<int> sizes = SceneMessageSizes(sceneFile);
    long long total = 0;
    for (int n : sizes)
        total += n;
    const long long budget = DariziLogic::ServerLimits().sendBudgetBytes;
    for (auto _ : state)
    {
        enet_initialize();
        ENetAddress address;
        address.host = ENET_HOST_ANY;
        address.port = 0;
        ENetHost* host = enet_host_create(&address, size_t(clients), 3, 0, 0);
        host->duplicatePeers = size_t(clients);
        UseLoopbackDatagrams(host);
        enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, 4 << 20);
        enet_socket_set_option(host->socket, ENET_SOCKOPT_SNDBUF, 4 << 20);
        ENetAddress bound;
        enet_socket_get_address(host->socket, &bound);
        std::vector<Peer> peers(static_cast<size_t>(clients));
        QElapsedTimer t;
        t.start();
        for (Peer& p : peers)
            StartProcess(p, QCoreApplication::applicationFilePath(),
                         QStringList() << "--fan-out-receiver" << QString::number(bound.port) << QString::number(total),
                         dir.path());
        struct Out
        {
            ENetPeer* peer;
            int next;
        };
        std::vector<Out> outs;
        int done = 0;
        double lastDoneMs = 0;
        std::vector<char> bytes(size_t(256 * 1024), 'x');
        while (done < clients && t.elapsed() < kDeadlineMs)
        {
            ENetEvent event;
            while (enet_host_service(host, &event, 1) > 0)
                if (event.type == ENET_EVENT_TYPE_CONNECT)
                    outs.push_back(Out{event.peer, 0});
                else if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
            for (Out& o : outs)
                while (o.next < sizes.size())
                {
                    // What waits for this receiver: sent and not acknowledged, or queued.
                    size_t waiting = o.peer->reliableDataInTransit;
                    for (ENetListIterator it = enet_list_begin(&o.peer->outgoingCommands);
                         it != enet_list_end(&o.peer->outgoingCommands); it = enet_list_next(it))
                        waiting += reinterpret_cast<ENetOutgoingCommand*>(it)->fragmentLength;
                    if ((long long)waiting + sizes[o.next] >= budget)
                        break;
                    ENetPacket* packet = enet_packet_create(bytes.data(), size_t(sizes[o.next]), ENET_PACKET_FLAG_RELIABLE);
                    enet_peer_send(o.peer, 0, packet);
                    ++o.next;
                }
            enet_host_flush(host);
            for (Peer& p : peers)
            {
                if (p.done)
                    continue;
                while (p.process->canReadLine())
                    if (p.process->readLine().startsWith("got "))
                    {
                        p.done = true;
                        ++done;
                        lastDoneMs = double(t.elapsed());
                    }
                if (!p.done)
                    p.process->waitForReadyRead(0);
            }
        }
        state.SetIterationTime(lastDoneMs / 1000.0);
        state.counters["last_client_s"] = lastDoneMs / 1000.0;
        state.counters["bytes_per_client"] = double(total);
        state.counters["lost"] = clients - done;
        for (Out& o : outs)
            enet_peer_disconnect(o.peer, 0);
        enet_host_flush(host);
        for (Peer& p : peers)
            Stop(p);
        enet_host_destroy(host);
    }
}
BENCHMARK(BM_BareEnetFanOut)->ArgName("clients")->Arg(1)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
        int finished = 0, loginsFailed = 0;
        double lastDoneMs = 0;
        // BENCH_LOG_DIR keeps the server's output (each read marked "@ms"
        // since the clients started) and the lines of the
        // clients that did not get the scene (all but the entities).
        const QString logDir = QString::fromLocal8Bit(qgetenv("BENCH_LOG_DIR"));
        QFile serverLog(logDir + QString("/server-%1.log").arg(clients));
        if (!logDir.isEmpty())
            serverLog.open(QIODevice::WriteOnly | QIODevice::Truncate);
        std::vector<QByteArray> clientLines(peers.size());
        while (finished < clients && t.elapsed() < kDeadlineMs)
        {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const QByteArray serverOutput = server.process->readAll(); // keeps its pipe from filling
            if (serverLog.isOpen() && !serverOutput.isEmpty())
                serverLog.write("@" + QByteArray::number(t.elapsed()) + "\n" + serverOutput);
            bool any = false;
            for (size_t i = 0; i < peers.size(); ++i)
            {
                Peer& p = peers[i];
                if (p.done || p.lost)
                    continue;
                while (p.process->canReadLine())
                {
                    any = true;
                    const QByteArray line = p.process->readLine();
                    if (line.contains("Client: received entity"))
                        ++p.entities;
                    else if (!logDir.isEmpty())
                        clientLines[i] += QByteArray::number(t.elapsed()) + " " + line;
                    if (line.contains("Client: connection to") && line.contains("lost"))
                        p.lost = true;
                    // A failed login is logged twice (by the connection and
                    // by the module): the client counts once.
                    else if (line.contains("login failed") && !p.lost)
                    {
                        p.lost = true;
                        ++loginsFailed;
                    }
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
        if (!logDir.isEmpty())
        {
            QFile lostLog(logDir + QString("/lost-%1.log").arg(clients));
            lostLog.open(QIODevice::WriteOnly | QIODevice::Truncate);
            for (size_t i = 0; i < peers.size(); ++i)
                if (!peers[i].done)
                    lostLog.write("== client " + QByteArray::number(int(i)) + "\n" + clientLines[i] +
                                  peers[i].process->readAll());
        }
        int lost = 0;
        for (const Peer& p : peers)
            lost += p.done ? 0 : 1;
        state.SetIterationTime(lastDoneMs / 1000.0);
        state.counters["last_client_s"] = lastDoneMs / 1000.0;
        state.counters["server_cpu_s"] = cpuAfter - cpuBefore;
        state.counters["server_peak_MiB"] = peak;
        state.counters["lost"] = lost;
        state.counters["logins_failed"] = loginsFailed;
        for (Peer& p : peers)
            Stop(p);
        Stop(server);
    }
}
BENCHMARK(BM_InitialSceneToClientProcesses)->ArgName("clients")->Arg(1)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A world server with the scene and nobody in it: CPU % of one core over 60 s.
static void BM_IdleServer(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString scene = dir.filePath("scene.txml");
    WriteBenchSceneFile(scene, kEntities);
    for (auto _ : state)
    {
        Peer server;
        StartProcess(server, ServerProgram(),
                     QStringList() << "--server" << "--port" << "0" << "--headless" << "--file" << scene,
                     dir.filePath("server"));
        QElapsedTimer wait;
        wait.start();
        while (!server.output.contains("Server started on UDP port") && wait.elapsed() < 60000 &&
               server.process->state() != QProcess::NotRunning)
        {
            server.process->waitForReadyRead(100);
            server.output += server.process->readAll();
        }
        double before = 0, after = 0, peak = 0;
        ProcessUsage(server.process->processId(), before, peak);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000)
        {
            server.process->waitForReadyRead(1000);
            server.process->readAll();
        }
        ProcessUsage(server.process->processId(), after, peak);
        const double seconds = double(t.elapsed()) / 1000.0;
        state.SetIterationTime(seconds);
        state.counters["cpu_percent_of_a_core"] = 100.0 * (after - before) / seconds;
        state.counters["server_peak_MiB"] = peak;
        Stop(server);
    }
}
BENCHMARK(BM_IdleServer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--fan-out-receiver") == 0)
        return FanOutReceiver(argv[2], atoll(argv[3]));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
