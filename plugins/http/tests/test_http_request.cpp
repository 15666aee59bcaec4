// The request object on its own: URL rules, headers, body, texts, and the
// response operations while there is no reply.
#include "OrvaniteHttpRequest.h"

#include "Application.h"
#include "LoggingFunctions.h"

#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

// Checks OrvaniteHttpRequest with no client and no network: each test builds requests on the
// stack, changes them through their setters and reads the state back. Failures inside the request
// show up mainly as log lines, so init directs the log into log_ and the tests compare its text.
// Many tests are tables, where a _data function supplies the rows and the function of the same
// name runs once per row. Changing a log text, a status phrase or an enum value in the request
// class therefore breaks a test here.
class TestHttpRequest : public QObject
{
    Q_OBJECT

    QStringList log_;

private slots:
    // Runs before each row of a table as well, so a log line from one row cannot satisfy the check
    // of the next.
    void init()
    {
        log_.clear();
        // The expected texts include plain information as well as errors, so the channels are
        // switched on here instead of relying on the current setting.
        SetEnabledLogChannels(LogChannel::Error | LogChannel::Warning | LogChannel::Info | LogChannel::Debug);
        SetLogSink([this](int, const QString& line) { log_ << line; });
    }
    // The sink from init captures this object, so it is replaced with an empty one after each
    // test.
    void cleanup() { SetLogSink(LogSink()); }

