// Run modes with real host processes: a headless world server and a headless
// client on 127.0.0.1, scripts served by a loopback HTTP server.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace
{
    /// A child process whose merged output is collected while waiting.
    struct Peer
    {
        QProcess process;
        QString output;

        // The environment and the channel mode are set before start() because QProcess reads them
        // when it launches the child; changed later, they would not reach the running process.
        void Start(const QString& program, const QStringList& args, const QString& userData = QString())
        {
            // setProcessEnvironment() replaces the child's whole environment, so the set starts as
            // a copy of this process's own and gains one variable, and that only when a directory
            // is given.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            if (!userData.isEmpty())
                env.insert("DARIZI_USER_DATA_DIR", userData);
            process.setProcessEnvironment(env);
            // Python's http.server writes its request log to stderr and its "Serving HTTP" line to
            // stdout; merged, both can be searched in output.
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(program, args);
        }
        void Read() { output += QString::fromUtf8(process.readAll()); }
        int Count(const QString& text) const { return output.count(text); }
        // Also runs when a failed QVERIFY returns early from the test, so no child outlives it.
        // The child gets three seconds to end on its own before it is killed; the last wait lets
        // QProcess notice the end before it is destroyed.
        ~Peer()
        {
            if (process.state() != QProcess::NotRunning)
            {
                process.terminate();
                if (!process.waitForFinished(3000))
                    process.kill();
                process.waitForFinished(1000);
            }
        }
    };

    /// Waits, reading every peer, until the condition holds.
    bool WaitUntil(const QList<Peer*>& peers, const std::function<bool()>& done, int ms = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
        {
            // Read first, then test: the condition sees what has arrived from all peers so far.
            for (Peer* p : peers)
                p->Read();
            if (done())
                return true;
            // No event loop runs here, so these waits are what moves child output into QProcess.
            // With three peers, one quiet pass takes about 30 ms.
            for (Peer* p : peers)
                p->process.waitForReadyRead(10);
        }
        return false;
    }

    QString ScriptEntity(int id, int mode, const QString& url)
    {
        // One arg(mode) call fills both %2 places. ScriptEntity(2, 1, url) gives entity 2 the name
        // "mode1" and run mode 1.
        return QString("<entity id=\"%1\" sync=\"1\">"
                       "<component type=\"EC_Name\" typeId=\"26\" name=\"\" sync=\"1\">"
                       "<attribute value=\"mode%2\" name=\"Name\" id=\"name\" type=\"string\"/></component>"
                       "<component type=\"EC_Script\" typeId=\"5\" name=\"\" sync=\"1\">"
                       "<attribute value=\"%3\" name=\"Script ref\" id=\"scriptRef\" type=\"AssetReferenceList\"/>"
                       "<attribute value=\"true\" name=\"Run on load\" id=\"runOnLoad\" type=\"bool\"/>"
                       "<attribute value=\"%2\" name=\"Run mode\" id=\"runMode\" type=\"int\"/></component>"
                       "</entity>\n")
            .arg(id)
            .arg(mode)
            .arg(url);
    }
}

