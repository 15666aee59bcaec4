// The shared client against a real HTTP server on 127.0.0.1: queue and limit,
// verbs and headers on the wire, redirects, refused schemes, life cycle.
#include "HttpTestServer.h"

#include "OrvaniteHttpClient.h"

#include "Application.h"
#include "LoggingFunctions.h"

#include <QAuthenticator>
#include <QtTest>

#include <boost/make_shared.hpp>

namespace
{
    /// Records every Finished of one request; disconnects when it goes, so a
    /// failed check cannot leave a handler behind.
    struct FinishedLog : public QObject
    {
        // Tests compare this with 1, which catches both a Finished that does not come and one that
        // is emitted twice.
        int count = 0;
        // No test expects -2, so a check cannot pass on the start value; 0 would not do, because
        // requests that fail without a response report it.
        int status = -2;
        QString error;
        QByteArray body;
        QUrl responseUrl;
        // Call it once per request, since a second call would count each emission twice.
        // Connecting after Get() or Post() has returned loses nothing, because the client sends
        // and finishes requests from the event loop and not inside those calls.
        void Watch(const OrvaniteHttpRequestPtr& request)
        {
            // Passing this as the context object ties the connection to the log's lifetime, so the
            // captured this cannot be used after the log is gone.
            QObject::connect(request.get(), &OrvaniteHttpRequest::Finished, this,
                             [this](OrvaniteHttpRequest* r, int s, const QString& e) {
                                 ++count;
                                 status = s;
                                 error = e;
                                 // Reading the body here also makes the request keep its own copy,
                                 // so the bytes stay readable after the reply has been destroyed;
                                 // finishedRequestOutlivesItsClient depends on that.
                                 body = r->ResponseBodyBytes();
                                 // Copied while the reply still exists; redirects() compares it
                                 // with what the request reports afterwards.
                                 responseUrl = r->ResponseUrl();
                             });
        }
    };
}

// Qt Test runs each private slot as a test, with init() before and cleanup() after it, and repeats
// that for each data row. A test therefore starts with a new server, a new client with default
// limits and an empty log. A slot whose name ends in _data fills the rows for the test of the same
// name.
class TestHttpClient : public QObject
{
    Q_OBJECT

    HttpTestServer* server_ = nullptr;
    // Several tests reset this pointer themselves to destroy the client in the middle of a run;
    // the reset in cleanup() then finds it empty and does nothing.
    OrvaniteHttpClientPtr client_;
    // Lines the program logs during the current test, in order, so that tests can check warnings
    // and look for secrets.
    QStringList log_;

private slots:
    // A failed QVERIFY here makes Qt Test skip the test body, so tests may use server_ and client_
    // without checking them.
    void init()
    {
        log_.clear();
        // The sink captures this, so cleanup() has to replace it before the test object goes away.
        SetLogSink([this](int, const QString& line) { log_ << line; });
        server_ = new HttpTestServer;
        // Two ports give two origins on one host: Url(path, 1) addresses the second. The queue
        // tests spread their load over both, and the redirect tests use the second as a foreign
        // origin.
        QVERIFY(server_->Listen(2));
        client_ = boost::make_shared<OrvaniteHttpClient>(nullptr);
    }
    // The client goes first, so that requests still open end while the server exists. The log sink
    // is replaced last, so lines logged during the teardown still have somewhere to go.
    void cleanup()
    {
        client_.reset();
        delete server_;
        server_ = nullptr;
        SetLogSink(LogSink());
    }

    // Nine requests meet the default limit of eight, and the server holds its answers, so the
    // first eight stay in flight until the test releases them. Sends and finishes go into one
    // list, which makes their relative order checkable.
    void queueRunsEightAtOnceInOrder()
    {
        QStringList events;
        QObject context; // goes before events: no handler outlives them
        server_->SetHandler([](const TestHttpRequest& r) {
            TestHttpResponse response;
            // A held answer stays on the server until ReleaseOne() or ReleaseAll(), which keeps
            // the client's slot occupied.
            response.hold = true;
            response.body = r.target;
            return response;
        });
        server_->onRequest = [&events](const TestHttpRequest& r) { events << "sent " + QString(r.target); };
        QList<OrvaniteHttpRequestPtr> requests;
        for (int i = 0; i < 9; ++i)
        {
            // Alternate between two ports: Qt opens at most six connections per port.
            requests << client_->Get(server_->Url(QString("/r%1").arg(i), i % 2));
            connect(requests.last().get(), &OrvaniteHttpRequest::Finished, &context,
                    [&events, i](OrvaniteHttpRequest*, int, const QString&) { events << QString("finished /r%1").arg(i); });
        }
        // Nothing goes out during the calls.
        for (const auto& r : requests)
            QVERIFY(!r->Response());
        // Get() merely queues: all nine still count as pending because the event loop has not run
        // since the first call.
        QCOMPARE(client_->PendingCount(), 9);

        QTRY_COMPARE(server_->HeldCount(), 8);
        // QTRY_COMPARE stops as soon as it sees eight. The extra wait gives a ninth request time
        // to arrive if the limit were not kept.
        QTest::qWait(30);
        QCOMPARE(server_->HeldCount(), 8);
        QCOMPARE(client_->OngoingCount(), 8);
        // The request queued last is the one left waiting; it has no reply because it has not been
        // dispatched.
        QVERIFY(!requests[8]->Response());
        // Checks presence and not position, since the eight travel on parallel connections and may
        // arrive in a different order.
        for (int i = 0; i < 8; ++i)
            QVERIFY(events.contains(QString("sent /r%1").arg(i)));

        server_->ReleaseOne(); // the first to arrive
        // The held count drops to seven with the release and returns to eight once /r8 has arrived
        // and is held in its turn.
        QTRY_COMPARE(server_->HeldCount(), 8);
        // The ninth goes out as soon as the first of the eight has finished.
        const int firstFinished = events.indexOf(QRegularExpression("finished .*"));
        // indexOf() gives -1 when nothing has finished. Here eight "sent" entries come first, so
        // the first finish is at index 8 and "sent /r8" is expected at index 9.
        QVERIFY(firstFinished > 0);
        QCOMPARE(events.value(firstFinished + 1), QString("sent /r8"));
        server_->ReleaseAll();
        QTRY_COMPARE(client_->OngoingCount(), 0);
        QTRY_COMPARE(server_->HeldCount(), 0);
        server_->ReleaseAll();
        // Nine sends and nine finishes make 18 entries; a request that was sent or finished twice
        // would push the count past that.
        QTRY_COMPARE(events.count(), 18);
        QCOMPARE(requests[8]->ResponseBodyString(), QString("/r8"));
    }

