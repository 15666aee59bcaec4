// Per-connection statistics of native connections, on both ends of a real
// loopback connection.
#include "Client.h"
#include "Framework.h"
#include "EnetEndpoint.h"
#include "KnetConnection.h"
#include "Server.h"
#include "UserConnection.h"

#include <enet/enet.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace DariziLogic;

class tst_NetStatistics : public QObject
{
    Q_OBJECT
    std::unique_ptr<Framework> fw;
    char arg0[16] = "tst";
    char arg1[16] = "--headless";
    char* argv[2] = {arg0, arg1};

private slots:
    void initTestCase() { fw.reset(new Framework(2, argv)); }
    void cleanupTestCase() { fw.reset(); }

    void ratesTotalsAndEnetFigures()
    {
        Server server(fw.get());
        QVERIFY(server.Start(0));
        Client client(fw.get());
        QSignalSpy connected(&client, SIGNAL(Connected(UserConnectedResponseData*)));
        client.Login("127.0.0.1", server.Port(), "counter", "", "udp");
        QVERIFY(connected.count() > 0 || connected.wait(3000));
        auto user = boost::dynamic_pointer_cast<KnetUserConnection>(server.GetUserConnection(client.ConnectionId()));
        QVERIFY(user);
        kNet::UDPMessageConnection* atServer = user->Connection();
        auto* atClient = dynamic_cast<kNet::UDPMessageConnection*>(client.GetConnection());
        QVERIFY(atClient);

        const enet_uint32 lossEpoch = dynamic_cast<KnetMessageConnection*>(atClient)->Peer()->packetLossEpoch;

        // 100-byte messages every 20 ms for well over a second.
        const QByteArray body(100, 'x');
        int sent = 0;
        const u64 inBefore = atServer->BytesInTotal();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 1500)
        {
            client.GetConnection()->SendMessage(450, true, true, 100, 0, body.constData(), size_t(body.size()));
            ++sent;
            QTest::qWait(20);
        }
        QTRY_VERIFY(atServer->BytesInTotal() - inBefore >= u64(sent) * 100);
        // A whole second with traffic has been measured on both ends.
        QTRY_VERIFY(atServer->MsgsInPerSec() > 5.f && atClient->MsgsOutPerSec() > 5.f);
        QCOMPARE(atServer->PacketsInPerSec(), atServer->MsgsInPerSec());
        QVERIFY(atServer->BytesInPerSec() > 500.f);
        QVERIFY(atClient->BytesOutPerSec() > 500.f);
        QVERIFY(atClient->BytesOutTotal() >= u64(sent) * 102);   // id and body

        // ENet's own figures.
        QVERIFY(atServer->LastHeardTime() >= 0.f && atServer->LastHeardTime() < 1000.f);
        QVERIFY(atClient->RoundTripTime() > 0.f);
        QCOMPARE(atClient->SmoothedRtt(), atClient->RoundTripTime());
        QVERIFY(atClient->RetransmissionTimeout() >= atClient->SmoothedRtt() + 4.f * atClient->RttVariation() - 0.01f);
        // ENet's count of reliable commands that went unacknowledged past
        // their retransmission time-out: none lost on loopback, but a loaded
        // machine's late acknowledgements count too. The figure is ENet's,
        // summed over its loss periods (10 s; one when it has not restarted).
        auto* native = dynamic_cast<KnetMessageConnection*>(atClient);
        QVERIFY(native && native->Peer());
        native->UpdateStatistics();
        const _ENetPeer* peer = native->Peer();
        if (peer->packetLossEpoch == lossEpoch)
            QCOMPARE(atClient->PacketLossCount(), u64(peer->packetsLost));
        else
            QVERIFY(atClient->PacketLossCount() >= u64(peer->packetsLost));
        QVERIFY(atClient->PacketLossRate() >= 0.f && atClient->PacketLossRate() <= 1.f);
        QVERIFY(atServer->PacketLossRate() >= 0.f && atServer->PacketLossRate() <= 1.f);
        // Figures ENet does not keep stay 0.
        QCOMPARE(atClient->DatagramSendRate(), 0.f);
        QCOMPARE(atClient->NumReceivedUnackedDatagrams(), size_t(0));

        // Quiet, the rates fall to 0 and "last heard" keeps growing only with
        // ENet's pings in between.
        QTRY_VERIFY_WITH_TIMEOUT(atServer->MsgsInPerSec() == 0.f, 4000);
        QCOMPARE(atServer->BytesInPerSec(), 0.f);
    }
};

QTEST_GUILESS_MAIN(tst_NetStatistics)
#include "tst_NetStatistics.moc"