class tst_ScriptProcess : public QObject
{
    Q_OBJECT
private slots:
    // Expects mode 0 to run on both sides, mode 1 on the client alone and mode 2 on the server
    // alone. Each mode has its own script and its own entity, whose id is mode + 1, so a log line
    // tells which script ran where.
    void runModes()
    {
        // Declared before the peers, so it is destroyed after them: the processes have stopped by
        // the time their directories are removed.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QDir root(dir.path());
        QVERIFY(root.mkpath("www") && root.mkpath("server") && root.mkpath("client"));
        for (int mode = 0; mode < 3; ++mode)
        {
            // The file closes at the end of each pass, which flushes the script to disk before the
            // web server can be asked for it.
            QFile f(root.filePath(QString("www/mode%1.js").arg(mode)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QString("print('mode %1 ran in entity ' + me.id);\n").arg(mode).toUtf8());
        }

        // The file server: Python's, as a real peer on a free port.
        Peer web;
        web.process.setWorkingDirectory(root.filePath("www"));
        // With -u Python does not buffer its output; otherwise the line with the port could stay
        // in the pipe's buffer and the wait below would run out.
        web.Start("/usr/bin/python3", QStringList() << "-u" << "-m" << "http.server" << "--bind" << "127.0.0.1" << "0");
        QRegularExpression served("port (\\d+)");
        QString httpPort;
        // captured(1) is empty until the line has arrived, so the lambda both stores the port and
        // says when to stop.
        QVERIFY2(WaitUntil({&web}, [&] { httpPort = served.match(web.output).captured(1); return !httpPort.isEmpty(); }),
                 qPrintable(web.output));
        const QString base = "http://127.0.0.1:" + httpPort + "/";

        QFile sceneFile(root.filePath("scene.txml"));
        QVERIFY(sceneFile.open(QIODevice::WriteOnly));
        QString txml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scene>\n";
        for (int mode = 0; mode < 3; ++mode)
            txml += ScriptEntity(mode + 1, mode, base + QString("mode%1.js").arg(mode));
        txml += "</scene>\n";
        sceneFile.write(txml.toUtf8());
        // Closed, and so flushed, before the server process opens it by name.
        sceneFile.close();

        const QString darizi = QString::fromLocal8Bit(qgetenv("TRAVIK_BIN_DIR")) + "/Darizi";
        Peer server;
        // Server and client get separate user data directories, so neither finds the other's
        // downloads and the request counts below stay predictable.
        server.Start(darizi, QStringList() << "--server" << "--headless" << "--port" << "0" << "--file" << sceneFile.fileName(),
                     root.filePath("server"));
        QRegularExpression started("Server started on UDP port (\\d+)");
        QString port;
        QVERIFY2(WaitUntil({&server}, [&] { port = started.match(server.output).captured(1); return !port.isEmpty(); }),
                 qPrintable(server.output));
        Peer client;
        client.Start(darizi, QStringList() << "--headless" << "--connect" << "127.0.0.1:" + port << "--username" << "scripted",
                     root.filePath("client"));

        auto line = [&](int mode, int entity) {
            return QString("[Script %1mode%2.js]: mode %2 ran in entity %3").arg(base).arg(mode).arg(entity);
        };
        QVERIFY2(WaitUntil({&web, &server, &client},
                           [&] {
                               // Compares with exactly 1: a line already printed twice does not
                               // meet the condition, so the wait runs out and the test fails with
                               // both logs.
                               return server.Count(line(0, 1)) == 1 && server.Count(line(2, 3)) == 1 &&
                                      client.Count(line(0, 1)) == 1 && client.Count(line(1, 2)) == 1;
                           }),
                 qPrintable(server.output + "\n----\n" + client.output));
        // Fence: the file server has answered each side's requests, one per
        // script that runs there (each process has its own asset cache).
        QVERIFY2(WaitUntil({&web, &server, &client},
                           [&] {
                               return web.Count("GET /mode0.js") == 2 && web.Count("GET /mode1.js") == 1 &&
                                      web.Count("GET /mode2.js") == 1;
                           }),
                 qPrintable(web.output));
        // Absence is tested only after both waits; tested earlier, a count of 0 could just mean
        // that the script had not arrived yet.
        QCOMPARE(server.Count("mode 1 ran"), 0);
        QCOMPARE(client.Count("mode 2 ran"), 0);
        // "GET /" is part of each request line, so this is the total: 2 + 1 + 1. A client that
        // fetched mode2.js without running it would raise it to 5.
        QCOMPARE(web.Count("GET /"), 4);
    }
};

// Runs on a QCoreApplication, so the test itself needs no display.
QTEST_GUILESS_MAIN(tst_ScriptProcess)
#include "tst_ScriptProcess.moc"
