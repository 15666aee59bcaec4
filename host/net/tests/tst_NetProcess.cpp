// End to end with real host processes: a world server and headless clients.
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

class HostProcess
{
public:
    QProcess process;
    QString output;

    void Start(const QStringList& args)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromLocal8Bit(qgetenv("TRAVIK_BIN_DIR")) + "/Darizi", args);
    }
    /// Waits until the output matches; returns the first capture (or the match).
    QString WaitFor(const QString& pattern, int ms = 5000)
    {
        QRegularExpression re(pattern);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
        {
            output += QString::fromUtf8(process.readAll());
            const QRegularExpressionMatch m = re.match(output);
            if (m.hasMatch())
                return m.lastCapturedIndex() >= 1 ? m.captured(1) : m.captured(0);
            if (process.state() == QProcess::NotRunning)
                break;
            process.waitForReadyRead(50);
        }
        return QString();
    }
    void Stop()
    {
        if (process.state() != QProcess::NotRunning)
        {
            process.terminate();
            if (!process.waitForFinished(3000))
                process.kill();
            process.waitForFinished(1000);
        }
        output += QString::fromUtf8(process.readAll());
    }
    ~HostProcess() { Stop(); }
};

class tst_NetProcess : public QObject
{
    Q_OBJECT
private slots:
    void serverAndHeadlessClients()
    {
        const QString scene = QString::fromLocal8Bit(qgetenv("TRAVIK_TEST_SOURCE_DIR")) + "/../../../data/demo/scene.txml";
        HostProcess server;
        server.Start(QStringList() << "--server" << "--port" << "0" << "--headless" << "--file" << scene);
        const QString port = server.WaitFor("Server started on UDP port (\\d+)");
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));

        HostProcess first, second;
        first.Start(QStringList() << "--headless" << "--connect" << "127.0.0.1:" + port << "--username" << "first");
        QVERIFY2(!first.WaitFor("joined the world as connection (\\d+)").isEmpty(), qPrintable(first.output));
        second.Start(QStringList() << "--headless" << "--login" << QString("darizi://127.0.0.1:%1/?username=second").arg(port));
        const QString secondId = second.WaitFor("joined the world as connection (\\d+)");
        QVERIFY2(!secondId.isEmpty(), qPrintable(second.output));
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
        QUdpSocket taken;
        QVERIFY(taken.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
        const QString port = QString::number(taken.localPort());
        HostProcess server;
        server.Start(QStringList() << "--config" << "server.json" << "--server" << "--port" << port << "--headless");
        QVERIFY2(server.process.waitForFinished(10000), qPrintable(server.output));
        server.output += QString::fromUtf8(server.process.readAll());
        QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(server.process.exitCode() == 1, qPrintable(server.output));
        QVERIFY2(server.output.count("Error: ") == 1, qPrintable(server.output));
        QVERIFY2(server.output.contains("Error: Server: Could not bind UDP port " + port), qPrintable(server.output));
        QVERIFY2(!server.output.contains("WebSocket server listening"), qPrintable(server.output));
        QVERIFY2(!server.output.contains("Server started"), qPrintable(server.output));
    }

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
