// The gateway against real WebSocket clients on 127.0.0.1.
#include "WebSocketGatewayModule.h"
#include "WebSocketServer.h"
#include "WebSocketUserConnection.h"
#include "RawWebClient.h"
#include "WsTestClient.h"

#include "Application.h"
#include "DariziLogicModule.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "Server.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GATEWAY_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GATEWAY_TEST_SANITIZED 1
#endif
#endif

namespace
{
    /// Log lines of the running test; the network thread logs too.
    std::mutex& CapturedLock()
    {
        static std::mutex lock;
        return lock;
    }
    QStringList& CapturedLines()
    {
        static QStringList lines;
        return lines;
    }
    QStringList Captured()
    {
        std::lock_guard<std::mutex> lock(CapturedLock());
        return CapturedLines();
    }
    void Capture(const QString& line)
    {
        std::lock_guard<std::mutex> lock(CapturedLock());
        CapturedLines() << line;
    }
    void ClearCaptured()
    {
        std::lock_guard<std::mutex> lock(CapturedLock());
        CapturedLines().clear();
    }

    /// A world server process in miniature: framework, host server, gateway.
    struct World
    {
        explicit World(const QStringList& extraArgs = QStringList{"--port", "0"})
        {
            args << "test" << "--server" << "--headless" << extraArgs;
            for (const QString& a : args)
                storage.push_back(a.toUtf8());
            for (QByteArray& b : storage)
                argv.push_back(b.data());
            argv.push_back(nullptr);
            fw.reset(new Framework(int(argv.size()) - 1, argv.data()));
            gateway = new WebSocketGatewayModule();
            fw->RegisterModule(gateway);
            fw->InitializeModules();
            if (!gateway->GetServer())
                qWarning().noquote() << "Gateway did not start:" << Captured().join("\n");
        }

        ~World()
        {
            fw->UninitializeModules();
            fw.reset();
        }

        DariziLogic::Server* HostServer() const
        {
            auto* logic = fw->GetModule<DariziLogic::DariziLogicModule>();
            return logic ? logic->GetServer() : nullptr;
        }

        std::string Url() const
        {
            return "ws://127.0.0.1:" + std::to_string(gateway->GetServer()->ListeningPort()) + "/";
        }

        /// Runs frames until cond holds or the time is up.
        bool WaitFor(const std::function<bool()>& cond, int ms = 5000) { return PumpFramesUntil(fw.get(), cond, ms); }

        /// Frames for a while, for "nothing happens" checks.
        void Spin(int ms) { PumpFrames(fw.get(), ms); }

        QStringList args;
        std::vector<QByteArray> storage;
        std::vector<char*> argv;
        std::unique_ptr<Framework> fw;
        WebSocketGatewayModule* gateway = nullptr;
    };

    /// The process's peak resident memory in KiB (VmHWM), and its start
    /// again from what is in use now; -1 where it cannot be read or reset.
    qint64 PeakRssKiB()
    {
        QFile status("/proc/self/status");
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        return -1;
    }
    bool ResetPeakRss()
    {
        QFile refs("/proc/self/clear_refs");
        return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    }

    bool HasMessageWithId(const WsTestClient::ConnectionPtr& c, unsigned id, std::string* body = nullptr)
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        for (const std::string& m : c->received)
            if (m.size() >= 2 && (unsigned(uchar(m[0])) | (unsigned(uchar(m[1])) << 8)) == id)
            {
                if (body)
                    *body = m.substr(2);
                return true;
            }
        return false;
    }
}

namespace
{
    /// Raw web clients from `from` that have logged in as name0, name1, ...
    bool LogInRaw(World& world, std::vector<std::unique_ptr<RawWebClient>>& out, int count, const QString& from,
                  const std::string& name)
    {
        auto* host = world.HostServer();
        const size_t before = host->AuthenticatedUsers().size();
        for (int i = 0; i < count; ++i)
        {
            out.emplace_back(new RawWebClient);
            if (!out.back()->Open(world.gateway->GetServer()->ListeningPort(), from))
                return false;
            out.back()->SendBinary(WsTestClient::LoginFrame("{\"username\":\"" + name + std::to_string(i) + "\"}"));
        }
        return world.WaitFor([&] { return host->AuthenticatedUsers().size() == before + size_t(count); }, 20000);
    }
}

