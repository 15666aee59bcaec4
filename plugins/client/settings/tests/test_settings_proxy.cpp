// The application-wide HTTP proxy against a real proxy: Debian's tinyproxy on
// 127.0.0.1, started here with a configuration of its own, in front of a
// small HTTP server on 127.0.0.1. The shared HTTP client's requests go
// through the proxy exactly when the settings say so.
#include "HttpTestServer.h"
#include "OrvaniteHttpClient.h"
#include "OrvaniteHttpPlugin.h"
#include "OrvaniteHttpRequest.h"
#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "TravikSettings.h"

#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>


/// Answers every request with 200 "ok" and keeps the request heads.
class TinyHttpServer : public HttpTestServer
{
public:
    TinyHttpServer()
    {
        closeConnections = true;
        SetHandler([this](const TestHttpRequest& r) {
            heads << QString::fromLatin1(r.head);
            TestHttpResponse response;
            response.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/plain"));
            response.body = "ok";
            return response;
        });
    }
    quint16 serverPort() const { return Port(); }
    QStringList heads;
};

/// tinyproxy in the foreground with its own configuration and log file.
class TinyProxy
{
public:
    bool Start(const QString& folder)
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        port = probe.serverPort();
        probe.close();
        logPath = folder + "/tinyproxy.log";
        const QString confPath = folder + "/tinyproxy.conf";
        QFile conf(confPath);
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write(QString("Port %1\nListen 127.0.0.1\nTimeout 30\nLogFile \"%2\"\nLogLevel Info\n"
                           "MaxClients 20\nAllow 127.0.0.1\n")
                       .arg(port)
                       .arg(logPath)
                       .toUtf8());
        conf.close();
        process.start("/usr/bin/tinyproxy", {"-d", "-c", confPath});
        if (!process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i)
        {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(100))
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    ~TinyProxy()
    {
        if (process.state() != QProcess::NotRunning)
        {
            process.terminate();
            if (!process.waitForFinished(3000))
                process.kill();
            process.waitForFinished(1000);
        }
    }
    QString Log() const
    {
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QProcess process;
    quint16 port = 0;
    QString logPath;
};

/// Qt never sends requests for "localhost" or a loopback address through a
/// proxy, so the requests name the server by another name that /etc/hosts
/// maps to 127.0.0.1 (the machine's own name, typically); the proxy and the
/// direct path both find it there, without asking a name server.
QString LoopbackAlias()
{
    QFile hosts("/etc/hosts");
    if (!hosts.open(QIODevice::ReadOnly))
        return QString();
    for (const QString& line : QString::fromLatin1(hosts.readAll()).split('\n'))
    {
        const QStringList fields = line.section('#', 0, 0).split(QRegExp("\\s+"), Qt::SkipEmptyParts);
        if (fields.size() < 2 || fields.first() != "127.0.0.1")
            continue;
        for (int i = 1; i < fields.size(); ++i)
            if (!fields[i].startsWith("localhost"))
                return fields[i];
    }
    return QString();
}

class TestTravikSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    TinyProxy proxy;
    TinyHttpServer server;
    OrvaniteHttpClientPtr client;
    int requestNumber = 0;
    QString serverHost;

