// End to end with real host processes: a world server and headless clients.
#include "HostProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QUdpSocket>

#include <memory>

#include <signal.h>
#include <sys/types.h>
#include <vector>

// Starts real host programs as child processes and judges them by what they print and how they
// exit. A test that needs a running world asks for port 0, takes the port actually opened from the
// server's output and hands it to the clients. The steps are chained through that output: a port
// or connection id captured from one process is the text looked for next in it or in another.
// Failed checks print the collected output of the process concerned, as there is no other view
// into it.
class tst_NetProcess : public QObject
{
    Q_OBJECT
private slots:
    void serverAndHeadlessClients()
    {
        // The scene is found relative to the test's source directory, which the test run has to
        // supply in the environment.
        const QString scene = QString::fromLocal8Bit(qgetenv("TRAVIK_TEST_SOURCE_DIR")) + "/../../../data/demo/scene.txml";
        HostProcess server;
        server.Start(QStringList() << "--server" << "--port" << "0" << "--headless" << "--file" << scene);
        // The captured digits become the clients' target port. An empty result is treated as the
        // line not having appeared.
        const QString port = server.WaitFor("Server started on UDP port (\\d+)");
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));

        HostProcess first, second;
        first.Start(QStringList() << "--headless" << "--connect" << "127.0.0.1:" + port << "--username" << "first");
        QVERIFY2(!first.WaitFor("joined the world as connection (\\d+)").isEmpty(), qPrintable(first.output));
        // Started only after the first client has joined, so that the first is there to see this
        // one arrive. It logs in by URL instead of --connect, which covers both ways in.
        second.Start(QStringList() << "--headless" << "--login" << QString("darizi://127.0.0.1:%1/?username=second").arg(port));
        const QString secondId = second.WaitFor("joined the world as connection (\\d+)");
        QVERIFY2(!secondId.isEmpty(), qPrintable(second.output));
        // The id the second client printed about itself must be the one the first client is told,
        // so both processes have to agree on it.
        QVERIFY2(!first.WaitFor(QString("user %1 \\(second\\) joined").arg(secondId)).isEmpty(), qPrintable(first.output));
        QVERIFY2(!second.WaitFor("user \\d+ \\(first\\) joined").isEmpty(), qPrintable(second.output));
        // The demo scene's entities reach the client.
        QVERIFY2(!second.WaitFor("received entity 3 \"Box\" with EC_Name, EC_Placeable, EC_Mesh, EC_DynamicComponent \"Greeting\"").isEmpty(), qPrintable(second.output));
        second.Stop();
        QVERIFY2(!first.WaitFor(QString("user %1 left").arg(secondId)).isEmpty(), qPrintable(first.output));
    }

    // A world server whose UDP port is taken says so once and exits 1
    // before any plug-in (the WebSocket gateway) starts listening.
    void serverThatCannotBindItsPortExits()
    {
        // Lives to the end of the test, so the port stays occupied for as long as the server runs.
        // DontShareAddress keeps another socket from binding it as well.
        QUdpSocket taken;
        QVERIFY(taken.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
        const QString port = QString::number(taken.localPort());
        HostProcess server;
        server.Start(QStringList() << "--config" << "server.json" << "--server" << "--port" << port << "--headless");
        // The server is expected to end by itself, so the test waits for the process and not for a
        // line of output.
        QVERIFY2(server.process.waitForFinished(10000), qPrintable(server.output));
        // What is still in the pipe after the exit has to be added before the messages are counted
        // below.
        server.output += QString::fromUtf8(server.process.readAll());
        // Comes before the exit code check, as the code means nothing after a crash.
        QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(server.process.exitCode() == 1, qPrintable(server.output));
        // Together with the next check this makes the bind failure the one error printed: a second
        // error of another kind would raise the count.
        QVERIFY2(server.output.count("Error: ") == 1, qPrintable(server.output));
        QVERIFY2(server.output.contains("Error: Server: Could not bind UDP port " + port), qPrintable(server.output));
        QVERIFY2(!server.output.contains("WebSocket server listening"), qPrintable(server.output));
        QVERIFY2(!server.output.contains("Server started"), qPrintable(server.output));
    }

    // Client processes join at once from one address, with the default
    // limits (but for the users one address may have in the world: this
    // machine is a rig of a hundred) and the production time-outs, and each
    // gets the whole scene:
    // the server hands the scene out as the clients take it, so none of them
    // is dropped by the burst or left with part of it. One suspended during
    // its catch-up holds nobody back, and completes once continued.
    void manyClientsAllGetTheScene_data()
    {
        QTest::addColumn<int>("clients");
        QTest::addColumn<bool>("suspendOne");
        QTest::newRow("twenty") << 20 << false;
        QTest::newRow("a hundred, one suspended for a while") << 100 << true;
    }

    // Writes the scene and the server's settings, starts the server and then the clients without
    // waiting in between, and polls their output in one loop until each has logged all entities.
    // Suspending and continuing one client happens inside the same loop, since the other pipes
    // must go on being read meanwhile.
    void manyClientsAllGetTheScene()
    {
        QFETCH(int, clients);
        QFETCH(bool, suspendOne);
        // With a text of 200 characters in each, the scene carries 2,000,000 characters of values
        // per client, or 200 million for the hundred.
        const int entities = 10000;
        // Declared before the processes and so destroyed after them, since they have their data
        // directories in it.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString scene = dir.filePath("scene.txml");
        {
            // The block ends the stream and then the file, which flushes the text to disk before
            // the server is told to load it.
            QFile f(scene);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QTextStream out(&f);
            out << "<!DOCTYPE Scene>\n<scene>\n";
            for (int i = 1; i <= entities; ++i)
                out << " <entity id=\"" << i << "\"><component type=\"EC_Name\" sync=\"1\">"
                    << "<attribute value=\"Entity" << i << "\" name=\"Name\" id=\"name\"/></component>"
                    << "<component type=\"EC_DynamicComponent\" name=\"Data\" sync=\"1\">"
                    << "<attribute value=\"" << QString(200, QChar('a' + i % 26)) << "\" name=\"text\" id=\"text\" type=\"string\"/>"
                    << "</component></entity>\n";
            out << "</scene>\n";
        }
        HostProcess server;
        {
            QDir().mkpath(dir.filePath("server/configuration"));
            // QSettings writes its file at the latest when destroyed, so the block makes sure that
            // the limit is on disk before the server starts.
            QSettings settings(dir.filePath("server/configuration/darizi.ini"), QSettings::IniFormat);
            settings.setValue("server limits/users per address", clients);
        }
        // Setting a process environment replaces the inherited one, so it begins as a copy of the
        // system's and gets one entry more.
        QProcessEnvironment serverEnv = QProcessEnvironment::systemEnvironment();
        serverEnv.insert("DARIZI_USER_DATA_DIR", dir.filePath("server"));
        server.process.setProcessEnvironment(serverEnv);
        server.Start(QStringList() << "--server" << "--port" << "0" << "--headless" << "--file" << scene);
        // Gets a longer wait than in the small test, as ten thousand entities have to be loaded.
        const QString port = server.WaitFor("Server started on UDP port (\\d+)", 30000);
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));

        // Held by pointer because a QProcess can be neither copied nor moved when the vector
        // grows. The index is the client number, here and in the counters.
        std::vector<std::unique_ptr<HostProcess>> peers;
        std::vector<int> received(size_t(clients), 0);
        for (int i = 0; i < clients; ++i)
        {
            peers.emplace_back(new HostProcess);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DARIZI_USER_DATA_DIR", dir.filePath(QString("client%1").arg(i)));
            peers.back()->process.setProcessEnvironment(env);
            peers.back()->Start(QStringList() << "--headless" << "--connect" << "127.0.0.1:" + port << "--username"
                                              << QString("many%1").arg(i));
        }
        // The suspended one stops a tenth into its scene and goes on once
        // the others have taken two whole scenes more meanwhile (well
        // within the time-outs).
        const int suspended = suspendOne ? clients / 2 : -1;
        // Moves forward only. Without a client to suspend the index is -1 and the state stays at
        // NotYet.
        enum { NotYet, Stopped, Continued } suspension = NotYet;
        qint64 othersAtStop = 0;
        auto othersReceived = [&]() {
            qint64 n = 0;
            for (int i = 0; i < clients; ++i)
                if (i != suspended)
                    n += received[size_t(i)];
            return n;
        };
        // Bounded only so that a fault fails the test instead of hanging it.
        QElapsedTimer t;
        t.start();
        // Counted afresh in each round from the counters, so a client is not added twice.
        int done = 0;
        QString problems;
        while (done < clients && t.elapsed() < 200000)
        {
            // Reads every client's pipe: a client whose output is not read
            // blocks on its log and stops answering the server.
            QCoreApplication::processEvents();
            bool any = false;
            done = 0;
            for (int i = 0; i < clients; ++i)
            {
                QProcess& p = peers[size_t(i)]->process;
                // Takes whole lines only; the beginning of a line stays buffered until a later
                // round brings the rest.
                while (p.canReadLine())
                {
                    any = true;
                    const QByteArray line = p.readLine();
                    if (line.contains("Client: received entity"))
                        ++received[size_t(i)];
                    else if (line.contains("lost") || line.contains("login failed"))
                        problems += QString("client %1: %2").arg(i).arg(QString::fromUtf8(line));
                }
                // Being complete is tested first, so an exit is a problem only for a client that
                // still lacks entities.
                if (received[size_t(i)] >= entities)
                    ++done;
                else if (p.state() == QProcess::NotRunning)
                    problems += QString("client %1 exited with %2 entities\n").arg(i).arg(received[size_t(i)]);
            }
            // One problem ends the test at once, with the counts of all clients and the last 3000
            // characters of the server's warnings and errors.
            if (!problems.isEmpty())
            {
                server.output += QString::fromUtf8(server.process.readAll());
                QStringList counts;
                for (int n : received)
                    counts << QString::number(n);
                QStringList warnings;
                for (const QString& line : server.output.split('\n'))
                    if (line.contains("Warning") || line.contains("Error"))
                        warnings << line;
                QFAIL(qPrintable(problems + "entities per client: " + counts.join(", ") + "\n" + warnings.join('\n').right(3000)));
            }
            // The index is checked before it is used, as it may be -1. In the row of a hundred,
            // client 50 is stopped at 1000 entities.
            if (suspension == NotYet && suspended >= 0 && received[size_t(suspended)] >= entities / 10)
            {
                // SIGSTOP cannot be caught or ignored, so the client halts wherever it is in its
                // scene.
                QCOMPARE(kill(pid_t(peers[size_t(suspended)]->process.processId()), SIGSTOP), 0);
                suspension = Stopped;
                // The others' progress is measured from here. The client is continued once they
                // have 20,000 entities more, or once all 99 are complete if they had fewer left to
                // take.
                othersAtStop = othersReceived();
            }
            else if (suspension == Stopped &&
                     (othersReceived() - othersAtStop >= 2 * entities || done == clients - 1))
            {
                // Its count can still rise a little after the stop from lines already in the pipe.
                // Had it reached the full scene, the stop would have proved nothing about catching
                // up.
                QVERIFY2(received[size_t(suspended)] < entities, "the suspended client finished while stopped");
                QCOMPARE(kill(pid_t(peers[size_t(suspended)]->process.processId()), SIGCONT), 0);
                suspension = Continued;
            }
            // The server's pipe is emptied as well, and its text is kept for the checks after the
            // loop.
            server.output += QString::fromUtf8(server.process.readAll());
            // Sleeps only after a round without a line. The wait ends at the first client with
            // output, and takes up to 20 ms for each silent one before it.
            if (!any && done < clients)
                for (auto& p : peers)
                    if (p->process.waitForReadyRead(20))
                        break;
        }
        // After a time-out the client may still be stopped. It is continued before the checks
        // below, which can leave the function.
        if (suspension == Stopped)
            kill(pid_t(peers[size_t(suspended)]->process.processId()), SIGCONT);
        QStringList counts;
        for (int n : received)
            counts << QString::number(n);
        QVERIFY2(done == clients, qPrintable("entities per client: " + counts.join(", ") + "\n" + server.output.right(2000)));
        // Guards against a pass in which the suspension never took place, for example because the
        // clients finished first.
        QVERIFY(!suspendOne || suspension == Continued);
        QVERIFY2(!server.output.contains("timed out") && !server.output.contains("lost") && !server.output.contains("refused"),
                 qPrintable(server.output.right(2000)));
    }

    // Needs no server. The login gives up after 500 ms and the test waits up to 4000, which leaves
    // time for the process itself to start.
    void unreachableServerFailsTheLogin()
    {
        HostProcess client;
        // Port 9 (discard) has no ENet server on loopback.
        client.Start(QStringList() << "--headless" << "--connect" << "127.0.0.1:9" << "--loginTimeout" << "500");
        QVERIFY2(!client.WaitFor("login failed", 4000).isEmpty(), qPrintable(client.output));
    }
};

QTEST_GUILESS_MAIN(tst_NetProcess)
#include "tst_NetProcess.moc"
