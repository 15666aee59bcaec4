// The web service client against a test-controlled HTTP server on 127.0.0.1:
// the session header, the reply cache and its revalidation, broken entries,
// chained and boot requests, replies after redirects, the session check,
// launch links and the stored session hash (in-memory credential store).
#include "ConfigAPI.h"
#include "DariziJson.h"
#include "HttpTestServer.h"
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"
#include "OrvaniteHttpPlugin.h"
#include "OrvaniteHttpRequest.h"
#include "TestSupport.h"

#include <QFile>
#include <QSignalSpy>

#include <memory>


namespace
{
    // Goes into metadata files and scripted replies as it stands. The revalidation test compares
    // the If-Modified-Since header with it byte for byte, so the client has to send back the
    // stored text and not a date it parsed and formatted again.
    const QByteArray cLastModified = "Mon, 01 Jan 2024 10:00:00 GMT";
    // A reply the session check accepts: sessionCheck() reads the name "alice" out of it, and also
    // sends it with extra bytes behind the closing brace.
    const QByteArray cUserReply = R"({"Username":"alice","Gender":false,"OEP":[{"Id":"o1","Name":"School"}]})";

    // Builds one scripted reply. With lastModified left empty there is no Last-Modified header at
    // all, which is how a test makes a reply the client cannot revalidate later: Reply(200, "[9]")
    // has a body but no validator.
    TestHttpResponse Reply(int status, const QByteArray& body, const QByteArray& lastModified = QByteArray())
    {
        TestHttpResponse r;
        r.status = status;
        r.reason = status == 200 ? "OK" : (status == 304 ? "Not Modified" : "Error");
        r.body = body;
        if (!lastModified.isEmpty())
            r.headers << qMakePair(QByteArray("Last-Modified"), lastModified);
        return r;
    }

    /// Log lines and Qt debug output, for checks on what the client writes.
    QStringList* gQtMessages = nullptr;
    // Qt takes a plain function pointer as message handler, so the target list has to be reached
    // through a global. With the pointer null the text is dropped, and while this handler is
    // installed Qt's default output is replaced.
    void CaptureQtMessage(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        if (gQtMessages)
            *gQtMessages << text;
    }
}

// The server, the framework and the configuration live for the whole run; the routes and the
// backend are renewed by init() before each test function and each data row. A test that changes
// something longer-lived, such as the server's handler or the message handler, has to put it back
// itself.
class TestOrvaniteBackend : public QObject
{
    Q_OBJECT

    HttpTestServer server;
    // Scripted replies by path, without the query: "/darizilaunch/Verify.aspx" also answers
    // "/darizilaunch/Verify.aspx?id=L1". The default handler looks here when a request arrives, so
    // a test can change a route between two requests to play a server whose answer changes.
    QHash<QByteArray, TestHttpResponse> routes;
    // Held by pointer so that a test can build a second one midway, as storedSessionHash() does.
    // Pointers taken from the earlier backend, such as the result of Store(), end with it and must
    // be fetched again.
    std::unique_ptr<OrvaniteBackend> backend;

    // The cast is unchecked. It holds because initTestCase() sets a factory that makes an
    // OrvaniteMemoryStore before the first backend is built; a factory returning another type
    // would make this undefined behaviour.
    OrvaniteMemoryStore* Store() { return static_cast<OrvaniteMemoryStore*>(backend->SessionStore().CredentialStore()); }
    ConfigAPI* Config() { return Framework::instance->Config(); }

