// Connections, login, client joined/left, raw messages, external users and
// hostile input, over real ENet sockets on 127.0.0.1.
#include "Client.h"
#include "ConfigAPI.h"
#include "DariziLogicModule.h"
#include "Application.h"
#include "Framework.h"
#include "KnetConnection.h"
#include "KnetProtocolModule.h"
#include "NetTestSupport.h"
#include "SceneSyncState.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "Server.h"

#include <enet/enet.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTest>
#include <QUrl>

#include <cstring>
#include <memory>

using namespace DariziLogic;

Q_DECLARE_METATYPE(kNet::MessageConnection*)

namespace
{
    /// The hostile native peer in C (enet_hostile_peer.c) as a child process.
    struct HostilePeer
    {
        QProcess process;
        QString out;
        bool Start(const QString& mode, unsigned short port, int count)
        {
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(HOSTILE_PEER, QStringList() << mode << QString::number(port) << QString::number(count) << "20");
            return process.waitForStarted(3000) && QTest::qWaitFor([this]() { return Said("ready"); }, 5000);
        }
        bool Said(const QString& line)
        {
            out += QString::fromUtf8(process.readAll());
            return out.contains(line + "\n");
        }
        ~HostilePeer()
        {
            process.kill();
            process.waitForFinished(3000);
        }
    };

    /// A UDP port on which nobody answers.
    unsigned short DeadPort()
    {
        EnetEndpoint e;
        QString error;
        e.Listen(0, 1, error);
        const unsigned short port = e.LocalPort();
        e.Close();
        return port;
    }

    u32 ReadVLE(const QByteArray& b)
    {
        WireReader r(b.constData(), size_t(b.size()));
        return r.ReadVLE();
    }

    QString JoinedName(const QByteArray& b)
    {
        WireReader r(b.constData(), size_t(b.size()));
        r.ReadVLE();
        return r.AtEnd() ? QString() : r.ReadString();
    }

}

class tst_NetConnection : public QObject
{
    Q_OBJECT

    std::unique_ptr<Framework> fw;
    char arg0[16] = "tst";
    char arg1[16] = "--headless";
    char* argv[2] = {arg0, arg1};

    std::unique_ptr<Server> StartServer()
    {
        std::unique_ptr<Server> s(new Server(fw.get()));
        s->SetPeerTimeout(800);
        if (!s->Start(0))
            return nullptr;
        return s;
    }

    std::unique_ptr<Client> NewClient()
    {
        std::unique_ptr<Client> c(new Client(fw.get()));
        c->SetLoginTimeout(800);
        c->SetPeerTimeout(800);
        return c;
    }

    bool LoginAs(Client* c, Server* s, const QString& user)
    {
        QSignalSpy connected(c, SIGNAL(Connected(UserConnectedResponseData*)));
        c->Login("127.0.0.1", s->Port(), user, "pw", "udp");
        return connected.count() > 0 || connected.wait(3000);
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<kNet::MessageConnection*>("kNet::MessageConnection*");
        qRegisterMetaType<kNet::message_id_t>("kNet::message_id_t");
        qRegisterMetaType<kNet::packet_id_t>("kNet::packet_id_t");
        qRegisterMetaType<size_t>("size_t");
        qRegisterMetaType<u32>("u32");
        fw.reset(new Framework(2, argv));
    }

    void cleanupTestCase()
    {
        fw.reset();
    }

    void hostModulesAreRegistered()
    {
        QVERIFY(fw->GetModule<KnetProtocolModule>());
        QVERIFY(fw->GetModule<DariziLogicModule>());
        QVERIFY(QMetaType::type("MsgEntityAction") != QMetaType::UnknownType);
    }

