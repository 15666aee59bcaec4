// The client's custom messages captured as golden bytes at a real world
// server on 127.0.0.1, and the world's users from the host's own 102 and 103
// received on a real connection.
#include "Client.h"
#include "OrvaniteWorld.h"
#include "Server.h"
#include "TestSupport.h"
#include "TravikNetworking.h"
#include "TravikPlugin.h"

#include <memory>

using namespace DariziLogic;

namespace
{
    // The id and a copy of the bytes of one message that reached the server, kept in order of
    // arrival.
    struct Received
    {
        u32 id;
        QByteArray body;
    };

    // Lets the expected bytes be written in spaced pairs: "01 05 00" gives three bytes.
    QByteArray Hex(const char* hex)
    {
        return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
    }
}

// The methods share one server, one plug-in and one connection, and they depend on their order:
// notConnected must run before login, the message tests need the login, and afterLogout ends the
// session.
class TestNetworking : public QObject
{
    Q_OBJECT

    std::unique_ptr<Server> server;
    TravikPlugin* plugin = nullptr;
    // Belongs to the plug-in, so it is not deleted here.
    TravikNetworking* networking = nullptr;
    QList<Received> received;

    Client* HostClient() { return plugin->GetDariziClient(); }

    bool Login(Client* client, const QString& name)
    {
        // The spy exists before Login is called, so a signal sent during the call is counted. Only
        // if none came does the helper wait, for up to five seconds.
        QSignalSpy connected(client, SIGNAL(Connected(UserConnectedResponseData*)));
        client->Login("127.0.0.1", server->Port(), name, "pw", "udp");
        return connected.count() > 0 || connected.wait(5000);
    }

    /// Sends a layer update as a marker and waits until it arrives: every
    /// message sent before it (reliable, in order) has arrived by then.
    bool Flush()
    {
        // The marker 0xABCD appears from the third byte on as CD AB, low byte first. Waiting for
        // it also makes it possible to show that a call sent nothing, which no plain wait could
        // prove.
        networking->SendLayerUpdateMsg(0xABCD, false);
        return QTest::qWaitFor([this]() {
            return !received.isEmpty() && received.last().id == 402 &&
                   received.last().body == Hex("00 00 CD AB 00 00 00 00 00 00");
        }, 5000);
    }

    QList<Received> Custom()
    {
        // Keeps the asset reload (400) and layer update (402) messages and drops the closing
        // marker, so a test sees just what it sent. A test must not end with a layer update for
        // 0xABCD and false, as that looks the same as the marker.
        QList<Received> out;
        for (const Received& r : received)
            if (r.id == 400 || r.id == 402)
                out << r;
        if (!out.isEmpty() && out.last().body == Hex("00 00 CD AB 00 00 00 00 00 00"))
            out.removeLast();
        return out;
    }

private slots:
    void initTestCase()
    {
        // Qt has to know these types by name to record or queue signal arguments that use them.
        qRegisterMetaType<kNet::message_id_t>("kNet::message_id_t");
        qRegisterMetaType<kNet::packet_id_t>("kNet::packet_id_t");
        qRegisterMetaType<size_t>("size_t");
        plugin = new TravikPlugin();
        // Registration comes before InitializeModules, which runs the plug-in's Initialize. The
        // client and the sender are fetched only after that.
        Framework::instance->RegisterModule(plugin);
        Framework::instance->InitializeModules();
        QVERIFY(HostClient());
        // The plug-in's own sender, made by its Initialize.
        networking = plugin->Networking();
        QVERIFY(networking);

        server.reset(new Server(Framework::instance));
        // No fixed port is assumed: Login asks the server for the port it uses.
        QVERIFY(server->Start(0));
        connect(server.get(), &Server::MessageReceived,
                [this](UserConnection*, kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t n) {
                    // The bytes are copied because the pointer is only relied on during the call,
                    // while the tests read the list later.
                    received << Received{u32(id), QByteArray(data, int(n))};
                });
    }

    void cleanupTestCase()
    {
        // The client logs out while the server still exists. This also covers a run in which
        // afterLogout was not selected.
        HostClient()->Logout();
        server.reset();
    }

    void notConnected()
    {
        LogCapture log;
        networking->SendLayerUpdateMsg(7, false);
        networking->SendAssetReloadMsg(QStringList{"a.mesh", "b.mesh"});
        networking->SendAssetReloadMsg(QStringList{"  ", ""});
        networking->SendAssetReloadMsg(QStringList());
        networking->SendAssetReloadMsg(QString(" \t"));
        // Five calls give three lines: one for the layer update and two for the four asset calls.
        // The three calls without a usable reference add just one line between them.
        QCOMPARE(log.lines, (QStringList{
            "Error: [TravikNetworking]: Cannot send layer update message. Server connection not valid.",
            "Error: [TravikNetworking]: Cannot send asset reload message. Server connection not valid.",
            "Error: [TravikNetworking]: Cannot send asset reload message. Server connection not valid."}));
        QVERIFY(!plugin->IsConnectedToServer());
    }

    void login()
    {
        QVERIFY(Login(HostClient(), "tester"));
        QVERIFY(plugin->IsConnectedToServer());
        QVERIFY(Flush());
        // Whatever arrived during the login is dropped, so the next tests start from an empty
        // list.
        received.clear();
    }