    // A limit below 1 is stored as 1: 0 and -5 both become 1, while 3 stays 3. With no slot at all
    // the queue could not move.
    void limitCanBeChanged_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("stored");
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("negative") << -5 << 1;
        QTest::newRow("three") << 3 << 3;
    }
    void limitCanBeChanged()
    {
        QFETCH(int, limit);
        QFETCH(int, stored);
        QCOMPARE(client_->MaxOngoingRequests(), 8);
        client_->SetMaxOngoingRequests(limit);
        QCOMPARE(client_->MaxOngoingRequests(), stored);
        // Reads the limit through the Qt property as well, so the property and the getter cannot
        // drift apart unnoticed.
        QCOMPARE(client_->property("maxOngoingRequests").toInt(), stored);

        server_->SetHandler([](const TestHttpRequest&) {
            TestHttpResponse response;
            response.hold = true;
            return response;
        });
        // Five requests are more than either stored limit (1 or 3), so some have to wait and the
        // held count shows the limit itself.
        for (int i = 0; i < 5; ++i)
            client_->Get(server_->Url("/x", i % 2));
        QTRY_COMPARE(server_->HeldCount(), stored);
        // Leaves time for a request beyond the limit to reach the server before the count is
        // checked again.
        QTest::qWait(20);
        QCOMPARE(server_->HeldCount(), stored);

        // A raised limit takes effect at the next dispatch pass.
        client_->SetMaxOngoingRequests(4);
        // Queueing another request brings about the dispatch pass that picks up the raised limit.
        client_->Get(server_->Url("/y", 1));
        QTRY_COMPARE(server_->HeldCount(), 4);
        // Five requests plus this one make six; four are in flight, so two are left waiting,
        // whatever limit the row began with.
        QCOMPARE(client_->PendingCount(), 2);
        // Swapped before the release, so that the two requests still waiting are answered at once
        // instead of being held as well.
        server_->SetHandler([](const TestHttpRequest&) { return TestHttpResponse(); });
        server_->ReleaseAll();
        QTRY_COMPARE(client_->PendingCount() + client_->OngoingCount(), 0);
    }

    // With a limit of one, the second request can run only after the first has given its slot
    // back. Queueing it from inside the Finished handler checks that the client copes with its
    // queue changing while it is emitting.
    void finishedHandlerQueuesNextRequest()
    {
        client_->SetMaxOngoingRequests(1);
        OrvaniteHttpRequestPtr first = client_->Get(server_->Url("/first"));
        OrvaniteHttpRequestPtr second;
        FinishedLog secondLog;
        connect(first.get(), &OrvaniteHttpRequest::Finished, [&](OrvaniteHttpRequest*, int, const QString&) {
            second = client_->Get(server_->Url("/second"));
            // The log can be attached here because Get() does not send from within the handler, as
            // the next check confirms.
            secondLog.Watch(second);
            QVERIFY(!second->Response());
        });
        first.reset(); // the queue keeps it alive
        // Waiting for the second request covers the first too, because the second does not exist
        // until the first has finished.
        QTRY_COMPARE(secondLog.count, 1);
        QCOMPARE(secondLog.status, 200);
        QCOMPARE(server_->Requests().size(), 2);
    }

    // contentType is what the test asks for, and empty stands for application/octet-stream.
    // expectedType is what the server must see, and empty means that no Content-Type header may be
    // sent.
    void verbsOnTheWire_data()
    {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("expectedType");
        QTest::newRow("GET") << "GET" << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("HEAD") << "HEAD" << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("DELETE") << "DELETE" << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("OPTIONS") << "OPTIONS" << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("POST default type") << "POST" << QByteArray("0123456789") << QByteArray()
                                           << QByteArray("application/octet-stream");
        QTest::newRow("POST json") << "POST" << QByteArray("{\"a\":1}") << QByteArray("application/json")
                                   << QByteArray("application/json");
        QTest::newRow("PUT") << "PUT" << QByteArray("put body") << QByteArray("text/plain") << QByteArray("text/plain");
        QTest::newRow("PATCH (custom verb)") << "PATCH" << QByteArray("patch") << QByteArray("text/x-diff")
                                            << QByteArray("text/x-diff");
        // A POST without bytes still announces its content type, unlike the verbs above that take
        // no body.
        QTest::newRow("POST empty body") << "POST" << QByteArray() << QByteArray() << QByteArray("application/octet-stream");
    }
    void verbsOnTheWire()
    {
        QFETCH(QString, verb);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, expectedType);
        server_->SetHandler([](const TestHttpRequest& r) {
            TestHttpResponse response;
            response.body = "answer to " + r.method;
            return response;
        });
        const QString url = server_->Url("/verb");
        const QString type = contentType.isEmpty() ? QString("application/octet-stream") : QString(contentType);
        OrvaniteHttpRequestPtr request;
        // Each verb goes through its own client method, so the test covers the method that call
        // assigns as well as the verb on the wire.
        if (verb == "GET") request = client_->Get(url);
        else if (verb == "HEAD") request = client_->Head(url);
        else if (verb == "DELETE") request = client_->Delete(url);
        else if (verb == "OPTIONS") request = client_->Options(url);
        else if (verb == "POST") request = client_->Post(url, body, type);
        else if (verb == "PUT") request = client_->Put(url, body, type);
        else if (verb == "PATCH") request = client_->Patch(url, body, type);
        QCOMPARE(request->MethodString(), verb);
        FinishedLog log;
        log.Watch(request);
        QTRY_COMPARE(log.count, 1);
        QCOMPARE(log.status, 200);
        QVERIFY(log.error.isEmpty());
        // The handler supplies a body for HEAD too, but a HEAD reply carries none, so the log must
        // read empty; a GET reads "answer to GET".
        QCOMPARE(log.body, verb == "HEAD" ? QByteArray() : "answer to " + verb.toLatin1());

        QCOMPARE(server_->Requests().size(), 1);
        const TestHttpRequest& seen = server_->Requests().first();
        QCOMPARE(seen.method, verb.toLatin1());
        QCOMPARE(seen.body, body);
        QCOMPARE(seen.header("Content-Type"), expectedType);
        // An empty value could also mean a header sent without content, so its presence is checked
        // separately.
        QCOMPARE(seen.hasHeader("Content-Type"), !expectedType.isEmpty());
        QCOMPARE(seen.header("User-Agent"), Application::FullIdentifier().toUtf8());
        // For "0123456789" the server must see a length of 10. The row with the empty POST makes
        // no demand on this header.
        if (!body.isEmpty())
            QCOMPARE(seen.header("Content-Length"), QByteArray::number(body.size()));
        // After Finished a sent body is released.
        QVERIFY(request->RequestBody().isEmpty());
    }

    void getWithBodyAnnouncesNoLength()
    {
        // A GET goes out without its body; a length without the bytes would
        // leave the server waiting.
        auto request = boost::make_shared<OrvaniteHttpRequest>(server_->Url("/g"), "ignored", "text/plain");
        // GetRaw() hands back the request it was given, so callers can chain on the same object.
        QCOMPARE(client_->GetRaw(request), request);
        FinishedLog log;
        log.Watch(request);
        QTRY_COMPARE(log.count, 1);
        QCOMPARE(log.status, 200);
        // Either form tells the server that no body follows, so both are accepted.
        QVERIFY(!server_->Requests().first().hasHeader("Content-Length") ||
                server_->Requests().first().header("Content-Length") == "0");
    }

    void responseOperations()
    {
        server_->SetHandler([](const TestHttpRequest&) {
            TestHttpResponse response;
            response.status = 201;
            response.reason = "Created";
            response.headers << qMakePair(QByteArray("X-Custom"), QByteArray("v1"))
                             << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
            // The length is given because the literal contains a NUL: 7 bytes of JSON, the NUL and
            // 4 bytes of "tail" make 12. Without it the body would end after the JSON.
            response.body = QByteArray("{\"n\":5}\0tail", 12);
            return response;
        });
        OrvaniteHttpRequestPtr request = client_->Get(server_->Url("/ops?q=1"));
        // The spy may be attached after Get() since the request does not go out before the event
        // loop runs in wait().
        QSignalSpy finished(request.get(), &OrvaniteHttpRequest::Finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(1).toInt(), 201);
        QCOMPARE(request->ResponseStatus(), QString("201 Created"));
        QCOMPARE(request->ResponseBodyBytes(), QByteArray("{\"n\":5}\0tail", 12));
        // The second read is deliberate: a network reply hands out its bytes once, so the request
        // has to answer from its stored copy.
        QCOMPARE(request->ResponseBodyBytes(), QByteArray("{\"n\":5}\0tail", 12));
        // The text form ends at the first NUL, whereas the byte form above keeps all 12 bytes.
        QCOMPARE(request->ResponseBodyString(), QString("{\"n\":5}"));
        QCOMPARE(request->property("body").toString(), QString("{\"n\":5}"));
        QCOMPARE(request->ResponseHeader("X-Custom"), QString("v1"));
        // Header names are case-insensitive in HTTP, so the lower-case spelling has to find the
        // same value.
        QCOMPARE(request->ResponseHeader("x-custom"), QString("v1"));
        QVERIFY(request->HasResponseHeader("X-Custom"));
        QVERIFY(request->ResponseHeaderNames().contains("X-Custom"));
        QVERIFY(request->ResponseHeader("X-Missing").isEmpty());
        QCOMPARE(request->ResponseUrl(), QUrl(server_->Url("/ops?q=1")));
        QVERIFY(!request->IsRedirectStatusCode());
    }

    void jsonAndXmlBodies()
    {
        server_->SetHandler([](const TestHttpRequest& r) {
            TestHttpResponse response;
            response.body = r.path() == "/json" ? "{\"list\":[1,2]}" : "<a><b>t</b></a>";
            return response;
        });
        OrvaniteHttpRequestPtr json = client_->Get(server_->Url("/json"));
        OrvaniteHttpRequestPtr xml = client_->Get(server_->Url("/xml"));
        // This test connects no Finished handler, so it waits on the replies themselves. The null
        // checks are needed because a queued request has no reply yet.
        QTRY_VERIFY(json->Response() && json->Response()->isFinished() && xml->Response() && xml->Response()->isFinished());
        QCOMPARE(json->ResponseJSON().toMap().value("list").toList().size(), 2);
        QCOMPARE(xml->ResponseXML().documentElement().firstChildElement("b").text(), QString("t"));
        // Emptied so that the first line found below is the one the XML parser error produces.
        log_.clear();
        // JSON text is not XML: the result is a null document, and the log names the line and
        // column where parsing stopped.
        QVERIFY(json->ResponseXML().isNull());
        QVERIFY(log_.value(0).contains("at line 1 column"));
    }

    // Port 0 lets the system choose a free port. Closing the listener again leaves a port on which
    // nobody answers, so the connection is refused at once instead of running into a timeout.
    void networkFailureHasStatusZero()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        OrvaniteHttpRequestPtr request = client_->Get(QString("http://127.0.0.1:%1/").arg(port));
        FinishedLog log;
        log.Watch(request);
        QTRY_COMPARE(log.count, 1);
        // Zero means that no HTTP status arrived; the reason is in the error text and the error
        // code.
        QCOMPARE(log.status, 0);
        QVERIFY(!log.error.isEmpty());
        QCOMPARE(request->ResponseErrorEnum(), QNetworkReply::ConnectionRefusedError);
        // Gives a second Finished for the same failure time to show up before the count is checked
        // again.
        QTest::qWait(20);
        QCOMPARE(log.count, 1);
    }

    // Bodies above the limit fail with an error naming it, whether the
    // length is announced, missing, lying or the body comes in chunks.
    void replyBodyLimit_data()
    {
        // The number of body bytes the server really sends, whatever length it announces.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("announced");  // -1: no Content-Length
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<qint64>("limit");      // 0: the default
        QTest::addColumn<qint64>("received");   // -1: the request fails
        const qint64 MiB = 1024 * 1024;
        QTest::newRow("within, true length") << 1 * MiB << 1 * MiB << false << 2 * MiB << 1 * MiB;
        QTest::newRow("within, chunked") << 1 * MiB << qint64(-1) << true << 2 * MiB << 1 * MiB;
        QTest::newRow("within, no length") << 1 * MiB << qint64(-1) << false << 2 * MiB << 1 * MiB;
        // The limit itself is still allowed: 2 MiB against 2 MiB passes, and a body has to be
        // larger to fail.
        QTest::newRow("exactly the limit") << 2 * MiB << 2 * MiB << false << 2 * MiB << 2 * MiB;
        QTest::newRow("announced above") << 3 * MiB << 3 * MiB << false << 2 * MiB << qint64(-1);
        // No body byte is sent, so counting what arrives could not end this request; it has to
        // fail on the announced length.
        QTest::newRow("announced above, nothing sent") << qint64(0) << 100000 * MiB << false << 2 * MiB << qint64(-1);
        // HTTP takes the announced length as the end of the body, so 1000 of the 3 MiB are read.
        // That is below the limit, and the request succeeds.
        QTest::newRow("short lying length reads only its bytes") << 3 * MiB << qint64(1000) << false << 2 * MiB << qint64(1000);
        // Without a length the body ends when the connection closes, so the excess shows only
        // while the bytes are being counted.
        QTest::newRow("no length, longer") << 3 * MiB << qint64(-1) << false << 2 * MiB << qint64(-1);
        QTest::newRow("chunked, longer") << 3 * MiB << qint64(-1) << true << 2 * MiB << qint64(-1);
        QTest::newRow("default limit, chunked 64 MiB") << 64 * MiB << qint64(-1) << true << qint64(0) << qint64(-1);
        // Both default rows expect a failure, so raising the default to 9 MiB or more would break
        // this one.
        QTest::newRow("default limit, no length 9 MiB") << 9 * MiB << qint64(-1) << false << qint64(0) << qint64(-1);
    }
    void replyBodyLimit()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, announced);
        QFETCH(bool, chunked);
        QFETCH(qint64, limit);
        QFETCH(qint64, received);
        QCOMPARE(client_->MaxReplyBytes(), OrvaniteHttp::DefaultMaxReplyBytes);
        if (limit > 0)
            client_->SetMaxReplyBytes(limit);
        // Read back from the client, because rows with a limit of 0 keep the default and the error
        // text has to name the number in force.
        const qint64 effective = client_->MaxReplyBytes();
        server_->SetHandler([=](const TestHttpRequest&) { return TestHttpResponse::Streamed(bytes, announced, chunked); });
        OrvaniteHttpRequestPtr request = client_->Get(server_->Url("/worlds"));
        FinishedLog log;
        log.Watch(request);
        // The largest row streams up to 64 MiB, which may take longer than the five seconds
        // QTRY_COMPARE allows by default.
        QTRY_COMPARE_WITH_TIMEOUT(log.count, 1, 30000);
        // Holds for rejected bodies too: the status line had arrived before the body was cut off,
        // so the failure shows in the error and not in the status.
        QCOMPARE(log.status, 200);
        if (received >= 0)
        {
            QVERIFY2(log.error.isEmpty(), qPrintable(log.error));
            QCOMPARE(qint64(log.body.size()), received);
            return;
        }
        QVERIFY2(log.error.contains(QString("larger than the limit of %1 bytes").arg(effective)), qPrintable(log.error));
        QCOMPARE(request->ResponseError(), log.error);
        QCOMPARE(request->ResponseErrorEnum(), QNetworkReply::UnknownContentError);
        // Bytes received before the cut-off are not handed out, so a caller cannot mistake a
        // partial body for a whole one.
        QVERIFY(log.body.isEmpty());
        // One warning per failed request, even when several chunks arrive or both the announced
        // length and the byte count exceed the limit.
        QCOMPARE(log_.filter("larger than the limit").size(), 1);
        // The client goes on: the next request is served.
        server_->SetHandler([](const TestHttpRequest&) {
            TestHttpResponse response;
            response.body = "hello";
            return response;
        });
        OrvaniteHttpRequestPtr next = client_->Get(server_->Url("/next"));
        FinishedLog nextLog;
        nextLog.Watch(next);
        // Shows that aborting the oversized reply has left the client able to send and receive.
        QTRY_COMPARE(nextLog.count, 1);
        QCOMPARE(nextLog.body, QByteArray("hello"));
    }

    // A HEAD announces the length of the GET; it is not refused for it, and
    // a redirect whose own body is too large is not followed.
    void replyLimitForHeadAndRedirects()
    {
        // Small enough for both cases to exceed it: the HEAD announces 50000 bytes and the
        // redirect carries a chunked body of 5000.
        client_->SetMaxReplyBytes(1000);
        server_->SetHandler([this](const TestHttpRequest& r) {
            if (r.path() == "/big-redirect")
            {
                TestHttpResponse response = TestHttpResponse::Streamed(5000, -1, true);
                response.status = 302;
                response.reason = "Found";
                response.headers << qMakePair(QByteArray("Location"), server_->Url("/target").toUtf8());
                return response;
            }
            TestHttpResponse response;
            response.headers << qMakePair(QByteArray("Content-Length"), QByteArray("50000"));
            return response;
        });
        OrvaniteHttpRequestPtr head = client_->Head(server_->Url("/file"));
        FinishedLog headLog;
        headLog.Watch(head);
        QTRY_COMPARE(headLog.count, 1);
        QVERIFY2(headLog.error.isEmpty(), qPrintable(headLog.error));
        // The announced length stays readable for the caller; finding out the size of a file is a
        // common reason to send a HEAD.
        QCOMPARE(head->ResponseHeader("Content-Length"), QString("50000"));

        OrvaniteHttpRequestPtr redirected = client_->Get(server_->Url("/big-redirect"));
        FinishedLog redirectLog;
        redirectLog.Watch(redirected);
        QTRY_COMPARE(redirectLog.count, 1);
        QVERIFY2(redirectLog.error.contains("larger than the limit of 1000 bytes"), qPrintable(redirectLog.error));
        // Allows time for a followed redirect to reach the server, so that the search for /target
        // below means something.
        QTest::qWait(50);
        QCOMPARE(redirectLog.count, 1);
        for (const TestHttpRequest& r : server_->Requests())
            QVERIFY(r.path() != "/target");
    }

    void redirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QByteArray>("location"); // "%1" = other port's origin
        QTest::addColumn<bool>("follow");
        // finalStatus belongs to the last reply the client received: 200 from the target when the
        // redirect is followed, otherwise the redirect's own status.
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<QByteArray>("finalMethod");
        QTest::addColumn<bool>("finalHasBody");
        // Not followed and failed are different outcomes: a 308, or a 301 without a location, goes
        // to the caller as an ordinary reply, while a target with a refused scheme ends with an
        // error.
        QTest::addColumn<bool>("failed");
        QTest::newRow("301 absolute") << 301 << "GET" << QByteArray("%2/target") << true << 200 << QByteArray("GET") << false << false;
        QTest::newRow("302 relative path") << 302 << "GET" << QByteArray("target") << true << 200 << QByteArray("GET") << false << false;
        QTest::newRow("302 root-relative") << 302 << "GET" << QByteArray("/target?x=1") << true << 200 << QByteArray("GET") << false << false;
        // After a 303 the POST is repeated as a GET without its body, whereas the 307 in the next
        // row keeps both method and body.
        QTest::newRow("303 POST becomes GET") << 303 << "POST" << QByteArray("/target") << true << 200 << QByteArray("GET") << false << false;
        QTest::newRow("307 POST stays POST") << 307 << "POST" << QByteArray("/target") << true << 200 << QByteArray("POST") << true << false;
        QTest::newRow("302 other origin") << 302 << "GET" << QByteArray("%1/target") << true << 200 << QByteArray("GET") << false << false;
        QTest::newRow("308 not followed") << 308 << "GET" << QByteArray("/target") << false << 308 << QByteArray("GET") << false << false;
        QTest::newRow("301 without location") << 301 << "GET" << QByteArray() << false << 301 << QByteArray("GET") << false << false;
        QTest::newRow("redirect to file:") << 302 << "GET" << QByteArray("file:///etc/passwd") << false << 302 << QByteArray("GET") << false << true;
        QTest::newRow("redirect to data:") << 301 << "GET" << QByteArray("data:text/plain,hi") << false << 301 << QByteArray("GET") << false << true;
        QTest::newRow("redirect to ftp:") << 307 << "GET" << QByteArray("ftp://127.0.0.1/x") << false << 307 << QByteArray("GET") << false << true;
    }
    void redirects()
    {
        QFETCH(int, status);
        QFETCH(QString, verb);
        QFETCH(QByteArray, location);
        QFETCH(bool, follow);
        QFETCH(int, finalStatus);
        QFETCH(QByteArray, finalMethod);
        QFETCH(bool, finalHasBody);
        QFETCH(bool, failed);
        // The ports are known only once the server listens, and Qt Test calls the data function
        // before init(), so the rows carry placeholders that are filled in here.
        location.replace("%1", server_->Url("", 1).toLatin1()).replace("%2", server_->Url("", 0).toLatin1());
        server_->SetHandler([&](const TestHttpRequest& r) {
            if (r.path() == "/dir/start")
                return TestHttpResponse::Redirect(status, location.isEmpty() ? QByteArray() : location);
            TestHttpResponse response;
            response.body = "final " + r.method + " " + r.body;
            return response;
        });
        const QString url = server_->Url("/dir/start");
        OrvaniteHttpRequestPtr request = verb == "POST" ? client_->Post(url, "{\"k\":1}", "application/json")
                                                         : client_->Get(url);
        FinishedLog log;
        log.Watch(request);
        QTRY_COMPARE(log.count, 1);
        QCOMPARE(log.status, finalStatus);
        QCOMPARE(!log.error.isEmpty(), failed);
        // A followed redirect costs two requests; in the other rows the server must see the first
        // and nothing more.
        QCOMPARE(server_->Requests().size(), follow ? 2 : 1);
        if (follow)
        {
            const TestHttpRequest& last = server_->Requests().last();
            QCOMPARE(last.method, finalMethod);
            QVERIFY(last.path().endsWith("/target"));
            // "target" is resolved against /dir/start and becomes /dir/target. The other followed
            // rows give a path from the root and end at /target; the query of "/target?x=1" is not
            // part of the path.
            QCOMPARE(last.path(), status == 302 && location == "target" ? QByteArray("/dir/target") : QByteArray("/target"));
            QCOMPARE(request->ResponseUrl().path(), QString(last.path()));
            QCOMPARE(log.responseUrl, request->ResponseUrl());
            // The request takes over the new address, so Url() gives the place it ended up at and
            // not the one it was created with.
            QCOMPARE(request->Url(), request->ResponseUrl());
            if (finalHasBody)
            {
                QCOMPARE(last.body, QByteArray("{\"k\":1}"));
                // The body keeps the content type its sender gave it.
                QCOMPARE(last.header("Content-Type"), QByteArray("application/json"));
            }
            else
                QVERIFY(last.body.isEmpty());
            // The request's own method changes with the redirect: after the 303 row, which began
            // as a POST, it reads GET.
            QCOMPARE(request->MethodString(), QString(finalMethod));
        }
        if (failed)
        {
            // The status is still that of the redirect, so the error is what tells the caller that
            // the target was refused.
            QVERIFY(log.error.contains("only http and https"));
            QCOMPARE(request->ResponseErrorEnum(), QNetworkReply::ProtocolUnknownError);
            QCOMPARE(request->property("error").toString(), log.error);
        }
        QTest::qWait(20);
        QCOMPARE(log.count, 1);
    }

    void slotOfARefusedRedirectIsReused()
    {
        server_->SetHandler([](const TestHttpRequest& r) {
            if (r.path() == "/bad")
                return TestHttpResponse::Redirect(302, "file:///etc/passwd");
            return TestHttpResponse();
        });
        // With a single slot, /next can be sent only if the refused redirect has given its slot
        // back; otherwise the wait below would time out.
        client_->SetMaxOngoingRequests(1);
        OrvaniteHttpRequestPtr bad = client_->Get(server_->Url("/bad"));
        OrvaniteHttpRequestPtr next = client_->Get(server_->Url("/next"));
        FinishedLog badLog, nextLog;
        badLog.Watch(bad);
        nextLog.Watch(next);
        QTRY_COMPARE(nextLog.count, 1);
        QCOMPARE(nextLog.status, 200);
        QCOMPARE(badLog.count, 1);
        QVERIFY(badLog.error.contains("only http and https"));
    }

    void redirectsWithoutTheFlagAreNotFollowed()
    {
        server_->SetHandler([](const TestHttpRequest&) { return TestHttpResponse::Redirect(302, "/elsewhere"); });
        OrvaniteHttpRequestPtr request = client_->Get(server_->Url("/a"));
        // Setting the flag after Get() still counts, because the request stays in the queue until
        // the event loop runs.
        request->SetAutoExecuteLocationRedirects(false);
        FinishedLog log;
        log.Watch(request);
        QTRY_COMPARE(log.count, 1);
        QCOMPARE(log.status, 302);
        // The caller gets the redirect reply itself and can read the target from it to decide what
        // to do.
        QCOMPARE(request->ResponseHeader("Location"), QString("/elsewhere"));
        QCOMPARE(server_->Requests().size(), 1);
    }

    void redirectLoopEndsAfterTenHops()
    {
        server_->SetHandler([](const TestHttpRequest& r) {
            return TestHttpResponse::Redirect(302, r.path() == "/a" ? "/b" : "/a");
        });
        OrvaniteHttpRequestPtr request = client_->Get(server_->Url("/a"));
        FinishedLog log;
        log.Watch(request);
        QTRY_COMPARE(log.count, 1);
        QCOMPARE(log.status, 302);
        QVERIFY(log.error.startsWith("Too many redirects"));
        QCOMPARE(request->ResponseErrorEnum(), QNetworkReply::TooManyRedirectsError);
        // The first request plus ten followed redirects make 11. The eleventh reply is another
        // redirect and ends the run, which is why the status is 302.
        QCOMPARE(server_->Requests().size(), 11);
        QTest::qWait(20);
        QCOMPARE(server_->Requests().size(), 11);

        // Ten hops are allowed.
        server_->ClearRequests();
        server_->SetHandler([](const TestHttpRequest& r) {
            // The number after the slash counts the hops: /0 leads to /1 and so on up to /10,
            // which answers 200. That is ten redirects and again 11 requests, so the limit itself
            // is allowed.
            const int n = r.path().mid(1).toInt();
            if (n < 10)
                return TestHttpResponse::Redirect(301, "/" + QByteArray::number(n + 1));
            return TestHttpResponse();
        });
        OrvaniteHttpRequestPtr ten = client_->Get(server_->Url("/0"));
        FinishedLog tenLog;
        tenLog.Watch(ten);
        QTRY_COMPARE(tenLog.count, 1);
        QCOMPARE(tenLog.status, 200);
        QCOMPARE(server_->Requests().size(), 11);
    }

    void credentialHeadersOnRedirect_data()
    {
        QTest::addColumn<QByteArray>("target"); // %1 other port, %2 same origin
        QTest::addColumn<bool>("kept");
        QTest::newRow("same origin keeps credentials") << QByteArray("%2/target") << true;
        QTest::newRow("relative keeps credentials") << QByteArray("/target") << true;
        // The host is the same and only the port differs, which is enough to make it another
        // origin.
        QTest::newRow("other port drops credentials") << QByteArray("%1/target") << false;
    }
    void credentialHeadersOnRedirect()
    {
        QFETCH(QByteArray, target);
        QFETCH(bool, kept);
        target.replace("%1", server_->Url("", 1).toLatin1())
            .replace("%2", server_->Url("", 0).toLatin1())
            .replace("%3", QByteArray::number(server_->Port(0)));
        server_->SetHandler([&](const TestHttpRequest& r) {
            if (r.path() == "/start")
                return TestHttpResponse::Redirect(302, target);
            return TestHttpResponse();
        });
        OrvaniteHttpRequestPtr request = client_->Get(server_->Url("/start"));
        // The request is already queued here, but its headers can still be set until it is
        // dispatched from the event loop.
        request->SetRequestHeader("userhash", "secret-hash")
            ->SetRequestHeader("Authorization", "Bearer token")
            ->SetRequestHeader("Cookie", "session=1")
            ->SetRequestHeader("X-Plain", "plain");
        FinishedLog log;
        log.Watch(request);
        QTRY_COMPARE(log.count, 1);
        QCOMPARE(log.status, 200);
        QCOMPARE(server_->Requests().size(), 2);
        const TestHttpRequest& first = server_->Requests().first();
        // Confirms that the header went out at the start; without this, its absence after the
        // redirect would prove nothing.
        QCOMPARE(first.header("userhash"), QByteArray("secret-hash"));
        const TestHttpRequest& second = server_->Requests().last();
        QCOMPARE(second.header("userhash"), kept ? QByteArray("secret-hash") : QByteArray());
        QCOMPARE(second.header("Authorization"), kept ? QByteArray("Bearer token") : QByteArray());
        QCOMPARE(second.header("Cookie"), kept ? QByteArray("session=1") : QByteArray());
        // An ordinary header has to survive in each row, so clearing the whole header set on a
        // change of origin would fail here.
        QCOMPARE(second.header("X-Plain"), QByteArray("plain"));
        // No secret in the debug log either way.
        for (const QString& line : log_)
            QVERIFY(!line.contains("secret-hash"));
    }

    void headerInjectionIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        // True sends the value through the overload for QNetworkRequest's known headers, which
        // takes no name and so needs a check of its own.
        QTest::addColumn<bool>("knownHeader"); // through the known-header setter
        QTest::newRow("CR LF and a header") << "txmlid" << "harbour\r\nX-Injected: 1" << false;
        // The blank line inside the value would end the headers, and the server would read the
        // rest as a second request on the same connection.
        QTest::newRow("a second request")
            << "txmlid" << "x\r\n\r\nPOST /darizireport/ HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\n" << false;
        QTest::newRow("bare LF") << "avatarurl" << "http://a/b\nX-Injected: 1" << false;
        QTest::newRow("bare CR") << "txmlurl" << "http://a/b\rX-Injected: 1" << false;
        // The NUL is added as a QChar, because inside a plain string literal it would end the text
        // after "ab".
        QTest::newRow("NUL") << "userhash" << QString("ab") + QChar(0) + "cd" << false;
        QTest::newRow("colon in the name") << "X-A: 1\r\nX-Injected" << "1" << false;
        // A space is not allowed in an HTTP token, so the name is refused although it contains no
        // line break.
        QTest::newRow("space in the name") << "X A" << "1" << false;
        QTest::newRow("content type") << "" << "text/plain\r\nX-Injected: 1" << true;
    }
    void headerInjectionIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(bool, knownHeader);
        OrvaniteHttpRequestPtr request = client_->Get(server_->Url("/start"));
        if (knownHeader)
            request->SetRequestHeader(QNetworkRequest::ContentTypeHeader, value);
        else
            request->SetRequestHeader(name, value);
        // A valid header set afterwards must not clear the mark that the refused one left on the
        // request.
        request->SetRequestHeader("X-Plain", "plain");
        FinishedLog log;
        log.Watch(request);
        QTRY_COMPARE(log.count, 1);
        // The request as a whole fails; it is not sent with the bad header left out.
        QVERIFY2(log.error.startsWith("Refused to send a request to http://127.0.0.1:"), qPrintable(log.error));
        QVERIFY2(log.error.contains("' is refused"), qPrintable(log.error));
        QVERIFY(!request->RefusedHeader().isEmpty());
        // Nothing of it reached the server: the next request is the first it sees.
        OrvaniteHttpRequestPtr marker = client_->Get(server_->Url("/marker"));
        FinishedLog markerLog;
        markerLog.Watch(marker);
        QTRY_COMPARE(markerLog.count, 1);
        // The marker was queued after the refused request, so if it is the one request the server
        // has seen, nothing of the other went out.
        QCOMPARE(server_->Requests().size(), 1);
        QCOMPARE(server_->Requests().first().path(), QByteArray("/marker"));
        QCOMPARE(server_->Requests().first().header("X-Injected"), QByteArray());
        QCOMPARE(log_.filter("Refused the header").size(), 1);
    }
    void safeHeadersAreSent()
    {
        OrvaniteHttpRequestPtr request = client_->Get(server_->Url("/start"));
        // "%0D%0A" is six harmless characters as long as nobody decodes it, and a tab is not among
        // the refused characters. Both values must arrive unchanged, so the check neither decodes
        // nor over-blocks.
        request->SetRequestHeader("txmlurl", "http://example.invalid/scene.txml?a=1&b=%0D%0A")
            ->SetRequestHeader("X-Tab", "a\tb");
        FinishedLog log;
        log.Watch(request);
        QTRY_COMPARE(log.count, 1);
        QCOMPARE(log.status, 200);
        QCOMPARE(server_->Requests().first().header("txmlurl"),
                 QByteArray("http://example.invalid/scene.txml?a=1&b=%0D%0A"));
        QCOMPARE(server_->Requests().first().header("X-Tab"), QByteArray("a\tb"));
        QVERIFY(request->RefusedHeader().isEmpty());
    }

    void authenticationReachesClientThenRequest_data()
    {
        QTest::addColumn<QString>("answerIn"); // which listener fills the authenticator
        QTest::addColumn<int>("status");
        // With no credentials supplied the 401 becomes the final reply, and both signals have
        // still been emitted.
        QTest::newRow("nobody answers") << "" << 401;
        QTest::newRow("request listener answers") << "request" << 200;
        QTest::newRow("client listener answers") << "client" << 200;
    }
    void authenticationReachesClientThenRequest()
    {
        QFETCH(QString, answerIn);
        QFETCH(int, status);
        server_->SetHandler([](const TestHttpRequest& r) {
            TestHttpResponse response;
            // Expects exactly user:pass in Basic form, so a 200 proves that the values set in a
            // handler reached the server.
            if (r.header("Authorization") != "Basic " + QByteArray("user:pass").toBase64())
            {
                response.status = 401;
                response.reason = "Unauthorized";
                response.headers << qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"test\""));
            }
            return response;
        });
        QStringList seen;
        connect(client_.get(), &OrvaniteHttpClient::AuthenticationRequired,
                [&](OrvaniteHttpRequestPtr request, QAuthenticator* authenticator) {
                    seen << "client";
                    QVERIFY(request);
                    if (answerIn == "client")
                    {
                        authenticator->setUser("user");
                        authenticator->setPassword("pass");
                    }
                });
        OrvaniteHttpRequestPtr request = client_->Get(server_->Url("/private"));
        connect(request.get(), &OrvaniteHttpRequest::AuthenticationRequired,
                [&](OrvaniteHttpRequest*, QAuthenticator* authenticator) {
                    seen << "request";
                    if (answerIn == "request")
                    {
                        authenticator->setUser("user");
                        authenticator->setPassword("pass");
                    }
                });
        FinishedLog log;
        log.Watch(request);
        QTRY_COMPARE(log.count, 1);
        QCOMPARE(log.status, status);
        // The client's signal comes before the request's, and one round is all there is: a
        // repeated challenge would add entries to the list.
        QCOMPARE(seen, QStringList({"client", "request"}));
        for (const QString& line : log_)
            QVERIFY(!line.contains("pass"));
    }

    void onlyHttpAndHttpsAreSent_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("qrc") << "qrc:/something";
        QTest::newRow("data") << "data:text/plain,hello";
        QTest::newRow("ftp") << "ftp://127.0.0.1/x";
        QTest::newRow("host taken for a scheme") << "localhost:8080/x";
    }
    void onlyHttpAndHttpsAreSent()
    {
        QFETCH(QString, url);
        OrvaniteHttpRequestPtr request = client_->Get(url);
        FinishedLog log;
        log.Watch(request);
        // The refusal too is reported from the event loop and not inside Get(), which leaves the
        // caller time to connect.
        QTRY_COMPARE(log.count, 1);
        QCOMPARE(log.status, 0);
        QVERIFY(log.error.contains("only http and https URLs are allowed"));
        QVERIFY(log.body.isEmpty());
        // No reply exists because the URL is turned down before the network manager is asked for
        // anything.
        QVERIFY(!request->Response());

        // Changing the scheme after queueing is caught at dispatch as well.
        OrvaniteHttpRequestPtr changed = client_->Get(server_->Url("/fine"));
        changed->SetUrl(QUrl(url));
        FinishedLog changedLog;
        changedLog.Watch(changed);
        QTRY_COMPARE(changedLog.count, 1);
        QVERIFY(!changedLog.error.isEmpty());
        // Covers both requests: neither the refused URL nor the one changed after queueing may
        // cause traffic to the server.
        QCOMPARE(server_->Requests().size(), 0);
    }

    void unsupportedMethodStillFinishes()
    {
        auto request = boost::make_shared<OrvaniteHttpRequest>(server_->Url("/m"));
        FinishedLog log;
        log.Watch(request);
        // Add is called by name through the meta-object system. invokeMethod() returns false if
        // the name or the argument types do not match, hence the check around it.
        QVERIFY(QMetaObject::invokeMethod(client_.get(), "Add", Qt::DirectConnection,
                                          Q_ARG(OrvaniteHttpRequest::Method, OrvaniteHttpRequest::MethodUnknown),
                                          Q_ARG(OrvaniteHttpRequestPtr, request)));
        // The request must end with an error; one that was dropped silently would leave its caller
        // waiting.
        QTRY_COMPARE(log.count, 1);
        QVERIFY(log.error.startsWith("Unsupported HTTP method"));
        QCOMPARE(server_->Requests().size(), 0);
    }

    void requestQueuedTwiceRunsOnce()
    {
        auto request = boost::make_shared<OrvaniteHttpRequest>(server_->Url("/twice"));
        FinishedLog log;
        log.Watch(request);
        client_->GetRaw(request);
        client_->GetRaw(request);
        // The second call leaves the queue as it is and logs a warning.
        QVERIFY(log_.last().contains("is already queued"));
        QTRY_COMPARE(log.count, 1);
        QTest::qWait(20);
        QCOMPARE(log.count, 1);
        QCOMPARE(server_->Requests().size(), 1);
        // A request counted twice would leave a slot occupied here after its single run.
        QCOMPARE(client_->OngoingCount(), 0);

        // Once finished it may run again.
        client_->GetRaw(request);
        // Running the same object again resets its state and emits Finished once more, so the log
        // goes from 1 to 2.
        QTRY_COMPARE(log.count, 2);
        QCOMPARE(log.status, 200);
        // A null request is not queued, and the caller gets null back.
        QVERIFY(!client_->GetRaw(OrvaniteHttpRequestPtr()));
    }

    // With a limit of two, four requests give two in flight and two still queued when the client
    // is destroyed. Both kinds must finish with the same error, so that no caller is left waiting.
    void destroyedClientFinishesEveryRequest()
    {
        server_->SetHandler([](const TestHttpRequest&) {
            TestHttpResponse response;
            response.hold = true;
            return response;
        });
        client_->SetMaxOngoingRequests(2);
        QList<OrvaniteHttpRequestPtr> requests;
        // Held by pointer, because a FinishedLog is a QObject and cannot be copied into a list.
        QList<std::shared_ptr<FinishedLog>> logs;
        for (int i = 0; i < 4; ++i)
        {
            requests << client_->Post(server_->Url("/slow"), "body");
            logs << std::make_shared<FinishedLog>();
            logs.last()->Watch(requests.last());
        }
        QTRY_COMPARE(server_->HeldCount(), 2);
        QVERIFY(requests[0]->Response());
        // The checks follow without an event loop in between, so the destructor itself has to emit
        // Finished for the open requests.
        client_.reset();
        for (const auto& log : logs)
        {
            QCOMPARE(log->count, 1);
            QCOMPARE(log->status, 0);
            QVERIFY(log->error.contains("shut down"));
        }
        // The requests outlive the client and its replies without touching them.
        QTest::qWait(20);
        for (const auto& r : requests)
        {
            // The request holds its reply through a guarded pointer, which reads null once the
            // reply has been deleted, so the getters fall back to 0 and an empty body.
            QVERIFY(!r->Response());
            QCOMPARE(r->ResponseStatusCode(), 0);
            QVERIFY(r->ResponseBodyBytes().isEmpty());
            // The error code is stored in the request itself and therefore stays available without
            // a reply or a client.
            QCOMPARE(r->ResponseErrorEnum(), QNetworkReply::OperationCanceledError);
        }
        server_->ReleaseAll();
        requests.clear();
        QTest::qWait(10);
        // Neither the late answers from the server nor the destruction of the requests may emit
        // Finished again.
        for (const auto& log : logs)
            QCOMPARE(log->count, 1);
    }

    void finishedRequestOutlivesItsClient()
    {
        OrvaniteHttpRequestPtr request = client_->Get(server_->Url("/keep"));
        FinishedLog log;
        log.Watch(request);
        QTRY_COMPARE(log.count, 1);
        QVERIFY(request->Response());
        client_.reset(); // the manager and the reply go with it
        QVERIFY(!request->Response());
        QCOMPARE(request->ResponseStatusCode(), 0);
        // Works because the log read the body while the reply was alive; the request answers from
        // that stored copy.
        QCOMPARE(request->ResponseBodyBytes(), QByteArray("hello")); // read in the handler
        request.reset();
        QTest::qWait(10);
        QCOMPARE(log.count, 1);
    }

    // The handler destroys the client from within a signal that the client is causing. The client
    // has to get through the rest of its own call, and the request that is still open has to end
    // as on any other shutdown.
    void handlerMayDropTheLastClientReference()
    {
        OrvaniteHttpRequestPtr first = client_->Get(server_->Url("/a"));
        OrvaniteHttpRequestPtr second = client_->Get(server_->Url("/b"));
        server_->SetHandler([](const TestHttpRequest& r) {
            TestHttpResponse response;
            // The delay keeps /b unanswered when /a finishes, so there is an open request for the
            // shutdown to end.
            response.delayMs = r.path() == "/b" ? 200 : 0;
            return response;
        });
        FinishedLog secondLog;
        secondLog.Watch(second);
        // Becomes null when the client is really destroyed, which may be later than the reset in
        // the handler if something else still holds a reference during the call.
        QPointer<OrvaniteHttpClient> guard(client_.get());
        connect(first.get(), &OrvaniteHttpRequest::Finished, [this](OrvaniteHttpRequest*, int, const QString&) {
            client_.reset();
        });
        QTRY_VERIFY(!guard);
        QCOMPARE(secondLog.count, 1);
        QVERIFY(secondLog.error.contains("shut down"));
        // The reply to /a went with the client, so its status reads 0 although the request had
        // finished.
        QCOMPARE(first->ResponseStatusCode(), 0);
    }
};

// Creates a QCoreApplication, whose event loop the client, the server and the QTRY macros need; no
// window system is required.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
