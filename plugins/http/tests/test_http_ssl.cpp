// HTTPS against a server with a self-signed certificate made for the test:
// SSL errors reach the client's signal, then the request's; nothing is
// ignored unless a listener says so.
#include "HttpTestServer.h"

#include "OrvaniteHttpClient.h"

#include "LoggingFunctions.h"

#include <QSslConfiguration>
#include <QtTest>

#include <boost/make_shared.hpp>

// Sends HTTPS requests to one TLS server shared by all the tests and watches who hears of
// certificate errors. The client's SslErrors comes first, then the request's, and either listener
// can let the connection go on by calling IgnoreSslErrors. If neither does, the handshake fails
// and the server sees no request. As the server outlives each test, tests clear its request list
// or put its handler back where that matters.
class TestHttpSsl : public QObject
{
    Q_OBJECT

    HttpTestServer server_;

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips all the tests of the class.
        if (!QSslSocket::supportsSsl())
            QSKIP("Qt was built without SSL support");
        QVERIFY2(server_.ListenTls(), "could not make a certificate with openssl or listen");
        SetLogSink([](int, const QString&) {});
    }
    void cleanupTestCase() { SetLogSink(LogSink()); }

    void sslErrors_data()
    {
        QTest::addColumn<QString>("ignoreIn"); // which listener calls IgnoreSslErrors()
        QTest::addColumn<bool>("trusted");     // the test's certificate is a trusted CA
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("expectedSignals");
        // The lists give the order of the signals, client before request.
        QTest::newRow("nothing ignored by default") << "" << false << 0 << QStringList{"client", "request"};
        QTest::newRow("request listener ignores") << "request" << false << 200 << QStringList{"client", "request"};
        // The request's signal still follows when the client's listener has already ignored the
        // errors.
        QTest::newRow("client listener ignores") << "client" << false << 200 << QStringList{"client", "request"};
        QTest::newRow("trusted certificate") << "" << true << 200 << QStringList();
    }
    void sslErrors()
    {
        QFETCH(QString, ignoreIn);
        QFETCH(bool, trusted);
        QFETCH(int, status);
        QFETCH(QStringList, expectedSignals);

        // The default configuration holds for the whole process, so it is kept and put back for
        // the later rows.
        const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
        if (trusted)
        {
            QSslConfiguration config = original;
            // Replaces the whole list of authorities, so the test's own certificate is the only
            // one accepted.
            config.setCaCertificates({server_.Certificate()});
            QSslConfiguration::setDefaultConfiguration(config);
        }
        server_.ClearRequests();
        // A new client for each row keeps a connection accepted in one row from being reused in
        // the next.
        auto client = boost::make_shared<OrvaniteHttpClient>(nullptr);
        QStringList seen;
        int errorCount = 0;
        connect(client.get(), &OrvaniteHttpClient::SslErrors,
                [&](OrvaniteHttpRequestPtr request, const QList<QSslError>& errors) {
                    seen << "client";
                    // Kept for the request's listener, which must get the same number of errors.
                    // This relies on the client's signal coming first.
                    errorCount = errors.size();
                    QVERIFY(request);
                    if (ignoreIn == "client")
                        request->IgnoreSslErrors();
                });
        OrvaniteHttpRequestPtr request = client->Get(server_.Url("/secure"));
        connect(request.get(), &OrvaniteHttpRequest::SslErrors,
                [&](OrvaniteHttpRequest* r, const QList<QSslError>& errors) {
                    seen << "request";
                    QCOMPARE(errors.size(), errorCount);
                    if (ignoreIn == "request")
                        r->IgnoreSslErrors();
                });
        QSignalSpy finished(request.get(), &OrvaniteHttpRequest::Finished);
        QVERIFY(finished.wait(10000));
        QSslConfiguration::setDefaultConfiguration(original);

        // An exact comparison, so a signal that is repeated, missing or out of order fails the
        // row.
        QCOMPARE(seen, expectedSignals);
        if (!expectedSignals.isEmpty())
            QVERIFY(errorCount > 0);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(1).toInt(), status);
        if (status == 200)
        {
            QVERIFY(finished.at(0).at(2).toString().isEmpty());
            QCOMPARE(request->ResponseBodyBytes(), QByteArray("hello"));
            QCOMPARE(server_.Requests().size(), 1);
        }
        else
        {
            QVERIFY(!finished.at(0).at(2).toString().isEmpty());
            QCOMPARE(request->ResponseErrorEnum(), QNetworkReply::SslHandshakeFailedError);
            // The handshake failed before any HTTP was sent, so the server has no request on
            // record.
            QCOMPARE(server_.Requests().size(), 0);
        }
    }

    void credentialsNotCarriedDownToHttp()
    {
        HttpTestServer plain;
        QVERIFY(plain.Listen());
        // The TLS server sends the client on to a second server without encryption, which records
        // the headers that arrive there.
        server_.SetHandler([&](const TestHttpRequest&) {
            return TestHttpResponse::Redirect(302, plain.Url("/down").toLatin1());
        });
        auto client = boost::make_shared<OrvaniteHttpClient>(nullptr);
        // Without this the self-signed certificate would end the request before the redirect is
        // seen.
        connect(client.get(), &OrvaniteHttpClient::SslErrors,
                [](OrvaniteHttpRequestPtr request, const QList<QSslError>&) { request->IgnoreSslErrors(); });
        OrvaniteHttpRequestPtr request = client->Get(server_.Url("/up"));
        // Set after Get but before the event loop runs, so the first request still carries them.
        request->SetRequestHeader("userhash", "secret")->SetRequestHeader("Authorization", "Basic abc");
        QSignalSpy finished(request.get(), &OrvaniteHttpRequest::Finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(1).toInt(), 200);
        // The 200 comes from the plain server, which shows that the redirect was followed. Only
        // the two credential headers must be missing there.
        QCOMPARE(plain.Requests().size(), 1);
        QVERIFY(!plain.Requests().first().hasHeader("userhash"));
        QVERIFY(!plain.Requests().first().hasHeader("Authorization"));
        // The earlier handler refers to the local server "plain", so it must be replaced before
        // that goes away. The new one gives the "hello" that sslErrors expects.
        server_.SetHandler([](const TestHttpRequest&) {
            TestHttpResponse r;
            r.body = "hello";
            return r;
        });
    }
};

QTEST_GUILESS_MAIN(TestHttpSsl)
#include "test_http_ssl.moc"
