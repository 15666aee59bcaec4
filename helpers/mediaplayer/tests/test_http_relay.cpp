// The media player's relay against a real HTTP server on 127.0.0.1:
// connections that never send a request give their slot back in time, so
// that the library's own requests are served again.
#include "HttpRelay.h"
#include "HttpTestServer.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

class TestHttpRelay : public QObject
{
    Q_OBJECT

    /// A GET of the relayed address on a fresh connection: the status line's
    /// code, -1 without an answer (the relay and the server answer from this
    /// thread's event loop, which the waits keep running).
    static int Get(quint16 port, const QByteArray& path)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!QTest::qWaitFor([&]() { return socket.state() == QAbstractSocket::ConnectedState; }, 10000))
            return -1;
        socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray answer;
        QTest::qWaitFor(
            [&]() {
                answer += socket.readAll();
                return answer.contains("\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
            },
            20000);
        return answer.isEmpty() ? -1 : answer.split(' ').value(1).toInt();
    }

private slots:
    void idleConnectionsGiveTheirSlotsBack()
    {
        HttpTestServer server;
        QVERIFY(server.Listen(1));
        server.SetHandler([](const TestHttpRequest&) {
            TestHttpResponse r;
            r.body = "media";
            return r;
        });
        HttpRelay relay("test");
        QVERIFY(relay.IsListening());
        relay.SetHeadTimeoutMs(300);
        const QUrl address = QUrl::fromEncoded(relay.Register(QUrl(server.Url("/clip.mkv"))));
        QVERIFY(address.isValid());
        // Every slot taken by a connection that sends nothing.
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < HttpRelay::MaxConnections; ++i)
        {
            idle.emplace_back(new QTcpSocket);
            idle.back()->connectToHost(QHostAddress::LocalHost, relay.Port());
            QTRY_COMPARE_WITH_TIMEOUT(idle.back()->state(), QAbstractSocket::ConnectedState, 10000);
        }
        // The relay closes each of them once its time is up...
        for (auto& socket : idle)
            QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 20000);
        // ...and serves the library again.
        QCOMPARE(Get(relay.Port(), address.path(QUrl::FullyEncoded).toUtf8()), 200);
    }
};

QTEST_GUILESS_MAIN(TestHttpRelay)
#include "test_http_relay.moc"