    void portOption_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("warns");
        QTest::newRow("absent") << QStringList() << 2345 << false;
        QTest::newRow("given") << (QStringList() << "--port" << "4000") << 4000 << false;
        QTest::newRow("zero") << (QStringList() << "--port" << "0") << 0 << false;
        QTest::newRow("not a number") << (QStringList() << "--port" << "abc") << 2345 << true;
        QTest::newRow("too large") << (QStringList() << "--port" << "70000") << 2345 << true;
    }

    void portOption()
    {
        QFETCH(QStringList, args);
        QFETCH(int, port);
        QFETCH(bool, warns);
        const QStringList saved = fw->CommandLine();
        QStringList all = QStringList() << "tst" << "--headless" << args;
        // A throwaway framework for the command line only.
        std::vector<QByteArray> bytes;
        for (const QString& a : all)
            bytes.push_back(a.toUtf8());
        std::vector<char*> ptrs;
        for (QByteArray& b : bytes)
            ptrs.push_back(b.data());
        LogCapture log;
        int result;
        {
            Framework other(int(ptrs.size()), ptrs.data());
            result = DariziLogicModule::PortFromCommandLine(&other);
        }
        Framework::instance = fw.get();
        QCOMPARE(result, port);
        QCOMPARE(log.Matching("Warning: ", "--port").size(), warns ? 1 : 0);
    }

    // A server that is not there, or that stops answering, ends the client's
    // wait quickly with LoginFailed or Disconnected.
    void unreachableOrSilentServer_data()
    {
        QTest::addColumn<bool>("serverFirstAnswers");
        QTest::newRow("nobody listens") << false;
        QTest::newRow("server stops answering") << true;
    }

    void unreachableOrSilentServer()
    {
        QFETCH(bool, serverFirstAnswers);
        std::unique_ptr<Server> server;
        std::unique_ptr<Client> client = NewClient();
        QSignalSpy failed(client.get(), SIGNAL(LoginFailed(QString)));
        QSignalSpy disconnected(client.get(), SIGNAL(Disconnected()));
        QElapsedTimer t;
        if (serverFirstAnswers)
        {
            server = StartServer();
            QVERIFY(server);
            QVERIFY(LoginAs(client.get(), server.get(), "alice"));
            QVERIFY(client->IsConnected());
            // Vanish without telling anyone: the socket simply goes away.
            t.start();
            server->Stop();
        }
        else
        {
            t.start();
            client->Login("127.0.0.1", DeadPort(), "alice", "", "udp");
        }
        QVERIFY(QTest::qWaitFor([&]() { return failed.count() + disconnected.count() > 0; }, 4000));
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString("took %1 ms").arg(t.elapsed())));
        QCOMPARE(serverFirstAnswers ? disconnected.count() : failed.count(), 1);
        QVERIFY(!client->IsConnected());
        QVERIFY(!client->GetConnection());
        QCOMPARE(client->ConnectionId(), 0u);
    }

    // The URL's query items become login properties; the server keeps them as
    // the connection's properties, and only the server sets "authenticated"
    // and the connection id.
    void loginPropertiesFromUrl()
    {
        std::unique_ptr<Server> server = StartServer();
        QVERIFY(server);
        std::unique_ptr<Client> client = NewClient();
        QSignalSpy connected(client.get(), SIGNAL(Connected(UserConnectedResponseData*)));
        QSignalSpy about(client.get(), SIGNAL(AboutToConnect()));
        QSignalSpy userConnected(server.get(), SIGNAL(UserConnected(u32, UserConnection*, UserConnectedResponseData*)));
        QUrl url(QString("darizi://127.0.0.1:%1/?username=alice%20b&avatarurl=http://x/a.avatar&authenticated=false&connectionId=999")
                     .arg(server->Port()));
        client->Login(url);
        QVERIFY(connected.wait(3000));
        QCOMPARE(about.count(), 1);
        QCOMPARE(userConnected.count(), 1);
        QVERIFY(client->HasLoginProperty("avatarurl"));
        QCOMPARE(client->LoginProperty("username").toString(), QString("alice b"));
        QVERIFY(client->ConnectionId() != 0u);
        QVERIFY(client->ConnectionId() != 999u);
        QVERIFY(client->GetConnection());

        UserConnectionPtr u = server->GetUserConnection(client->ConnectionId());
        QVERIFY(u);
        QCOMPARE(u->ConnectionType(), QString("knet"));
        QCOMPARE(u->Property("username").toString(), QString("alice b"));
        QCOMPARE(u->Property("avatarurl").toString(), QString("http://x/a.avatar"));
        QCOMPARE(u->Property("authenticated").toBool(), true);
        QCOMPARE(u->Property("connectionId").toUInt(), client->ConnectionId());
        QVERIFY(u->SyncState());
        QCOMPARE(u->ProtocolVersion(), DefaultProtocolVersion);
        QCOMPARE(int(server->AuthenticatedUsers().size()), 1);
        QVERIFY(!server->GetUserConnection(client->ConnectionId() + 100));

        QSignalSpy gone(server.get(), SIGNAL(UserDisconnected(u32, UserConnection*)));
        client->Logout();
        QVERIFY(gone.wait(3000));
        QCOMPARE(int(server->AuthenticatedUsers().size()), 0);
    }

    // A client in the process that serves "DariziServer" does not mirror the
    // scene into the served one.
    void clientInTheServingProcessKeepsItsSceneApart()
    {
        std::unique_ptr<Server> server = StartServer();
        QVERIFY(server);
        QVERIFY(server->GetScene());
        std::unique_ptr<Client> client = NewClient();
        QVERIFY(LoginAs(client.get(), server.get(), "self"));
        QVERIFY(client->GetScene());
        QVERIFY(client->GetScene() != server->GetScene());
        QVERIFY(!client->GetScene()->IsAuthority());
        QVERIFY(fw->Scene()->GetScene("DariziServer") == server->GetScene());
    }

    // The host's decision on a login stands, for native and external users.
    void hostRefusesLogin()
    {
        std::unique_ptr<Server> server = StartServer();
        QVERIFY(server);
        connect(server.get(), &Server::UserAboutToConnect, this, [](u32, UserConnection* c) {
            if (c->Property("username").toString() == "mallory")
                c->DenyConnection("Not on the guest list");
        });
        std::unique_ptr<Client> client = NewClient();
        QSignalSpy failed(client.get(), SIGNAL(LoginFailed(QString)));
        client->Login("127.0.0.1", server->Port(), "mallory", "", "udp");
        QVERIFY(failed.wait(3000));
        QCOMPARE(failed.first().first().toString(), QString("Not on the guest list"));
        QVERIFY(!client->IsConnected());

        boost::shared_ptr<RecordingUser> external(new RecordingUser);
        external->SetProperty("username", "mallory");
        QVERIFY(!server->AddExternalUser(external));
        QVERIFY(!external->IsAuthenticated());
        QCOMPARE(int(server->AuthenticatedUsers().size()), 0);
        // Removing a user that never got in is harmless.
        server->RemoveExternalUser(external);

        external->SetProperty("username", "bob");
        QVERIFY(server->AddExternalUser(external));
        QVERIFY(external->ConnectionId() != 0u);
        QVERIFY(external->IsAuthenticated());
        QVERIFY(server->GetUserConnection(external->ConnectionId()) == external);
    }

    // 102 and 103 reach the other clients with the right ids and names.
    void clientJoinedAndLeft()
    {
        std::unique_ptr<Server> server = StartServer();
        QVERIFY(server);
        std::unique_ptr<Client> a = NewClient(), b = NewClient();
        QSignalSpy aMsgs(a.get(), SIGNAL(NetworkMessageReceived(kNet::packet_id_t, kNet::message_id_t, const char*, size_t)));
        QSignalSpy bMsgs(b.get(), SIGNAL(NetworkMessageReceived(kNet::packet_id_t, kNet::message_id_t, const char*, size_t)));
        // const char* does not survive the spy: record bodies by hand.
        QList<QPair<u32, QByteArray>> aBodies, bBodies;
        connect(a.get(), &Client::NetworkMessageReceived, this, [&](kNet::packet_id_t, kNet::message_id_t id, const char* d, size_t n) { aBodies << qMakePair(u32(id), QByteArray(d, int(n))); });
        connect(b.get(), &Client::NetworkMessageReceived, this, [&](kNet::packet_id_t, kNet::message_id_t id, const char* d, size_t n) { bBodies << qMakePair(u32(id), QByteArray(d, int(n))); });
        QVERIFY(LoginAs(a.get(), server.get(), "Anna"));
        QVERIFY(LoginAs(b.get(), server.get(), QString::fromUtf8("Bj\xc3\xb6rn")));
        auto find = [](const QList<QPair<u32, QByteArray>>& l, u32 id) {
            QList<QByteArray> out;
            for (auto& p : l)
                if (p.first == id)
                    out << p.second;
            return out;
        };
        QVERIFY(QTest::qWaitFor([&]() { return !find(aBodies, Msg::ClientJoined).isEmpty() && !find(bBodies, Msg::ClientJoined).isEmpty(); }, 3000));
        QCOMPARE(find(aBodies, Msg::ClientJoined).size(), 1);
        QCOMPARE(ReadVLE(find(aBodies, Msg::ClientJoined).first()), b->ConnectionId());
        QCOMPARE(JoinedName(find(aBodies, Msg::ClientJoined).first()), QString::fromUtf8("Bj\xc3\xb6rn"));
        QCOMPARE(ReadVLE(find(bBodies, Msg::ClientJoined).first()), a->ConnectionId());
        QCOMPARE(JoinedName(find(bBodies, Msg::ClientJoined).first()), QString("Anna"));

        const u32 bId = b->ConnectionId();
        b->Logout();
        QVERIFY(QTest::qWaitFor([&]() { return !find(aBodies, Msg::ClientLeft).isEmpty(); }, 3000));
        QCOMPARE(find(aBodies, Msg::ClientLeft).size(), 1);
        QCOMPARE(ReadVLE(find(aBodies, Msg::ClientLeft).first()), bId);
        Q_UNUSED(aMsgs); Q_UNUSED(bMsgs);
    }

    // A peer that vanishes half-way through a large message is removed and
    // 103 reaches the others.
    void peerVanishesMidMessage()
    {
        std::unique_ptr<Server> server = StartServer();
        QVERIFY(server);
        std::unique_ptr<Client> watcher = NewClient();
        QList<u32> left;
        connect(watcher.get(), &Client::NetworkMessageReceived, this, [&](kNet::packet_id_t, kNet::message_id_t id, const char* d, size_t n) {
            if (id == Msg::ClientLeft)
                left << ReadVLE(QByteArray(d, int(n)));
        });
        QVERIFY(LoginAs(watcher.get(), server.get(), "watcher"));
        std::unique_ptr<RawPeer> raw(new RawPeer);
        QVERIFY(raw->Connect(server->Port()));
        QVERIFY(raw->Login("{\"username\":\"ghost\"}"));
        QTRY_COMPARE(int(server->AuthenticatedUsers().size()), 2);
        const u32 ghostId = server->AuthenticatedUsers().back()->ConnectionId();
        // Start a 500 KB message, push out a few fragments, then drop the socket.
        raw->endpoint.SendRaw(raw->peer, RawPeer::Framed(401, QByteArray(500 * 1024, 'x')), 0, true);
        raw->endpoint.Service();
        raw->endpoint.Close();
        QVERIFY(QTest::qWaitFor([&]() { return left.contains(ghostId); }, 4000));
        QCOMPARE(int(server->AuthenticatedUsers().size()), 1);
        QVERIFY(watcher->IsConnected());
    }

    // Raw messages: the client's and the protocol module's signals, the
    // server's MessageReceived, SendStruct on the client's connection.
    void rawMessagesBothWays()
    {
        std::unique_ptr<Server> server = StartServer();
        QVERIFY(server);
        std::unique_ptr<Client> client = NewClient();
        QVERIFY(LoginAs(client.get(), server.get(), "carol"));
        KnetProtocolModule* proto = fw->GetModule<KnetProtocolModule>();
        QList<QByteArray> viaClient, viaModule, viaServer;
        QList<UserConnection*> serverSources;
        connect(client.get(), &Client::NetworkMessageReceived, this, [&](kNet::packet_id_t, kNet::message_id_t id, const char* d, size_t n) { if (id == 402) viaClient << QByteArray(d, int(n)); });
        // The module outlives this test: its connection goes with `scope`.
        QObject scope;
        connect(proto, &KnetProtocolModule::NetworkMessageReceived, &scope, [&](kNet::MessageConnection* src, kNet::packet_id_t, kNet::message_id_t id, const char* d, size_t n) {
            if (id == 402 && src == client->GetConnection())
                viaModule << QByteArray(d, int(n));
        });
        connect(server.get(), &Server::MessageReceived, this, [&](UserConnection* src, kNet::packet_id_t, kNet::message_id_t id, const char* d, size_t n) {
            if (id == 400) { viaServer << QByteArray(d, int(n)); serverSources << src; }
        });
        UserConnectionPtr u = server->GetUserConnection(client->ConnectionId());
        QVERIFY(u);
        const QByteArray layerBody = QByteArray::fromHex("00010700000000000000");
        u->Send(402, layerBody.constData(), size_t(layerBody.size()), true, true, 100, 0);
        QTRY_COMPARE(viaClient.size(), 1);
        QCOMPARE(viaClient.first(), layerBody);
        QCOMPARE(viaModule.size(), 1);

        struct MsgTest
        {
            enum { messageID = 400 };
            bool reliable = true, inOrder = true;
            u32 priority = 100;
            size_t Size() const { return 3; }
            void SerializeTo(kNet::DataSerializer& ds) const { ds.AddU8(1); ds.AddU16(0x0203); }
        };
        client->GetConnection()->SendStruct(MsgTest());
        QTRY_COMPARE(viaServer.size(), 1);
        QCOMPARE(viaServer.first(), QByteArray::fromHex("010302"));
        QCOMPARE(serverSources.first(), u.get());
    }

    // The delivery flags of Send pick the ENet channel.
    void deliveryFlagsPickTheChannel_data()
    {
        QTest::addColumn<bool>("reliable");
        QTest::addColumn<bool>("inOrder");
        QTest::addColumn<int>("channel");
        QTest::newRow("reliable, in order") << true << true << int(ChannelReliableOrdered);
        QTest::newRow("reliable, any order") << true << false << int(ChannelReliable);
        QTest::newRow("unreliable, in order") << false << true << int(ChannelUnreliable);
        QTest::newRow("unreliable, any order") << false << false << int(ChannelUnreliable);
    }

    void deliveryFlagsPickTheChannel()
    {
        QFETCH(bool, reliable);
        QFETCH(bool, inOrder);
        QFETCH(int, channel);
        std::unique_ptr<Server> server = StartServer();
        QVERIFY(server);
        RawPeer raw;
        QVERIFY(raw.Connect(server->Port()));
        QVERIFY(raw.Login("{\"username\":\"flags\"}"));
        QTRY_COMPARE(int(server->AuthenticatedUsers().size()), 1);
        raw.received.clear();
        raw.channels.clear();
        server->AuthenticatedUsers().front()->Send(430, "body", 4, reliable, inOrder, 100, 0);
        QTRY_VERIFY(raw.HasMessage(430));
        const int i = raw.received.indexOf(RawPeer::Framed(430, "body"));
        QVERIFY(i >= 0);
        QCOMPARE(raw.channels.at(i), channel);
    }

    // External users: the host reaches them through Send, and what they send
    // in through EmitNetworkMessageReceived is handled like native input.
    void externalUser()
    {
        std::unique_ptr<Server> server = StartServer();
        QVERIFY(server);
        std::unique_ptr<Client> native = NewClient();
        QList<QPair<u32, QByteArray>> nativeGot;
        connect(native.get(), &Client::NetworkMessageReceived, this, [&](kNet::packet_id_t, kNet::message_id_t id, const char* d, size_t n) { nativeGot << qMakePair(u32(id), QByteArray(d, int(n))); });
        QVERIFY(LoginAs(native.get(), server.get(), "native"));

        boost::shared_ptr<RecordingUser> web(new RecordingUser);
        web->SetProperty("username", "webby");
        web->SetProperty("authenticated", true);
        QSignalSpy joined(server.get(), SIGNAL(UserConnected(u32, UserConnection*, UserConnectedResponseData*)));
        QVERIFY(server->AddExternalUser(web));
        QCOMPARE(joined.count(), 1);
        const u32 webId = web->ConnectionId();
        QVERIFY(webId != 0u && webId != native->ConnectionId());
        QVERIFY(web->SyncState());
        // The web user hears of the native one, and the other way round.
        QCOMPARE(web->Bodies(Msg::ClientJoined).size(), 1);
        QCOMPARE(ReadVLE(web->Bodies(Msg::ClientJoined).first()), native->ConnectionId());
        QTRY_VERIFY(std::any_of(nativeGot.begin(), nativeGot.end(), [&](const QPair<u32, QByteArray>& p) { return p.first == Msg::ClientJoined && ReadVLE(p.second) == webId; }));
        // The host's own Send reaches it.
        UserConnectionPtr asHost = server->GetUserConnection(webId);
        QVERIFY(asHost == web);
        asHost->Send(404, "ab", 2, true, true, 100, 0);
        QCOMPARE(web->Bodies(404).size(), 1);
        QCOMPARE(web->Bodies(404).first(), QByteArray("ab"));

        // Its messages come out of the server like native ones.
        QList<UserConnection*> sources;
        QList<QByteArray> bodies;
        connect(server.get(), &Server::MessageReceived, this, [&](UserConnection* s, kNet::packet_id_t, kNet::message_id_t id, const char* d, size_t n) { if (id == 401) { sources << s; bodies << QByteArray(d, int(n)); } });
        QList<kNet::MessageConnection*> moduleSources;
        QObject scope; // the module outlives this test
        connect(fw->GetModule<KnetProtocolModule>(), &KnetProtocolModule::NetworkMessageReceived, &scope,
                [&](kNet::MessageConnection* src, kNet::packet_id_t, kNet::message_id_t id, const char*, size_t) { if (id == 401) moduleSources << src; });
        server->EmitNetworkMessageReceived(web.get(), 0, 401, "\x05\x00\x00\x00\x02", 5);
        QCOMPARE(sources.size(), 1);
        QCOMPARE(moduleSources.size(), 1);
        QVERIFY(server->UserForConnection(moduleSources.first()) == web);
        // A reply on that source reaches the external user through Send.
        moduleSources.first()->SendMessage(403, true, true, 100, 0, "r", 1);
        QCOMPARE(web->Bodies(403).size(), 1);
        QCOMPARE(sources.first(), static_cast<UserConnection*>(web.get()));
        QCOMPARE(bodies.first(), QByteArray("\x05\x00\x00\x00\x02", 5));
        // A malformed host message from it: one warning naming it, nothing else.
        {
            LogCapture log;
            server->EmitNetworkMessageReceived(web.get(), 0, Msg::EditAttributes, "\xff", 1);
            QCOMPARE(log.Matching("Warning: ", QString("connection %1").arg(webId)).size(), 1);
        }
        // A user not handed to the server is not heard.
        boost::shared_ptr<RecordingUser> stranger(new RecordingUser);
        server->EmitNetworkMessageReceived(stranger.get(), 0, 401, "x", 1);
        QCOMPARE(sources.size(), 1);

        server->RemoveExternalUser(web);
        QVERIFY(!server->GetUserConnection(webId));
        QTRY_VERIFY(std::any_of(nativeGot.begin(), nativeGot.end(), [&](const QPair<u32, QByteArray>& p) { return p.first == Msg::ClientLeft && ReadVLE(p.second) == webId; }));
    }

    // Hostile bodies from a raw peer: each is dropped (with one warning naming
    // the connection where the host reads it), and the server keeps serving.
    void hostileBodies_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<int>("warnings");
        auto framed = [](u32 id, const QByteArray& body) { return RawPeer::Framed(id, body); };
        QTest::newRow("empty packet") << QByteArray() << 1;
        QTest::newRow("one byte, no full id") << QByteArray("\x72", 1) << 1;
        QTest::newRow("second login") << framed(Msg::Login, RawPeer::LoginBody("{\"username\":\"x\",\"authenticated\":true}")) << 1;
        QTest::newRow("truncated entity create") << framed(Msg::CreateEntities, QByteArray("\x01\x05", 2)) << 1;
        QTest::newRow("truncated attribute edit") << framed(Msg::EditAttributes, QByteArray("\x85", 1)) << 1;
        QTest::newRow("string longer than body") << framed(Msg::RemoveComponent, QByteArray("\x05\xff\xff" "abc", 6)) << 1;
        QTest::newRow("truncated entity action") << framed(Msg::EntityAction, QByteArray("\x05\x10\x00" "Tele", 7)) << 1;
        QTest::newRow("oversized") << framed(401, QByteArray(int(MaxNativeMessageBytes) + 10, 'z')) << 1;
        QTest::newRow("client sends a server-only message") << framed(Msg::ClientJoined, QByteArray("\x05", 1)) << 1;
        QTest::newRow("unknown host id") << framed(119, QByteArray("\x01\x02", 2)) << 1;
        QTest::newRow("plug-in id with garbage (plug-in's business)") << framed(403, QByteArray("\xff\xff\xff", 3)) << 0;
        QTest::newRow("unknown id") << framed(9999, QByteArray(100, '\xee')) << 0;
    }

    void hostileBodies()
    {
        QFETCH(QByteArray, packet);
        QFETCH(int, warnings);
        std::unique_ptr<Server> server = StartServer();
        QVERIFY(server);
        std::unique_ptr<Client> good = NewClient();
        QVERIFY(LoginAs(good.get(), server.get(), "good"));
        std::unique_ptr<RawPeer> raw(new RawPeer);
        QVERIFY(raw->Connect(server->Port()));
        QVERIFY(raw->Login("{\"username\":\"hostile\"}"));
        QTRY_COMPARE(int(server->AuthenticatedUsers().size()), 2);
        const u32 hostileId = server->AuthenticatedUsers().back()->ConnectionId();

        QList<QByteArray> goodGot;
        connect(good.get(), &Client::NetworkMessageReceived, this, [&](kNet::packet_id_t, kNet::message_id_t id, const char* d, size_t n) { if (id == 401) goodGot << QByteArray(d, int(n)); });
        QList<u32> serverSaw;
        connect(server.get(), &Server::MessageReceived, this, [&](UserConnection* s, kNet::packet_id_t, kNet::message_id_t id, const char*, size_t) { if (s->ConnectionId() != hostileId) serverSaw << id; });
        {
            LogCapture log;
            raw->SendRaw(packet);
            // A marker after the hostile packet proves the server read past it
            // (behind the oversized one's megabyte, which a loaded machine
            // takes seconds to carry).
            bool markerSeen = false;
            auto c = connect(server.get(), &Server::MessageReceived, this, [&](UserConnection* s, kNet::packet_id_t, kNet::message_id_t id, const char*, size_t) { if (s->ConnectionId() == hostileId && id == 450) markerSeen = true; });
            raw->SendFramed(450, QByteArray("m"));
            QVERIFY(QTest::qWaitFor([&]() { return markerSeen; }, 30000));
            disconnect(c);
            QCOMPARE(log.Matching("Warning: ", QString("connection %1").arg(hostileId)).size(), warnings);
            QCOMPARE(log.Matching("Warning: ", "").size(), warnings);
        }
        // Everyone else is still served, both ways.
        QCOMPARE(int(server->AuthenticatedUsers().size()), 2);
        QVERIFY(good->IsConnected());
        server->GetUserConnection(good->ConnectionId())->Send(401, "ok", 2, true, true, 100, 0);
        QTRY_COMPARE(goodGot.size(), 1);
        good->GetConnection()->SendMessage(455, true, true, 100, 0, "p", 1);
        QTRY_VERIFY(serverSaw.contains(455));
        // And a newcomer can still join.
        std::unique_ptr<Client> late = NewClient();
        QVERIFY(LoginAs(late.get(), server.get(), "late"));
    }

    void malformedLoginIsRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << RawPeer::LoginBody("{nope");
        QTest::newRow("JSON array") << RawPeer::LoginBody("[1,2]");
        QTest::newRow("length past end") << QByteArray("\x40\x00{}", 4);
        QTest::newRow("empty") << QByteArray();
    }

    void malformedLoginIsRefused()
    {
        QFETCH(QByteArray, body);
        std::unique_ptr<Server> server = StartServer();
        QVERIFY(server);
        std::unique_ptr<RawPeer> raw(new RawPeer);
        QVERIFY(raw->Connect(server->Port()));
        LogCapture log;
        raw->SendFramed(Msg::Login, body);
        raw->SendFramed(401, "after");
        // The message after the login is dropped as one before login: the
        // server has handled the login by then.
        QVERIFY(QTest::qWaitFor([&]() { return !log.Matching("Warning: ", "dropped message 401").isEmpty(); }, 3000));
        QCOMPARE(int(server->AuthenticatedUsers().size()), 0);
        QVERIFY(log.Matching("Warning: ", "login").size() >= 1);
        // The same peer may still log in properly afterwards.
        QVERIFY(raw->Login("{\"username\":\"fixed\"}"));
        QTRY_COMPARE(int(server->AuthenticatedUsers().size()), 1);
    }

    // Repeated warnings about one peer: the first few, then a count once the
    // period is over; other peers keep their own allowance.
    void repeatedWarningsAreLimited()
    {
        // Before the server: it asks the clock until it is gone.
        qint64 now = 1000;
        std::unique_ptr<Server> server = StartServer();
        QVERIFY(server);
        server->SetClock([&]() { return now; });
        RawPeer raw, other;
        QVERIFY(raw.Connect(server->Port()));
        QVERIFY(raw.Login("{\"username\":\"noisy\"}"));
        QVERIFY(other.Connect(server->Port()));
        QVERIFY(other.Login("{\"username\":\"other\"}"));
        QTRY_COMPARE(int(server->AuthenticatedUsers().size()), 2);
        const u32 noisy = server->AuthenticatedUsers().front()->ConnectionId();
        const u32 quiet = server->AuthenticatedUsers().back()->ConnectionId();
        const int burst = server->Limits().warningBurst;
        auto fence = [&](RawPeer& peer, u32 connection) {
            bool seen = false;
            auto c = connect(server.get(), &Server::MessageReceived, this, [&](UserConnection* s, kNet::packet_id_t, kNet::message_id_t id, const char*, size_t) { if (s->ConnectionId() == connection && id == 450) seen = true; });
            peer.SendFramed(450, "m");
            const bool ok = QTest::qWaitFor([&]() { return seen; }, 3000);
            disconnect(c);
            return ok;
        };
        LogCapture log;
        const QString about = QString("connection %1 ").arg(noisy);
        for (int i = 0; i < burst + 7; ++i)
            raw.SendFramed(119, "x");
        QVERIFY(fence(raw, noisy));
        QCOMPARE(log.Matching("Warning: ", about).size(), burst);
        // Another peer's warning is still logged.
        other.SendFramed(119, "x");
        QVERIFY(fence(other, quiet));
        QCOMPARE(log.Matching("Warning: ", QString("connection %1 ").arg(quiet)).size(), 1);
        // The period ends: the count is logged without a further message.
        now += server->Limits().warningPeriodMs;
        QVERIFY(QTest::qWaitFor([&]() { return !log.Matching("Warning: 7 more warnings", about).isEmpty(); }, 3000));
        // A new period allows a few again.
        raw.SendFramed(119, "x");
        QVERIFY(fence(raw, noisy));
        QCOMPARE(log.Matching("Warning: Server: dropped message 119", about).size(), burst + 1);
    }

    // A message that cannot go is refused at the sender with an error and a
    // false result, never thrown into the caller or dropped on the way; the
    // connection goes on carrying messages.
    void unsendableMessagesAreRefusedAtTheSender()
    {
        std::unique_ptr<Server> server = StartServer();
        QVERIFY(server);
        std::unique_ptr<Client> client = NewClient();
        QVERIFY(LoginAs(client.get(), server.get(), "sender"));
        QList<QByteArray> got;
        connect(server.get(), &Server::MessageReceived, this, [&](UserConnection*, kNet::packet_id_t, kNet::message_id_t id, const char* d, size_t n) { if (id == 401) got << QByteArray(d, int(n)); });

        struct MsgText
        {
            enum { messageID = 401 };
            bool reliable = true, inOrder = true;
            u32 priority = 100;
            std::string text;
            QByteArray bytes;
            size_t Size() const { return text.size() + 1 + size_t(bytes.size()); }
            void SerializeTo(kNet::DataSerializer& ds) const
            {
                ds.AddString(text);
                if (!bytes.isEmpty())
                    ds.AddAlignedByteArray(bytes.constData(), size_t(bytes.size()));
            }
        };
        kNet::MessageConnection* c = client->GetConnection();
        LogCapture log;
        MsgText tooLong;
        tooLong.text = std::string(300, 'a'); // a u8 count cannot hold it
        bool sent = true;
        try
        {
            sent = c->SendStruct(tooLong);
        }
        catch (...)
        {
            QFAIL("SendStruct threw");
        }
        QVERIFY(!sent);
        MsgText tooLarge;
        tooLarge.bytes = QByteArray(int(MaxNativeMessageBytes), 'b');
        QVERIFY(!c->SendStruct(tooLarge));
        // Past SendStruct too: the transport refuses it with an error.
        c->SendMessage(401, true, true, 100, 0, tooLarge.bytes.constData(), size_t(tooLarge.bytes.size()));
        // On the server's side of a user as well.
        QVERIFY(!server->GetUserConnection(client->ConnectionId())->SendStruct(tooLarge));
        QCOMPARE(log.Matching("Error: ", "401").size(), 4);
        QCOMPARE(log.lines.size(), 4);

        MsgText fine;
        fine.text = "fine";
        QVERIFY(c->SendStruct(fine));
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got.first(), QByteArray("\x04" "fine", 5));
    }

    // An invalid login URL is reported without its user information.
    void invalidLoginUrlHidesUserInformation_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("no host") << "darizi://alice:s3cret@:2345/?username=alice";
        QTest::newRow("password in the query") << "darizi:///?username=alice&password=s3cret";
    }

    void invalidLoginUrlHidesUserInformation()
    {
        QFETCH(QString, url);
        std::unique_ptr<Client> client = NewClient();
        QSignalSpy failed(client.get(), SIGNAL(LoginFailed(QString)));
        client->Login(QUrl(url));
        QCOMPARE(failed.count(), 1);
        const QString reason = failed.first().first().toString();
        QVERIFY2(reason.startsWith("Invalid login URL"), qPrintable(reason));
        QVERIFY2(!reason.contains("s3cret"), qPrintable(reason));
    }

    // Hostile native peers in C against libenet: half-open handshakes from
    // one socket, or connections that never log in, neither fill the server
    // nor keep an honest client out; those that never log in are dropped.
    void peersThatDoNotLogIn_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pendingOverall");
        QTest::newRow("half-open handshakes from one socket") << "handshake" << 4200 << ServerLimits().maxPendingLogins;
        QTest::newRow("never logged in, past the limit per address") << "idle" << 40 << ServerLimits().maxPendingLogins;
        QTest::newRow("never logged in, past the overall limit") << "idle" << 40 << 5;
    }

    void peersThatDoNotLogIn()
    {
        QFETCH(QString, mode);
        QFETCH(int, count);
        QFETCH(int, pendingOverall);
        std::unique_ptr<Server> server(new Server(fw.get()));
        ServerLimits limits; // the defaults, with a short login time
        limits.loginTimeMs = 1500;
        limits.maxPendingLogins = pendingOverall;
        server->SetLimits(limits);
        server->SetPeerTimeout(3000);
        QVERIFY(server->Start(0));
        HostilePeer hostile;
        QVERIFY2(hostile.Start(mode, server->Port(), count), qPrintable(hostile.out));
        int mostPending = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&]() { mostPending = std::max(mostPending, server->NumPendingLogins()); });
        sampler.start(5);
        if (mode == "idle") // wait until the flood has reached the server
            QVERIFY2(QTest::qWaitFor([&]() { return server->NumPendingLogins() > 0; }, 5000), qPrintable(hostile.out));

        // An honest client joins in time meanwhile.
        std::unique_ptr<Client> honest(new Client(fw.get()));
        honest->SetLoginTimeout(3000);
        QVERIFY(LoginAs(honest.get(), server.get(), "honest"));
        QCOMPARE(int(server->AuthenticatedUsers().size()), 1);

        if (mode == "idle")
        {
            // Those past the per-address limit were left unanswered until the
            // others had gone after their login time; then they went the same
            // way (or their own connection requests timed out).
            QVERIFY2(QTest::qWaitFor([&]() { return hostile.Said(QString("disconnected %1").arg(count)); }, 19000), qPrintable(hostile.out));
            QVERIFY2(mostPending <= std::min(limits.maxPendingLogins, limits.maxPendingLoginsPerAddress), qPrintable(QString::number(mostPending)));
            QCOMPARE(server->NumPendingLogins(), 0);
        }
        QVERIFY(honest->IsConnected());
    }

    // An idle world server sleeps: with no users, and with a user that sends
    // nothing, it wakes only for its housekeeping, ENet's pings and what
    // arrives on its socket, and its frame loop idles; a login is answered
    // at once all the same.
    void idleServerSleeps()
    {
        std::unique_ptr<Server> server(new Server(fw.get()));
        QVERIFY(server->Start(0));
        Application* app = fw->App();
        QCOMPARE(app->IdleFpsLimit(), Server::IdleFps);
        const int idleAfterMs = app->IdleAfterMs();
        app->SetIdleAfterMs(100);
        QTRY_VERIFY(app->IsIdle());
        QCOMPARE(app->CurrentFpsLimit(), std::min(app->TargetFpsLimit(), Server::IdleFps));

        // Five seconds each: alone, then with a connected user saying nothing.
        // At most: housekeeping twice a second, and per quiet user ENet's
        // ping each way (every 500 ms): the server's own, its
        // acknowledgement, the user's, and the service that answers it.
        const int seconds = 5;
        struct Phase { const char* what; int mostPerSecond; };
        std::unique_ptr<Client> quiet = NewClient();
        quiet->SetPeerTimeout(5000);
        for (const Phase& phase : {Phase{"no users", 2}, Phase{"one quiet user", 2 + 8}})
        {
            if (phase.mostPerSecond > 2)
                QVERIFY(LoginAs(quiet.get(), server.get(), "quiet"));
            QTest::qWait(200); // the login's own traffic settles
            const quint64 before = server->Wakeups();
            QTest::qWait(seconds * 1000);
            const quint64 wakeups = server->Wakeups() - before;
            qInfo("%s: %llu wake-ups in %d s", phase.what, static_cast<unsigned long long>(wakeups), seconds);
            QVERIFY2(wakeups <= quint64(phase.mostPerSecond * seconds + 2),
                     qPrintable(QString("%1: %2 wake-ups in %3 s").arg(phase.what).arg(wakeups).arg(seconds)));
            QVERIFY(app->IsIdle());
        }

        // A joining user is answered at once, and the loop leaves its idling.
        QSignalSpy resumed(app, &Application::ActivityResumed);
        std::unique_ptr<Client> joining = NewClient();
        QVERIFY(LoginAs(joining.get(), server.get(), "joining"));
        QVERIFY(resumed.count() >= 1);
        QCOMPARE(int(server->AuthenticatedUsers().size()), 2);
        app->SetIdleAfterMs(idleAfterMs);
        server->Stop();
        QCOMPARE(app->IdleFpsLimit(), 0.0);
    }

    // Every limit is a setting; a value that is not a positive number keeps
    // the default with a warning.
    void limitsComeFromTheSettings()
    {
        QTemporaryDir dir;
        ConfigAPI* config = fw->Config();
        const QString saved = config->ConfigFolder();
        config->SetConfigFolder(dir.path());
        config->Write("darizi", "server limits", "pending logins", 3);
        config->Write("darizi", "server limits", "entities per minute", 12);
        config->Write("darizi", "server limits", "login time ms", "soon");
        LogCapture log;
        const ServerLimits l = ServerLimits::FromSettings(fw.get());
        config->SetConfigFolder(saved);
        QCOMPARE(l.maxPendingLogins, 3);
        QCOMPARE(l.maxEntitiesPerPeriod, 12);
        QCOMPARE(l.loginTimeMs, ServerLimits().loginTimeMs);
        QCOMPARE(l.maxPeers, ServerLimits().maxPeers);
        QCOMPARE(log.Matching("Warning: ", "login time ms").size(), 1);
    }

    // A peer that starts packets and never finishes them holds little: ENet
    // refuses a packet over its packet limit and starts no packet once the
    // peer holds its waiting limit; the data goes with the peer.
    void unfinishedPacketsAreBounded()
    {
        std::unique_ptr<Server> server(new Server(fw.get()));
        ServerLimits limits;
        limits.maxWaitingBytesPerPeer = 1024 * 1024;
        limits.loginTimeMs = 1500;
        server->SetLimits(limits);
        QVERIFY(server->Start(0));
        LogCapture log;
        HostilePeer hostile;
        QVERIFY2(hostile.Start("fragments", server->Port(), 3), qPrintable(hostile.out));
        // The honest client's datagrams, sent after "ready", reach the
        // server's socket after the hostile ones: its login is the fence.
        std::unique_ptr<Client> honest(new Client(fw.get()));
        honest->SetLoginTimeout(3000);
        QVERIFY(LoginAs(honest.get(), server.get(), "honest"));
        const size_t held = server->WaitingBytes();
        QVERIFY2(held > 0 && held <= size_t(limits.maxWaitingBytesPerPeer) + MaxEnetPacketBytes, qPrintable(QString::number(held)));
        // Never logged in: dropped, and what it held is freed.
        QVERIFY2(QTest::qWaitFor([&]() { return hostile.Said("disconnected 1"); }, 5000), qPrintable(hostile.out));
        QCOMPARE(server->WaitingBytes(), size_t(0));
        QVERIFY(honest->IsConnected());
    }

    // The peer table has the size of its setting: a client past it cannot
    // connect, and gets in once a place is free.
    void peerTableSizeIsTheSetting()
    {
        std::unique_ptr<Server> server(new Server(fw.get()));
        ServerLimits limits;
        limits.maxPeers = 2;
        server->SetLimits(limits);
        QVERIFY(server->Start(0));
        std::unique_ptr<Client> a = NewClient(), b = NewClient(), c = NewClient();
        QVERIFY(LoginAs(a.get(), server.get(), "a"));
        QVERIFY(LoginAs(b.get(), server.get(), "b"));
        QSignalSpy failed(c.get(), SIGNAL(LoginFailed(QString)));
        c->Login("127.0.0.1", server->Port(), "c", "", "udp");
        QVERIFY(failed.wait(3000));
        QSignalSpy gone(server.get(), SIGNAL(UserDisconnected(u32, UserConnection*)));
        a->Logout();
        QVERIFY(gone.wait(3000));
        QVERIFY(LoginAs(c.get(), server.get(), "c"));
    }

    // Half-open handshakes from 20 addresses, 2,000 new ones a second, hold
    // at most their share of the table ("handshakes", for a short
    // "handshake time ms"): fresh clients still connect and log in.
    void manyAddressConnectFloodLeavesRoom()
    {
        std::unique_ptr<Server> server(new Server(fw.get()));
        ServerLimits limits;
        limits.maxHandshakes = 16;
        limits.handshakeTimeMs = 500;
        server->SetLimits(limits);
        QVERIFY(server->Start(0));
        HostilePeer hostile;
        QVERIFY2(hostile.Start("spread", server->Port(), 5), qPrintable(hostile.out));
        for (int i = 0; i < 4; ++i)
        {
            std::unique_ptr<Client> fresh = NewClient();
            fresh->SetLoginTimeout(3000);
            QVERIFY2(LoginAs(fresh.get(), server.get(), QString("fresh%1").arg(i)), qPrintable(QString::number(i)));
            QVERIFY(hostile.process.state() == QProcess::Running);
        }
    }

    // Many more peers from one address than may wait to log in (and be in
    // the handshake) from there connect at once, and log in only a while
    // after they are connected (here: once three of them are, as clients of
    // a busy machine): the requests past the limits wait unanswered and get
    // in as the others log in, so every peer logs in and the limits hold.
    void crowdFromOneAddressAllLogsIn()
    {
        std::unique_ptr<Server> server(new Server(fw.get()));
        ServerLimits limits;
        limits.maxPendingLogins = 6; // also the handshakes per address
        limits.maxPendingLoginsPerAddress = 3;
        limits.loginTimeMs = 60000;  // time enough on a loaded machine; a refusal comes at once
        server->SetLimits(limits);
        server->SetPeerTimeout(60000);
        QVERIFY(server->Start(0));
        int mostPending = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&]() { mostPending = std::max(mostPending, server->NumPendingLogins()); });
        sampler.start(1);

        struct CrowdPeer
        {
            EnetEndpoint endpoint;
            _ENetPeer* peer = nullptr;
            bool connected = false, loginSent = false, loggedIn = false, refused = false, disconnected = false;
        };
        const int crowdSize = 24;
        std::vector<std::unique_ptr<CrowdPeer>> crowd;
        int loggedIn = 0;
        QStringList failures;
        auto logInThoseWaiting = [&]() {
            int waiting = 0;
            for (const auto& c : crowd)
                waiting += c->connected && !c->loginSent ? 1 : 0;
            if (waiting < std::min(limits.maxPendingLoginsPerAddress, crowdSize - loggedIn))
                return;
            for (size_t i = 0; i < crowd.size(); ++i)
                if (crowd[i]->connected && !crowd[i]->loginSent)
                {
                    crowd[i]->loginSent = true;
                    const QByteArray json = QString("{\"username\":\"crowd%1\"}").arg(i).toUtf8();
                    crowd[i]->endpoint.SendRaw(crowd[i]->peer, RawPeer::Framed(Msg::Login, RawPeer::LoginBody(json)), 0, true);
                }
        };
        for (int i = 0; i < crowdSize; ++i)
        {
            crowd.emplace_back(new CrowdPeer);
            CrowdPeer* c = crowd.back().get();
            c->endpoint.onConnected = [&, c](_ENetPeer*) {
                c->connected = true;
                logInThoseWaiting();
            };
            c->endpoint.onDisconnected = [&, c, i](_ENetPeer*) {
                c->disconnected = true;
                failures << QString("%1 disconnected").arg(i);
            };
            c->endpoint.onPacket = [&, c, i](_ENetPeer*, int, const u8* d, size_t n) {
                if (n >= 3 && (u32(d[0]) | (u32(d[1]) << 8)) == Msg::LoginReply && !c->loggedIn && !c->refused)
                {
                    if (d[2] == 1)
                    {
                        c->loggedIn = true;
                        ++loggedIn;
                        logInThoseWaiting();
                    }
                    else
                    {
                        c->refused = true;
                        failures << QString("%1 refused").arg(i);
                    }
                }
            };
            QString error;
            c->peer = c->endpoint.Connect("127.0.0.1", server->Port(), error);
            QVERIFY2(c->peer, qPrintable(error));
            c->endpoint.SetPeerTimeout(c->peer, 60000);
        }
        QVERIFY2(QTest::qWaitFor([&]() { return loggedIn == crowdSize || !failures.isEmpty(); }, 60000),
                 qPrintable(QString("%1 of %2 logged in").arg(loggedIn).arg(crowdSize)));
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
        QCOMPARE(int(server->AuthenticatedUsers().size()), crowdSize);
        QVERIFY2(mostPending <= limits.maxPendingLoginsPerAddress, qPrintable(QString::number(mostPending)));
    }

    // Toward a server on this machine ENet sends its largest datagrams, both
    // ways, so a scene goes in a third as many as with its default size.
    void loopbackDatagramsAreLarge()
    {
        EnetEndpoint listening, connecting;
        QString error;
        QVERIFY2(listening.Listen(0, 4, error), qPrintable(error));
        _ENetPeer* atServer = nullptr;
        bool connected = false;
        listening.onConnected = [&](_ENetPeer* p) { atServer = p; };
        connecting.onConnected = [&](_ENetPeer*) { connected = true; };
        _ENetPeer* atClient = connecting.Connect("127.0.0.1", listening.LocalPort(), error);
        QVERIFY2(atClient, qPrintable(error));
        QVERIFY(QTest::qWaitFor([&]() { return connected && atServer; }, 5000));
        QCOMPARE(connecting.DatagramBytes(atClient), EnetEndpoint::LoopbackDatagramBytes);
        QCOMPARE(listening.DatagramBytes(atServer), EnetEndpoint::LoopbackDatagramBytes);
    }

    // Reliable messages past what a peer's window holds wait in the
    // endpoint, in order, and reach the peer all the same: ENet's own list
    // of the peer's unsent commands (walked whenever ENet fills a datagram
    // for the peer) stays short however many are queued, and a disconnect
    // asked for later comes after all of them.
    void reliableMessagesWaitInTheEndpoint()
    {
        EnetEndpoint listening, connecting;
        QString error;
        QVERIFY2(listening.Listen(0, 4, error), qPrintable(error));
        _ENetPeer* atServer = nullptr;
        bool connected = false, disconnected = false;
        std::vector<u32> got;
        listening.onConnected = [&](_ENetPeer* p) { atServer = p; };
        connecting.onConnected = [&](_ENetPeer*) { connected = true; };
        connecting.onDisconnected = [&](_ENetPeer*) { disconnected = true; };
        connecting.onPacket = [&](_ENetPeer*, int, const u8* d, size_t n) {
            QCOMPARE(n, size_t(2 + 4 + 96));
            u32 index = 0;
            memcpy(&index, d + 2, 4);
            got.push_back(index);
        };
        QVERIFY2(connecting.Connect("127.0.0.1", listening.LocalPort(), error), qPrintable(error));
        QVERIFY(QTest::qWaitFor([&]() { return connected && atServer; }, 5000));

        auto sendRun = [&](u32 from, u32 count) {
            for (u32 i = from; i < from + count; ++i)
            {
                char body[100] = {};
                memcpy(body, &i, 4);
                QVERIFY(listening.Send(atServer, 400, body, sizeof(body), true, true));
            }
        };
        sendRun(0, 2000);
        size_t inEnet = 0;
        for (ENetListIterator it = enet_list_begin(&atServer->outgoingCommands); it != enet_list_end(&atServer->outgoingCommands);
             it = enet_list_next(it))
            ++inEnet;
        QVERIFY2(inEnet <= EnetEndpoint::MaxUnsentCommands, qPrintable(QString::number(inEnet)));
        QCOMPARE(listening.QueuedBytes(atServer), size_t(2000 * 102));
        QVERIFY(QTest::qWaitFor([&]() { return got.size() >= 2000; }, 20000));
        QVERIFY(QTest::qWaitFor([&]() { return listening.QueuedBytes(atServer) == 0; }, 5000));

        sendRun(2000, 1000);
        listening.DisconnectPeerLater(atServer);
        char body[100] = {};
        QVERIFY(!listening.Send(atServer, 400, body, sizeof(body), true, true)); // the peer is leaving
        QVERIFY(QTest::qWaitFor([&]() { return disconnected; }, 20000));
        QCOMPARE(got.size(), size_t(3000));
        for (u32 i = 0; i < 3000; ++i)
            QCOMPARE(got[i], i);
    }

    // Time in which an endpoint is not serviced (its thread held by a busy
    // machine or a long task on the event loop) does not count toward its
    // peers' time-outs: two endpoints of one thread (a client in the serving
    // process), held for several time-outs with reliable messages in flight
    // both ways, stay connected. A peer that is really gone is still lost
    // after the time-out that follows such a hold.
    void heldThreadDoesNotCountTowardTimeOuts()
    {
        const u32 timeoutMs = 800;
        EnetEndpoint listening, connecting;
        QString error;
        QVERIFY2(listening.Listen(0, 4, error), qPrintable(error));
        _ENetPeer* atServer = nullptr;
        _ENetPeer* atClient = nullptr;
        int lost = 0;
        std::vector<u32> toServer, toClient;
        listening.onConnected = [&](_ENetPeer* p) { atServer = p; };
        listening.onDisconnected = [&](_ENetPeer*) { ++lost; };
        listening.onPacket = [&](_ENetPeer*, int, const u8* d, size_t n) { toServer.push_back(n > 2 ? d[2] : 0); };
        connecting.onConnected = [&](_ENetPeer* p) { atClient = p; };
        connecting.onDisconnected = [&](_ENetPeer*) { ++lost; };
        connecting.onPacket = [&](_ENetPeer*, int, const u8* d, size_t n) { toClient.push_back(n > 2 ? d[2] : 0); };
        QVERIFY2(connecting.Connect("127.0.0.1", listening.LocalPort(), error), qPrintable(error));
        QVERIFY(QTest::qWaitFor([&]() { return atClient && atServer; }, 10000));
        listening.SetPeerTimeout(atServer, timeoutMs);
        connecting.SetPeerTimeout(atClient, timeoutMs);

        auto sendBoth = [&](char index) {
            return listening.Send(atServer, 402, &index, 1, true, true) && connecting.Send(atClient, 400, &index, 1, true, true);
        };
        // On the wire, neither side having taken the other's datagrams in.
        QVERIFY(sendBoth(1));
        listening.Flush();
        connecting.Flush();
        QVERIFY(!enet_list_empty(&atServer->sentReliableCommands) && !enet_list_empty(&atClient->sentReliableCommands));
        QThread::msleep(4 * timeoutMs); // the hold under test
        QVERIFY(sendBoth(2));
        const std::vector<u32> both{1, 2};
        QVERIFY(QTest::qWaitFor([&]() { return lost > 0 || (toServer == both && toClient == both); }, 20000));
        QCOMPARE(lost, 0);

        // The server vanishes unannounced: the client still counts it lost.
        listening.Close();
        const char last = 3;
        QVERIFY(connecting.Send(atClient, 400, &last, 1, true, true));
        connecting.Flush();
        QThread::msleep(4 * timeoutMs);
        QVERIFY(QTest::qWaitFor([&]() { return lost > 0; }, 20000));
        QCOMPARE(lost, 1);
    }

    // Logged-in users leave room for logins ("peers" less "pending logins")
    // and are capped per address, web users counted alike: peers from five
    // addresses that all log in leave a fresh client room to join.
    void loggedInUsersLeaveRoom()
    {
        std::unique_ptr<Server> server(new Server(fw.get()));
        ServerLimits limits;
        limits.maxPeers = 24;
        limits.maxPendingLogins = 8;          // 16 users at most
        limits.maxUsersPerAddress = 3;
        server->SetLimits(limits);
        QVERIFY(server->Start(0));
        auto accepted = [](const RawPeer& p) {
            for (const QByteArray& b : p.received)
                if (b.size() >= 3 && (u32(u8(b[0])) | (u32(u8(b[1])) << 8)) == Msg::LoginReply)
                    return b[2] == 1;
            return false;
        };
        std::vector<std::unique_ptr<RawPeer>> crowd;
        for (int a = 2; a <= 6; ++a)
            for (int i = 0; i < 4; ++i)
            {
                crowd.emplace_back(new RawPeer);
                const QString from = QString("127.0.0.%1").arg(a);
                QVERIFY2(crowd.back()->Connect(server->Port(), from), qPrintable(from));
                QVERIFY(crowd.back()->Login(QString("{\"username\":\"c%1_%2\"}").arg(a).arg(i).toUtf8()));
                QCOMPARE(accepted(*crowd.back()), i < 3);
            }
        QCOMPARE(int(server->AuthenticatedUsers().size()), 15);
        // A web user from a full address is refused like a native one.
        boost::shared_ptr<RecordingUser> web(new RecordingUser);
        web->SetProperty("username", "webby");
        web->SetRemoteAddress("127.0.0.2");
        QVERIFY(!server->AddExternalUser(web));
        std::unique_ptr<Client> fresh = NewClient();
        QVERIFY(LoginAs(fresh.get(), server.get(), "fresh"));
        // Now the world is full for users, from any address; the room left
        // is for logins, which are refused with a reason.
        RawPeer late;
        QVERIFY(late.Connect(server->Port(), "127.0.0.9") && late.Login("{\"username\":\"late\"}"));
        QVERIFY(!accepted(late));
        QCOMPARE(int(server->AuthenticatedUsers().size()), 16);
    }

    // Out of the box, a few addresses cannot take every seat: one address
    // gets an eighth of the 256, native and web users counted together, and
    // a user from elsewhere still gets in.
    void fewAddressesDoNotFillTheWorld()
    {
        std::unique_ptr<Server> server(new Server(fw.get()));
        QVERIFY(server->Start(0));
        const ServerLimits defaults;
        QVERIFY(defaults.maxUsersPerAddress * 4 <= 256 - defaults.maxPendingLogins);
        std::vector<std::unique_ptr<RawPeer>> natives;
        for (int i = 0; i < 16; ++i)
        {
            natives.emplace_back(new RawPeer);
            QVERIFY(natives.back()->Connect(server->Port(), "127.0.0.3"));
            QVERIFY(natives.back()->Login(QString("{\"username\":\"n%1\"}").arg(i).toUtf8()));
        }
        std::vector<boost::shared_ptr<RecordingUser>> web;
        int accepted = 0;
        for (int i = 0; i < 40; ++i)
        {
            web.emplace_back(new RecordingUser);
            web.back()->SetProperty("username", QString("w%1").arg(i));
            web.back()->SetRemoteAddress("127.0.0.3");
            accepted += server->AddExternalUser(web.back()) ? 1 : 0;
        }
        QCOMPARE(int(server->AuthenticatedUsers().size()), defaults.maxUsersPerAddress);
        QCOMPARE(accepted, defaults.maxUsersPerAddress - 16);
        QVERIFY(web.back()->DenyReason().contains("users from that address are in the world"));
        std::unique_ptr<Client> fresh = NewClient();
        QVERIFY(LoginAs(fresh.get(), server.get(), "fresh"));
    }

    // The count per address follows users who leave: the room one leaves
    // is there for the next from its address.
    void usersPerAddressFollowLeaving()
    {
        std::unique_ptr<Server> server(new Server(fw.get()));
        ServerLimits limits;
        limits.maxUsersPerAddress = 2;
        server->SetLimits(limits);
        QVERIFY(server->Start(0));
        std::vector<boost::shared_ptr<RecordingUser>> users;
        for (int i = 0; i < 3; ++i)
        {
            users.emplace_back(new RecordingUser);
            users.back()->SetProperty("username", QString("w%1").arg(i));
            users.back()->SetRemoteAddress("127.0.0.5");
        }
        QVERIFY(server->AddExternalUser(users[0]));
        QVERIFY(server->AddExternalUser(users[1]));
        QVERIFY(!server->AddExternalUser(users[2]));
        server->RemoveExternalUser(users[0]);
        QVERIFY(server->AddExternalUser(users[2]));
        QVERIFY(!server->AddExternalUser(users[0]));
    }

    // ENet holds at most 4095 peers: a larger "peers" is clamped with a
    // warning and the server starts; clients still connect.
    void peersBeyondWhatEnetHoldsAreClamped()
    {
        QTemporaryDir dir;
        ConfigAPI* config = fw->Config();
        const QString saved = config->ConfigFolder();
        config->SetConfigFolder(dir.path());
        config->Write("darizi", "server limits", "peers", 4096);
        LogCapture log;
        std::unique_ptr<Server> server(new Server(fw.get()));
        config->SetConfigFolder(saved);
        QCOMPARE(server->Limits().maxPeers, int(MaxEnetPeers));
        QCOMPARE(log.Matching("Warning: ", "\"peers\" of 4096").size(), 1);
        QVERIFY(server->Start(0));
        std::unique_ptr<Client> c = NewClient();
        QVERIFY(LoginAs(c.get(), server.get(), "c"));
        // The endpoint itself says what it holds rather than failing vaguely.
        EnetEndpoint e;
        QString error;
        QVERIFY(!e.Listen(0, MaxEnetPeers + 1, error));
        QVERIFY2(error.contains("4095"), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(tst_NetConnection)
#include "tst_NetConnection.moc"