    void urlGetsHttpSchemeWhenItHasNone_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The leading "//" marks a host, so only the scheme is missing and the rest stays as
        // written.
        QTest::newRow("host and path") << "//example.com/a?b=1" << "http://example.com/a?b=1";
        QTest::newRow("full http") << "http://example.com:8080/x" << "http://example.com:8080/x";
        QTest::newRow("https kept") << "https://example.com/" << "https://example.com/";
        // Without "//" the text is a path and no host is made up from it: the scheme is put in
        // front and the result is "http:/only/path".
        QTest::newRow("path only") << "/only/path" << "http:/only/path";
        QTest::newRow("empty") << "" << "http:";
        // The request does not reject foreign schemes; it only fills in a missing one.
        QTest::newRow("other scheme kept as written") << "file:///etc/passwd" << "file:///etc/passwd";
    }
    void urlGetsHttpSchemeWhenItHasNone()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        OrvaniteHttpRequest request(text);
        QCOMPARE(request.UrlString(), expected);
        QCOMPARE(request.toString(), expected);
    }

    void urlPartSettersKeepTheSchemeRule()
    {
        OrvaniteHttpRequest request("http://example.com/a");
        // An empty scheme falls back to http instead of leaving the URL without one. The setters
        // return the request, which makes the chain possible.
        request.SetScheme("")->SetHost("other.org")->SetPort(81)->SetPath("/p q")->SetUserInfo("u");
        QCOMPARE(request.Scheme(), QString("http"));
        QCOMPARE(request.Host(), QString("other.org"));
        QCOMPARE(request.Port(), 81);
        QCOMPARE(request.Path(), QString("/p q"));
        QCOMPARE(request.UserInfo(), QString("u"));
        // UrlString gives the readable form: the space in the path is not shown as %20.
        QCOMPARE(request.UrlString(), QString("http://u@other.org:81/p q"));
        // SetUrl replaces the whole URL, so the user and port 81 set above are gone, and the
        // missing scheme is filled in again.
        request.SetUrl(QUrl("//h/x"));
        QCOMPARE(request.UrlString(), QString("http://h/x"));
    }

    void setQueryItemReplacesAndAppends()
    {
        OrvaniteHttpRequest request("http://h/p?a=1&k=old&z=2");
        // Each call removes the old item and appends the new one at the end. The keys go from a,
        // k, z to a, z, k with the first call, and the second call replaces "first" without adding
        // a duplicate, so three items remain.
        request.SetQueryItem("k", "first")->SetQueryItem("k", "second value");
        const QUrlQuery query(request.Url());
        QCOMPARE(query.queryItems().size(), 3);
        QCOMPARE(query.queryItems().last().first, QString("k"));
        QCOMPARE(query.queryItemValue("k"), QString("second value"));
        QCOMPARE(query.queryItems().first().first, QString("a"));
    }

    void requestHeaderRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        // An invalid QVariant in this column means that no length may be set on the network
        // request.
        QTest::addColumn<QVariant>("contentLength");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("parseError");
        // Header names are matched without regard to case, so this spelling also ends up in the
        // typed length header.
        QTest::newRow("content-length lower case") << "content-length" << "12" << QVariant(12LL) << "" << "" << false;
        QTest::newRow("Content-Length") << "Content-Length" << "0" << QVariant(0LL) << "" << "" << false;
        // The whole value must be a number; the leading 12 is not taken on its own.
        QTest::newRow("length with text after") << "Content-Length" << "12abc" << QVariant() << "" << "" << true;
        // A negative length is refused with the same message as text that is not a number.
        QTest::newRow("negative length") << "CONTENT-LENGTH" << "-5" << QVariant() << "" << "" << true;
        QTest::newRow("content-type lower case") << "content-type" << "text/plain" << QVariant() << "text/plain" << ""
                                                 << false;
        // The name has no typed header, so the value is stored as raw bytes. The letter after v is
        // the two UTF-8 bytes C3 A4, and reading them back as 8-bit text gives one character per
        // byte, so three characters are expected in all.
        QTest::newRow("raw header") << "X-Thing" << "v\xc3\xa4" << QVariant() << "" << "v\xc3\x83\xc2\xa4" << false;
    }
    void requestHeaderRules()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QVariant, contentLength);
        QFETCH(QString, contentType);
        QFETCH(QString, raw);
        QFETCH(bool, parseError);
        OrvaniteHttpRequest request("http://h/");
        // The request is returned even when the value is refused, so a chain of setters goes on
        // after a bad header.
        QCOMPARE(request.SetRequestHeader(name, value), &request);
        const QVariant length = request.NetworkRequest().header(QNetworkRequest::ContentLengthHeader);
        // Validity is compared first because an invalid QVariant also converts to 0 and would look
        // like the row with "Content-Length: 0".
        QCOMPARE(length.isValid(), contentLength.isValid());
        if (contentLength.isValid())
            QCOMPARE(length.toLongLong(), contentLength.toLongLong());
        QCOMPARE(request.RequestContentType(), contentType);
        // An empty raw column means that the row does not test the raw header.
        if (!raw.isEmpty())
        {
            QVERIFY(request.HasRequestHeader(name));
            // Set as UTF-8, read back as 8-bit text.
            QCOMPARE(request.RequestHeader(name), raw);
        }
        const QString expectedError = QString("Error: OrvaniteHttpRequest::SetRequestHeader: Failed to parse '%1' header value '%2' to a number.")
                                          .arg(name, value);
        // Checks both directions: a refused value must log this line, and an accepted one must
        // not. The line repeats the name in the caller's spelling.
        QCOMPARE(log_.contains(expectedError), parseError);
    }

    void userAgentAndBodyDefaults()
    {
        // A request without a body has no content type at all, neither from the getter nor in the
        // network request.
        OrvaniteHttpRequest plain("http://h/");
        QCOMPARE(plain.UserAgent(), Application::FullIdentifier());
        QVERIFY(plain.RequestContentType().isEmpty());
        QVERIFY(!plain.NetworkRequest().header(QNetworkRequest::ContentTypeHeader).isValid());

        OrvaniteHttpRequest typed("http://h/", "{}", "application/json");
        QCOMPARE(typed.RequestBody(), QByteArray("{}"));
        QCOMPARE(typed.RequestContentType(), QString("application/json"));

        // The default type comes with the body: giving bytes without a type sets
        // application/octet-stream.
        plain.SetRequestBody("bytes");
        QCOMPARE(plain.RequestContentType(), QString("application/octet-stream"));
    }

    void contentLengthOnlyForMethodsThatSendTheBody_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("presetLength");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("post sets body size") << int(OrvaniteHttpRequest::MethodPost) << "" << QVariant(10LL);
        QTest::newRow("put sets body size") << int(OrvaniteHttpRequest::MethodPut) << "" << QVariant(10LL);
        // A length set by the caller wins over the real size, so 3 stays although the body has 10
        // bytes.
        QTest::newRow("caller's length kept") << int(OrvaniteHttpRequest::MethodPatch) << "3" << QVariant(3LL);
        // The request does hold a body here, yet GET must not announce a length for bytes it does
        // not send.
        QTest::newRow("get sends no body, no length") << int(OrvaniteHttpRequest::MethodGet) << "" << QVariant();
    }
    void contentLengthOnlyForMethodsThatSendTheBody()
    {
        QFETCH(int, method);
        QFETCH(QString, presetLength);
        QFETCH(QVariant, expected);
        OrvaniteHttpRequest request("http://h/", QByteArray(10, 'x'), "text/plain");
        request.SetMethod(OrvaniteHttpRequest::Method(method));
        // Must come before AboutToBeExecuted, which fills in the length only when none is set.
        if (!presetLength.isEmpty())
            request.SetRequestHeader("Content-Length", presetLength);
        // The length is worked out in this call and not when the body is set, because it depends
        // on the final method.
        request.AboutToBeExecuted();
        const QVariant length = request.NetworkRequest().header(QNetworkRequest::ContentLengthHeader);
        QCOMPARE(length.isValid(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(length.toLongLong(), expected.toLongLong());
    }

    void bodyDeviceIsReleasedWithTheBody()
    {
        OrvaniteHttpRequest request("http://h/", "abc", "text/plain");
        QIODevice* device = request.RequestBodyDevice();
        QVERIFY(device);
        // The device is made once and then handed out again, so its callers share one read
        // position.
        QCOMPARE(request.RequestBodyDevice(), device);
        QCOMPARE(device->readAll(), QByteArray("abc"));
        // Drops the body along with the device, so the pointer taken above must not be used after
        // this.
        request.ClearRequestBodyDevice();
        QVERIFY(request.RequestBody().isEmpty());
        OrvaniteHttpRequest empty("http://h/");
        // Without a body there is no device, and callers must expect null.
        QVERIFY(!empty.RequestBodyDevice());
    }

    void statusPhrases_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("phrase");
        // 0 is what ResponseStatusCode gives without a reply, so it has a phrase of its own and is
        // not treated as unknown.
        QTest::newRow("0") << 0 << "ErrorReadingStatusCodeFromReply";
        QTest::newRow("100") << 100 << "Continue";
        QTest::newRow("200") << 200 << "OK";
        QTest::newRow("203") << 203 << "Non-Authoritative Information";
        QTest::newRow("226") << 226 << "IM Used";
        QTest::newRow("301") << 301 << "Moved Permanently";
        QTest::newRow("306") << 306 << "Switch Proxy";
        QTest::newRow("308") << 308 << "Permanent Redirect";
        QTest::newRow("404") << 404 << "Not Found";
        QTest::newRow("410") << 410 << "Gone";
        // The table has gaps: 410 is known and 411 is not. The rows on both sides of such edges
        // catch a range check that is off by one.
        QTest::newRow("411 unknown") << 411 << "StatusCodeStringNotRecognized";
        QTest::newRow("423 unknown") << 423 << "StatusCodeStringNotRecognized";
        QTest::newRow("424") << 424 << "Method Failure";
        QTest::newRow("451") << 451 << "Redirect";
        QTest::newRow("494") << 494 << "Request Header Too Large";
        QTest::newRow("505") << 505 << "HTTP Version Not Supported";
        QTest::newRow("510") << 510 << "Not Extended";
        QTest::newRow("511 unknown") << 511 << "StatusCodeStringNotRecognized";
        QTest::newRow("-1 unknown") << -1 << "StatusCodeStringNotRecognized";
    }
    void statusPhrases()
    {
        QFETCH(int, code);
        QFETCH(QString, phrase);
        // The lookup is static and needs no request object.
        QCOMPARE(OrvaniteHttpRequest::StatusCodeString(code), phrase);
    }

    void methodTexts_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("text");
        // The numbers are written out so that reordering the enum fails the test. 0 and anything
        // past 7 give an empty text.
        QTest::newRow("unknown") << 0 << "";
        QTest::newRow("head") << 1 << "HEAD";
        QTest::newRow("options") << 2 << "OPTIONS";
        QTest::newRow("get") << 3 << "GET";
        QTest::newRow("put") << 4 << "PUT";
        QTest::newRow("patch") << 5 << "PATCH";
        QTest::newRow("post") << 6 << "POST";
        QTest::newRow("delete") << 7 << "DELETE";
        QTest::newRow("out of range") << 8 << "";
    }
    void methodTexts()
    {
        QFETCH(int, method);
        QFETCH(QString, text);
        QCOMPARE(OrvaniteHttpRequest::MethodToString(OrvaniteHttpRequest::Method(method)), text);
    }

    void responseWithoutReply()
    {
        OrvaniteHttpRequest request("http://h/");
        QVERIFY(!request.Response());
        QCOMPARE(request.ResponseStatusCode(), 0);
        // The status text is the number, a space and the phrase, even when there was no reply.
        QCOMPARE(request.ResponseStatus(), QString("0 ErrorReadingStatusCodeFromReply"));
        QVERIFY(!request.IsRedirectStatusCode());
        QVERIFY(request.ResponseError().isEmpty());
        QCOMPARE(request.ResponseErrorEnum(), QNetworkReply::NoError);
        QVERIFY(request.ResponseBodyBytes().isEmpty());
        QVERIFY(request.ResponseHeaderNames().isEmpty());
        QVERIFY(request.ResponseUrl().isEmpty());
        // Without a reply this changes nothing and only logs an error, so it may be called at any
        // time.
        request.IgnoreSslErrors();
        QVERIFY(log_.contains("Error: OrvaniteHttpRequest::IgnoreSslErrors: Cannot ignore SSL errors. Reply is not in a valid state."));
        // With no reply the bytes are empty, which is not valid XML: the result is a null document
        // and a log line. Only the start of that line is compared, since the parser's own message
        // follows it.
        QVERIFY(request.ResponseXML().isNull());
        QVERIFY(log_.last().startsWith("Error: OrvaniteHttpRequest::ResponseXML: Parsing response bytes as XML failed: "));

        // Finished without a reply reports the client error.
        QSignalSpy finished(&request, &OrvaniteHttpRequest::Finished);
        request.EmitFinished();
        // The second call must stay silent, so listeners hear of the end once.
        request.EmitFinished();
        QCOMPARE(finished.count(), 1);
        // The signal reports -1 here, while ResponseStatusCode above gives 0 for the same request.
        QCOMPARE(finished.at(0).at(1).toInt(), -1);
        QCOMPARE(finished.at(0).at(2).toString(), QString("Internal HTTP client error"));
    }

    void bodyFromFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("body.bin");
        // The URL carries a password and a userhash so that the log line further down can show how
        // each is hidden.
        OrvaniteHttpRequest request("http://user:secret@h/up?userhash=abc");
        // The file has not been written yet, so this takes the path for a missing file and the
        // body stays empty.
        request.SetRequestBodyFromFile(path);
        QCOMPARE(log_.last(), QString("Error: OrvaniteHttpRequest::SetRequestBodyFromFile: File %1 does not exist").arg(path));
        QVERIFY(request.RequestBody().isEmpty());

        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The explicit size is needed because the data begins with a zero byte, where a plain C
        // string would end. Two bytes and the seven letters of "payload" make 9.
        file.write(QByteArray("\x00\x01payload", 9));
        // Closing flushes the bytes to disk before the request opens the same path.
        file.close();
        request.SetRequestBodyFromFile(path, "application/x-thing");
        QCOMPARE(request.RequestBody(), QByteArray("\x00\x01payload", 9));
        QCOMPARE(request.RequestContentType(), QString("application/x-thing"));
        // The log line names the URL without its secrets.
        QCOMPARE(log_.last(), QString("[OrvaniteHttpRequest]: Read request http://user@h/up?userhash=xxxxx body content from %1 (9 bytes)").arg(path));

        // A folder cannot be read as a body by anyone, root included;
        // permissions bind everyone but root.
        request.SetRequestBodyFromFile(dir.path());
        QCOMPARE(log_.last(), QString("Error: OrvaniteHttpRequest::SetRequestBodyFromFile: File %1 could not be opened for reading").arg(dir.path()));
        // A failed read leaves the earlier body untouched, so the 9 bytes are still there.
        QCOMPARE(request.RequestBody().size(), 9);
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        // Opening the file is the real test of whether the permissions apply to this user. If it
        // works, the check below would fail for no good reason and is left out.
        if (!QFile(path).open(QIODevice::ReadOnly)) // not as root
        {
            request.SetRequestBodyFromFile(path);
            QCOMPARE(log_.last(), QString("Error: OrvaniteHttpRequest::SetRequestBodyFromFile: File %1 could not be opened for reading").arg(path));
            QCOMPARE(request.RequestBody().size(), 9);
        }
    }
};

// A core application is enough here, so the tests run without a display.
QTEST_GUILESS_MAIN(TestHttpRequest)
#include "test_http_request.moc"