    void goldenBodies_data()
    {
        QTest::addColumn<QStringList>("references");
        QTest::addColumn<bool>("single");
        QTest::addColumn<QList<QByteArray>>("bodies");
        // The body is a count of 1, the length 5 as two bytes with the low one first, and then "
        // abc " with its blanks.
        QTest::newRow("blanks kept") << QStringList{" abc "} << true
                                     << QList<QByteArray>{Hex("01 05 00 20 61 62 63 20")};
        // The empty and the blank reference are not counted: 02 is followed by length 1 and "a",
        // then length 3 and "b c".
        QTest::newRow("blank references left out") << QStringList{"", "a", "  ", "b c"} << false
                                                   << QList<QByteArray>{Hex("02 01 00 61 03 00 62 20 63")};
        // The first character takes two bytes in UTF-8 and ".png" four, so the length is 6
        // although the text has five characters.
        QTest::newRow("UTF-8 counted in bytes") << QStringList{QString::fromUtf8("\xC3\xA4.png")} << false
                                                << QList<QByteArray>{Hex("01 06 00 C3 A4 2E 70 6E 67")};
        // With nothing left to name, no message is sent at all, not even one with a count of 0.
        QTest::newRow("only blanks") << QStringList{" ", "\t"} << false << QList<QByteArray>();
    }
    void goldenBodies()
    {
        QFETCH(QStringList, references);
        QFETCH(bool, single);
        QFETCH(QList<QByteArray>, bodies);
        received.clear();
        LogCapture log;
        if (single)
            networking->SendAssetReloadMsg(references.first());
        else
            networking->SendAssetReloadMsg(references);
        QVERIFY(Flush());
        const QList<Received> custom = Custom();
        QCOMPARE(custom.size(), bodies.size());
        for (int i = 0; i < bodies.size(); ++i)
        {
            QCOMPARE(custom[i].id, 400u);
            QCOMPARE(custom[i].body.toHex(' '), bodies[i].toHex(' '));
        }
        QVERIFY(log.lines.isEmpty());
    }

    void layerUpdate()
    {
        received.clear();
        networking->SendLayerUpdateMsg(7, true);
        networking->SendLayerUpdateMsg(0x01020304, false);
        QVERIFY(Flush());
        const QList<Received> custom = Custom();
        QCOMPARE(custom.size(), 2);
        QCOMPARE(custom[0].id, 402u);
        // The second byte is the flag, and the number 7 follows from the third byte, low byte
        // first. In the next message 0x01020304 is therefore sent as 04 03 02 01.
        QCOMPARE(custom[0].body.toHex(' '), Hex("00 01 07 00 00 00 00 00 00 00").toHex(' '));
        QCOMPARE(custom[1].body.toHex(' '), Hex("00 00 04 03 02 01 00 00 00 00").toHex(' '));
    }

    void longListsAndLongReferences()
    {
        received.clear();
        QStringList references;
        for (int i = 0; i < 300; ++i)
            references << QString("r%1").arg(i);
        // This reference is longer than the 65535 bytes that a two-byte length can express, so it
        // is left out with one error. The other 300 are still sent.
        references.insert(10, QString(70000, 'x'));
        LogCapture log;
        networking->SendAssetReloadMsg(references);
        QVERIFY(Flush());
        const QList<Received> custom = Custom();
        // The count is one byte, so a message holds at most 255 references. The 300 are split into
        // 255 (r0 to r254) and 45 (r255 to r299), with their order kept.
        QCOMPARE(custom.size(), 2);
        QCOMPARE(u8(custom[0].body[0]), u8(255));
        QCOMPARE(u8(custom[1].body[0]), u8(45));
        QVERIFY(custom[0].body.startsWith(Hex("FF 02 00 72 30")));  // "r0" first
        QVERIFY(custom[1].body.endsWith(QByteArray("r299")));
        QCOMPARE(log.Count("Error: [TravikNetworking]: Leaving out of the asset reload message"), 1);
    }

    void worldUsersFromHostMessages()
    {
        // This world is made after the host's login and is fed only by the handler below, so the
        // sole user it learns of is the second client.
        OrvaniteWorld world(plugin->GetFramework());
        connect(HostClient(), &Client::NetworkMessageReceived,
                [&world](kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t n) {
                    if (id == 102)
                        world.ClientJoined(data, n);
                    else if (id == 103)
                        world.ClientLeft(data, n);
                });
        QSignalSpy joined(&world, SIGNAL(UserJoined(OrvaniteUser*)));
        QSignalSpy left(&world, SIGNAL(UserLeft(OrvaniteUser*)));

        Client other(Framework::instance);
        QVERIFY(Login(&other, QString::fromUtf8("M\xC3\xA4ija")));
        QVERIFY(joined.count() > 0 || joined.wait(5000));
        QCOMPARE(world.Users().size(), 1);
        OrvaniteUser* user = world.Users().first();
        QCOMPARE(user->Name(), QString::fromUtf8("M\xC3\xA4ija"));
        QCOMPARE(user->ConnectionId(), other.ConnectionId());
        QVERIFY(user->ConnectionId() != HostClient()->ConnectionId());

        other.Logout();
        QVERIFY(left.count() > 0 || left.wait(5000));
        QVERIFY(world.Users().isEmpty());
        // The handler holds world by reference, and world ends with this method while the host
        // client lives on. The connection has to go first.
        disconnect(HostClient(), &Client::NetworkMessageReceived, nullptr, nullptr);
    }

    void afterLogout()
    {
        HostClient()->Logout();
        // The connection may take a moment to close, so the state is polled before the refused
        // send is tested.
        QTRY_VERIFY(!plugin->IsConnectedToServer());
        LogCapture log;
        networking->SendLayerUpdateMsg(7, false);
        QCOMPARE(log.Count("Cannot send layer update message. Server connection not valid."), 1);
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestNetworking>(argc, argv);
}

#include "test_networking.moc"