    /// One GET of the shared client; whether it went through the proxy (as
    /// its log and the Via header the proxy adds tell).
    bool RequestThroughProxy()
    {
        const QString path = QString("/settings-request-%1").arg(++requestNumber);
        const QString url = QString("http://%1:%2%3").arg(serverHost).arg(server.serverPort()).arg(path);
        const int headsBefore = server.heads.size();
        OrvaniteHttpRequestPtr request = client->Get(url);
        if (!request)
        {
            QTest::qFail("no request", __FILE__, __LINE__);
            return false;
        }
        QSignalSpy finished(request.get(), &OrvaniteHttpRequest::Finished);
        if (!finished.wait(10000) || finished.first().at(1).toInt() != 200)
        {
            QTest::qFail("request failed", __FILE__, __LINE__);
            return false;
        }
        for (int i = 0; i < 200 && server.heads.size() == headsBefore; ++i)
            QTest::qWait(25);
        if (server.heads.size() != headsBefore + 1)
        {
            QTest::qFail("the server did not see the request once", __FILE__, __LINE__);
            return false;
        }
        const bool via = server.heads.last().contains("Via:", Qt::CaseInsensitive);
        bool logged = false;
        for (int i = 0; i < 20 && !logged; ++i, QTest::qWait(25))
            logged = proxy.Log().contains("GET " + url + " HTTP/1.1");
        if (via != logged)
            QTest::qFail("proxy log and the forwarded request disagree", __FILE__, __LINE__);
        return via && logged;
    }

private slots:
    void initTestCase()
    {
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
        qunsetenv("no_proxy");
        QVERIFY(folder.isValid());
        serverHost = LoopbackAlias();
        if (serverHost.isEmpty())
            QSKIP("No name besides localhost maps to 127.0.0.1 in /etc/hosts; Qt never proxies loopback addresses.");
        QVERIFY(server.Listen());
        QVERIFY2(proxy.Start(folder.path()), "tinyproxy did not start");
        // The process's shared client, as the web service client uses it.
        OrvaniteHttpPlugin* http = new OrvaniteHttpPlugin();
        Framework::instance->RegisterModule(http);
        Framework::instance->InitializeModules();
        client = http->Client();
        QVERIFY(client);
    }

    void cleanupTestCase() { client.reset(); }

