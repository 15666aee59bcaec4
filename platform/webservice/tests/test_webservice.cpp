// The stand-in web service as a program: clear errors for bad options and
// fixtures, and for requests that are not HTTP.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
    // Runs the built service as a separate process and checks it from outside: exit codes and
    // stderr for starts that must fail, HTTP answers and written files for starts that succeed. A
    // successful start is recognised by the first stdout line, whose last word is the origin that
    // the requests are then built on. Requests go through Qt's network classes where a normal
    // client is enough, and through a bare socket where the exact bytes matter. The folder of the
    // program comes from the environment variable TRAVIK_BIN_DIR.
    QString Program() { return QString::fromLocal8Bit(qgetenv("TRAVIK_BIN_DIR")) + "/travik-webservice"; }
}

// Each slot starts its own service, and for slots with a _data partner that happens once per row,
// so no session, report count or port carries over. A failed check returns from the slot early;
// the QProcess destructor then ends the service.
class TestWebService : public QObject
{
    Q_OBJECT

private slots:
    // Exit code 2 stands for options that main refuses, 1 for a Start that fails on its fixtures.
    // An empty brokenFixture means that no copy of the fixtures is made, and the message only has
    // to occur somewhere in stderr.
    void refusesBadStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("brokenFixture"); // written into a copy of the fixtures
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("port not a number") << QStringList{"--port", "http"} << QString() << 2
                                           << "--port wants a number from 0 to 65535, not \"http\"";
        QTest::newRow("port too large") << QStringList{"--port", "70000"} << QString() << 2 << "--port wants a number";
        // The message must give the full path of the file, so that a mistyped folder can be seen
        // from the error alone.
        QTest::newRow("no fixture folder") << QStringList{"--data", "/nonexistent/fixtures"} << QString() << 1
                                           << "cannot read the fixture /nonexistent/fixtures/accounts.json";
        QTest::newRow("fixture not JSON") << QStringList() << "launches.json" << 1
                                          << "launches.json is not JSON";
        QTest::newRow("world without port") << QStringList{"--world", "127.0.0.1"} << QString() << 2
                                            << "--world wants HOST:PORT (a port from 1 to 65535), not \"127.0.0.1\"";
        // Port 0 is fine for --port, where it means any free port, but not for --world, since a
        // client could not connect to it.
        QTest::newRow("world port zero") << QStringList{"--world", "127.0.0.1:0"} << QString() << 2 << "--world wants";
        QTest::newRow("world bad host") << QStringList{"--world", "a b:2345"} << QString() << 2 << "--world wants";
    }
    void refusesBadStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, brokenFixture);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QTemporaryDir copy;
        // The damage is done in a temporary copy, so the real fixtures stay intact for the other
        // tests. Only the files directly in the folder are copied, not its subfolders; that is
        // enough for a start that must fail.
        if (!brokenFixture.isEmpty())
        {
            for (const QString& name : QDir(TRAVIK_WEBSERVICE_FIXTURES).entryList(QDir::Files))
                QVERIFY(QFile::copy(QString(TRAVIK_WEBSERVICE_FIXTURES) + "/" + name, copy.filePath(name)));
            QFile broken(copy.filePath(brokenFixture));
            QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The array and the object are left open, so the text breaks off in the middle and
            // cannot be parsed.
            broken.write("{\"Launches\": [");
            // Closing writes out the buffered bytes; the service must find the broken text when it
            // starts.
            broken.close();
            arguments << "--data" << copy.path();
        }
        QProcess service;
        service.start(Program(), arguments);
        // A service that accepted the bad input would keep running, so this wait running out is
        // itself the failure.
        QVERIFY(service.waitForFinished(10000));
        QCOMPARE(service.exitCode(), exitCode);
        const QString err = QString::fromUtf8(service.readAllStandardError());
        QVERIFY2(err.contains(message), qPrintable(err));
        // Nothing may be printed on stdout, because a caller takes a line there as the sign that
        // the service is listening.
        QVERIFY(service.readAllStandardOutput().isEmpty());
    }

    // What a new user's client gets first: the login page with labelled
    // fields, where the demo accounts are, and no test marker on show; the
    // interface sounds.
    void loginPageForPeople()
    {
        QProcess service;
        // Port 0 lets the system pick a free port, so test runs side by side do not collide.
        service.start(Program(), QStringList{"--port", "0", "--data", TRAVIK_WEBSERVICE_FIXTURES});
        QVERIFY(service.waitForReadyRead(10000));
        const QString origin = QString::fromUtf8(service.readLine()).trimmed().section(' ', -1);
        QNetworkAccessManager network;
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl(origin + "/darizilogin/")));
        // The spy may be attached after get(), since the reply finishes through the event loop,
        // which first runs in wait().
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        const QString page = QString::fromUtf8(reply->readAll());
        reply->deleteLater();
        QVERIFY2(page.contains("<label for=\"username\">User name</label>") &&
                     page.contains("<label for=\"password\">Password</label>"),
                 qPrintable(page));
        QVERIFY(page.contains("data/webservice/accounts.json"));
        // The bridge element must be in the page but carry the hidden attribute, so a person
        // signing in does not see it.
        QVERIFY2(page.contains("<p id=\"bridge\" hidden>"), qPrintable(page));
        // The interface sounds the client plays from the static file store.
        for (const char* name : {"error-beep", "click1", "click2", "minimize"})
        {
            QNetworkReply* sound = network.get(QNetworkRequest(QUrl(origin + "/sounds/" + name + ".ogg")));
            QSignalSpy soundFinished(sound, &QNetworkReply::finished);
            QVERIFY(soundFinished.wait(10000));
            QCOMPARE(sound->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            // Ogg files begin with the bytes "OggS", so this tells a real sound file from an error
            // page sent with status 200. The name is the failure message and shows which sound was
            // wrong.
            QVERIFY2(sound->readAll().startsWith("OggS"), name);
            sound->deleteLater();
        }
        // How the program ends is not under test here, so it is killed and its exit code is not
        // looked at.
        service.kill();
        service.waitForFinished();
    }

    // A report lands in a file of its own; the reports an earlier run left
    // in the folder stay as they are.
    void reportsOfAnEarlierRunStay()
    {
        QTemporaryDir reports;
        // Takes number 1 before the service starts, so the first report of this run has to go to
        // report-2.txt and the second to report-3.txt.
        QFile earlier(reports.filePath("report-1.txt"));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier report");
        earlier.close();
        QProcess service;
        service.start(Program(), QStringList{"--port", "0", "--data", TRAVIK_WEBSERVICE_FIXTURES, "--reports", reports.path()});
        QVERIFY(service.waitForReadyRead(10000));
        const QString origin = QString::fromUtf8(service.readLine()).trimmed().section(' ', -1);
        QNetworkAccessManager network;
        // Each post is waited for before the next is sent, which fixes the order that the file
        // numbers are compared against.
        for (const QByteArray& body : {QByteArray("first of this run"), QByteArray("second of this run")})
        {
            QNetworkRequest request(QUrl(origin + "/darizireport/"));
            // The session hash has to belong to an account in the fixtures; changing it there
            // means changing it here and in the world start rows.
            request.setRawHeader("userhash", "A1ice-Session-7f3e9c");
            request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
            QNetworkReply* reply = network.post(request, body);
            QSignalSpy finished(reply, &QNetworkReply::finished);
            QVERIFY(finished.wait(10000));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            reply->deleteLater();
        }
        // The files are read while the service still runs, so a report must be on disk by the time
        // its request is answered. "(missing)" keeps an absent file apart from an empty one in the
        // failure output.
        auto read = [&](const QString& name) {
            QFile f(reports.filePath(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
        };
        QCOMPARE(read("report-1.txt"), QByteArray("earlier report"));
        QCOMPARE(read("report-2.txt"), QByteArray("first of this run"));
        QCOMPARE(read("report-3.txt"), QByteArray("second of this run"));
        service.kill();
        service.waitForFinished();
    }

    // The worlds' login URLs name the host's own scheme, which its client
    // logs in with ("darizi://host:port/?username=...").
    void worldLoginUrls()
    {
        QFile file(QString(TRAVIK_WEBSERVICE_FIXTURES) + "/servers.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray worlds = QJsonDocument::fromJson(file.readAll()).array();
        // A file that fails to parse or holds no array also gives an empty list, and the loop
        // below would then pass without checking anything.
        QVERIFY(!worlds.isEmpty());
        for (const QJsonValue& world : worlds)
        {
            // Strict mode makes a malformed URL invalid instead of letting QUrl repair it. A URL
            // without a port gives port() -1 and fails the check below.
            const QUrl url(world.toObject().value("LoginUrl").toString(), QUrl::StrictMode);
            QVERIFY2(url.isValid() && url.scheme() == "darizi" && !url.host().isEmpty() && url.port() > 0,
                     qPrintable(url.toString()));
        }
    }

    // The world start names the world of "--world" (default
    // 127.0.0.1:2345) and the signed-in account as "username"; the world
    // list's login URLs name the same world.
    void worldStartNamesWorldAndAccount_data()
    {
        // The rows vary world and account separately: the default world, a given world with the
        // same account, then another account on a world named by host name.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("userhash");
        QTest::addColumn<QString>("world");
        QTest::addColumn<QString>("query");
        QTest::newRow("default world") << QStringList() << QByteArray("A1ice-Session-7f3e9c") << "127.0.0.1:2345"
                                       << "username=alice&protocol=udp";
        QTest::newRow("given world") << QStringList{"--world", "127.0.0.1:40123"} << QByteArray("A1ice-Session-7f3e9c")
                                     << "127.0.0.1:40123" << "username=alice&protocol=udp";
        // The user name has a letter outside ASCII, which must appear as percent-encoded UTF-8:
        // "ö" is the bytes C3 B6, so "Björn" becomes "Bj%C3%B6rn". The host "localhost" must be
        // kept as given, not turned into an address.
        QTest::newRow("other account") << QStringList{"--world", "localhost:2399"} << QByteArray("Bjorn-Session-0b12aa")
                                       << "localhost:2399" << "username=Bj%C3%B6rn&protocol=udp";
    }
    void worldStartNamesWorldAndAccount()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, userhash);
        QFETCH(QString, world);
        QFETCH(QString, query);
        QProcess service;
        service.start(Program(), QStringList{"--port", "0", "--data", TRAVIK_WEBSERVICE_FIXTURES} + arguments);
        QVERIFY(service.waitForReadyRead(10000));
        const QString origin = QString::fromUtf8(service.readLine()).trimmed().section(' ', -1);
        QVERIFY2(origin.startsWith("http://127.0.0.1:"), qPrintable(origin));
        QNetworkAccessManager network;
        // Sends one GET and returns the body, with the HTTP status in *status. The session hash is
        // captured by reference, so a later change of userhash applies to the requests after it.
        // The txmlid header is left out when the id is empty.
        auto get = [&](const QString& path, const QByteArray& txmlId, int* status) {
            QNetworkRequest request(QUrl(origin + path));
            request.setRawHeader("userhash", userhash);
            if (!txmlId.isEmpty())
                request.setRawHeader("txmlid", txmlId);
            QNetworkReply* reply = network.get(request);
            QSignalSpy finished(reply, &QNetworkReply::finished);
            // The result is not checked here: a request without an answer leaves no status
            // attribute, so *status becomes 0 and the caller's comparison fails.
            finished.wait(10000);
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray body = reply->readAll();
            reply->deleteLater();
            return body;
        };
        int status = 0;
        const QJsonObject start = QJsonDocument::fromJson(get("/darizistart/", "lighthouse", &status)).object();
        QCOMPARE(status, 200);
        const QString loginUrl = start.value("LoginUrl").toString();
        QCOMPARE(loginUrl, "darizi://" + world + "/?" + query);
        QVERIFY(QUrl(loginUrl, QUrl::StrictMode).isValid());
        QCOMPARE(start.value("NewServer").toBool(), true);
        const QJsonArray worlds = QJsonDocument::fromJson(get("/darizistatus/", QByteArray(), &status)).array();
        QCOMPARE(status, 200);
        // The count matches the worlds in the fixtures and has to change with them; it also keeps
        // the loop below from passing on an empty list.
        QCOMPARE(worlds.size(), 2);
        for (const QJsonValue& w : worlds)
        {
            const QUrl url(w.toObject().value("LoginUrl").toString(), QUrl::StrictMode);
            // Host and port are joined again as --world writes them, so each listed world must
            // have had its own address replaced.
            QCOMPARE(url.host() + ":" + QString::number(url.port()), world);
            QCOMPARE(url.scheme(), QString("darizi"));
        }
        // Without a session there is no start.
        userhash = "nobody";
        get("/darizistart/", "harbour", &status);
        QCOMPARE(status, 401);
        service.terminate();
        // The program must end by itself within five seconds of being asked to terminate.
        QVERIFY(service.waitForFinished(5000));
    }

    // Each request is given as raw bytes with its blank line, and only the status line of the
    // answer is compared.
    void answersBadRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("bad header") << QByteArray("GET / HTTP/1.1\r\nno colon\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request");
        // The request also has no session, yet 400 is expected: an unreadable length must be
        // refused before the endpoint looks at the request.
        QTest::newRow("bad length") << QByteArray("POST /darizireport/ HTTP/1.1\r\nContent-Length: x\r\n\r\n")
                                    << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("unknown path") << QByteArray("GET /nothing HTTP/1.1\r\nHost: a\r\n\r\n")
                                      << QByteArray("HTTP/1.1 404 Not Found");
        QTest::newRow("list without session") << QByteArray("GET /darizistatus/ HTTP/1.1\r\nHost: a\r\n\r\n")
                                              << QByteArray("HTTP/1.1 401 Unauthorized");
        // No userhash is sent, so 405 rather than 401 shows that the method is judged before the
        // session.
        QTest::newRow("report with GET") << QByteArray("GET /darizireport/ HTTP/1.1\r\nHost: a\r\n\r\n")
                                         << QByteArray("HTTP/1.1 405 Method Not Allowed");
    }
    void answersBadRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        QProcess service;
        service.start(Program(), {"--port", "0", "--data", TRAVIK_WEBSERVICE_FIXTURES});
        QVERIFY(service.waitForReadyRead(10000));
        const QString origin = QString::fromUtf8(service.readLine()).trimmed().section(' ', -1);
        QVERIFY2(origin.startsWith("http://127.0.0.1:"), qPrintable(origin));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(origin.section(':', -1).toUInt()));
        QVERIFY(socket.waitForConnected(5000));
        socket.write(request);
        QByteArray reply;
        // The answer may arrive in pieces, so reading goes on until the first line is complete or
        // nothing comes for five seconds.
        while (!reply.contains("\r\n") && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        QCOMPARE(reply.left(reply.indexOf("\r\n")), statusLine);
        service.terminate();
        QVERIFY(service.waitForFinished(5000));
        // Exit code 0 shows that termination led to an orderly end of the event loop, not to the
        // process being cut off.
        QCOMPARE(service.exitCode(), 0);
    }

    // Every path that is no endpoint is a file of the static folder, dated
    // with "Last-Modified" and answered with 304 when unchanged; nothing
    // outside the folder is served. The fixtures name the service's own origin.
    void staticFolderAndOrigin_data()
    {
        // contentType and bodyStart are compared only for rows that expect 200; the other rows
        // leave them empty.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("bodyStart");  // "{{ORIGIN}}" stands for the service's origin
        // The eight-byte signature at the start of a PNG file. It holds no zero byte, so building
        // the QByteArray from a C string keeps all of it.
        const QByteArray png = "\x89PNG\r\n\x1a\n";
        QTest::newRow("promotion picture") << QByteArray("GET /images/promo-small.png HTTP/1.1\r\n\r\n")
                                           << QByteArray("HTTP/1.1 200 OK") << QByteArray("image/png") << png;
        // "%73" is the letter "s", so the path must be decoded to /avatars/sailor.png before the
        // file is looked up.
        QTest::newRow("avatar picture, escaped name") << QByteArray("GET /avatars/%73ailor.png HTTP/1.1\r\n\r\n")
                                                      << QByteArray("HTTP/1.1 200 OK") << QByteArray("image/png") << png;
        // The date lies far in the future, so the picture counts as unchanged whatever file time a
        // checkout gave it.
        QTest::newRow("unchanged since") << QByteArray("GET /images/harbour.png HTTP/1.1\r\nIf-Modified-Since: Fri, 31 Dec 2100 00:00:00 GMT\r\n\r\n")
                                         << QByteArray("HTTP/1.1 304 Not Modified") << QByteArray() << QByteArray();
        // The body is compared byte for byte with the start of the fixture, spaces and line break
        // included, so reformatting that file breaks this row.
        QTest::newRow("promotions name the origin") << QByteArray("GET /promotions/orvanite-promotions.json HTTP/1.1\r\n\r\n")
                                                    << QByteArray("HTTP/1.1 200 OK") << QByteArray("application/json")
                                                    << QByteArray("[\n  { \"Type\": \"world\", \"Duration\": 8, \"Title\": \"Visit the harbour\", \"TxmlUrl\": \"{{ORIGIN}}/scenes/harbour.txml\"");
        QTest::newRow("no such file") << QByteArray("GET /images/none.png HTTP/1.1\r\n\r\n")
                                      << QByteArray("HTTP/1.1 404 Not Found") << QByteArray() << QByteArray();
        QTest::newRow("a folder") << QByteArray("GET /images HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 404 Not Found")
                                  << QByteArray() << QByteArray();
        QTest::newRow("up and out") << QByteArray("GET /../accounts.json HTTP/1.1\r\n\r\n")
                                    << QByteArray("HTTP/1.1 404 Not Found") << QByteArray() << QByteArray();
        // "%2e" is a dot, so the path decodes to /images/../../accounts.json: the first step up
        // leaves images, the second leaves the static folder and reaches the fixtures. The check
        // therefore has to hold for the decoded path.
        QTest::newRow("up and out, escaped") << QByteArray("GET /images/%2e%2e/%2e%2e/accounts.json HTTP/1.1\r\n\r\n")
                                             << QByteArray("HTTP/1.1 404 Not Found") << QByteArray() << QByteArray();
        QTest::newRow("hidden file") << QByteArray("GET /.gitignore HTTP/1.1\r\n\r\n")
                                     << QByteArray("HTTP/1.1 404 Not Found") << QByteArray() << QByteArray();
        // The picture exists, but a POST to it gets 404, unlike the report endpoint, which answers
        // a wrong method with 405.
        QTest::newRow("POST") << QByteArray("POST /images/harbour.png HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                              << QByteArray("HTTP/1.1 404 Not Found") << QByteArray() << QByteArray();
    }
    void staticFolderAndOrigin()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, bodyStart);
        QProcess service;
        service.start(Program(), {"--port", "0", "--data", TRAVIK_WEBSERVICE_FIXTURES});
        QVERIFY(service.waitForReadyRead(10000));
        const QString origin = QString::fromUtf8(service.readLine()).trimmed().section(' ', -1);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(origin.section(':', -1).toUInt()));
        QVERIFY(socket.waitForConnected(5000));
        socket.write(request);
        QByteArray reply;
        // Headers and body are both needed here, so reading goes on until the service closes the
        // connection or sends nothing for five seconds.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        // Picks up bytes that were still buffered when the connection closed and the loop ended.
        reply += socket.readAll();
        const int headEnd = reply.indexOf("\r\n\r\n");
        QVERIFY2(headEnd > 0, reply.constData());
        const QByteArray head = reply.left(headEnd);
        // Skips the four bytes of the blank line that separates head and body.
        const QByteArray body = reply.mid(headEnd + 4);
        QCOMPARE(head.left(head.indexOf("\r\n")), statusLine);
        if (statusLine.contains(" 200 "))
        {
            QVERIFY2(head.contains("\r\nLast-Modified: "), head.constData());
            QVERIFY2(head.contains("Content-Type: " + contentType), head.constData());
            // The placeholder is replaced in a copy of the expected text, since replace() changes
            // the array it is called on. The origin is known only now, because the port differs
            // from run to run.
            QVERIFY2(body.startsWith(QByteArray(bodyStart).replace("{{ORIGIN}}", origin.toUtf8())), body.left(200).constData());
            QVERIFY(!body.contains("{{ORIGIN}}"));
        }
        else if (statusLine.contains(" 404 "))
            QVERIFY(!body.contains("Password"));
        service.terminate();
        QVERIFY(service.waitForFinished(5000));
    }
};

// The guiless main creates a QCoreApplication, which gives the network classes and signal waits
// their event loop without needing a display.
QTEST_GUILESS_MAIN(TestWebService)
#include "test_webservice.moc"
