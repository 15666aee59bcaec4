// qts3 against scripted peers on 127.0.0.1: signatures compared with
// botocore's own signer, bucket names, odd answers (error bodies that are no
// XML, copies answered 200 with an error, redirects, first-version listings),
// TLS failures and the order of signals.

#include "HttpTestServer.h"
#include "Qs3TestSupport.h"
#include "qs3client_p.h"
#include "qs3sha256.h"

#include <QBuffer>

#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>

using namespace Qs3Test;

namespace
{
// The instant appears again as text in the signing test, "20240102T030405Z" and the date 20240102
// in the credential scope, and as the LastModified of the first listed key in
// listingFollowsMarkers. A change here has to be made in those strings too.
const QDateTime fixedTime = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);

// Builds the settings for a client that talks to a peer on this machine. The region shows up as
// "eu-west-1" in the credential scope that signaturesMatchBotocore expects, and the default bucket
// shows up in the copy source that copyAnswered200 expects, so neither can change alone.
QS3Config peerConfig(const QUrl& url, const QString& bucket = QStringLiteral("peer-bucket"))
{
    QS3Config c(QStringLiteral("AKIDEXAMPLE"), QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"), bucket,
                QS3Config::EUWest1);
    c.setEndpointUrl(url);
    // Path style puts the bucket into the path. The peers are reached by IP address, and an
    // address cannot take the bucket as a subdomain.
    c.setPathStyle(true);
    // Long enough that a slow machine does not fail a case by time-out. The cases about time-outs
    // set their own value after calling this.
    c.setTimeoutMs(20000);
    return c;
}

/// A TLS peer answering every request with 200 and an empty body.
class TlsPeer : public QTcpServer
{
public:
    // Certificate and key are read anew for each connection, so both must be set before the first
    // client connects.
    QSslCertificate certificate;
    QSslKey key;
    // Counts handshakes completed on the server's side. A client that refuses the certificate may
    // break off before that point, so the number is no count of connections.
    int handshakes = 0;

protected:
    // Takes over the raw descriptor instead of letting QTcpServer wrap it in a plain QTcpSocket.
    // The socket is not queued as a pending connection, so nextPendingConnection() does not return
    // it; the connected lambdas do all the serving.
    void incomingConnection(qintptr descriptor) override
    {
        // The server is the parent, so a socket still open at the end of a case goes with the
        // server; one that disconnects earlier deletes itself through deleteLater.
        auto* s = new QSslSocket(this);
        s->setSocketDescriptor(descriptor);
        s->setLocalCertificate(certificate);
        s->setPrivateKey(key);
        connect(s, &QSslSocket::encrypted, s, [this] { ++handshakes; });
        // The blank line ends the request head. "Content-Length: 0" tells the client that the
        // answer is complete although the connection stays open. The peer does not look at a
        // request body, which suits the DELETE it is used for.
        connect(s, &QSslSocket::readyRead, s, [s] {
            if (s->readAll().contains("\r\n\r\n"))
                s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        });
        connect(s, &QSslSocket::disconnected, s, &QObject::deleteLater);
        // Starts the server side of the handshake, which uses the certificate and key set above;
        // set after this call they would come too late.
        s->startServerEncryption();
    }
};
} // namespace

class TestQts3Offline : public QObject
{
    Q_OBJECT
private slots:
    // The region is given as the number 4, not by its enumerator, so renumbering the enum fails
    // here. QtTest skips the remaining cases when initTestCase fails.
    void initTestCase()
    {
        QCOMPARE(QS3Config::regionOf(QS3Config::S3EndPoint(4)), QStringLiteral("eu-west-1"));
        QS3Config c("a", "s", "bucket", QS3Config::S3EndPoint(4));
        QCOMPARE(c.endpointUrl(), QUrl("https://s3.eu-west-1.amazonaws.com"));
        // The defaults of a config on which no setter was called. Most cases below replace the
        // time-out through peerConfig.
        QCOMPARE(c.timeoutMs(), 60000);
        QCOMPARE(c.listKeyCap(), 100000);
    }