    void manualProxyAtStart()
    {
        FreshConfig config;
        config.SetClient("httpproxytype", 2);
        config.SetClient("httpproxyhost", "  127.0.0.1 ");
        config.SetClient("httpproxyport", proxy.port);
        LogCapture log;
        TravikSettings s(Framework::instance);
        QVERIFY(log.Contains(QString("[TravikSettings]: Enabling system wide HTTP proxy: type=3 host=127.0.0.1 port=%1 "
                                     "capabilities=")
                                 .arg(proxy.port)));
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QString("127.0.0.1"));
        QVERIFY(RequestThroughProxy());
    }

    void disabledRemovesTheProxy()
    {
        FreshConfig config;
        config.SetClient("httpproxytype", 2);
        config.SetClient("httpproxyhost", "127.0.0.1");
        config.SetClient("httpproxyport", proxy.port);
        TravikSettings s(Framework::instance);
        s.InitUi();
        QVERIFY(!s.ui_.lineEditProxyHost->isHidden());
        QVERIFY(RequestThroughProxy());

        s.ui_.comboBoxProxySelection->setCurrentIndex(0);
        QVERIFY(s.ui_.lineEditProxyHost->isHidden());
        s.SaveSettings(true);
        QCOMPARE(config.Client("httpproxytype").toInt(), 0);
        QCOMPARE(config.Client("httpproxyhost").toString(), QString());
        QCOMPARE(config.Client("httpproxyport").toInt(), 0);
        QCOMPARE(s.lastSplash_, QString("You need to restart Travik for all the settings to be applied"));
        QVERIFY(!RequestThroughProxy());
    }

    void invalidManualSettingsRefused_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no host") << "  " << 3128 << "no host given";
        QTest::newRow("port 0") << "127.0.0.1" << 0 << "the port must be between 1 and 65535";
        QTest::newRow("user information") << "joe:secret@127.0.0.1" << 3128
                                          << "the host must be a plain host name or address";
        QTest::newRow("blank inside") << "127.0.0.1 x" << 3128 << "the host must be a plain host name or address";
    }

    void invalidManualSettingsRefused()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, reason);
        FreshConfig config;
        config.SetClient("httpproxytype", 2);
        config.SetClient("httpproxyhost", "127.0.0.1");
        config.SetClient("httpproxyport", proxy.port);
        config.SetClient("graphicsmode", 5);  // no restart notice on top
        TravikSettings s(Framework::instance);
        s.InitUi();

        LogCapture log;
        s.ui_.lineEditProxyHost->setText(host);
        s.ui_.spinBoxProxyPort->setValue(port);
        s.ui_.boxEnableSounds->setChecked(false);
        s.SaveSettings(true);
        const QString message = "HTTP proxy settings were not changed: " + reason + ".";
        QVERIFY(log.Contains("Error: [TravikSettings]: " + message));
        QCOMPARE(s.ui_.labelProxyError->text(), message);
        QVERIFY(!s.ui_.labelProxyError->isHidden());
        QCOMPARE(s.lastSplash_, message);
        // The stored and the applied proxy stay; the typed values stay on the
        // page; the rest of the page is saved.
        QCOMPARE(config.Client("httpproxyhost").toString(), QString("127.0.0.1"));
        QCOMPARE(config.Client("httpproxyport").toInt(), int(proxy.port));
        QCOMPARE(s.ui_.lineEditProxyHost->text(), host);
        QCOMPARE(config.Client("enablesounds").toBool(), false);
        QVERIFY(!log.Contains("secret"));
        QVERIFY(RequestThroughProxy());

        // Corrected: saved, applied, the notice gone.
        s.ui_.lineEditProxyHost->setText("127.0.0.1");
        s.ui_.spinBoxProxyPort->setValue(proxy.port);
        s.SaveSettings(false);
        QVERIFY(s.ui_.labelProxyError->isHidden());
    }

    void invalidStoredSettings()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        FreshConfig config;
        config.SetClient("httpproxytype", 2);
        config.SetClient("httpproxyhost", "127.0.0.1");
        config.SetClient("httpproxyport", 70000);
        LogCapture log;
        TravikSettings s(Framework::instance);
        QVERIFY(!s.ApplyHttpProxy());
        QVERIFY(log.Contains("Error: [TravikSettings]: Manually defined proxy settings invalid: host=127.0.0.1 port=70000"));
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
        QVERIFY(!RequestThroughProxy());

        // The page says so, and saving keeps the stored value rather than a
        // clamped port.
        s.InitUi();
        QCOMPARE(s.ui_.labelProxyError->text(), QString("The stored HTTP proxy port 70000 is not between 1 and 65535."));
        QVERIFY(!s.ui_.labelProxyError->isHidden());
        QCOMPARE(s.ui_.spinBoxProxyPort->value(), 0);
        s.SaveSettings(false);
        QCOMPARE(config.Client("httpproxyport").toInt(), 70000);
    }

    // The operating system's proxy (on Linux the http_proxy variable); its
    // password is used but never logged or stored.
    void systemProxy()
    {
        qputenv("http_proxy", QString("http://joe:pa55word@127.0.0.1:%1/").arg(proxy.port).toLatin1());
        {
            FreshConfig config;
            config.SetClient("httpproxytype", 1);
            LogCapture log;
            TravikSettings s(Framework::instance);
            QVERIFY(log.Contains("[TravikSettings]: Enabling system wide HTTP proxy from OS: type=3 host=127.0.0.1"));
            QVERIFY(RequestThroughProxy());

            s.InitUi();
            QCOMPARE(s.ui_.lineEditProxyHost->text(), QString("127.0.0.1"));
            QCOMPARE(s.ui_.spinBoxProxyPort->value(), int(proxy.port));
            s.SaveSettings(false);
            QCOMPARE(config.Client("httpproxyhost").toString(), QString("127.0.0.1"));
            QVERIFY(!log.Contains("pa55word"));
            QDir dir(config.Config()->ConfigFolder());
            for (const QString& name : dir.entryList(QDir::Files))
            {
                QFile f(dir.filePath(name));
                QVERIFY(f.open(QIODevice::ReadOnly));
                QVERIFY2(!f.readAll().contains("pa55word"), qPrintable(name));
            }
        }
        qunsetenv("http_proxy");
        {
            FreshConfig config;
            TravikSettings s(Framework::instance);
            s.InitUi();
            s.ui_.comboBoxProxySelection->setCurrentIndex(1);
            QCOMPARE(s.ui_.comboBoxProxySelection->currentIndex(), 0);
            QCOMPARE(s.lastSplash_, QString("Could not determine HTTP proxy settings from system"));
            QVERIFY(s.ui_.lineEditProxyHost->isHidden());
        }
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestTravikSettings>(argc, argv);
}

#include "test_settings_proxy.moc"