class TestWebSocketGateway : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toUtf8());
        SetLogSink([](int, const QString& line) { Capture(line); });
    }

    void init() { ClearCaptured(); }

    void cleanupTestCase() { SetLogSink(LogSink()); }

    void portOption_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("warns");
        QTest::newRow("absent") << QStringList() << 2345 << false;
        QTest::newRow("number") << QStringList{"--port", "4000"} << 4000 << false;
        QTest::newRow("zero") << QStringList{"--port", "0"} << 0 << false;
        QTest::newRow("not a number") << QStringList{"--port", "abc"} << 2345 << true;
        QTest::newRow("above 65535") << QStringList{"--port", "70000"} << 2345 << true;
        QTest::newRow("negative") << QStringList{"--port", "-1"} << 2345 << true;
        QTest::newRow("repeated: first counts") << QStringList{"--port", "4001", "--port", "4002"} << 4001 << false;
    }

    void portOption()
    {
        QFETCH(QStringList, args);
        QFETCH(int, port);
        QFETCH(bool, warns);
        std::vector<QByteArray> storage{"test"};
        for (const QString& a : args)
            storage.push_back(a.toUtf8());
        std::vector<char*> argv;
        for (QByteArray& b : storage)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        Framework fw(int(argv.size()) - 1, argv.data());
        WebSocket::Server server(&fw);
        QCOMPARE(int(server.Port()), port);
        const QString warning = "Warning: [WebSocketServer]: Failed to parse int from --port, using default port 2345.";
        QCOMPARE(Captured().contains(warning), warns);
    }

    void noServerWithoutServerOption()
    {
        std::vector<QByteArray> storage{"test", "--headless"};
        std::vector<char*> argv{storage[0].data(), storage[1].data(), nullptr};
        Framework fw(2, argv.data());
        auto* module = new WebSocketGatewayModule();
        fw.RegisterModule(module);
        fw.InitializeModules();
        QVERIFY(!module->IsServer());
        QVERIFY(!module->GetServer());
        QVERIFY(!fw.DynamicObjects().contains("websocketserver"));
        fw.UninitializeModules();
    }

    void loginAndMessages()
    {
        World world;
        QVERIFY(world.gateway->GetServer());
        QVERIFY(world.fw->DynamicObjects().contains("websocketserver"));
        auto* host = world.HostServer();
        QVERIFY(host);

        QList<QPair<uint, QByteArray>> hostReceived;
        connect(host, &DariziLogic::Server::MessageReceived, this,
                [&](UserConnection*, kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t n) {
                    if (id == 777)
                        hostReceived << qMakePair(uint(id), QByteArray(data, int(n)));
                });

        WsTestClient client;
        auto c = client.Connect(world.Url());
        QVERIFY(world.WaitFor([&] { return c->open.load() && !world.gateway->GetServer()->UserConnections().empty(); }));

        // Before login: dropped silently.
        client.SendBinary(c, WsTestClient::Frame(777, "early"));
        world.Spin(100);
        QVERIFY(hostReceived.isEmpty());
        QCOMPARE(host->AuthenticatedUsers().size(), size_t(0));

        // The client cannot choose what only the host decides.
        client.SendBinary(c, WsTestClient::LoginFrame(
                                 R"({"username":"Web Ann","authenticated":false,"connectionId":99})", "\x05"));
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().size() == 1; }));
        UserConnectionPtr user = host->AuthenticatedUsers().front();
        QCOMPARE(user->ConnectionType(), QString("websocket"));
        QCOMPARE(user->Property("username").toString(), QString("Web Ann"));
        QCOMPARE(user->Property("authenticated").toBool(), true);
        QCOMPARE(user->Property("connectionId").toUInt(), user->ConnectionId());
        QVERIFY(user->ConnectionId() != 0);
        QCOMPARE(user->ProtocolVersion(), u32(5));

        // After login the same message reaches the host, body after the id.
        client.SendBinary(c, WsTestClient::Frame(777, "hello"));
        QVERIFY(world.WaitFor([&] { return !hostReceived.isEmpty(); }));
        QCOMPARE(hostReceived.first().second, QByteArray("hello"));

        // What the host sends arrives as one binary message: id low, id high, body.
        user->Send(0x1234, "abc", 3, true, true, 100, 0);
        user->Send(0x0222, nullptr, 0, true, true, 100, 0);
        std::string body;
        QVERIFY(world.WaitFor([&] { return HasMessageWithId(c, 0x1234, &body); }));
        QCOMPARE(QByteArray::fromStdString(body), QByteArray("abc"));
        QVERIFY(world.WaitFor([&] { return HasMessageWithId(c, 0x0222, &body); }));
        QVERIFY(body.empty());

        // A client that leaves is taken out of the host.
        client.Close(c);
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().empty(); }));
        QVERIFY(world.gateway->GetServer()->UserConnections().empty());
    }

    // A web user's login and messages are handled as soon as the main
    // thread is free, with no frame run: the network thread wakes the
    // host's loop from its idle wait as a native packet does, and the
    // answer goes out at once.
    void webMessagesWakeTheIdleHost()
    {
        World world;
        auto* host = world.HostServer();
        Application* app = world.fw->App();
        app->SetIdleAfterMs(1);
        connect(host, &DariziLogic::Server::MessageReceived, this,
                [](UserConnection* source, kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t n) {
                    if (id == 900)
                        source->Send(901, data, n, true, true, 100, 0);
                });
        // From here on only Qt's event loop runs, no frame.
        QSignalSpy frames(world.fw->Frame(), &FrameAPI::Updated);
        QSignalSpy resumed(app, &Application::ActivityResumed);
        WsTestClient client;
        auto c = client.Connect(world.Url());
        QVERIFY(QTest::qWaitFor([&] { return c->open.load(); }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return app->IsIdle(); }, 5000));
        resumed.clear();
        client.SendBinary(c, WsTestClient::LoginFrame(R"({"username":"woken"})"));
        QVERIFY(QTest::qWaitFor([&] { return host->AuthenticatedUsers().size() == 1u; }, 5000));
        QVERIFY(resumed.count() >= 1);

        QVERIFY(QTest::qWaitFor([&] { return app->IsIdle(); }, 5000));
        resumed.clear();
        client.SendBinary(c, WsTestClient::Frame(900, "ping"));
        std::string body;
        QVERIFY(QTest::qWaitFor([&] { return HasMessageWithId(c, 901, &body); }, 5000));
        QCOMPARE(QByteArray::fromStdString(body), QByteArray("ping"));
        QVERIFY(resumed.count() >= 1);
        QCOMPARE(frames.count(), 0);

        // Its leaving is taken in the same way.
        client.Close(c);
        QVERIFY(QTest::qWaitFor([&] { return host->AuthenticatedUsers().empty(); }, 5000));
        QCOMPARE(frames.count(), 0);
    }

    // Messages that come while the main thread handles the ones before are
    // answered without a frame: one each time the one before is being
    // handled, in chains shorter and longer than the batches the main
    // thread takes before its loop runs again.
    void messagesComingWhileHandlingAreAnswered_data()
    {
        QTest::addColumn<int>("chain");
        QTest::newRow("one more") << 2;
        QTest::newRow("past the batches of one pass") << 20;
    }

    void messagesComingWhileHandlingAreAnswered()
    {
        QFETCH(int, chain);
        World world;
        auto* host = world.HostServer();
        WebSocket::Server* gateway = world.gateway->GetServer().get();
        WsTestClient client;
        auto c = client.Connect(world.Url());
        QVERIFY(world.WaitFor([&] { return c->open.load(); }));
        client.SendBinary(c, WsTestClient::LoginFrame(R"({"username":"chained"})"));
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().size() == 1u; }));

        // Each message but the last has the client send the next one, and
        // is answered only once the network thread has queued it.
        bool nextQueued = true;
        connect(host, &DariziLogic::Server::MessageReceived, this,
                [&](UserConnection* source, kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t n) {
                    if (id < 0x0500 || id >= 0x0500 + unsigned(chain))
                        return;
                    if (id + 1 < 0x0500 + unsigned(chain))
                    {
                        client.SendBinary(c, WsTestClient::Frame(id + 1, "x"));
                        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                        while (gateway->QueuedMessages() < 2u && std::chrono::steady_clock::now() < until)
                            std::this_thread::yield();
                        nextQueued = nextQueued && gateway->QueuedMessages() >= 2u;
                    }
                    source->Send(id, data, n, true, true, 100, 0);
                });
        // From here on only Qt's event loop runs, no frame.
        QSignalSpy frames(world.fw->Frame(), &FrameAPI::Updated);
        client.SendBinary(c, WsTestClient::Frame(0x0500, "x"));
        QVERIFY(QTest::qWaitFor([&] { return HasMessageWithId(c, 0x0500 + unsigned(chain) - 1); }, 10000));
        QVERIFY(nextQueued);
        QCOMPARE(frames.count(), 0);
        std::lock_guard<std::mutex> lock(c->mutex);
        QList<int> ids, expected;
        for (const std::string& m : c->received)
            if (m.size() >= 2)
            {
                const int id = int(uchar(m[0])) | (int(uchar(m[1])) << 8);
                if (id >= 0x0500 && id < 0x0500 + chain)
                    ids << id - 0x0500;
            }
        for (int i = 0; i < chain; ++i)
            expected << i;
        QCOMPARE(ids, expected);
    }

    // What the host sends a user and then its disconnection reach the
    // client in that order, also when they are asked for in one go.
    void sendsThenCloseKeepTheirOrder()
    {
        World world;
        auto* host = world.HostServer();
        WsTestClient client;
        auto c = client.Connect(world.Url());
        QVERIFY(world.WaitFor([&] { return c->open.load(); }));
        client.SendBinary(c, WsTestClient::LoginFrame(R"({"username":"ordered"})"));
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().size() == 1u; }));
        UserConnectionPtr user = host->AuthenticatedUsers().front();
        for (int i = 0; i < 50; ++i)
            user->Send(0x0400 + i, "x", 1, true, true, 100, 0);
        user->Disconnect();
        QVERIFY(world.WaitFor([&] { return c->closed.load(); }));
        QCOMPARE(c->closeCode.load(), 1000);
        std::lock_guard<std::mutex> lock(c->mutex);
        std::vector<unsigned> ids;
        for (const std::string& m : c->received)
            if (m.size() >= 2)
            {
                const unsigned id = unsigned(uchar(m[0])) | (unsigned(uchar(m[1])) << 8);
                if (id >= 0x0400 && id < 0x0400 + 50)
                    ids.push_back(id);
            }
        QCOMPARE(int(ids.size()), 50);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(ids[size_t(i)], unsigned(0x0400 + i));
    }

    void refusedLoginClosesSocket()
    {
        World world;
        auto* host = world.HostServer();
        connect(host, &DariziLogic::Server::UserAboutToConnect, this,
                [](u32, UserConnection* connection) { connection->DenyConnection("no web clients today"); });
        int forwarded = 0;
        connect(host, &DariziLogic::Server::MessageReceived, this,
                [&](UserConnection*, kNet::packet_id_t, kNet::message_id_t, const char*, size_t) { ++forwarded; });
        WsTestClient client;
        auto c = client.Connect(world.Url());
        QVERIFY(world.WaitFor([&] { return c->open.load(); }));
        QElapsedTimer sinceLogin;
        sinceLogin.start();
        client.SendBinary(c, WsTestClient::LoginFrame(R"({"username":"x"})"));
        // Sent within the second before the close: never forwarded.
        client.SendBinary(c, WsTestClient::Frame(777, "too soon"));
        QVERIFY(world.WaitFor([&] { return c->closed.load(); }, 4000));
        // The close waits the full second after the refusal, which came after the login was sent.
        QVERIFY2(sinceLogin.elapsed() >= 1000, qPrintable(QString::number(sinceLogin.elapsed())));
        QCOMPARE(c->closeCode.load(), 1000);
        QCOMPARE(forwarded, 0);
        QVERIFY(host->AuthenticatedUsers().empty());
        QVERIFY(world.WaitFor([&] { return world.gateway->GetServer()->UserConnections().empty(); }));
        QVERIFY(Captured().filter(QRegularExpression("login refused$")).size() == 1);
    }

    void furtherLoginIsDecidedAgain()
    {
        World world;
        auto* host = world.HostServer();
        // The host lets anyone in but "admin".
        QStringList decided;
        connect(host, &DariziLogic::Server::UserAboutToConnect, this, [&](u32, UserConnection* connection) {
            decided << connection->Property("username").toString();
            if (connection->Property("username") == "admin")
                connection->DenyConnection("not you");
        });
        QSignalSpy left(host, &DariziLogic::Server::UserDisconnected);
        WsTestClient client;
        auto c = client.Connect(world.Url());
        QVERIFY(world.WaitFor([&] { return c->open.load(); }));
        client.SendBinary(c, WsTestClient::LoginFrame(R"({"username":"guest"})"));
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().size() == 1; }));
        const UserConnectionPtr user = host->AuthenticatedUsers().front();
        const u32 id = user->ConnectionId();

        // Accepted again with its new properties: the same user, id and world.
        client.SendBinary(c, WsTestClient::LoginFrame(R"({"username":"guest2","colour":"red"})"));
        QVERIFY(world.WaitFor([&] { return decided.size() == 2; }));
        QCOMPARE(decided, (QStringList{"guest", "guest2"}));
        QCOMPARE(host->AuthenticatedUsers().size(), size_t(1));
        QCOMPARE(user->ConnectionId(), id);
        QCOMPARE(user->Property("username").toString(), QString("guest2"));
        QCOMPARE(user->Property("colour").toString(), QString("red"));
        QVERIFY(user->IsAuthenticated());
        QCOMPARE(left.count(), 0);

        // Refused: out of the world at once, the socket closed as for a refused first login.
        client.SendBinary(c, WsTestClient::LoginFrame(R"({"username":"admin"})"));
        QVERIFY(world.WaitFor([&] { return decided.size() == 3; }));
        QVERIFY(host->AuthenticatedUsers().empty());
        QVERIFY(!user->IsAuthenticated());
        QCOMPARE(left.count(), 1);
        QVERIFY(world.WaitFor([&] { return c->closed.load(); }, 4000));
        QCOMPARE(c->closeCode.load(), 1000);
        QCOMPARE(Captured().filter(QRegularExpression(QString("Connection ID %1 login refused$").arg(id))).size(), 1);
    }

    void hostileFrames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("text");
        QTest::addColumn<bool>("closes");     // the gateway closes the connection; else it drops the frame
        QTest::addColumn<QString>("logLine"); // the one line it logs; empty: none
        QTest::newRow("empty") << QByteArray() << false << false
                               << "Error: [WebSocketServer]: Received 0 sized payload, ignoring";
        QTest::newRow("one byte") << QByteArray("\x64", 1) << false << false
                                  << "Warning: [WebSocketServer]: Dropped a message of 1 byte without a complete message id.";
        QTest::newRow("login length past the end") << QByteArray("\x64\x00\xff\x00{}", 6) << false << false
                                                   << "Warning: [WebSocketServer]: Dropped a truncated login message.";
        QTest::newRow("login without length") << QByteArray("\x64\x00\x01", 3) << false << false
                                              << "Warning: [WebSocketServer]: Dropped a truncated login message.";
        QTest::newRow("login not json") << QByteArray("\x64\x00\x03\x00{{{", 7) << false << false << QString();
        QTest::newRow("unknown id before login") << QByteArray("\xff\xff\x01\x02", 4) << false << false << QString();
        QTest::newRow("oversized") << QByteArray(int(WebSocket::MaxMessageSize) + 16, 'x') << false << true
                                   << QString("Warning: [WebSocketServer]: Closed a connection that sent a message over %1 bytes.")
                                          .arg(WebSocket::MaxMessageSize);
        QTest::newRow("text") << QByteArray("hello\nError: fake") << true << false
                              << "Warning: [WebSocketServer]: on_utf8_message: size=17 msg=hello?Error: fake";
        // Line and paragraph separators, a bidi override and an isolate.
        QTest::newRow("text with separators and bidi controls")
            << QString::fromUtf8("a\u2028b\u2029c\u202Edcba\u2066e\u2069\u200Ff").toUtf8() << true << false
            << "Warning: [WebSocketServer]: on_utf8_message: size=27 msg=a?b?c?dcba?e??f";
    }

    void hostileFrames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, text);
        QFETCH(bool, closes);
        QFETCH(QString, logLine);
        World world;
        auto* host = world.HostServer();
        int decisions = 0;
        connect(host, &DariziLogic::Server::UserAboutToConnect, this, [&](u32, UserConnection*) { ++decisions; });
        WsTestClient client;
        auto bad = client.Connect(world.Url());
        auto good = client.Connect(world.Url());
        QVERIFY(world.WaitFor([&] { return bad->open.load() && good->open.load(); }));
        if (text)
            client.SendText(bad, frame.toStdString());
        else
            client.SendBinary(bad, frame.toStdString());

        if (closes)
        {
            QVERIFY(world.WaitFor([&] { return bad->closed.load(); }));
            QVERIFY(world.WaitFor([&] { return world.gateway->GetServer()->UserConnections().size() == 1; }));
        }
        else
        {
            // A login behind it on the same connection is the fence: once it
            // is decided, the hostile frame has been handled before it.
            client.SendBinary(bad, WsTestClient::LoginFrame(R"({"username":"fence"})"));
            QVERIFY(world.WaitFor([&] { return decisions == 1; }));
            QVERIFY(!bad->closed.load());
        }
        // The hostile frame let nobody in and reached no login decision.
        QCOMPARE(decisions, closes ? 0 : 1);
        QStringList lines = Captured().filter(QRegularExpression("^(Warning|Error): "));
        QVERIFY2(lines == (logLine.isEmpty() ? QStringList() : QStringList{logLine}), qPrintable(lines.join("\n")));

        // The other client is still served.
        client.SendBinary(good, WsTestClient::LoginFrame(R"({"username":"good"})"));
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().size() == (closes ? 1u : 2u); }));
        host->AuthenticatedUsers().back()->Send(0x0300, "ok", 2, true, true, 100, 0);
        QVERIFY(world.WaitFor([&] { return HasMessageWithId(good, 0x0300); }));
    }

    // A storm of hostile frames, logins with many spellings of reserved keys
    // and re-logins from one address logs the first few lines only (the
    // limit of warnings per connection, 5 by default) and the connection is
    // still served.
    void hostileStormLogsBoundedLines()
    {
        World world;
        auto* host = world.HostServer();
        const int burst = host->Limits().warningBurst;
        int decisions = 0;
        connect(host, &DariziLogic::Server::UserAboutToConnect, this, [&](u32, UserConnection*) { ++decisions; });
        WsTestClient client;
        auto bad = client.Connect(world.Url());
        QVERIFY(world.WaitFor([&] { return bad->open.load(); }));
        ClearCaptured();
        // 64 spellings of "authenticated" (the case of its first six letters).
        std::string spellings = "{\"username\":\"storm\"";
        for (int i = 0; i < 64; ++i)
        {
            std::string key = "authenticated";
            for (int c = 0; c < 6; ++c)
                if (i & (1 << c))
                    key[size_t(c)] = char(toupper(key[size_t(c)]));
            spellings += ",\"" + key + "\":true";
        }
        spellings += "}";
        for (int i = 0; i < 300; ++i)
        {
            client.SendBinary(bad, std::string(1, char(0x64)));
            client.SendBinary(bad, std::string());
            client.SendText(bad, "noise");
        }
        for (int i = 0; i < 20; ++i)
            client.SendBinary(bad, WsTestClient::LoginFrame(spellings));
        client.SendBinary(bad, WsTestClient::LoginFrame(R"({"username":"fence"})"));
        QVERIFY(world.WaitFor([&] { return decisions == 21; }, 20000));
        const QStringList lines = Captured().filter("[WebSocketServer]");
        QVERIFY2(!lines.isEmpty() && lines.size() <= burst, qPrintable(lines.join("\n")));
        QVERIFY(!bad->closed.load());
        host->AuthenticatedUsers().back()->Send(0x0300, "ok", 2, true, true, 100, 0);
        QVERIFY(world.WaitFor([&] { return HasMessageWithId(bad, 0x0300); }));
    }

    // The library's own error lines (a failing accept is retried at once
    // when no file descriptor is left, each failure a line) reach the host's
    // log through the same limiter, without the library's time stamps.
    void libraryErrorsGoThroughTheLimiter()
    {
        World world;
        const int burst = world.HostServer()->Limits().warningBurst;
        WebSocket::ServerEndpointPtr endpoint = world.gateway->GetServer()->Endpoint();
        QVERIFY(endpoint);
        ClearCaptured();
        for (int i = 0; i < 2000; ++i)
            endpoint->get_elog().write(websocketpp::log::elevel::rerror, "handle_accept error: Too many open files");
        const QStringList lines = Captured().filter("handle_accept error: Too many open files");
        QVERIFY2(!lines.isEmpty() && lines.size() <= burst, qPrintable(lines.join("\n")));
        QVERIFY2(!lines.first().contains("[error]"), qPrintable(lines.first()));
    }

    // While the frame is held, what a connection sends waits for it up to
    // its bound; past it the connection is closed with one warning, and the
    // others are served once the frame runs again.
    void heldFrameQueueIsBoundedPerConnection()
    {
        World world;
        auto* host = world.HostServer();
        WebSocket::Server* gateway = world.gateway->GetServer().get();
        const int bound = 256 * 1024;
        gateway->SetMaxQueuedBytes(bound);
        WsTestClient client;
        auto flood = client.Connect(world.Url());
        auto good = client.Connect(world.Url());
        QVERIFY(world.WaitFor([&] { return flood->open.load() && good->open.load(); }));
        client.SendBinary(flood, WsTestClient::LoginFrame(R"({"username":"flood"})"));
        client.SendBinary(good, WsTestClient::LoginFrame(R"({"username":"good"})"));
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().size() == 2u; }));
        ClearCaptured();
        // No frame runs meanwhile: 4 MiB from one client would all wait.
        for (int i = 0; i < 128; ++i)
            client.SendBinary(flood, WsTestClient::Frame(900, std::string(32 * 1024, 'f')));
        QElapsedTimer t;
        t.start();
        while (!flood->closed.load() && t.elapsed() < 20000)
            QThread::msleep(5);
        QVERIFY(flood->closed.load());
        QVERIFY2(gateway->QueuedBytes() <= size_t(bound), qPrintable(QString::number(gateway->QueuedBytes())));
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().size() == 1u; }));
        QCOMPARE(Captured().filter("Closed a connection whose messages waiting to be handled passed").size(), 1);
        host->AuthenticatedUsers().back()->Send(0x0300, "ok", 2, true, true, 100, 0);
        QVERIFY(world.WaitFor([&] { return HasMessageWithId(good, 0x0300); }));
    }

    // Web connections are capped like native ones, in all and per address:
    // one past a cap is closed at once; past the cap of one address, a
    // client of another still gets in.
    void webConnectionsAreCapped_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("perAddress");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("per address") << 10 << 3 << "web connections from that address are open";
        QTest::newRow("in all") << 4 << 10 << "web connections are open";
    }

    void webConnectionsAreCapped()
    {
        QFETCH(int, total);
        QFETCH(int, perAddress);
        QFETCH(QString, logLine);
        World world;
        auto* host = world.HostServer();
        world.gateway->GetServer()->SetConnectionCaps(total, perAddress);
        WsTestClient client;
        std::vector<WsTestClient::ConnectionPtr> crowd;
        for (int i = 0; i < 5; ++i)
            crowd.push_back(client.Connect(world.Url()));
        const int kept = std::min(perAddress, total);
        auto settled = [&] {
            int open = 0, closed = 0;
            for (auto& c : crowd)
                c->closed.load() ? ++closed : open += c->open.load();
            return open == kept && closed == 5 - kept;
        };
        QVERIFY(world.WaitFor(settled, 10000));
        QVERIFY(!Captured().filter(logLine).isEmpty());
        if (kept == total)
            return; // no room left for anyone
        RawWebClient honest;
        QVERIFY(honest.Open(world.gateway->GetServer()->ListeningPort(), "127.0.0.2"));
        honest.SendBinary(WsTestClient::LoginFrame(R"({"username":"honest"})"));
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().size() == 1u; }));
        QCOMPARE(host->AuthenticatedUsers().back()->RemoteAddress(), QString("127.0.0.2"));
    }

    void slowReaderIsClosedPastItsBound_data()
    {
        QTest::addColumn<int>("bound");
        QTest::newRow("1 MiB") << 1024 * 1024;
        QTest::newRow("24 MiB") << 24 * 1024 * 1024;
    }

    // A reader that takes nothing is closed once what waits for it passes
    // its bound, with one warning; what the server holds for it stays
    // within the bound. What the user tells as waiting is all the
    // system's socket buffers have not taken, the batch being written
    // included.
    void slowReaderIsClosedPastItsBound()
    {
        QFETCH(int, bound);
        auto sysctl = [](const char* path, int field) {
            QFile f(path);
            const QList<QByteArray> v = f.open(QIODevice::ReadOnly) ? f.readAll().simplified().split(' ') : QList<QByteArray>();
            return v.size() > field ? v[field].toLongLong() : qint64(0);
        };
        // What the sockets take at most from a reader that reads nothing:
        // the sender's buffer at its largest, the receiver's at its start
        // (it grows only as the reader reads).
        const qint64 socketBuffers = sysctl("/proc/sys/net/ipv4/tcp_wmem", 2) + 2 * sysctl("/proc/sys/net/ipv4/tcp_rmem", 1);
        World world;
        auto* host = world.HostServer();
        world.gateway->GetServer()->SetMaxSendBytes(bound);
        RawWebClient slow;
        QVERIFY(slow.Open(world.gateway->GetServer()->ListeningPort(), "127.0.0.3"));
        slow.socket.setReadBufferSize(4096);
        slow.SendBinary(WsTestClient::LoginFrame(R"({"username":"slow"})"));
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().size() == 1u; }));
        const UserConnectionPtr user = host->AuthenticatedUsers().back();
        ClearCaptured();
        const QByteArray big(64 * 1024, 'b');
        qint64 most = 0, sent = 0, untold = 0;
        // Bursts, as a frame's sends come: the network thread writes each
        // burst as one batch.
        for (int i = 0; i < 2000 && Captured().filter("a slow reader").isEmpty(); ++i)
        {
            for (int k = 0; k < 20 && Captured().filter("a slow reader").isEmpty(); ++k)
            {
                user->Send(0x0301, big.constData(), size_t(big.size()), true, true, 100, 0);
                sent += big.size() + 2;
            }
            QCoreApplication::processEvents();
            const qint64 queued = user->QueuedBytes();
            if (!Captured().filter("a slow reader").isEmpty())
                break;
            most = std::max(most, queued);
            untold = std::max(untold, sent - queued);
        }
        QCOMPARE(Captured().filter("a slow reader").size(), 1);
        QVERIFY2(most <= bound, qPrintable(QString::number(most)));
        QVERIFY2(untold <= socketBuffers + 20 * big.size(),
                 qPrintable(QString("%1 bytes sent and not told, socket buffers %2").arg(untold).arg(socketBuffers)));
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().empty(); }, 20000));
    }

    // Hundreds of web logins from one address against the caps: as many get
    // in as the caps say, the rest are closed or refused, and an honest
    // client from another address still logs in and is served.
    void manyWebLoginsLeaveAnHonestClientServed()
    {
        World world;
        auto* host = world.HostServer();
        DariziLogic::ServerLimits limits = host->Limits();
        limits.maxUsersPerAddress = 150;
        host->SetLimits(limits);
        world.gateway->GetServer()->SetConnectionCaps(400, 200);
        // All of them arrive before any has logged in.
        world.gateway->GetServer()->SetLoginLimits(60000, 300);
        WsTestClient client;
        std::vector<WsTestClient::ConnectionPtr> crowd;
        std::vector<bool> loggedIn(300, false);
        for (int i = 0; i < 300; ++i)
            crowd.push_back(client.Connect(world.Url(), false));
        auto fromCrowd = [&] {
            int n = 0;
            for (const UserConnectionPtr& u : host->AuthenticatedUsers())
                n += u->RemoteAddress() == "127.0.0.1";
            return n;
        };
        // Each logs in as soon as it is open; settled once 150 are in and
        // the 100 past the gateway's cap are closed.
        QVERIFY2(world.WaitFor([&] {
            int closed = 0;
            for (size_t i = 0; i < crowd.size(); ++i)
            {
                closed += crowd[i]->closed.load();
                if (!loggedIn[i] && crowd[i]->open.load() && !crowd[i]->closed.load())
                {
                    client.SendBinary(crowd[i], WsTestClient::LoginFrame("{\"username\":\"crowd" + std::to_string(i) + "\"}"));
                    loggedIn[i] = true;
                }
            }
            return closed >= 100 && fromCrowd() == 150;
        }, 60000), qPrintable(QString("%1 in").arg(fromCrowd())));
        // The gateway's cap refused those past it (on a loaded machine some
        // of the crowd may fail their handshake first, and the host's refused
        // logins close a second later: neither is counted here).
        int refused = 0;
        for (auto& c : crowd)
            refused += c->closeCode.load() == 1013;
        const int open = int(world.gateway->GetServer()->UserConnections().size());
        QVERIFY2(refused > 0 && open <= 200, qPrintable(QString("%1 refused, %2 open").arg(refused).arg(open)));

        RawWebClient honest;
        QVERIFY(honest.Open(world.gateway->GetServer()->ListeningPort(), "127.0.0.2"));
        honest.SendBinary(WsTestClient::LoginFrame(R"({"username":"honest"})"));
        UserConnectionPtr user;
        QVERIFY(world.WaitFor([&] {
            for (const UserConnectionPtr& u : host->AuthenticatedUsers())
                if (u->RemoteAddress() == "127.0.0.2")
                    user = u;
            return bool(user);
        }, 20000));
        user->Send(0x0300, "ok", 2, true, true, 100, 0);
        QByteArray got;
        QVERIFY(world.WaitFor([&] {
            got += honest.socket.readAll();
            return got.contains(QByteArray("\x82\x04\x00\x03ok", 6));
        }, 20000));
        QCOMPARE(fromCrowd(), 150);
    }

    // A web connection that does not log in within the login time is closed
    // (one line per address); one that logged in stays and is served.
    void silentConnectionsAreClosed()
    {
        World world;
        auto* host = world.HostServer();
        world.gateway->GetServer()->SetLoginLimits(300, 100);
        WsTestClient client;
        auto honest = client.Connect(world.Url());
        QVERIFY(world.WaitFor([&] { return honest->open.load(); }));
        client.SendBinary(honest, WsTestClient::LoginFrame(R"({"username":"honest"})"));
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().size() == 1u; }));
        std::vector<std::unique_ptr<RawWebClient>> silent;
        for (int i = 0; i < 3; ++i)
        {
            silent.emplace_back(new RawWebClient);
            QVERIFY(silent.back()->Open(world.gateway->GetServer()->ListeningPort(), "127.0.0.4"));
        }
        QVERIFY(world.WaitFor([&] {
            int closed = 0;
            for (auto& s : silent)
            {
                s->ReadFrames();
                closed += s->closeCode != 0;
            }
            return closed == 3;
        }, 20000));
        for (auto& s : silent)
            QCOMPARE(s->closeCode, 1008);
        QVERIFY(!Captured().filter("Closed a connection from 127.0.0.4: no login within 300 ms.").isEmpty());
        QVERIFY(!honest->closed.load());
        host->AuthenticatedUsers().back()->Send(0x0300, "ok", 2, true, true, 100, 0);
        QVERIFY(world.WaitFor([&] { return HasMessageWithId(honest, 0x0300); }));
    }

    // Connections that never log in, from two addresses, up to the
    // gateway's cap: each address holds as many as its share of connections
    // without a login, the rest are refused at once, and an honest client
    // of a third address logs in.
    void silentCrowdLeavesRoomForHonestClients()
    {
        World world;
        auto* host = world.HostServer();
        WebSocket::Server* gateway = world.gateway->GetServer().get();
        gateway->SetConnectionCaps(40, 40);
        gateway->SetLoginLimits(600000, 8);
        std::vector<std::unique_ptr<RawWebClient>> crowd;
        for (const QString from : {"127.0.0.5", "127.0.0.6"})
            for (int i = 0; i < 20; ++i)
            {
                crowd.emplace_back(new RawWebClient);
                QVERIFY(crowd.back()->Open(gateway->ListeningPort(), from));
            }
        // 8 of each address stay, the other 12 are refused as the full gateway refuses.
        QVERIFY(world.WaitFor([&] {
            int refused = 0;
            for (auto& c : crowd)
            {
                c->ReadFrames();
                refused += c->closeCode == 1013;
            }
            return refused == 24;
        }, 20000));
        QCOMPARE(int(gateway->UserConnections().size()), 16);
        QVERIFY(!Captured().filter("web connections from that address have not logged in").isEmpty());
        RawWebClient honest;
        QVERIFY(honest.Open(gateway->ListeningPort(), "127.0.0.7"));
        honest.SendBinary(WsTestClient::LoginFrame(R"({"username":"honest"})"));
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().size() == 1u; }));
        QCOMPARE(host->AuthenticatedUsers().back()->RemoteAddress(), QString("127.0.0.7"));
    }

    // Logged-in web connections that flood tiny messages while the frame is
    // held: each is closed once its waiting messages pass their number,
    // what the server holds stays within the bounds (measured by its
    // resident size), and once the frame runs an honest client logs in.
    void tinyMessageFloodIsBounded()
    {
        World world;
        auto* host = world.HostServer();
        WebSocket::Server* gateway = world.gateway->GetServer().get();
        std::vector<std::unique_ptr<RawWebClient>> flood;
        QVERIFY(LogInRaw(world, flood, 10, "127.0.0.8", "flood"));
        const bool measured = ResetPeakRss();
        const qint64 before = PeakRssKiB();
        // 200,000 two-byte messages each, the frame held meanwhile.
        for (auto& f : flood)
            QVERIFY(f->SendBinaryRepeated(WsTestClient::Frame(900, std::string()), 200000));
        for (auto& f : flood)
            QCOMPARE(f->WaitForCloseFrame(), 1008);
        QVERIFY2(gateway->QueuedMessages() <= size_t(WebSocket::Server::DefaultMaxTotalQueuedMessages),
                 qPrintable(QString::number(gateway->QueuedMessages())));
        const qint64 growth = PeakRssKiB() - before;
#ifndef GATEWAY_TEST_SANITIZED
        // 10 x 8192 waiting messages of about 100 bytes; the flood itself
        // would hold 2,000,000.
        if (measured)
            QVERIFY2(growth < 48 * 1024, qPrintable(QString("peak memory grew by %1 KiB").arg(growth)));
        else
            qWarning("/proc/self/clear_refs cannot be written: the memory check is left out");
#else
        Q_UNUSED(measured);
        Q_UNUSED(growth);
#endif
        WsTestClient client;
        auto honest = client.Connect(world.Url());
        QVERIFY(world.WaitFor([&] { return honest->open.load(); }, 20000));
        client.SendBinary(honest, WsTestClient::LoginFrame(R"({"username":"honest"})"));
        QVERIFY(world.WaitFor([&] {
            for (const UserConnectionPtr& u : host->AuthenticatedUsers())
                if (u->Property("username").toString() == "honest")
                    return true;
            return false;
        }, 20000));
        QVERIFY(world.WaitFor([&] { return gateway->QueuedMessages() == 0u && gateway->QueuedBytes() == 0u; }));
    }

    // Messages count against their connection's bound until the main
    // thread has handled them, not only while they wait for the frame: a
    // connection that sends more while the frame handles its earlier ones
    // is closed past the bound.
    void waitingMessagesCountUntilHandled()
    {
        World world;
        WebSocket::Server* gateway = world.gateway->GetServer().get();
        gateway->SetMaxQueuedMessages(100);
        std::vector<std::unique_ptr<RawWebClient>> flood;
        QVERIFY(LogInRaw(world, flood, 1, "127.0.0.9", "flood"));
        RawWebClient& f = *flood.front();
        QVERIFY(f.SendBinaryRepeated(WsTestClient::Frame(900, std::string()), 80));
        QElapsedTimer t;
        t.start();
        while (gateway->QueuedMessages() < 80u && t.elapsed() < 20000)
            QThread::msleep(5);
        QCOMPARE(gateway->QueuedMessages(), size_t(80));
        // The frame handles the 80; at the first, 80 more come.
        int handled = 0, closeCode = -1;
        connect(gateway, &WebSocket::Server::NetworkMessageReceived, this,
                [&](WebSocket::UserConnection*, kNet::message_id_t id, const char*, size_t) {
                    if (id != 900 || handled++ > 0)
                        return;
                    QVERIFY(f.SendBinaryRepeated(WsTestClient::Frame(900, std::string()), 80));
                    closeCode = f.WaitForCloseFrame();
                });
        QVERIFY(world.WaitFor([&] { return closeCode != -1; }));
        QCOMPARE(closeCode, 1008);
        QCOMPARE(handled, 80);
        QCOMPARE(Captured().filter("Closed a connection whose messages waiting to be handled passed 100 messages").size(), 1);
        QVERIFY(world.WaitFor([&] { return gateway->QueuedMessages() == 0u; }));
    }

    // Past the bound of all connections' waiting messages the connection
    // with the most waiting is closed; the others' messages are all handled.
    void totalQueueClosesTheLargest()
    {
        World world;
        auto* host = world.HostServer();
        WebSocket::Server* gateway = world.gateway->GetServer().get();
        gateway->SetMaxQueuedMessages(100);
        gateway->SetMaxTotalQueued(64 * 1024 * 1024, 150);
        std::vector<std::unique_ptr<RawWebClient>> clients;
        QVERIFY(LogInRaw(world, clients, 2, "127.0.0.10", "c"));
        int fromSecond = 0;
        const UserConnectionPtr second = host->AuthenticatedUsers().back();
        connect(gateway, &WebSocket::Server::NetworkMessageReceived, this,
                [&](WebSocket::UserConnection* source, kNet::message_id_t id, const char*, size_t) {
                    fromSecond += id == 900 && source == second.get();
                });
        QVERIFY(clients[0]->SendBinaryRepeated(WsTestClient::Frame(900, std::string()), 90));
        QElapsedTimer t;
        t.start();
        while (gateway->QueuedMessages() < 90u && t.elapsed() < 20000)
            QThread::msleep(5);
        QCOMPARE(gateway->QueuedMessages(), size_t(90));
        // Each of the second's 70 is within its own bound; together they pass 150.
        QVERIFY(clients[1]->SendBinaryRepeated(WsTestClient::Frame(900, std::string()), 70));
        QCOMPARE(clients[0]->WaitForCloseFrame(), 1008);
        QVERIFY(world.WaitFor([&] { return fromSecond == 70; }));
        QCOMPARE(clients[1]->closeCode, 0);
        QCOMPARE(Captured().filter("Closed the connection with the most messages waiting to be handled").size(), 1);
    }

    // Web clients that come and go in parallel while the host sends to
    // them: they close cleanly, drop their sockets, or the server drops
    // them (the host's disconnect, a refused login); at the end every
    // entry has gone and a fresh client is served. Run under the address
    // and thread sanitizers this catches a connection touched on two
    // threads, or after it was freed.
    void clientsComingAndGoingInParallel()
    {
        World world;
        auto* host = world.HostServer();
        WebSocket::Server* gateway = world.gateway->GetServer().get();
        gateway->SetLoginLimits(60000, 1000);
        // Echoes of every message, so that sends and closes cross.
        connect(host, &DariziLogic::Server::MessageReceived, this,
                [](UserConnection* source, kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t n) {
                    if (id == 900)
                        source->Send(901, data, n, true, true, 100, 0);
                });
        const int rounds = 8;
        const int perThread = 12;
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        // Client threads with their own websocketpp clients: log in, send,
        // then close cleanly or leave it to the server.
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&, t]() {
                WsTestClient client;
                for (int r = 0; r < rounds; ++r)
                {
                    std::vector<WsTestClient::ConnectionPtr> cs;
                    for (int i = 0; i < perThread; ++i)
                        cs.push_back(client.Connect(world.Url(), false));
                    for (int i = 0; i < perThread; ++i)
                    {
                        while (!cs[i]->open.load() && !cs[i]->closed.load())
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        const std::string name = "t" + std::to_string(t) + "r" + std::to_string(r) + "i" + std::to_string(i);
                        client.SendBinary(cs[i], WsTestClient::LoginFrame("{\"username\":\"" + name + "\"}"));
                        for (int m = 0; m < 20; ++m)
                            client.SendBinary(cs[i], WsTestClient::Frame(900, std::string(32, 'm')));
                    }
                    for (int i = 0; i < perThread; ++i)
                        if (i % 2 == 0)
                            client.Close(cs[i]);
                    for (auto& c : cs)
                        while (!c->closed.load())
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                ++finished;
            });
        // On the main thread: raw clients that drop their sockets, and the
        // host dropping users while it sends to them.
        int round = 0;
        std::vector<std::unique_ptr<RawWebClient>> raw;
        const bool done = world.WaitFor([&] {
            if (round < rounds * 3)
            {
                ++round;
                raw.emplace_back(new RawWebClient);
                if (raw.back()->Open(gateway->ListeningPort(), "127.0.0.11"))
                {
                    raw.back()->SendBinary(WsTestClient::LoginFrame("{\"username\":\"raw" + std::to_string(round) + "\"}"));
                    raw.back()->SendBinary(WsTestClient::Frame(900, std::string(16, 'r')));
                }
                if (raw.size() > 2)
                {
                    raw.front()->socket.abort();
                    raw.erase(raw.begin());
                }
            }
            // The server drops the threads' odd connections.
            for (const UserConnectionPtr& u : host->AuthenticatedUsers())
            {
                u->Send(902, "x", 1, true, true, 100, 0);
                const QString name = u->Property("username").toString();
                if (name.startsWith('t') && name.mid(name.lastIndexOf('i') + 1).toInt() % 2 == 1)
                {
                    u->Disconnect();
                    u->Send(902, "after", 5, true, true, 100, 0);
                }
            }
            return finished.load() == 3 && round == rounds * 3;
        }, 120000);
        for (auto& t : threads)
            t.join();
        QVERIFY(done);
        for (auto& r : raw)
            r->socket.abort();
        QVERIFY(world.WaitFor([&] { return gateway->UserConnections().empty() && host->AuthenticatedUsers().empty(); }, 20000));
        WsTestClient client;
        auto fresh = client.Connect(world.Url());
        QVERIFY(world.WaitFor([&] { return fresh->open.load(); }));
        client.SendBinary(fresh, WsTestClient::LoginFrame(R"({"username":"fresh"})"));
        client.SendBinary(fresh, WsTestClient::Frame(900, "hi"));
        QVERIFY(world.WaitFor([&] { return HasMessageWithId(fresh, 901); }));
        // Stopped while it serves: the users leave the host.
        for (int m = 0; m < 50; ++m)
            client.SendBinary(fresh, WsTestClient::Frame(900, "hi"));
        QVERIFY(QMetaObject::invokeMethod(world.gateway, "StopServer"));
        QVERIFY(host->AuthenticatedUsers().empty());
        QVERIFY(world.WaitFor([&] { return fresh->closed.load(); }));
    }

    void stopRemovesUsersFromHost()
    {
        World world;
        auto* host = world.HostServer();
        WsTestClient client;
        auto c = client.Connect(world.Url());
        QVERIFY(world.WaitFor([&] { return c->open.load(); }));
        client.SendBinary(c, WsTestClient::LoginFrame(R"({"username":"a"})"));
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().size() == 1; }));
        QVERIFY(QMetaObject::invokeMethod(world.gateway, "StopServer"));
        QVERIFY(!world.gateway->GetServer());
        QVERIFY(host->AuthenticatedUsers().empty());
        QVERIFY(world.WaitFor([&] { return c->closed.load(); }));
    }

    void portInUseFailsLoudly()
    {
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::Any, 0));
        World world({"--port", QString::number(blocker.serverPort())});
        QVERIFY(!world.gateway->GetServer());
        QVERIFY(!world.fw->DynamicObjects().contains("websocketserver"));
        QVERIFY(world.fw->IsExiting());
        QVERIFY(!Captured().filter(QRegularExpression("^Error: \\[WebSocketGatewayModule\\]: Cannot start")).isEmpty());
        // The reason in plain words, not the library's "Underlying Transport Error".
        QCOMPARE(Captured().filter(QString("Error: [WebSocketServer]: Cannot listen on port %1: address in use")
                                       .arg(blocker.serverPort())).size(), 1);
    }

    void restartsOnTheSamePortAfterWebClientsLeft()
    {
        quint16 port = 0;
        WsTestClient client;
        {
            World first;
            port = first.gateway->GetServer()->ListeningPort();
            auto c = client.Connect(first.Url());
            QVERIFY(first.WaitFor([&] { return c->open.load(); }));
            client.SendBinary(c, WsTestClient::LoginFrame(R"({"username":"a"})"));
            QVERIFY(first.WaitFor([&] { return first.HostServer()->AuthenticatedUsers().size() == 1; }));
            // The server closes first: its side of the connection lingers on the port.
            QVERIFY(QMetaObject::invokeMethod(first.gateway, "StopServer"));
            QVERIFY(first.WaitFor([&] { return c->closed.load(); }));
        }
        World second({"--port", QString::number(port)});
        QVERIFY2(second.gateway->GetServer(), qPrintable(Captured().join("\n")));
        QCOMPARE(second.gateway->GetServer()->ListeningPort(), port);
        auto c = client.Connect(second.Url());
        QVERIFY(second.WaitFor([&] { return c->open.load(); }));
    }

    void manyClientsLoseNothing()
    {
        const int clients = 50;
        const int messages = 100;
        World world;
        auto* host = world.HostServer();
        // Every client comes from this machine, all of them before any has logged in.
        DariziLogic::ServerLimits limits = host->Limits();
        limits.maxUsersPerAddress = clients;
        host->SetLimits(limits);
        world.gateway->GetServer()->SetLoginLimits(60000, clients);
        // The host answers every message with the same body.
        connect(host, &DariziLogic::Server::MessageReceived, this,
                [](UserConnection* source, kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t n) {
                    if (id == 900)
                        source->Send(901, data, n, true, true, 100, 0);
                });
        WsTestClient client;
        std::vector<WsTestClient::ConnectionPtr> cs;
        for (int i = 0; i < clients; ++i)
            cs.push_back(client.Connect(world.Url()));
        QVERIFY(world.WaitFor([&] {
            for (auto& c : cs)
                if (!c->open)
                    return false;
            return true;
        }));
        for (int i = 0; i < clients; ++i)
            client.SendBinary(cs[i], WsTestClient::LoginFrame("{\"username\":\"u" + std::to_string(i) + "\"}"));
        QVERIFY(world.WaitFor([&] { return host->AuthenticatedUsers().size() == size_t(clients); }, 10000));
        for (int m = 0; m < messages; ++m)
            for (int i = 0; i < clients; ++i)
                client.SendBinary(cs[i], WsTestClient::Frame(900, std::string(64, char('a' + m % 26))));
        auto echoes = [&](const WsTestClient::ConnectionPtr& c) {
            std::lock_guard<std::mutex> lock(c->mutex);
            int n = 0;
            for (const std::string& msg : c->received)
                if (msg.size() == 66 && uchar(msg[0]) == 901 % 256 && uchar(msg[1]) == 901 / 256)
                    ++n;
            return n;
        };
        QVERIFY(world.WaitFor([&] {
            for (auto& c : cs)
                if (echoes(c) < messages)
                    return false;
            return true;
        }, 20000));
        // In order, nothing lost or doubled.
        for (auto& c : cs)
        {
            QCOMPARE(echoes(c), messages);
            std::lock_guard<std::mutex> lock(c->mutex);
            int m = 0;
            for (const std::string& msg : c->received)
                if (msg.size() == 66 && uchar(msg[0]) == 901 % 256)
                    QCOMPARE(msg[2], char('a' + (m++) % 26));
        }
    }

private:
    QTemporaryDir userData;
};

QTEST_GUILESS_MAIN(TestWebSocketGateway)
#include "test_websocketgateway.moc"