    // The client's requests, as a peer receives them, carry the path and the
    // signature botocore's S3 signer makes for the same request and time.
    void signaturesMatchBotocore_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("body");
        // The numeric value of a QS3::CannedAcl, cast back in the test. 0 stands for a request
        // that must carry no x-amz-acl header.
        QTest::addColumn<int>("acl");
        QTest::newRow("GET") << "get" << "scenes/main.txml" << QByteArray() << 0;
        QTest::newRow("PUT with body and acl") << "put" << "up/file.bin" << QByteArray("hello\nworld") << 2;
        // 70000 bytes are 1093 whole SHA-256 blocks of 64 bytes and 48 bytes over, so the body
        // hash in the signature covers a long body with a partial last block.
        QTest::newRow("PUT backup acl") << "put" << "backup/a.txml" << QByteArray(70000, 'b') << 6;
        QTest::newRow("GET ?acl") << "acl" << "scenes/main.txml" << QByteArray() << 0;
        QTest::newRow("list with prefix") << "list" << "worlds/w 1/" << QByteArray() << 0;
        QTest::newRow("copy") << "copy" << "dst/a b+c.txt" << QByteArray() << 2;
        QTest::newRow("DELETE") << "remove" << "old/x.png" << QByteArray() << 0;
        QTest::newRow("folder") << "folder" << "new folder/" << QByteArray() << 2;
        // Characters and shapes that URL handling likes to change. A bare "?" or "#" would end the
        // path, "%" must not be taken for an existing escape, "+" must not turn into a blank, and
        // the empty segments of "a//b" and "keys//lead" must not be folded. The treble clef lies
        // outside the 16-bit range and is two QChars.
        const QStringList table = {"a b", "+", "%", "#", "?", "&", "=", QString::fromUtf8("Grüße €/𝄞"), "~tilde",
                                   "a//b", "/lead", "..a/b.", "semi;colon,comma'quote\"(x)*!$@:[]"};
        for (const QString& k : table)
            QTest::newRow(qPrintable("key " + k)) << "get" << ("keys/" + k) << QByteArray() << 0;
    }

    // Sends one request with a frozen clock, takes it as the peer received it, and has botocore
    // sign a copy rebuilt from those bytes. Because the copy comes from the wire and not from the
    // client's inner state, a header or path changed after signing also shows up as a difference.
    void signaturesMatchBotocore()
    {
        QFETCH(QString, op);
        QFETCH(QString, key);
        QFETCH(QByteArray, body);
        QFETCH(int, acl);
        ScriptedPeer peer;
        peer.handler = [](const QByteArray& head) {
            ScriptedPeer::Reply r;
            // A listing needs a document it can read, and IsTruncated false ends it after one
            // page; the count of one request below depends on that. The other operations succeed
            // with the peer's default reply.
            if (head.contains("list-type=2"))
                r.body = "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>";
            return r;
        };
        const QS3Config config = peerConfig(peer.url());
        QS3Client client(config);
        // The signature covers the time, so with the real clock neither the x-amz-date nor the
        // credential scope could be compared with fixed text.
        client.setClock([] { return fixedTime; });
        Outcome o;
        const auto cannedAcl = QS3::CannedAcl(acl);
        if (op == "get")
            o = run<QS3GetObjectResponse>(client.get(key));
        else if (op == "put")
            o = run<QS3PutObjectResponse>(client.put(key, body, QS3FileMetadata("text/plain"), cannedAcl));
        else if (op == "acl")
            o = run<QS3GetAclResponse>(client.getAcl(key));
        else if (op == "list")
            o = run<QS3ListObjectsResponse>(client.listObjects(key, "/", 1000));
        else if (op == "copy")
            o = run<QS3CopyObjectResponse>(client.copy("src/a b.txt", key, cannedAcl));
        else if (op == "remove")
            o = run<QS3RemoveObjectResponse>(client.remove(key));
        else if (op == "folder")
            o = run<QS3PutObjectResponse>(client.createFolder(key, cannedAcl));
        QVERIFY2(o.success, qPrintable(o.error.toString()));
        // One request for each operation: no probe before it and no second attempt after it. The
        // checks below can therefore read the first request alone.
        QCOMPARE(peer.requests.size(), 1);
        const QByteArray head = peer.requests.first();
        // For the operations without a body argument the column is empty. That makes this line
        // also state that a folder is created by a PUT without content.
        QCOMPARE(peer.bodies.first(), body);
        const QByteArray authorization = ScriptedPeer::header(head, "authorization");
        // The scope names access key, day, region and service. The day is that of fixedTime and
        // the region that of peerConfig.
        QVERIFY(authorization.startsWith("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240102/eu-west-1/s3/aws4_request, "));
        QCOMPARE(ScriptedPeer::header(head, "x-amz-date"), QByteArray("20240102T030405Z"));
        QCOMPARE(ScriptedPeer::header(head, "x-amz-content-sha256"), QS3::sha256Hex(body));
        // Without an ACL the header has to be missing, not just empty of meaning: header() giving
        // an empty value is what the last branch accepts.
        if (acl)
            QCOMPARE(ScriptedPeer::header(head, "x-amz-acl"), QS3::cannedAclHeader(cannedAcl));
        else
            QVERIFY(ScriptedPeer::header(head, "x-amz-acl").isEmpty());

        // The same request through botocore: its signed headers as sent.
        const QByteArray signedList = authorization.mid(authorization.indexOf("SignedHeaders=") + 14).split(',').first();
        // Hands over the headers the client signed, cut from the authorization value:
        // "SignedHeaders=" has 14 characters and the list ends at the next comma, so
        // "SignedHeaders=host;x-amz-date, Signature=..." yields host and x-amz-date. The two names
        // skipped below are ones botocore's S3 signer adds itself, from the timestamp and the
        // body.
        QJsonArray headers;
        for (const QByteArray& name : signedList.split(';'))
            if (name != "x-amz-date" && name != "x-amz-content-sha256")
                headers.append(QJsonArray{QString::fromLatin1(name),
                                          QString::fromUtf8(ScriptedPeer::header(head, name))});
        // Path and query exactly as sent, still percent-encoded. Decoding and encoding them again
        // here could hide an encoding mistake of the client.
        const QByteArray target = ScriptedPeer::target(head);
        // The body travels as hex because JSON text cannot hold arbitrary bytes. The timestamp
        // repeats fixedTime; a different one would give a different signature.
        QJsonObject request{{"method", QString::fromLatin1(head.left(head.indexOf(' ')))},
                            {"url", peer.url().toString() + QString::fromLatin1(target)},
                            {"headers", headers},
                            {"body", hex(body)},
                            {"timestamp", "20240102T030405Z"}};
        // With the plain key the reference can work out the path itself. A listing has no object
        // key, its key column being a prefix in the query. For a folder the key gets the closing
        // slash if the row lacks it.
        if (op != "list")
            request["key"] = hex(op == "folder" && !key.endsWith('/') ? key + '/' : key);
        const QJsonArray signedByBotocore =
            reference(QJsonObject{{"op", "sign"},
                                  {"accessKey", config.accessKey()},
                                  {"secretKey", config.secretKey()},
                                  {"region", "eu-west-1"},
                                  {"bucket", config.bucket()},
                                  {"requests", QJsonArray{request}}})
                .toArray();
        QCOMPARE(signedByBotocore.size(), 1);
        const QJsonObject expected = signedByBotocore.first().toObject();
        // The signature is the last field of the header, so everything after the 10 characters of
        // "Signature=" belongs to it.
        const QByteArray signature = authorization.mid(authorization.indexOf("Signature=") + 10);
        QCOMPARE(QString::fromLatin1(signature), expected["signature"].toString());
        // The path is compared apart from the signature, since a signature made over the client's
        // own wrong path would still match. The query is cut off first: a target ending in "?acl"
        // is compared up to the question mark.
        if (expected.contains("path"))
            QCOMPARE(QString::fromLatin1(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'))),
                     expected["path"].toString());
    }

    // The body hash (the processor's SHA instructions where present) against
    // QCryptographicHash, at the block and padding edges and over pieces.
    void bodyHash_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("piece");
        // Padding adds one byte and an 8-byte length: 55 + 9 = 64 just fills a block, while 56
        // needs a second one; 119 and 120 are the same edge one block later. A piece of 1 << 30
        // exceeds each size and so means a single call, 64 feeds whole blocks, and 7 keeps
        // crossing block borders. Pieces of 7 are left out for the two sizes above 1 MiB, where
        // they would take about 150000 calls.
        for (int size : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 1 << 20, (1 << 20) + 13})
            for (int piece : {1 << 30, 7, 64})
                if (piece != 7 || size < 5000)
                    QTest::newRow(qPrintable(QStringLiteral("%1 bytes in pieces of %2").arg(size).arg(piece)))
                        << size << piece;
    }

    void bodyHash()
    {
        QFETCH(int, size);
        QFETCH(int, piece);
        QByteArray data(size, Qt::Uninitialized);
        // A repeatable pattern without random numbers. The product is unsigned and wraps at 32
        // bits, and the shift picks middle bits: for i = 1, 2654435761 >> 13 is 324027, whose low
        // byte is 187. Equal bytes throughout would hide blocks that were swapped or read twice.
        for (int i = 0; i < size; ++i)
            data[i] = char((i * 2654435761u) >> 13);
        QS3Sha256 hash;
        // At size 0 the loop does not run, so that row checks a hash that was given no data. The
        // last piece is cut to what is left: 1000 bytes in pieces of 7 end with one of 6.
        for (int at = 0; at < size; at += piece)
            hash.addData(data.constData() + at, std::min(piece, size - at));
        QCOMPARE(hash.result().toHex(), QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
        // The one-call helper is compared as well, as the client test above uses it to state the
        // expected x-amz-content-sha256.
        QCOMPARE(QS3::sha256Hex(data), QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    }

    // The rules SigV4 needs for paths and query values. A signature is made over the encoded text,
    // so an encoding that is valid but different, such as lower-case hex, would still be refused
    // by a server.
    void uriEncoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("keepSlash");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("unreserved") << "AZaz09-._~" << true << QByteArray("AZaz09-._~");
        QTest::newRow("slash kept") << "a/b/" << true << QByteArray("a/b/");
        // The form for query values. The markers and tokens in the listing cases below depend on
        // it, where "w/b/" arrives as "w%2Fb%2F".
        QTest::newRow("slash encoded") << "a/b" << false << QByteArray("a%2Fb");
        // A blank is %20 and not "+", the form-encoding habit, and a real plus is %2B so that no
        // server reads it as a blank.
        QTest::newRow("blank and plus") << "a b+c" << true << QByteArray("a%20b%2Bc");
        // The input is a plain key, not a half-encoded one: the "%" itself is encoded, so a key
        // that contains "%41" stays distinct from the key "A".
        QTest::newRow("percent not decoded") << "%41%2F" << true << QByteArray("%2541%252F");
        QTest::newRow("UTF-8 upper-case hex") << QString::fromUtf8("é€") << true << QByteArray("%C3%A9%E2%82%AC");
        // The character is a surrogate pair in QString. It must be encoded as one code point, F0
        // 9D 84 9E; encoding the halves separately would give six bytes that are not UTF-8.
        QTest::newRow("four-byte UTF-8") << QString::fromUtf8("𝄞") << true << QByteArray("%F0%9D%84%9E");
    }

    void uriEncoding()
    {
        QFETCH(QString, text);
        QFETCH(bool, keepSlash);
        QFETCH(QByteArray, encoded);
        QCOMPARE(QS3::uriEncode(text, keepSlash), encoded);
    }

    // Names that could steer a request elsewhere make no request at all.
    void bucketNames_data()
    {
        // A bucket name can become part of a host name or path. The rows cover the length limits,
        // 3 and 63 accepted against 2 and 64 refused, and characters with a meaning in a URL: "/",
        // ":" and "@".
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<bool>("valid");
        QTest::newRow("upper case") << "MyBucket" << false;
        QTest::newRow("2 characters") << "ab" << false;
        QTest::newRow("64 characters") << QString(64, 'a') << false;
        QTest::newRow("IPv4 address") << "1.2.3.4" << false;
        QTest::newRow("double dot") << "a..b" << false;
        QTest::newRow("leading dash") << "-bucket" << false;
        QTest::newRow("trailing dot") << "bucket." << false;
        QTest::newRow("host and path") << "evil.example/x" << false;
        QTest::newRow("port") << "evil:80" << false;
        QTest::newRow("user info") << "user@evil" << false;
        QTest::newRow("3 characters") << "abc" << true;
        QTest::newRow("63 characters") << QString(63, 'b') << true;
        QTest::newRow("dots and dashes") << "my.bucket-1" << true;
        QTest::newRow("short IPv4 form") << "1.2.3" << false;
        QTest::newRow("digits and letters") << "1.2.3a" << true;
    }

    // Checks the rule itself and then that the client applies it: with a refused name each
    // operation has to return null, and the peer must see no connection.
    void bucketNames()
    {
        QFETCH(QString, bucket);
        QFETCH(bool, valid);
        QCOMPARE(QS3::isValidBucketName(bucket), valid);
        ScriptedPeer peer;
        QS3Client client(peerConfig(peer.url(), bucket));
        QByteArray data("x");
        QTemporaryDir dir;
        QFile file(dir.filePath("f"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Each of the eight calls starts its request at once when the name is valid. The responses
        // are not passed to run(), so the case has to wait for them itself.
        const QList<QObject*> responses = {client.listObjects("a/"), client.get("k"), client.put("k", data),
                                           client.put("k", &file), client.createFolder("f/"), client.copy("a", "b"),
                                           client.remove("k"), client.getAcl("k")};
        for (QObject* r : responses)
            QCOMPARE(r != nullptr, valid);
        if (valid)
        {
            // The wait also keeps the file alive long enough. It is declared after the client and
            // so destroyed before it, while the upload was given a pointer to it.
            QTRY_COMPARE_WITH_TIMEOUT(client.openResponses(), 0, 20000);
            QVERIFY(peer.connections > 0);
            return;
        }
        // Lets events already queued run, so a request that was started in spite of the null
        // return has a chance to show up in the counters.
        QCoreApplication::processEvents();
        QCOMPARE(peer.connections, 0);
        QCOMPARE(client.openResponses(), 0);
    }

    // Answers that are not S3 error documents still give a clear error;
    // toString() never carries what the server echoes.
    void errorBodies_data()
    {
        // A code is taken over only from a complete error document. The "broken XML" row holds a
        // readable NoSuchKey before the text breaks off, and still has to give UnexpectedReply.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("HTML") << 502 << QByteArray("<html><body>Bad gateway</body></html>") << "UnexpectedReply"
                              << "Unexpected reply";
        QTest::newRow("plain text") << 500 << QByteArray("Internal error") << "UnexpectedReply" << "Unexpected reply";
        QTest::newRow("empty") << 403 << QByteArray() << "UnexpectedReply" << "Unexpected reply";
        QTest::newRow("XML without code") << 400 << QByteArray("<Error><Message>m</Message></Error>")
                                          << "UnexpectedReply" << "Unexpected reply";
        QTest::newRow("broken XML") << 404 << QByteArray("<Error><Code>NoSuchKey</Code><Mess") << "UnexpectedReply"
                                    << "Unexpected reply";
        QTest::newRow("S3 error with echo")
            << 403
            << QByteArray("<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code><Message>The request "
                          "signature we calculated does not match</Message><AWSAccessKeyId>AKIDEXAMPLE</AWSAccessKeyId>"
                          "<StringToSign>AWS4-HMAC-SHA256\n20240102T030405Z</StringToSign><CanonicalRequest>GET\n/"
                          "</CanonicalRequest></Error>")
            << "SignatureDoesNotMatch" << "The request signature we calculated does not match";
        // A message that would forge a log line: kept as sent, written escaped.
        QTest::newRow("line break in the message")
            << 500 << QByteArray("<Error><Code>InternalError</Code><Message>a\nqts3: forged \u202E</Message></Error>")
            << "InternalError" << QString::fromUtf8("a\nqts3: forged \u202E");
    }

    void errorBodies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        ScriptedPeer peer;
        peer.reply.status = status;
        peer.reply.reason = "Failed";
        peer.reply.body = body;
        QS3Client client(peerConfig(peer.url()));
        // A value that is not empty beforehand, so that finding it empty later proves the callback
        // ran and data() returned nothing.
        QByteArray data = "unset";
        const Outcome o =
            run<QS3GetObjectResponse>(client.get("k"), [&](QS3GetObjectResponse* r) { data = r->data(); });
        QCOMPARE(o.finishedCount, 1);
        QVERIFY(!o.success);
        QCOMPARE(o.status, status);
        // code() and message() give the server's text as it came, line breaks included. Only
        // toString(), checked below, is meant for a log, so the two must not be compared with each
        // other.
        QCOMPARE(o.error.code(), code);
        QCOMPARE(o.error.message(), message);
        QCOMPARE(o.error.httpStatus(), status);
        QVERIFY(data.isEmpty()); // the error body is no object data
        const QString text = o.error.toString();
        QVERIFY(text.contains(code) && text.contains(QString::number(status)));
        QVERIFY(!text.contains("AKIDEXAMPLE"));
        QVERIFY(!text.contains("AWS4-HMAC-SHA256"));
        QVERIFY(!text.contains("CanonicalRequest"));
        // U+202E turns the direction of the text after it, which could make a log line read
        // differently from what it holds. It has to be escaped like the line break.
        QVERIFY(!text.contains('\n') && !text.contains(QChar(0x202E)));
    }

    void copyAnswered200_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("code");
        QTest::newRow("result") << QByteArray("<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>") << true
                                << QString();
        // S3 can send the 200 before a copy is finished and report a later failure in the body. A
        // client going by the status alone would take this for a success.
        QTest::newRow("error document")
            << QByteArray("<?xml version=\"1.0\"?>\n<Error><Code>InternalError</Code><Message>We encountered an "
                          "internal error. Please try again.</Message></Error>")
            << false << "InternalError";
    }

    void copyAnswered200()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QFETCH(QString, code);
        ScriptedPeer peer;
        peer.reply.body = body;
        QS3Client client(peerConfig(peer.url()));
        const Outcome o = run<QS3CopyObjectResponse>(client.copy("a.txml", "backup/a.txml", QS3::BucketOwnerRead));
        QCOMPARE(o.finishedCount, 1);
        QCOMPARE(o.success, success);
        // A success leaves the code empty, which is what the first row's QString() stands for. The
        // status checked next is 200 in both rows, so it cannot tell them apart.
        QCOMPARE(o.error.code(), code);
        QCOMPARE(o.status, 200);
        // The source names the client's own bucket, with a leading slash, ahead of the key.
        QCOMPARE(ScriptedPeer::header(peer.requests.value(0), "x-amz-copy-source"), QByteArray("/peer-bucket/a.txml"));
    }

    // The answer points to a second peer that counts its connections. Following it would send the
    // body and the signed headers to a host picked by the answer, so the redirect has to end as an
    // ordinary error with the code from its body.
    void redirectsAreNotFollowed()
    {
        ScriptedPeer elsewhere;
        ScriptedPeer peer;
        peer.reply.status = 307;
        peer.reply.reason = "Temporary Redirect";
        peer.reply.headers = {{"Location", elsewhere.url().toEncoded() + "/peer-bucket/k"}};
        peer.reply.body = "<Error><Code>TemporaryRedirect</Code><Message>Please re-send</Message></Error>";
        QS3Client client(peerConfig(peer.url()));
        const Outcome o = run<QS3PutObjectResponse>(client.put("k", QByteArray("data")));
        QVERIFY(!o.success);
        QCOMPARE(o.status, 307);
        QCOMPARE(o.error.code(), QStringLiteral("TemporaryRedirect"));
        QCOMPARE(peer.requests.size(), 1);
        QCOMPARE(elsewhere.connections, 0);
    }

    // A server with only the first listing version: the client follows the
    // markers (NextMarker, else the last key); sizes beyond 32 bits survive.
    void listingFollowsMarkers()
    {
        // Three pages, traced: the first request has no marker and is answered truncated but
        // without a token, so the client goes on from the last key, "w/b/". That page names "w/c &
        // d" as NextMarker, and the page after it is the last.
        ScriptedPeer peer;
        QList<QByteArray> targets;
        // Each branch checks the form of the request it answers. The second also demands that
        // list-type is gone, meaning the client changed to the first listing version. An
        // unexpected request gets 500, which fails the listing, and the collected targets are then
        // printed.
        peer.handler = [&](const QByteArray& head) {
            const QByteArray t = ScriptedPeer::target(head);
            targets.append(t);
            ScriptedPeer::Reply r;
            if (!t.contains("marker="))
                r.body = "<ListBucketResult><Marker></Marker><IsTruncated>true</IsTruncated>"
                         "<Contents><Key>w/a.bin</Key><Size>5368709120</Size>"
                         "<LastModified>2024-01-02T03:04:05.000Z</LastModified><ETag>\"x\"</ETag></Contents>"
                         "<Contents><Key>w/b/</Key><Size>0</Size></Contents></ListBucketResult>";
            else if (t.contains("marker=w%2Fb%2F") && !t.contains("list-type"))
                r.body = "<ListBucketResult><IsTruncated>true</IsTruncated><NextMarker>w/c &amp; d</NextMarker>"
                         "<Contents><Key>w/c &amp; d</Key><Size>18446744073709551615</Size></Contents>"
                         "</ListBucketResult>";
            else if (t.contains("marker=w%2Fc%20%26%20d"))
                r.body = "<ListBucketResult><IsTruncated>false</IsTruncated>"
                         "<Contents><Key>w/e</Key><Size>1</Size></Contents></ListBucketResult>";
            else
                r.status = 500;
            return r;
        };
        QS3Client client(peerConfig(peer.url()));
        QS3ObjectList objects;
        const Outcome o = run<QS3ListObjectsResponse>(client.listObjects("w/", QString(), 2),
                                                      [&](QS3ListObjectsResponse* r) { objects = r->objects(); });
        QVERIFY2(o.success, qPrintable(o.error.toString() + " " + targets.join(" ")));
        QCOMPARE(targets.size(), 3);
        QVERIFY(targets[0].contains("list-type=2") && targets[0].contains("max-keys=2"));
        // Two objects from the first page and one from each later page, in the order received.
        QCOMPARE(objects.size(), 4);
        QCOMPARE(objects[0].key, QStringLiteral("w/a.bin"));
        // 5368709120 is 5 GiB, above the 4294967295 that 32 bits can hold. The third object's size
        // is the largest unsigned 64-bit value, which a signed type or a double would not keep.
        QCOMPARE(objects[0].size, Q_UINT64_C(5368709120));
        QCOMPARE(objects[0].lastModified, fixedTime);
        QCOMPARE(objects[0].eTag, QStringLiteral("\"x\""));
        QVERIFY(!objects[0].isDirectory);
        // The listing has no field for folders: the key "w/b/" counts as one by its closing slash.
        QVERIFY(objects[1].isDirectory);
        QCOMPARE(objects[2].key, QStringLiteral("w/c & d"));
        QCOMPARE(objects[2].size, Q_UINT64_C(18446744073709551615));
        QCOMPARE(objects[3].key, QStringLiteral("w/e"));
    }

    // The token is opaque and must come back unchanged. "tok+/=1" has to arrive as
    // "tok%2B%2F%3D1"; a bare "+" could be read as a blank. Any other token gets 500.
    void listingWithContinuationTokens()
    {
        ScriptedPeer peer;
        peer.handler = [&](const QByteArray& head) {
            const QByteArray t = ScriptedPeer::target(head);
            ScriptedPeer::Reply r;
            if (!t.contains("continuation-token"))
                r.body = "<ListBucketResult><KeyCount>1</KeyCount><IsTruncated>true</IsTruncated>"
                         "<NextContinuationToken>tok+/=1</NextContinuationToken>"
                         "<Contents><Key>p/1</Key><Size>1</Size></Contents></ListBucketResult>";
            else if (t.contains("continuation-token=tok%2B%2F%3D1"))
                r.body = "<ListBucketResult><KeyCount>1</KeyCount><IsTruncated>false</IsTruncated>"
                         "<CommonPrefixes><Prefix>p/sub/</Prefix></CommonPrefixes>"
                         "<Contents><Key>p/2</Key><Size>2</Size></Contents></ListBucketResult>";
            else
                r.status = 500;
            return r;
        };
        QS3Client client(peerConfig(peer.url()));
        QStringList keys;
        const Outcome o = run<QS3ListObjectsResponse>(client.listObjects("p/", "/", 1), [&](QS3ListObjectsResponse* r) {
            for (const QS3Object& obj : r->objects())
                keys << obj.key + (obj.isDirectory ? " dir" : "");
        });
        QVERIFY2(o.success, qPrintable(o.error.toString()));
        // Within a page the order of the document is kept, so the common prefix stands before p/2,
        // which follows it in the second answer.
        QCOMPARE(keys, QStringList({"p/1", "p/sub/ dir", "p/2"}));
        QCOMPARE(peer.requests.size(), 2);
    }

    // A server whose pages name a page already followed would keep the
    // listing going for ever: the listing fails at the repeat.
    void listingRepeatingAPageFails_data()
    {
        QTest::addColumn<QByteArrayList>("tokens"); // the next page each page names, in turn
        QTest::addColumn<bool>("markers");
        // The first answer names t1 and the answer to t1 names it again, so the repeat is found
        // after two requests.
        QTest::newRow("same token") << QByteArrayList{"t1"} << false;
        QTest::newRow("token cycle") << QByteArrayList{"t1", "t2", "t3", "t1"} << false;
        QTest::newRow("marker cycle") << QByteArrayList{"k1", "k2", "k1"} << true;
    }
    void listingRepeatingAPageFails()
    {
        QFETCH(QByteArrayList, tokens);
        QFETCH(bool, markers);
        ScriptedPeer peer;
        int page = 0;
        peer.handler = [&](const QByteArray&) {
            // Starts over after the last name, so a client that misses the repeat would go on
            // being served. The case then fails instead of ending by accident.
            const QByteArray next = tokens[page % tokens.size()];
            ScriptedPeer::Reply r;
            // The object key differs from page to page, so the repeat can be seen by the token or
            // marker alone. The marker form leaves out KeyCount, as a server with the first
            // listing version does.
            r.body = "<ListBucketResult><IsTruncated>true</IsTruncated>" +
                     (markers ? "<NextMarker>" + next + "</NextMarker>"
                              : "<KeyCount>1</KeyCount><NextContinuationToken>" + next + "</NextContinuationToken>") +
                     "<Contents><Key>p/" + QByteArray::number(page) + "</Key><Size>1</Size></Contents>"
                     "</ListBucketResult>";
            ++page;
            return r;
        };
        QS3Client client(peerConfig(peer.url()));
        int objects = -1;
        const Outcome o = run<QS3ListObjectsResponse>(
            client.listObjects("p/"), [&](QS3ListObjectsResponse* r) { objects = r->objects().size(); });
        QCOMPARE(o.finishedCount, 1);
        QVERIFY(!o.success);
        QCOMPARE(o.error.code(), QStringLiteral("UnexpectedReply"));
        // The keys gathered before the repeat are dropped. Starting from -1, the 0 also proves
        // that the callback ran.
        QCOMPARE(objects, 0);
        // A cycle ends when its first name returns, which is the last entry of the row: t1, t2,
        // t3, t1 takes four requests. The row with one token needs one more, because its list does
        // not spell out the repeat.
        QCOMPARE(peer.requests.size(), tokens.size() + (tokens.size() == 1 ? 1 : 0));
    }

    // Common prefixes: a folder with "/", the key alone with another
    // delimiter, left out when they lack the delimiter.
    void commonPrefixes_data()
    {
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("listed"); // key, " dir" for a folder; empty: left out
        QTest::newRow("folder") << "/" << "p/a/" << "p/a/ dir";
        QTest::newRow("without the delimiter") << "/" << "a" << "";
        QTest::newRow("another delimiter") << "-" << "p-" << "p-";
        QTest::newRow("another delimiter, missing") << "-" << "p/" << "";
        QTest::newRow("no delimiter asked") << "" << "x" << "x";
    }
    void commonPrefixes()
    {
        QFETCH(QString, delimiter);
        QFETCH(QString, prefix);
        QFETCH(QString, listed);
        const QByteArray body = "<ListBucketResult><CommonPrefixes><Prefix>" + prefix.toUtf8() +
                                "</Prefix></CommonPrefixes></ListBucketResult>";
        // Parses the page directly, without a client or peer. With the cap at -1 the prefix gets
        // through, where a cap of 0 would stop at the first object, as listingCapWhileParsing
        // shows.
        QS3Xml::ListPage page;
        QVERIFY(QS3Xml::parseListPage(body, &page, -1, delimiter));
        QStringList keys;
        for (const QS3Object& obj : page.objects)
            keys << obj.key + (obj.isDirectory ? " dir" : "");
        // An empty column means an empty list, not a list holding one empty key.
        QCOMPARE(keys, listed.isEmpty() ? QStringList() : QStringList{listed});
    }

    // The cap holds while a page is read: reading stops after the first
    // object beyond it.
    void listingCapWhileParsing()
    {
        // Ten keys and two common prefixes make 12 objects, so prefixes count towards the cap as
        // keys do.
        QByteArray body = "<ListBucketResult><IsTruncated>false</IsTruncated>";
        for (int i = 0; i < 10; ++i)
            body += "<Contents><Key>p/" + QByteArray::number(i) + "</Key></Contents>";
        body += "<CommonPrefixes><Prefix>p/a/</Prefix><Prefix>p/b/</Prefix></CommonPrefixes></ListBucketResult>";
        QS3Xml::ListPage page;
        QVERIFY(QS3Xml::parseListPage(body, &page, 12));
        QCOMPARE(page.objects.size(), 12);
        // The caps are passed at different places: at the first key, in the middle of the keys, at
        // the first prefix (10) and at the last one (11). overCap tells this failure from an
        // unreadable page, and no partial list is left behind.
        for (int cap : {0, 5, 10, 11})
        {
            QS3Xml::ListPage over;
            QVERIFY(!QS3Xml::parseListPage(body, &over, cap));
            QVERIFY(over.overCap);
            QVERIFY(over.objects.isEmpty());
        }

        ScriptedPeer peer;
        peer.reply.body = body;
        QS3Config config = peerConfig(peer.url());
        // The same page through the client: 12 objects against a cap of 11 must surface as an
        // error code of its own.
        config.setListKeyCap(11);
        QS3Client client(config);
        const Outcome o = run<QS3ListObjectsResponse>(client.listObjects("p/"));
        QCOMPARE(o.error.code(), QStringLiteral("TooManyKeys"));
    }

    // What is held in memory has a bound: an in-memory get, a listing page,
    // an access policy, an error document. Past it, "BodyTooLarge", found on
    // the announced length and, without one (chunked), while reading.
    void bodyLimit_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("chunked");
        // The chunked rows announce no length, so the limit can be noticed there only while bytes
        // arrive; the others can fail on the header.
        for (const char* op : {"get", "list", "acl"})
            for (bool chunked : {false, true})
                QTest::newRow(QByteArray(op) + (chunked ? " chunked" : " with length"))
                    << QString(op) << 200 << chunked;
        QTest::newRow("error body with length") << "get" << 404 << false;
        QTest::newRow("error body chunked") << "get" << 404 << true;
    }
    void bodyLimit()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(bool, chunked);
        const int limit = 4096;
        // The get and acl rows use an error document as filler even with status 200. With 404 the
        // same bytes are the error body, which has a limit too.
        QByteArray body = operation == "list" ? "<ListBucketResult><IsTruncated>false</IsTruncated>" : "<Error><Code>X</Code><Message>";
        // Fills up to at least 16384 bytes, four times the limit but below the 32768 used for the
        // second client.
        while (body.size() < 4 * limit)
            body += operation == "list" ? "<Contents><Key>p/k</Key></Contents>" : "0123456789abcdef";
        body += operation == "list" ? "</ListBucketResult>" : "</Message></Error>";
        HttpTestServer server;
        QVERIFY(server.Listen());
        server.SetHandler([&](const TestHttpRequest&) {
            TestHttpResponse r;
            r.status = status;
            if (!chunked)
            {
                r.body = body;
                return r;
            }
            // The chunk framing is written by hand: the size in hex, a line break, the data and a
            // line break. A piece of 1000 bytes starts with "3e8", and a chunk of size 0 ends the
            // body.
            r.headers << qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked"));
            for (int at = 0; at < body.size(); at += 1000)
            {
                const QByteArray part = body.mid(at, 1000);
                r.body += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
            }
            r.body += "0\r\n\r\n";
            return r;
        });
        QS3Config config = peerConfig(QUrl(server.Url("")));
        config.setBodyLimit(limit);
        QS3Client client(config);
        Outcome o;
        if (operation == "get")
            o = run<QS3GetObjectResponse>(client.get("k"));
        else if (operation == "list")
            o = run<QS3ListObjectsResponse>(client.listObjects("p/"));
        else
            o = run<QS3GetAclResponse>(client.getAcl("k"));
        QCOMPARE(o.finishedCount, 1);
        QVERIFY(!o.success);
        QCOMPARE(o.error.code(), QStringLiteral("BodyTooLarge"));
        // The status of the answer is kept although its body was given up.
        QCOMPARE(o.status, status);

        // Under the limit the same answer reads.
        config.setBodyLimit(8 * limit);
        QS3Client roomy(config);
        o = operation == "get" ? run<QS3GetObjectResponse>(roomy.get("k"))
                               : operation == "list" ? run<QS3ListObjectsResponse>(roomy.listObjects("p/"))
                                                     : run<QS3GetAclResponse>(roomy.getAcl("k"));
        QCOMPARE(o.finishedCount, 1);
        // For get and acl a 200 counts as success although the body looks like an error document,
        // unlike the copy in copyAnswered200. An object may well hold such text.
        QCOMPARE(o.success, status == 200);
        if (status != 200)
            QCOMPARE(o.error.code(), QStringLiteral("X"));
    }

    // A get into a device streams past the limit; the bytes of an error
    // answer never reach the device; an answer cut short fails.
    void getIntoTarget()
    {
        // The object is 65536 bytes, sixteen times the limit, so it can arrive whole only if the
        // limit does not apply to a device.
        const int limit = 4096;
        QByteArray object(16 * limit, Qt::Uninitialized);
        for (int i = 0; i < object.size(); ++i)
            object[i] = char(i * 7);
        HttpTestServer server;
        QVERIFY(server.Listen());
        server.SetHandler([&](const TestHttpRequest& request) {
            TestHttpResponse r;
            if (request.path().endsWith("/missing"))
            {
                r.status = 404;
                r.body = "<Error><Code>NoSuchKey</Code><Message>gone</Message></Error>";
            }
            else if (request.path().endsWith("/short"))
            {
                // Announces 65536 bytes but has only the first 4096 to send. The client must
                // notice the difference and not report a short file as complete.
                r.headers << qMakePair(QByteArray("Content-Length"), QByteArray::number(object.size()));
                r.body = object.left(limit);
                r.trickleMs = 1;
                r.trickleBytes = limit;
            }
            else
                r.body = object;
            return r;
        });
        server.closeConnections = true;
        QS3Config config = peerConfig(QUrl(server.Url("")));
        config.setBodyLimit(limit);
        QS3Client client(config);

        QBuffer target;
        QS3GetObjectResponse* r = client.get("k", &target);
        QVERIFY(r);
        // The device was handed over closed and is still closed after the call. It is opened later
        // and only for object data, which is why the 404 below leaves its buffer closed and empty.
        QVERIFY(!target.isOpen());
        qint64 written = -1;
        // data() stays empty, because the bytes went to the device and are not also held in
        // memory.
        Outcome o = run<QS3GetObjectResponse>(r, [&](QS3GetObjectResponse* g) {
            written = g->bytesWritten();
            QVERIFY(g->data().isEmpty());
            QCOMPARE(g->target(), &target);
        });
        QVERIFY2(o.success, qPrintable(o.error.toString()));
        QCOMPARE(written, qint64(object.size()));
        QVERIFY(target.data() == object);

        QBuffer missing;
        o = run<QS3GetObjectResponse>(client.get("missing", &missing));
        QCOMPARE(o.error.code(), QStringLiteral("NoSuchKey"));
        QVERIFY(!missing.isOpen());
        QVERIFY(missing.data().isEmpty());

        QBuffer cut;
        o = run<QS3GetObjectResponse>(client.get("short", &cut));
        QVERIFY(!o.success);
        QCOMPARE(o.error.code(), QStringLiteral("NetworkError"));

        // A buffer opened for reading refuses writes, so this is a fault of the target and gets a
        // code different from that of the network.
        QBuffer readOnly;
        QVERIFY(readOnly.open(QIODevice::ReadOnly));
        o = run<QS3GetObjectResponse>(client.get("k", &readOnly));
        QCOMPARE(o.error.code(), QStringLiteral("WriteError"));
        // Without a device there is no response object at all, so callers have to check for null.
        QVERIFY(!client.get("k", nullptr));
    }

    // A server that keeps sending a byte now and then never lets the
    // inactivity time-out run out: the deadline ends the request.
    void tricklingAnswerMeetsTheDeadline_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("in memory") << false;
        QTest::newRow("into a device") << true;
    }
    void tricklingAnswerMeetsTheDeadline()
    {
        QFETCH(bool, streamed);
        HttpTestServer server;
        QVERIFY(server.Listen());
        server.SetHandler([](const TestHttpRequest&) {
            TestHttpResponse r;
            r.body = QByteArray(2000, 'x'); // at least 40 s at a byte each 20 ms
            r.trickleMs = 20;
            return r;
        });
        QS3Config config = peerConfig(QUrl(server.Url("")));
        // The inactivity time-out is longer than the 40 seconds the whole answer takes, so a
        // Timeout here can only come from a deadline.
        config.setTimeoutMs(60000);
        // A get into memory and a get into a device have separate deadlines. Each row sets 400 ms
        // for its own kind and 0 for the other, so a mix-up of the two would show.
        config.setDeadlineMs(streamed ? 0 : 400);
        config.setTransferDeadlineMs(streamed ? 400 : 0);
        QS3Client client(config);
        QBuffer target;
        const Outcome o =
            run<QS3GetObjectResponse>(streamed ? client.get("k", &target) : client.get("k"), {}, 120000);
        QCOMPARE(o.finishedCount, 1);
        QVERIFY(!o.success);
        QCOMPARE(o.error.code(), QStringLiteral("Timeout"));
        // The head arrived before the deadline, so the status is known although the request
        // failed.
        QCOMPARE(o.status, 200);
    }

    // The body is well-formed XML with status 200, but its root is no listing. Taking it for an
    // empty folder would tell the caller that nothing is there.
    void unreadableListingFails()
    {
        ScriptedPeer peer;
        peer.reply.body = "<html>not a listing</html>";
        QS3Client client(peerConfig(peer.url()));
        const Outcome o = run<QS3ListObjectsResponse>(client.listObjects("p/"));
        QVERIFY(!o.success);
        QCOMPARE(o.error.code(), QStringLiteral("UnexpectedReply"));
    }

    // Even a request that fails at once (nobody listens) ends after the call
    // returned, exactly once.
    void refusedConnectionEndsLater()
    {
        // The system picks a free port for the probe, and the end of the block closes it again, so
        // a connection to that port is refused.
        quint16 port;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        QS3Client client(peerConfig(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port))));
        QS3GetObjectResponse* r = client.get("k");
        QVERIFY(r);
        // The response must still be unfinished when the call returns; otherwise its signals would
        // be gone before the caller could connect to them.
        QVERIFY(!r->isFinished());
        const Outcome o = run<QS3GetObjectResponse>(r);
        QCOMPARE(o.finishedCount, 1);
        QCOMPARE(o.error.code(), QStringLiteral("NetworkError"));
        // No HTTP answer came, so there is no status to report.
        QCOMPARE(o.status, 0);
    }

    void tlsErrorsFail()
    {
        QTemporaryDir dir;
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                                  "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                                  dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
        QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
        QFile certFile(dir.filePath("cert.pem")), keyFile(dir.filePath("key.pem"));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        TlsPeer peer;
        peer.certificate = QSslCertificate(certFile.readAll());
        peer.key = QSslKey(keyFile.readAll(), QSsl::Rsa);
        // Without this check an unreadable certificate or key would also break the handshake, and
        // the first half of the case would pass for the wrong reason.
        QVERIFY(!peer.certificate.isNull() && !peer.key.isNull());
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        const QUrl url(QStringLiteral("https://127.0.0.1:%1").arg(peer.serverPort()));

        QS3Client untrusting(peerConfig(url));
        Outcome o = run<QS3RemoveObjectResponse>(untrusting.remove("k"));
        QCOMPARE(o.finishedCount, 1);
        QVERIFY(!o.success);
        QCOMPARE(o.error.code(), QStringLiteral("TlsError"));

        QS3Config trusting = peerConfig(url);
        // A self-signed certificate is its own issuer, so trusting it as a CA completes the chain.
        // Peer and address are the same as before; trust is the one thing that changed.
        trusting.setCaCertificates({peer.certificate});
        QS3Client client(trusting);
        o = run<QS3RemoveObjectResponse>(client.remove("k"));
        QVERIFY2(o.success, qPrintable(o.error.toString()));
        // At least one and not exactly one: whether the refused client's handshake was completed
        // on the server's side is left open.
        QVERIFY(peer.handshakes >= 1);
    }

    // The peer takes the request and sends nothing back, so the 300 ms of inactivity run out. The
    // single request at the end shows that a time-out does not lead to another attempt.
    void silentPeerTimesOut()
    {
        ScriptedPeer peer;
        peer.reply.silent = true;
        QS3Config config = peerConfig(peer.url());
        config.setTimeoutMs(300);
        QS3Client client(config);
        const Outcome o = run<QS3GetAclResponse>(client.getAcl("k"));
        QCOMPARE(o.finishedCount, 1);
        QCOMPARE(o.error.code(), QStringLiteral("Timeout"));
        QCOMPARE(peer.requests.size(), 1);
    }
};

// Runs the cases in a QCoreApplication, whose event loop the sockets need, without a display. The
// moc file is included because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestQts3Offline)
#include "test_qts3_offline.moc"