    // Compares the whole path, so "/darizilaunch/" does not pick up "/darizilaunch/Verify.aspx".
    // The order of the server's list is kept, which lets tests read [1] as the second request. An
    // index needs a wait for the request first, while value(0) on an empty list gives a default
    // request and a failed comparison.
    QList<TestHttpRequest> RequestsFor(const QByteArray& path) const
    {
        QList<TestHttpRequest> out;
        for (const TestHttpRequest& r : server.Requests())
            if (r.path() == path)
                out << r;
        return out;
    }
    QByteArrayList Paths() const
    {
        QByteArrayList out;
        for (const TestHttpRequest& r : server.Requests())
            out << r.path();
        return out;
    }
    // Puts the hash straight into the user record. No request is sent and the credential store is
    // left alone, so the tests start signed in without session-check traffic in the server's list.
    void SignIn(const QByteArray& hash = "Hash-Of-Alice")
    {
        backend->user_.hash = hash;
    }
    // The name is appended without a separator, so this relies on CacheDirectory() ending in a
    // slash.
    QString CacheFile(const QString& name) const { return backend->CacheDirectory() + name; }
    // A failed QVERIFY leaves only this helper: the test is marked as failed, but its next lines
    // still run. The file is closed on return, so the data is on disk before the caller goes on.
    void WriteFile(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    // A missing file and an empty one both read as an empty array; where the difference matters,
    // tests ask QFile::exists() as well.
    QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    /// Waits for the next Response.
    QList<QVariant> NextResponse(QSignalSpy& spy)
    {
        // A response may have arrived during an earlier wait, and spy.wait() would then sit
        // waiting for a further one, so the list is looked at first. After a timeout the result is
        // empty, and value(n) on it gives an invalid QVariant, which makes the caller's comparison
        // fail instead of crashing.
        if (spy.isEmpty() && !spy.wait(60000))
            return QList<QVariant>();
        // Taking the entry out lets repeated calls walk through the responses in order. The tests
        // read the arguments as 0 the address, 1 the body, 2 the HTTP status and 3 the error text,
        // which is empty on success.
        return spy.takeFirst();
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy stores signal arguments as QVariant and needs their types registered.
        // AuthCompleted carries a User and ExtraLoginQuery the query items, so both are registered
        // before a test creates a spy.
        qRegisterMetaType<Orvanite::User>("Orvanite::User");
        qRegisterMetaType<Orvanite::EncodedQueryItems>("Orvanite::EncodedQueryItems");
        // Has to come first, since the origin written below needs the port the server got.
        QVERIFY(server.Listen());
        // An unknown path is answered with 404 instead of being left open, so a request a test did
        // not plan for still finishes and shows up in the server's list.
        server.SetHandler([this](const TestHttpRequest& r) {
            if (routes.contains(r.path()))
                return routes.value(r.path());
            return Reply(404, "no route");
        });
        // Both origins point at the test server before anything reads them.
        const QString origin = QString("http://127.0.0.1:%1").arg(server.Port());
        Config()->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection, Orvanite::cServiceOriginKey,
                        origin);
        Config()->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                        Orvanite::cStaticStoreOriginKey, origin);
        // Confirms that the client really uses the configured origin. A failure in initTestCase()
        // makes Qt Test skip the test functions, so no request goes out to another host.
        QCOMPARE(Orvanite::ServicesOrigin(), origin);
        // Must be in place before init() builds the first backend: it keeps the tests away from a
        // real credential store and is what makes the cast in Store() valid.
        OrvaniteCredentialStore::SetFactory([]() { return std::make_unique<OrvaniteMemoryStore>(); });
        Framework::instance->RegisterModule(new OrvaniteHttpPlugin());
        Framework::instance->InitializeModules();
    }

    // Qt Test calls this before each test function and each row of a data table. The plain
    // "userhash" key is blanked before the new backend exists, so a hash left by an earlier test
    // cannot be taken over as a stored session.
    void init()
    {
        routes.clear();
        server.ClearRequests();
        Config()->Write("halvorsoft", "avatar", "userhash", QString());
        backend.reset(new OrvaniteBackend(nullptr));
        // The cache is on disk and outlives a backend; a leftover entry would add an
        // If-Modified-Since to the next test's first request. The call goes by name through the
        // meta-object system, so renaming ClearCache still compiles and shows only at run time.
        QMetaObject::invokeMethod(backend.get(), "ClearCache");
        // QDir::Files without QDir::Hidden does not list dot files, so a hidden file would pass
        // this check. signOut() therefore removes its own.
        QVERIFY(QDir(backend->CacheDirectory()).entryList(QDir::Files).isEmpty());
    }

    void cleanup() { backend.reset(); }

    void noHttpPluginRefusesEverything()
    {
        // A framework module list without the HTTP plug-in: take it out for
        // this one construction.
        OrvaniteHttpPlugin* http = Framework::instance->GetModule<OrvaniteHttpPlugin>();
        // The plug-in is out from before the construction until after both calls, so the backend
        // has no moment in which it could find it. Other tests share this plug-in, which is why
        // Load() has to follow.
        http->Unload();
        LogCapture log;
        OrvaniteBackend lonely(nullptr);
        // With a hash set, the refusals below can come only from the missing plug-in and not from
        // the missing sign-in.
        lonely.user_.hash = "h";
        QVERIFY(!lonely.Get(Orvanite::UrlServers));
        QVERIFY(!lonely.Post(Orvanite::UrlSupportRequest, "x"));
        http->Load();
        // One line from the construction, however many requests follow, and below it one line for
        // each refused call: Get and Post make two.
        QCOMPARE(log.Count("OrvaniteHttpPlugin not loaded. This will disable all Orvanite backend communication!"), 1);
        QCOMPARE(log.Count("OrvaniteHttpClient in invalid state."), 2);
    }

    void sessionHeaderAndRefusals()
    {
        LogCapture log;
        // A refused request is a null pointer, with the reason only in the log. Get and Put word
        // it differently, so both texts are checked.
        QVERIFY(!backend->Get(Orvanite::UrlServers));
        QVERIFY(log.Contains("Warning: [OrvaniteBackend]: Cannot do requests before authenticated."));
        QVERIFY(!backend->Put(Orvanite::UrlSupportRequest, "x"));
        QVERIFY(log.Contains("Warning: [OrvaniteBackend]: Cannot post requests before authenticated."));
        routes["/dariziauth/"] = Reply(200, "{}");
        // The second argument, false, asks for a request without the session. It is therefore
        // allowed before a sign-in, and it must not carry a "userhash" header.
        QVERIFY(backend->Get(Orvanite::UrlLogin, false));
        QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), 1, 10000);
        QVERIFY(!server.Requests()[0].hasHeader("userhash"));

        SignIn();
        routes["/darizireport/"] = Reply(200, "thanks");
        // The server has seen the login request by now, but the client may not have handled its
        // reply yet. The spy can thus catch that reply first, which the loop below skips by
        // address.
        QSignalSpy responses(backend.get(), &OrvaniteBackend::Response);
        QVERIFY(backend->Post(Orvanite::UrlSupportRequest, "report text"));
        QList<QVariant> r = NextResponse(responses);
        // The response to an earlier request (the sign-in's) may come first.
        while (!r.isEmpty() && r.value(0).toUrl() != QUrl(Orvanite::UrlSupportRequest))
            r = NextResponse(responses);
        QCOMPARE(r.value(0).toUrl(), QUrl(Orvanite::UrlSupportRequest));
        const TestHttpRequest sent = RequestsFor("/darizireport/").value(0);
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.header("userhash"), QByteArray("Hash-Of-Alice"));
        QCOMPARE(sent.header("content-type"), QByteArray("text/plain"));
        QCOMPARE(sent.body, QByteArray("report text"));

        // A custom "userhash" replaces the held one.
        Orvanite::HeaderMap headers;
        headers.insert("userhash", "Other");
        // Passing true asks for the held "Hash-Of-Alice", and the header map offers "Other" under
        // the same name; the caller's value has to win. The path has no route and gets a 404,
        // which does not matter, as only the sent header is checked.
        backend->Get(Orvanite::UrlAvatarSet, true, headers);
        QTRY_VERIFY_WITH_TIMEOUT(!RequestsFor("/dariziavatar/").isEmpty(), 10000);
        QCOMPARE(RequestsFor("/dariziavatar/")[0].header("userhash"), QByteArray("Other"));
    }

    void revalidation()
    {
        SignIn();
        QSignalSpy responses(backend.get(), &OrvaniteBackend::Response);
        routes["/darizistatus/"] = Reply(200, "[1,2,3]", cLastModified);
        routes["/dariziusers/"] = Reply(200, "{}");

        // First run: no validator; the reply is kept with its Last-Modified.
        QVERIFY(backend->RequestServers(false));
        // With false the online-user list is not chained to the world list, so the next response
        // after this one belongs to the second RequestServers call.
        QList<QVariant> r = NextResponse(responses);
        QCOMPARE(r.value(2).toInt(), 200);
        QVERIFY(!RequestsFor("/darizistatus/")[0].hasHeader("If-Modified-Since"));
        // An entry is two files: "servers.data" holds the body unchanged, and "servers.metadata"
        // is a JSON object with the Last-Modified text.
        QCOMPARE(ReadFile(CacheFile("servers.data")), QByteArray("[1,2,3]"));
        bool ok = false;
        QCOMPARE(DariziJson::Parse(ReadFile(CacheFile("servers.metadata")), &ok).toMap().value("Last-Modified"),
                 QVariant(QString::fromLatin1(cLastModified)));

        // Next run: the stored text goes back; 304 is served from disk and
        // the chained online-user list follows the reply.
        routes["/darizistatus/"] = Reply(304, QByteArray());
        QVERIFY(backend->RequestServers(true));
        r = NextResponse(responses);
        QCOMPARE(r.value(0).toUrl(), QUrl(Orvanite::UrlServers));
        // The 304 itself has no body; these bytes come from "servers.data". The status stays 304
        // while the error text is empty, so a caller must not take any status other than 200 for a
        // failure.
        QCOMPARE(r.value(1).toByteArray(), QByteArray("[1,2,3]"));
        QCOMPARE(r.value(2).toInt(), 304);
        QCOMPARE(r.value(3).toString(), QString());
        QCOMPARE(RequestsFor("/darizistatus/")[1].header("If-Modified-Since"), cLastModified);
        r = NextResponse(responses);
        QCOMPARE(r.value(0).toUrl(), QUrl(Orvanite::UrlUsers));
        QCOMPARE(RequestsFor("/dariziusers/")[0].header("userhash"), QByteArray("Hash-Of-Alice"));
    }

    // Each row starts from a complete cached entry and names one reply to a conditional request.
    // The last column says whether the old entry must still be there afterwards.
    void failedRepliesKeepTheEntry_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("lastModified");
        QTest::addColumn<bool>("entryKept");
        // Body and Last-Modified make this reply look fit for the cache; the status alone has to
        // keep it out, so "news.data" still reads ["old"].
        QTest::newRow("500 with body and Last-Modified") << 500 << QByteArray("oops") << QByteArray("Tue, 02 Jan 2024 00:00:00 GMT") << true;
        QTest::newRow("404 with body") << 404 << QByteArray("gone") << QByteArray() << true;
        QTest::newRow("401") << 401 << QByteArray("expired") << QByteArray() << true;
        // Not an error for the caller, who gets status 200, an empty body and no error text. As a
        // cache entry it would be useless, so the older text stays.
        QTest::newRow("200 empty body") << 200 << QByteArray() << QByteArray() << true;
        // The server has newer content but gives no validator for it. The old text is out of date
        // and the new one could not be revalidated, so the entry goes and the next request is sent
        // without a condition.
        QTest::newRow("200 without Last-Modified") << 200 << QByteArray("[9]") << QByteArray() << false;
    }
    void failedRepliesKeepTheEntry()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, lastModified);
        QFETCH(bool, entryKept);
        SignIn();
        WriteFile(CacheFile("news.data"), "[\"old\"]");
        // The entry is planted after the backend was built, so the test relies on the metadata
        // being read when a request is made. Without this file the request would carry no
        // validator.
        WriteFile(CacheFile("news.metadata"), "{\"Last-Modified\":\"" + cLastModified + "\"}");
        routes["/darizinews/"] = Reply(status, body, lastModified);
        QSignalSpy responses(backend.get(), &OrvaniteBackend::Response);
        QVERIFY(backend->RequestNews());
        const QList<QVariant> r = NextResponse(responses);
        // Every reply reaches the caller, with the server's status.
        QCOMPARE(r.value(2).toInt(), status);
        QCOMPARE(r.value(1).toByteArray(), body);
        // Error text goes with 4xx and 5xx only: empty for the two 200 rows, filled for 500, 404
        // and 401.
        QCOMPARE(r.value(3).toString().isEmpty(), status < 400);
        QCOMPARE(QFile::exists(CacheFile("news.data")), entryKept);
        if (entryKept)
            QCOMPARE(ReadFile(CacheFile("news.data")), QByteArray("[\"old\"]"));

        // The next request revalidates with what is left.
        routes["/darizinews/"] = Reply(200, "[]");
        QVERIFY(backend->RequestNews());
        NextResponse(responses);
        // Index 1 is the second request. It must carry a validator exactly when the entry
        // survived, so a data file left without its metadata, or the reverse, does not go
        // unnoticed.
        QCOMPARE(RequestsFor("/darizinews/")[1].hasHeader("If-Modified-Since"), entryKept);
    }

    // With withData false there is no data file; with true an empty one is written, so neither
    // case has text to serve. The last column is needed because promotions are requested without
    // the session, and the repeated request must not add it.
    void brokenEntry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("withData");
        QTest::addColumn<bool>("userhashSent");
        QTest::newRow("servers, data file missing") << "servers" << QByteArray("/darizistatus/") << false << true;
        QTest::newRow("servers, data file empty") << "servers" << QByteArray("/darizistatus/") << true << true;
        QTest::newRow("promotions, data file missing") << "promotions"
                                                       << QByteArray("/promotions/orvanite-promotions.json") << false
                                                       << false;
    }
    void brokenEntry()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, path);
        QFETCH(bool, withData);
        QFETCH(bool, userhashSent);
        SignIn();
        // Metadata alone is enough to make the client send If-Modified-Since, though there is no
        // text to show if the server answers 304.
        WriteFile(CacheFile(name + ".metadata"), "{\"Last-Modified\":\"" + cLastModified + "\"}");
        if (withData)
            WriteFile(CacheFile(name + ".data"), QByteArray());
        // The server says "not modified" to a validator, and sends the full
        // list to a plain request.
        server.SetHandler([path](const TestHttpRequest& r) {
            if (r.path() == path)
                return r.hasHeader("If-Modified-Since") ? Reply(304, QByteArray()) : Reply(200, "[\"fresh\"]", cLastModified);
            return Reply(200, "{}");
        });
        LogCapture log;
        QSignalSpy responses(backend.get(), &OrvaniteBackend::Response);
        if (name == "servers")
            QVERIFY(backend->RequestServers(true));
        else
            QVERIFY(backend->RequestPromoted());
        const QList<QVariant> r = NextResponse(responses);
        // The caller sees the fresh list, not the broken 304.
        QCOMPARE(r.value(2).toInt(), 200);
        QCOMPARE(r.value(1).toByteArray(), QByteArray("[\"fresh\"]"));
        QVERIFY(log.Contains("Cache in an invalid state after 304 response. Clearing cache and re-requesting resource '" +
                             name + "'."));
        const QList<TestHttpRequest> sent = RequestsFor(path);
        // Exactly two: the conditional request answered with 304, then a plain one. A third would
        // mean that the repeat had started over, for instance because the metadata was still
        // there.
        QCOMPARE(sent.size(), 2);
        QVERIFY(!sent[1].hasHeader("If-Modified-Since"));
        QCOMPARE(sent[1].hasHeader("userhash"), userhashSent);
        // The repeated reply is stored under the same name, which mends the entry for the next
        // run.
        QCOMPARE(ReadFile(CacheFile(name + ".data")), QByteArray("[\"fresh\"]"));
        if (name == "servers")
        {
            // The online-user list chained to the world list still comes.
            QCOMPARE(NextResponse(responses).value(0).toUrl(), QUrl(Orvanite::UrlUsers));
        }
        // The server is shared by the whole run, so the handler that reads the routes has to
        // return for the tests that follow.
        server.SetHandler([this](const TestHttpRequest& r) {
            return routes.contains(r.path()) ? routes.value(r.path()) : Reply(404, "no route");
        });
    }

    void notModifiedWithoutAnyCopy()
    {
        // A 304 that no validator asked for, or for an address without an
        // entry, still reaches the caller, as a failure.
        SignIn();
        routes["/darizistats/"] = Reply(304, QByteArray());
        routes["/darizistart/"] = Reply(304, QByteArray());
        QSignalSpy responses(backend.get(), &OrvaniteBackend::Response);
        QVERIFY(backend->RequestStats());
        QList<QVariant> r = NextResponse(responses);
        QCOMPARE(r.value(0).toUrl(), QUrl(Orvanite::UrlStats));
        QCOMPARE(r.value(2).toInt(), 304);
        // The opposite of revalidation(), where a 304 had an empty error text: here nothing on
        // disk can stand in for the body, so the caller must be told.
        QVERIFY(!r.value(3).toString().isEmpty());
        QVERIFY(backend->RequestStartup(QString("harbour")));
        r = NextResponse(responses);
        QCOMPARE(r.value(0).toUrl(), QUrl(Orvanite::UrlStart));
        QVERIFY(!r.value(3).toString().isEmpty());
        // Gives a wrongly repeated request time to arrive before the count. Asking again is meant
        // for a conditional request with a broken entry; this one was plain already, and repeating
        // it could go on without end.
        QTest::qWait(50);
        QCOMPARE(RequestsFor("/darizistats/").size(), 1);
    }

    void replyMatchedByItsRequest()
    {
        // The world list is moved elsewhere on the server: the reply still
        // counts as the world list, and is cached under its name.
        SignIn();
        routes["/darizistatus/"] = TestHttpResponse::Redirect(302, server.Url("/moved/status.json").toLatin1());
        routes["/moved/status.json"] = Reply(200, "[\"moved\"]", cLastModified);
        routes["/dariziusers/"] = Reply(200, "{}");
        QSignalSpy responses(backend.get(), &OrvaniteBackend::Response);
        QVERIFY(backend->RequestServers(true));
        QList<QVariant> r = NextResponse(responses);
        // The response names the address that was asked for, not "/moved/status.json", where the
        // redirect ended. The cache name and the chained request hang on the same match, as the
        // lines below check.
        QCOMPARE(r.value(0).toUrl(), QUrl(Orvanite::UrlServers));
        QCOMPARE(r.value(1).toByteArray(), QByteArray("[\"moved\"]"));
        QCOMPARE(ReadFile(CacheFile("servers.data")), QByteArray("[\"moved\"]"));
        QCOMPARE(NextResponse(responses).value(0).toUrl(), QUrl(Orvanite::UrlUsers));
    }

    void chainSkipsBadEntries()
    {
        SignIn();
        routes["/darizistats/"] = Reply(200, "{}");
        routes["/darizinews/"] = Reply(200, "[]");
        routes["/dariziscore/"] = Reply(200, "[]");
        // The event loop does not run between this call and the last addition, so the reply cannot
        // be handled before the chain is complete.
        OrvaniteHttpRequestPtr first = backend->Get(Orvanite::UrlStats);
        // Of the four additions two are unusable: this empty address and the one below with an
        // unclosed bracket. They are left out without ending the chain, so the server sees stats,
        // news and scores, three requests. The last argument decides whether the session is sent
        // along.
        backend->AddChainedRequest(first, QUrl(), true);
        backend->AddChainedRequest(first, Orvanite::UrlNews, true);
        backend->AddChainedRequest(first, QUrl("http://[::1"), true);
        backend->AddChainedRequest(first, Orvanite::UrlScores, false);
        QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), 3, 10000);
        QCOMPARE(Paths().first(), QByteArray("/darizistats/"));
        QVERIFY(RequestsFor("/darizinews/").value(0).hasHeader("userhash"));
        QVERIFY(!RequestsFor("/dariziscore/").value(0).hasHeader("userhash"));
    }

    void bootRequests()
    {
        SignIn();
        WriteFile(CacheFile("promotions.data"), "[\"cached promotion\"]");
        WriteFile(CacheFile("promotions.metadata"), "{\"Last-Modified\":\"" + cLastModified + "\"}");
        TestHttpResponse held = Reply(200, "[]");
        // The server keeps this reply back until ReleaseAll(). That leaves the world list
        // unanswered for as long as the test wants to show that the online-user list waits for it.
        held.hold = true;
        routes["/darizistatus/"] = held;
        routes["/promotions/orvanite-promotions.json"] = Reply(304, QByteArray());
        routes["/dariziusers/"] = Reply(200, "{}");
        routes["/darizistats/"] = Reply(200, "{}");
        routes["/darizinews/"] = Reply(200, "[]");
        OrvaniteBackend::BootDelays delays;
        // Delays in milliseconds, compared below with the elapsed time. The gap between 100 and
        // 300 gives the stats and news requests a fixed order of arrival.
        delays.stats = 100;
        delays.news = 300;
        delays.cachedPromotions = 301;
        backend->SetBootDelays(delays);
        QSignalSpy cached(backend.get(), &OrvaniteBackend::CachedPromotions);
        QElapsedTimer clock;
        // Started before the boot call, so the measured time can only be longer than a delay. Only
        // lower bounds are checked for that reason; a slow machine arrives later but not earlier.
        clock.start();
        backend->RequestBootData();
        QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), 2, 10000);
        const QByteArrayList firstTwo = Paths();
        // Both requests go out without a delay and may arrive in either order, hence the
        // comparison as sets.
        QCOMPARE(QSet<QByteArray>(firstTwo.begin(), firstTwo.end()),
                 (QSet<QByteArray>{"/promotions/orvanite-promotions.json", "/darizistatus/"}));
        QVERIFY(!RequestsFor("/promotions/orvanite-promotions.json")[0].hasHeader("userhash"));
        QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), 3, 10000);
        QCOMPARE(Paths()[2], QByteArray("/darizistats/"));
        QVERIFY(clock.elapsed() >= 100);
        QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), 4, 10000);
        QCOMPARE(Paths()[3], QByteArray("/darizinews/"));
        QVERIFY(clock.elapsed() >= 300);
        QTRY_VERIFY_WITH_TIMEOUT(!cached.isEmpty(), 10000);
        // The text planted on disk arrives through a signal of its own, so promotions can be shown
        // from the cache during the start.
        QCOMPARE(cached.first().value(0).toByteArray(), QByteArray("[\"cached promotion\"]"));
        // The online-user list waits for the world list's reply.
        QTest::qWait(50);
        QVERIFY(RequestsFor("/dariziusers/").isEmpty());
        server.ReleaseAll();
        QTRY_COMPARE_WITH_TIMEOUT(RequestsFor("/dariziusers/").size(), 1, 10000);
    }

    void worldStart_data()
    {
        QTest::addColumn<QString>("sceneId");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("id") << "abc" << QByteArray("txmlid");
        QTest::newRow("HTTPS address") << "HTTPS://example.org/World.txml" << QByteArray("txmlurl");
        QTest::newRow("http address") << "http://example.org/w.txml" << QByteArray("txmlurl");
    }
    void worldStart()
    {
        QFETCH(QString, sceneId);
        QFETCH(QByteArray, header);
        SignIn();
        routes["/darizistart/"] = Reply(200, "{\"LoginUrl\":\"darizi://127.0.0.1:2345/\"}");
        QVERIFY(backend->RequestStartup(sceneId));
        QTRY_COMPARE_WITH_TIMEOUT(RequestsFor("/darizistart/").size(), 1, 10000);
        QCOMPARE(QString::fromUtf8(RequestsFor("/darizistart/")[0].header(header)), sceneId);
    }

    // The second column is a part of the log line, so a row passes only if it is refused for its
    // own reason and not by another check that happens to catch it.
    void worldStartRefusesHostileSceneIds_data()
    {
        QTest::addColumn<QString>("sceneId");
        QTest::addColumn<QString>("why");
        // The scene id becomes a header value, where a line break ends the header. Sent as it is,
        // this text would add an "X-Injected" header and start a second request.
        QTest::newRow("header injection in an id")
            << "harbour\r\nX-Injected: 1\r\n\r\nPOST /darizireport/ HTTP/1.1" << "control characters";
        QTest::newRow("line feed in an address") << "http://example.org/w.txml\nX-Injected: 1" << "control characters";
        // Built from pieces because a C string literal ends at its first NUL: "abc\0def" would
        // reach QString as just "abc" and be accepted.
        QTest::newRow("NUL") << QString("abc") + QChar(0) + "def" << "control characters";
        QTest::newRow("unicode line separator") << QString("abc") + QChar(0x2028) << "control characters";
        // The scheme alone would make this an address, but the part between the second and third
        // slash, the host, is empty.
        QTest::newRow("address without host") << "http:///w.txml" << "no http or https address";
        // 3000 characters against a limit of 2048; the text is otherwise an ordinary id, so only
        // its length can be the reason.
        QTest::newRow("too long") << QString(3000, 'a') << "longer than 2048";
    }
    void worldStartRefusesHostileSceneIds()
    {
        QFETCH(QString, sceneId);
        QFETCH(QString, why);
        SignIn();
        routes["/darizistart/"] = Reply(200, "{}");
        LogCapture log;
        QVERIFY(!backend->RequestStartup(sceneId));
        QVERIFY(log.Contains("Refused to start the world of the scene"));
        QVERIFY(log.Contains(why));
        Orvanite::Server world;
        world.name = "Hostile";
        // The same text now comes in through an entry of the world list. That is a separate
        // overload with its own log line, and it must apply the same checks.
        world.txmlUrl = sceneId;
        QVERIFY(!backend->RequestStartup(world));
        QVERIFY(log.Contains("Refused to start the world \"Hostile\" of the world list"));
        // A harmless start after them is the only one the service sees.
        QVERIFY(backend->RequestStartup(QString("harbour")));
        // A count of one shows that neither refused call had queued anything that goes out later.
        QTRY_COMPARE_WITH_TIMEOUT(RequestsFor("/darizistart/").size(), 1, 10000);
        QCOMPARE(RequestsFor("/darizistart/")[0].header("txmlid"), QByteArray("harbour"));
        QCOMPARE(RequestsFor("/darizistart/")[0].header("X-Injected"), QByteArray());
    }

    void worldStartRefusals()
    {
        LogCapture log;
        // Neither the user record nor the store holds a hash at this point, so there is no session
        // to fall back on.
        QVERIFY(!backend->RequestStartup(QString("abc")));
        QVERIFY(log.Contains("Warning: Cannot do server requests before authenticated."));
        SignIn();
        QVERIFY(!backend->RequestStartup(QString()));
        QVERIFY(log.Contains("Cannot do server requests with a empty scene id."));
        QVERIFY(!backend->RequestStartup(Orvanite::Server()));
        QVERIFY(log.Contains("Cannot do server requests without scene information."));
        // The stored session serves a start before any sign-in of this run.
        backend->user_.hash.clear();
        Store()->Write("Stored-Hash");
        routes["/darizistart/"] = Reply(200, "{}");
        Orvanite::Server world;
        world.txmlUrl = "http://example.org/w.txml";
        QVERIFY(backend->RequestStartup(world));
        QTRY_COMPARE_WITH_TIMEOUT(RequestsFor("/darizistart/").size(), 1, 10000);
        QCOMPARE(RequestsFor("/darizistart/")[0].header("userhash"), QByteArray("Stored-Hash"));
    }

    // The rows separate two kinds of failure: a 200 reply that cannot be used ends the check
    // without a page, while a 401 opens the login page.
    void sessionCheck_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name"); // empty: no sign-in
        QTest::addColumn<bool>("loginPageOpens");
        QTest::newRow("user reply") << 200 << cUserReply << "alice" << false;
        QTest::newRow("stray bytes after the object") << 200 << cUserReply + "\r\n0\r\n" << "alice" << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>maintenance</html>") << QString() << false;
        QTest::newRow("no user name") << 200 << QByteArray("{\"Gender\":true}") << QString() << false;
        QTest::newRow("401") << 401 << QByteArray("expired") << QString() << true;
    }
    void sessionCheck()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, name);
        QFETCH(bool, loginPageOpens);
        routes["/dariziauth/"] = Reply(status, body);
        routes["/darizilogin/"] = Reply(200, "<html><body>login</body></html>");
        routes["/promotions/orvanite-promotions.json"] = Reply(200, "[]");
        routes["/darizistatus/"] = Reply(200, "[]");
        Store()->Write("Stored-Hash");
        // A name from an earlier check must not make a bad reply count.
        backend->user_.name = "earlier";
        QSignalSpy completed(backend.get(), &OrvaniteBackend::AuthCompleted);
        QSignalSpy reset(backend.get(), &OrvaniteBackend::AuthReset);
        QSignalSpy pages(backend.get(), &OrvaniteBackend::WebpageLoadStarted);
        QSignalSpy responses(backend.get(), &OrvaniteBackend::Response);
        LogCapture log;
        backend->Authenticate();
        QTRY_COMPARE_WITH_TIMEOUT(RequestsFor("/dariziauth/").size(), 1, 10000);
        QCOMPARE(RequestsFor("/dariziauth/")[0].header("userhash"), QByteArray("Stored-Hash"));
        // Either signal ends the wait, so a wrong outcome fails at once in the checks below
        // instead of running into the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty() || !reset.isEmpty(), 10000);
        if (!name.isEmpty())
        {
            QCOMPARE(completed.first().value(0).value<Orvanite::User>().name, name);
            QCOMPARE(backend->UserRecord().hash, QByteArray("Stored-Hash"));
            // Signed in: the lobby's boot requests follow.
            QTRY_VERIFY_WITH_TIMEOUT(!RequestsFor("/darizistatus/").isEmpty(), 10000);
        }
        else
        {
            QVERIFY(completed.isEmpty());
            QVERIFY(!backend->IsAuthenticated());
            QCOMPARE(pages.size(), loginPageOpens ? 1 : 0);
            if (!loginPageOpens)
                QVERIFY(log.Contains("Error: Failed to parse authentication reply data!"));
            // The stored session stays for the next start.
            QCOMPARE(Store()->entry, QString("Stored-Hash"));
        }
        // The reply to the session check is used up by the backend and not passed on as a
        // Response. After a sign-in the boot replies may already be here, so the spy need not be
        // empty.
        QVERIFY(responses.isEmpty() || responses.first().value(0).toUrl() != QUrl(Orvanite::UrlAuth));
    }

    // The "expected" column is a small code read by launchLinks(): "check" is a session check with
    // the hash from the verify reply, "start:" plus an id a world start, "boot" the lobby's
    // requests, "launchpage" the web page, and "nothing" no request after the verification.
    // "check+start:harbour" thus means a check and then the start of "harbour".
    void launchLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("verifyQuery");
        QTest::addColumn<QByteArray>("verifyReply");
        QTest::addColumn<QString>("expected"); // what follows the verify reply
        QTest::addColumn<QStringList>("filter");
        QTest::addColumn<QByteArray>("extra");
        const QString base = "https://www.orvanite.com/launch?";
        QTest::newRow("direct") << base + "id=L1" << true << QByteArray("id=L1")
                                << QByteArray(R"({"Type":"direct","SceneIds":["harbour"],"Userhash":"Launch-Hash"})")
                                << "check+start:harbour" << QStringList() << QByteArray();
        QTest::newRow("direct without scenes") << base + "id=L1" << true << QByteArray("id=L1")
                                               << QByteArray(R"({"Type":"direct","Userhash":"Launch-Hash"})")
                                               << "check+boot" << QStringList() << QByteArray();
        // The "anon" types skip the session check: the same scene list leads straight to the
        // start. The user name from the link goes on to the verify request.
        QTest::newRow("directanon") << base + "id=L2&username=Guest" << true << QByteArray("id=L2&username=Guest")
                                    << QByteArray(R"({"Type":"directanon","SceneIds":["harbour"],"Userhash":"Anon-Hash"})")
                                    << "start:harbour" << QStringList() << QByteArray();
        // For the filter types the scenes are not started; they go out with FilterRequest, and the
        // lobby boots.
        QTest::newRow("filter") << base + "id=L3" << true << QByteArray("id=L3")
                                << QByteArray(R"({"Type":"filter","SceneIds":["a","b"],"Userhash":"Launch-Hash"})")
                                << "check+boot" << QStringList{"a", "b"} << QByteArray();
        QTest::newRow("filteranon") << base + "id=L4" << true << QByteArray("id=L4")
                                    << QByteArray(R"({"Type":"filteranon","SceneIds":["a"],"Userhash":"Anon-Hash"})")
                                    << "boot" << QStringList{"a"} << QByteArray();
        // OpenUrl outweighs the type: the row is a "filter", yet the page opens and no session
        // check is made. The filter is still announced. As the reply brings no hash, the page
        // request carries the stored one.
        QTest::newRow("OpenUrl") << base + "id=L5" << true << QByteArray("id=L5")
                                 << QByteArray(R"({"Type":"filter","SceneIds":["c"],"OpenUrl":true})")
                                 << "launchpage" << QStringList{"c"} << QByteArray();
        // The host matches in any case, while the values keep theirs: "MiXed" and the encoded
        // "Bob%20B" reach the verify request unchanged. Only id and username go there; Pos and
        // teleport are handed over as extra items.
        QTest::newRow("case kept, extra items") << "HTTPS://Launch.ORVANITE.com/x?id=MiXed&username=Bob%20B&Pos=1,2,3&teleport=Yes"
                                                << true << QByteArray("id=MiXed&username=Bob%20B")
                                                << QByteArray(R"({"Type":"directanon","SceneIds":["Harbour"]})")
                                                << "start:Harbour" << QStringList()
                                                << QByteArray("Pos=1,2,3&teleport=Yes");
        QTest::newRow("unknown type") << base + "id=L6" << true << QByteArray("id=L6")
                                      << QByteArray(R"({"Type":"teleport","SceneIds":["a"]})") << "nothing"
                                      << QStringList() << QByteArray();
        QTest::newRow("verify reply not JSON") << base + "id=L7" << true << QByteArray("id=L7")
                                               << QByteArray("<html>") << "nothing" << QStringList() << QByteArray();
        QTest::newRow("foreign domain") << "https://example.org/launch?id=L1" << false << QByteArray() << QByteArray()
                                        << "nothing" << QStringList() << QByteArray();
        QTest::newRow("look-alike suffix") << "https://orvanite.com.example.org/?id=L1" << false << QByteArray()
                                           << QByteArray() << "nothing" << QStringList() << QByteArray();
        QTest::newRow("look-alike prefix") << "https://notorvanite.com/?id=L1" << false << QByteArray()
                                           << QByteArray() << "nothing" << QStringList() << QByteArray();
        QTest::newRow("domain in the path") << "https://example.org/orvanite.com?id=L1" << false << QByteArray()
                                            << QByteArray() << "nothing" << QStringList() << QByteArray();
        QTest::newRow("no id") << base + "username=x" << false << QByteArray() << QByteArray() << "nothing"
                               << QStringList() << QByteArray();
        QTest::newRow("empty") << "   " << false << QByteArray() << QByteArray() << "nothing" << QStringList()
                               << QByteArray();
    }
    void launchLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, verifyQuery);
        QFETCH(QByteArray, verifyReply);
        QFETCH(QString, expected);
        QFETCH(QStringList, filter);
        QFETCH(QByteArray, extra);
        Store()->Write("Stored-Hash");
        routes["/darizilaunch/Verify.aspx"] = Reply(200, verifyReply);
        routes["/dariziauth/"] = Reply(200, cUserReply);
        routes["/darizistart/"] = Reply(200, "{}");
        routes["/darizistatus/"] = Reply(200, "[]");
        routes["/promotions/orvanite-promotions.json"] = Reply(200, "[]");
        routes["/darizilaunch/"] = Reply(200, "<html><body>launch</body></html>");
        QSignalSpy extraSpy(backend.get(), &OrvaniteBackend::ExtraLoginQuery);
        QSignalSpy filterSpy(backend.get(), &OrvaniteBackend::FilterRequest);
        QSignalSpy loader(backend.get(), &OrvaniteBackend::LoaderMessage);
        QSignalSpy pages(backend.get(), &OrvaniteBackend::WebpageLoadStarted);

        LogCapture log;
        // The return value says only that the link was accepted for verification. The verify reply
        // comes later, and for two accepted rows nothing follows it.
        QCOMPARE(backend->ProcessLoginUrl(link), accepted);
        // A refused link says why.
        QCOMPARE(log.Contains("Warning: [TravikLauncher]: Ignoring a launch link"), !accepted && !link.trimmed().isEmpty());
        // Extra items are handed over at once, before the verification.
        QByteArray extraText;
        if (!extraSpy.isEmpty())
            for (const auto& item : extraSpy.first().value(0).value<Orvanite::EncodedQueryItems>())
                extraText += (extraText.isEmpty() ? "" : "&") + item.first + "=" + item.second;
        QCOMPARE(extraText, extra);
        if (!accepted)
        {
            // Leaves time for a request that should not have been sent; counting at once would
            // pass even if one were on its way.
            QTest::qWait(50);
            QVERIFY(server.Requests().isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(RequestsFor("/darizilaunch/Verify.aspx").size(), 1, 10000);
        const TestHttpRequest verify = RequestsFor("/darizilaunch/Verify.aspx")[0];
        QCOMPARE(verify.target.mid(verify.target.indexOf('?') + 1), verifyQuery);
        // The session goes as a header, never in the address.
        QCOMPARE(verify.header("userhash"), QByteArray("Stored-Hash"));
        QVERIFY(!verify.target.contains("Stored-Hash"));

        if (expected == "nothing")
        {
            QTest::qWait(100);
            // The one request is the verification itself.
            QCOMPARE(server.Requests().size(), 1);
            return;
        }
        if (expected.startsWith("check"))
        {
            QTRY_COMPARE_WITH_TIMEOUT(RequestsFor("/dariziauth/").size(), 1, 10000);
            // The hash from the verify reply replaces the stored one for the check; the verify
            // request just before it still carried "Stored-Hash".
            QCOMPARE(RequestsFor("/dariziauth/")[0].header("userhash"), QByteArray("Launch-Hash"));
        }
        if (expected.contains("start:"))
        {
            QTRY_COMPARE_WITH_TIMEOUT(RequestsFor("/darizistart/").size(), 1, 10000);
            // section() returns what follows the marker: "check+start:harbour" gives "harbour".
            QCOMPARE(QString::fromUtf8(RequestsFor("/darizistart/")[0].header("txmlid")), expected.section("start:", 1));
            QCOMPARE(loader.size(), 1);
            QCOMPARE(loader.first().value(0).toString(), QString("Requesting server information..."));
        }
        // Matches both "boot" and "check+boot".
        if (expected.endsWith("boot"))
            QTRY_COMPARE_WITH_TIMEOUT(RequestsFor("/darizistatus/").size(), 1, 10000);
        if (expected == "launchpage")
        {
            QTRY_COMPARE_WITH_TIMEOUT(RequestsFor("/darizilaunch/").size(), 1, 10000);
            const TestHttpRequest page = RequestsFor("/darizilaunch/")[0];
            QCOMPARE(page.target, QByteArray("/darizilaunch/?id=L5"));
            QCOMPARE(page.header("userhash"), QByteArray("Stored-Hash"));
            QCOMPARE(pages.size(), 1);
            QVERIFY(RequestsFor("/dariziauth/").isEmpty());
        }
        // A row without a filter accepts either no signal or one with an empty list; the two are
        // not told apart here.
        QCOMPARE(filterSpy.isEmpty() ? QStringList() : filterSpy.first().value(0).toStringList(), filter);
    }

    void certificateErrorsFailTheRequest()
    {
        // A service whose certificate nobody vouches for: the request fails
        // and the caller hears of it.
        HttpTestServer tls;
        // The certificate is made during the test, and a machine where that fails skips the test
        // instead of failing it.
        if (!tls.ListenTls())
            QSKIP("openssl cannot make a test certificate");
        SignIn();
        LogCapture log;
        QSignalSpy responses(backend.get(), &OrvaniteBackend::Response);
        const QUrl url(tls.Url("/darizistatus/"));
        QVERIFY(backend->Get(url));
        const QList<QVariant> r = NextResponse(responses);
        QCOMPARE(r.value(0).toUrl(), url);
        QVERIFY(!r.value(3).toString().isEmpty());
        QVERIFY(r.value(1).toByteArray().isEmpty());
        QVERIFY(log.Contains("Warning: [OrvaniteBackend]: SSL errors: "));
        QVERIFY(log.Contains(url.toString()));
    }

    void extraItemsCannotOverrideTheLoginUrl()
    {
        const QUrl login("darizi://127.0.0.1:2345/?username=alice&protocol=udp", QUrl::StrictMode);
        // The two names already in the login address, username and protocol, are dropped, so
        // "alice" and "udp" stay. Of the two Pos items the first wins and "9" is dropped. That
        // leaves Pos=1,2,3 and teleport, appended in their order, with "%20" neither decoded nor
        // encoded twice.
        const Orvanite::EncodedQueryItems items{{"username", "Mallory"}, {"Pos", "1,2,3"}, {"protocol", "tcp"},
                                                {"Pos", "9"}, {"teleport", "Yes%20Please"}};
        const QUrl merged = Orvanite::AddExtraQueryItems(login, items);
        QCOMPARE(merged.query(QUrl::FullyEncoded),
                 QString("username=alice&protocol=udp&Pos=1,2,3&teleport=Yes%20Please"));
    }

    void storedSessionHash()
    {
        // The older plain key is read once, moved to the store and blanked.
        Config()->Write("halvorsoft", "avatar", "userhash", QString("Legacy-Hash"));
        routes["/dariziauth/"] = Reply(200, cUserReply);
        backend->Authenticate();
        QTRY_COMPARE_WITH_TIMEOUT(RequestsFor("/dariziauth/").size(), 1, 10000);
        QCOMPARE(RequestsFor("/dariziauth/")[0].header("userhash"), QByteArray("Legacy-Hash"));
        QCOMPARE(Store()->entry, QString("Legacy-Hash"));
        // The default "x" tells a blanked key from a missing one: a key that was not there would
        // read as "x".
        QCOMPARE(Config()->Read("halvorsoft", "avatar", "userhash", QString("x")).toString(), QString());

        // Without a working store the hash serves this run only, and still
        // leaves the plain file.
        backend.reset(new OrvaniteBackend(nullptr));
        Store()->available = false;
        Config()->Write("halvorsoft", "avatar", "userhash", QString("Legacy-Hash-2"));
        LogCapture log;
        QCOMPARE(backend->SessionStore().Read(), QString("Legacy-Hash-2"));
        QCOMPARE(Config()->Read("halvorsoft", "avatar", "userhash", QString("x")).toString(), QString());
        QVERIFY(log.Contains("sign in again on the next start"));
        // A sign-in reported by the login page, still without a working store: the hash goes into
        // the user record only, and neither the plain key nor the store may receive it.
        backend->Authenticated("Page-Hash");
        QCOMPARE(backend->UserRecord().hash, QByteArray("Page-Hash"));
        QCOMPARE(Config()->Read("halvorsoft", "avatar", "userhash", QString("x")).toString(), QString());
        QVERIFY(!Store()->hasEntry);
    }

    void signOut()
    {
        Store()->Write("Stored-Hash");
        SignIn("Stored-Hash");
        WriteFile(CacheFile("servers.data"), "[]");
        // The hidden file and the subdirectory mark the limits of the cache clearing, which may
        // remove only the plain files directly in its directory.
        WriteFile(CacheFile(".hidden"), "h");
        QVERIFY(QDir(backend->CacheDirectory()).mkpath("sub"));
        routes["/darizilogout/"] = Reply(200, "<html><body>bye</body></html>");
        QSignalSpy reset(backend.get(), &OrvaniteBackend::AuthReset);
        QSignalSpy pages(backend.get(), &OrvaniteBackend::WebpageLoadStarted);
        backend->Unauthenticate();
        // Checked without a wait: the reset signal, the emptied record, the store and the cache
        // must all be done when Unauthenticate() returns. Only the logout request is still on its
        // way.
        QCOMPARE(reset.size(), 1);
        QVERIFY(!backend->IsAuthenticated());
        QVERIFY(!Store()->hasEntry);
        QVERIFY(!QFile::exists(CacheFile("servers.data")));
        QVERIFY(QFile::exists(CacheFile(".hidden")));
        QVERIFY(QDir(backend->CacheDirectory() + "sub").exists());
        QTRY_COMPARE_WITH_TIMEOUT(RequestsFor("/darizilogout/").size(), 1, 10000);
        // The record and the store are empty by now, yet the request carries the old hash, so the
        // hash has to be picked up before it is cleared.
        QCOMPARE(RequestsFor("/darizilogout/")[0].header("userhash"), QByteArray("Stored-Hash"));
        QVERIFY(pages.isEmpty());

        // Signed out with nothing stored: the logout page goes without it.
        server.ClearRequests();
        backend->Unauthenticate();
        QTRY_COMPARE_WITH_TIMEOUT(RequestsFor("/darizilogout/").size(), 1, 10000);
        QVERIFY(!RequestsFor("/darizilogout/")[0].hasHeader("userhash"));
        // The check in init() does not list hidden files, so this one would stay behind unnoticed.
        QFile::remove(CacheFile(".hidden"));
    }

    void profilePage()
    {
        routes["/darizilogin/EditProfile.aspx"] = Reply(200, "<html><body>profile</body></html>");
        SignIn("Stored-Hash");
        QSignalSpy pages(backend.get(), &OrvaniteBackend::WebpageLoadStarted);
        backend->OpenEditProfile();
        // The signal comes during the call itself, before the server has answered.
        QCOMPARE(pages.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(RequestsFor("/darizilogin/EditProfile.aspx").size(), 1, 10000);
        QCOMPARE(RequestsFor("/darizilogin/EditProfile.aspx")[0].header("userhash"), QByteArray("Stored-Hash"));
        QVERIFY(backend->IsAuthenticated());
    }

    void sessionHashNeverLogged()
    {
        // With the network trace on, a whole sign-in and a launch link write
        // the hash nowhere.
        Framework::instance->AddCommandLineDefaults(QStringList{"--travikDebugNetworking"});
        // Rebuilt after the option was added, so that the trace setting is there from the
        // construction on.
        backend.reset(new OrvaniteBackend(nullptr));
        QStringList qtMessages;
        gQtMessages = &qtMessages;
        const QtMessageHandler previous = qInstallMessageHandler(CaptureQtMessage);
        LogCapture log;
        routes["/dariziauth/"] = Reply(200, cUserReply);
        // The three hashes used here come from different places: the login page, this verify reply
        // and a caller's header. They share the prefix "Secret-", so one search at the end finds
        // any of them.
        routes["/darizilaunch/Verify.aspx"] = Reply(200, R"({"Type":"direct","SceneIds":["h"],"Userhash":"Secret-2"})");
        // A failing start takes the run through error reporting as well, where addresses and
        // details are likely to be written out.
        routes["/darizistart/"] = Reply(500, "down");
        Store()->available = false;
        QSignalSpy responses(backend.get(), &OrvaniteBackend::Response);
        backend->Authenticated("Secret-1");
        QVERIFY(backend->ProcessLoginUrl("https://orvanite.com/?id=Q"));
        QVERIFY(responses.wait(10000));
        Orvanite::HeaderMap headers;
        headers.insert("userhash", "Secret-3");
        backend->Get(Orvanite::UrlNews, true, headers);
        QVERIFY(responses.wait(10000));
        // Put back before the checks, as the captured list is a local variable and the handler
        // must not write to it once the test has returned.
        qInstallMessageHandler(previous);
        gQtMessages = nullptr;
        // Proves that the trace was on and was captured. Without this line the search below would
        // also pass on an empty list.
        QVERIFY(qtMessages.join("\n").contains("Queuing request"));
        for (const QString& line : qtMessages + log.lines)
            QVERIFY2(!line.contains("Secret-"), qPrintable(line));
    }
};

// The test class is passed as a type, so RunWithFramework decides when to create it.
// Framework::instance has to exist by the time initTestCase() writes the configuration.
int main(int argc, char** argv)
{
    return RunWithFramework<TestOrvaniteBackend>(argc, argv);
}

#include "test_backend.moc"
