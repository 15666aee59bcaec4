// qts3 against a real S3 server on loopback: Debian's Swift with its S3 layer
// (scripts/local-s3, started once per test run by the CTest fixture), boto3 as
// the independent reference client.

#include "Qs3TestSupport.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>

#include <signal.h>

using namespace Qs3Test;

// Runs a QS3Client against a live S3 endpoint and checks what it did through a second path, the
// reference client reached by reference(). initTestCase() fills env_, which the other slots use to
// reach the server, and starts the log capture that the later log checks read. Qt Test calls the
// slots in declaration order, so the capture must stay first and the secrets check last. Each test
// function works in its own bucket, made on demand by bucket(), and mostly follows one path: seed
// objects, run one request to its end, compare the result.
class TestQts3Swift : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    // Keyed by test function name, not by data row: all rows of one function share a bucket, so
    // their object keys must differ.
    QHash<QString, QString> buckets_;

    /// The bucket of the running test function, made at first use.
    QString bucket()
    {
        const QString fn = QString::fromLatin1(QTest::currentTestFunction());
        if (!buckets_.contains(fn))
        {
            // For keyTable this gives something like "qts3-keytable-4711". The random part, 0 to
            // 999999, makes a clash with a bucket from another run unlikely.
            QString name = QStringLiteral("qts3-") + fn.toLower() + QLatin1Char('-') +
                           QString::number(QRandomGenerator::global()->bounded(1000000));
            // Runs after toLower(), so capitals survive as small letters and only characters such
            // as an underscore become "-".
            name.replace(QRegularExpression("[^a-z0-9-]"), "-");
            const QJsonValue ok = reference(QJsonObject{{"op", "createBucket"}}, env_, name);
            // A failed name is not stored, so the next call tries again with a new one. Callers
            // must check for the empty result.
            if (!ok.toBool())
                return QString();
            buckets_.insert(fn, name);
        }
        return buckets_.value(fn);
    }

    // A failing QVERIFY in here marks the test as failed but returns only from this helper; the
    // calling test goes on.
    void refPut(const QString& bucket, const QList<QPair<QString, QByteArray>>& objects)
    {
        // Keys and bodies travel hex-encoded, so that bytes which JSON text cannot carry arrive
        // unchanged.
        QJsonArray list;
        for (const auto& o : objects)
            list.append(QJsonArray{hex(o.first), hex(o.second)});
        QVERIFY(reference(QJsonObject{{"op", "put"}, {"objects", list}}, env_, bucket).toBool());
    }

    /// The bodies boto3 reads for keys (null entries for failures).
    QList<QByteArray> refGet(const QString& bucket, const QStringList& keys)
    {
        QJsonArray list;
        for (const QString& k : keys)
            list.append(hex(k));
        // Results are appended in the order in which the reference returns them, so a comparison
        // with a QList checks count and order as well as the bodies.
        QList<QByteArray> out;
        for (const QJsonValue& v : reference(QJsonObject{{"op", "get"}, {"keys", list}}, env_, bucket).toArray())
            out.append(QByteArray::fromHex(v.toString().toLatin1()));
        return out;
    }

    QStringList refList(const QString& bucket, const QString& prefix = QString())
    {
        // The order of the reference listing is kept, because callers compare it directly with the
        // order that qts3 delivers.
        QStringList out;
        for (const QJsonValue& v :
             reference(QJsonObject{{"op", "list"}, {"prefix", prefix}}, env_, bucket).toArray())
            out.append(QString::fromUtf8(QByteArray::fromHex(v.toString().toLatin1())));
        return out;
    }

private slots:
    void initTestCase()
    {
        LogCapture::instance().install();
        // Without debug output the log checks at the end would have little to search.
        QLoggingCategory::setFilterRules(QStringLiteral("qts3.debug=true"));
        env_ = localS3();
        // A failure here makes Qt Test skip all the other test functions, so they can rely on a
        // filled env_.
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server is not running (fixture qts3_local_s3)");
    }

    void operations_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("who"); // ok, missing, wrongSecret, noRights
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        // Each operation gets four rows, one for each value of "who", so the eight operations make
        // 32 rows.
        const QStringList ops = {"list", "get", "put", "putFile", "createFolder", "copy", "remove", "getAcl"};
        for (const QString& op : ops)
        {
            // S3 answers a successful delete with 204 No Content, the other operations here with
            // 200.
            const int okStatus = op == "remove" ? 204 : 200;
            QTest::newRow(qPrintable(op + " ok")) << op << "ok" << true << QString() << okStatus;
            // Removing a missing key succeeds in S3 (deletes are idempotent);
            // uploads and listings to a missing bucket fail with NoSuchBucket.
            if (op == "remove")
                QTest::newRow(qPrintable(op + " missing")) << op << "missing" << true << QString() << 204;
            else if (op == "list" || op.startsWith("put") || op == "createFolder")
                QTest::newRow(qPrintable(op + " missing")) << op << "missing" << false << "NoSuchBucket" << 404;
            else
                QTest::newRow(qPrintable(op + " missing")) << op << "missing" << false << "NoSuchKey" << 404;
            // Here and in the "no rights" row the objects do exist, so the error can only come
            // from the credentials.
            QTest::newRow(qPrintable(op + " wrong secret"))
                << op << "wrongSecret" << false << "SignatureDoesNotMatch" << 403;
            QTest::newRow(qPrintable(op + " no rights")) << op << "noRights" << false << "AccessDenied" << 403;
        }
    }

    void operations()
    {
        QFETCH(QString, op);
        QFETCH(QString, who);
        QFETCH(bool, success);
        QFETCH(QString, code);
        QFETCH(int, status);
        const QString b = bucket();
        QVERIFY(!b.isEmpty());
        // Operation and case are part of the key, for example "src/copy-ok.txt", because all rows
        // write into the same bucket.
        const QString src = QStringLiteral("src/%1-%2.txt").arg(op, who);
        const QByteArray content = "content of " + src.toUtf8();
        // Seeded through the reference client, so a fault in qts3's own upload cannot disturb the
        // rows for the other operations.
        refPut(b, {{src, content}});

        // Must name the same operations as the NoSuchBucket branch in operations_data(). For these
        // "missing" means the bucket; for get, copy, remove and getAcl it means the key.
        const bool missingBucket = who == "missing" && (op == "list" || op.startsWith("put") || op == "createFolder");
        QS3Config config = localConfig(env_, missingBucket ? b + "-none" : b, who == "noRights", who == "wrongSecret");
        QS3Client client(config);
        // No row ever writes "src/missing", as seeded keys have the form "src/<op>-<who>.txt".
        const QString key = who == "missing" && !missingBucket ? QStringLiteral("src/missing") : src;
        const QString dst = QStringLiteral("dst/%1-%2.txt").arg(op, who);
        const QByteArray upload = "uploaded by qts3 " + dst.toUtf8();
        QTemporaryDir dir;
        QFile file(dir.filePath("upload.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(upload) == upload.size());
        // Closing flushes the content to disk, so the upload finds the whole file.
        file.close();

        // The callbacks passed to run() copy what they need into these locals, so the checks below
        // do not touch the response object.
        Outcome o;
        QByteArray got;
        QS3ObjectList listed;
        if (op == "list")
            o = run<QS3ListObjectsResponse>(client.listObjects("src/"), [&](QS3ListObjectsResponse* r) {
                listed = r->objects();
            });
        else if (op == "get")
            o = run<QS3GetObjectResponse>(client.get(key), [&](QS3GetObjectResponse* r) { got = r->data(); });
        else if (op == "put")
            o = run<QS3PutObjectResponse>(client.put(dst, upload, QS3FileMetadata(), QS3::PublicRead));
        else if (op == "putFile")
            o = run<QS3PutObjectResponse>(client.put(dst, &file, QS3FileMetadata(), QS3::PublicRead));
        else if (op == "createFolder")
            o = run<QS3PutObjectResponse>(client.createFolder("dst/folder-" + who, QS3::PublicRead));
        else if (op == "copy")
            o = run<QS3CopyObjectResponse>(client.copy(key, dst, QS3::BucketOwnerRead));
        else if (op == "remove")
            o = run<QS3RemoveObjectResponse>(client.remove(key));
        else if (op == "getAcl")
            o = run<QS3GetAclResponse>(client.getAcl(key));

        QCOMPARE(o.finishedCount, 1);
        QCOMPARE(o.success, success);
        // Success rows expect a null QString, which equals an empty one, so this also proves that
        // a successful request carries no error code.
        QCOMPARE(o.error.code(), code);
        QCOMPARE(o.status, status);
        // A finished request must no longer be counted as open by its client.
        QCOMPARE(client.openResponses(), 0);
        if (!success)
        {
            QVERIFY(!o.error.message().isEmpty());
            QVERIFY(o.error.toString().contains(code));
            return;
        }
        // Only "remove missing" stops here: it succeeds but leaves nothing to compare. Further
        // down, createFolder was given "dst/folder-ok" and must have produced an empty object
        // named "dst/folder-ok/", with the slash added.
        if (who != "ok")
            return;
        // What the operation did, as the reference client sees it.
        if (op == "list")
        {
            QStringList keys;
            for (const QS3Object& obj : listed)
                keys << obj.key;
            // Compared with the reference listing instead of a fixed list, so the check holds
            // whatever other rows have left in the bucket.
            QCOMPARE(keys, refList(b, "src/"));
            QVERIFY(keys.contains(src));
            for (const QS3Object& obj : listed)
                if (obj.key == src)
                    QCOMPARE(obj.size, quint64(content.size()));
        }
        else if (op == "get")
            QCOMPARE(got, content);
        else if (op == "put" || op == "putFile")
            QCOMPARE(refGet(b, {dst}), QList<QByteArray>{upload});
        else if (op == "createFolder")
            QCOMPARE(refGet(b, {"dst/folder-ok/"}), QList<QByteArray>{QByteArray()});
        else if (op == "copy")
            QCOMPARE(refGet(b, {dst}), QList<QByteArray>{content});
        else if (op == "remove")
            QVERIFY(!refList(b, "src/").contains(src));
    }

    void keyTable_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("addressable");
        QTest::newRow("blank") << "with blank/a b.txt" << true;
        // A form-style decoder would turn "+" into a blank.
        QTest::newRow("plus") << "plus/a+b" << true;
        // Holds a literal "%25" and a lone "%". Decoding once too often would turn "100%25" into
        // "100%" and so address another object.
        QTest::newRow("percent") << "percent/100%25 %" << true;
        QTest::newRow("hash") << "hash/#1" << true;
        QTest::newRow("question mark") << "question/why?.txt" << true;
        QTest::newRow("ampersand") << "amp/a&b" << true;
        QTest::newRow("equals") << "equals/a=b" << true;
        // The last sign lies outside the Basic Multilingual Plane: two UTF-16 units in the
        // QString, four bytes in UTF-8.
        QTest::newRow("non-ASCII") << QString::fromUtf8("unicode/Grüße € 𝄞.txt") << true;
        // Contrast to the two rows below: "..a", "..." and "b." contain dots, but no segment is
        // exactly "." or "..", so these keys must go through.
        QTest::newRow("tilde and dots in names") << "dots/~z/..a/.../b." << true;
        // Qt's network stack resolves "." and ".." segments before sending:
        // such keys are refused instead of addressing another object, and
        // still listed byte-exact.
        QTest::newRow("dot-dot segment") << "dots/x/../y" << false;
        QTest::newRow("dot segment") << "dots/./z" << false;
    }

    void keyTable()
    {
        QFETCH(QString, key);
        QFETCH(bool, addressable);
        const QString b = bucket();
        QVERIFY(!b.isEmpty());
        QS3Client client(localConfig(env_, b));
        // The prefixes keep apart what each client wrote, so a listing check cannot be met by the
        // other client's object.
        const QString ours = "ours/" + key;
        const QString theirs = "theirs/" + key;
        const QByteArray ourBody = "written by qts3: " + ours.toUtf8();
        const QByteArray theirBody = "written by boto3: " + theirs.toUtf8();
        refPut(b, {{theirs, theirBody}});

        // The listing gives boto3's key back unchanged.
        QStringList listed;
        Outcome o = run<QS3ListObjectsResponse>(client.listObjects("theirs/"), [&](QS3ListObjectsResponse* r) {
            for (const QS3Object& obj : r->objects())
                listed << obj.key;
        });
        QVERIFY(o.success);
        QVERIFY2(listed.contains(theirs), qPrintable(listed.join(" | ")));

        if (!addressable)
        {
            // Refusal means a null pointer instead of a response, so no finished signal will
            // follow and callers must test the pointer.
            QVERIFY(!client.put(ours, ourBody));
            QVERIFY(!client.get(theirs));
            QVERIFY(!client.remove(theirs));
            // The source key is harmless here, so the refusal must come from the destination.
            QVERIFY(!client.copy("theirs/plain", ours));
            QCOMPARE(client.openResponses(), 0);
            // The object is unchanged, so the refused remove did not reach it under some shortened
            // path either.
            QCOMPARE(refGet(b, {theirs}), QList<QByteArray>{theirBody});
            return;
        }

        // What we write boto3 reads under the same key, byte-exact.
        o = run<QS3PutObjectResponse>(client.put(ours, ourBody));
        QVERIFY2(o.success, qPrintable(o.error.toString()));
        QCOMPARE(refGet(b, {ours}), QList<QByteArray>{ourBody});
        // The read above shows that the key can be addressed; the listing shows the exact name the
        // server stored.
        QVERIFY(refList(b, "ours/").contains(ours));

        // And the reverse.
        QByteArray got;
        o = run<QS3GetObjectResponse>(client.get(theirs), [&](QS3GetObjectResponse* r) { got = r->data(); });
        QVERIFY2(o.success, qPrintable(o.error.toString()));
        QCOMPARE(got, theirBody);

        // A copy and a removal address the same object.
        o = run<QS3CopyObjectResponse>(client.copy(theirs, "copies/" + key));
        QVERIFY2(o.success, qPrintable(o.error.toString()));
        // S3 takes the source of a copy from a request header and not from the URL, so the key has
        // to survive a second encoding.
        QCOMPARE(refGet(b, {"copies/" + key}), QList<QByteArray>{theirBody});
        o = run<QS3RemoveObjectResponse>(client.remove(theirs));
        QVERIFY(o.success);
        QVERIFY(!refList(b, "theirs/").contains(theirs));
    }

    void completeListingAndCap()
    {
        const QString b = bucket();
        QVERIFY(!b.isEmpty());
        // 2500 keys need three pages at the 1000 keys per page requested below: 1000, 1000 and
        // 500.
        QVERIFY(reference(QJsonObject{{"op", "fill"}, {"prefix", "many/k"}, {"count", 2500}}, env_, b).toBool());
        const QStringList expected = refList(b, "many/");
        QCOMPARE(expected.size(), 2500);

        QS3Client client(localConfig(env_, b));
        QStringList keys;
        Outcome o = run<QS3ListObjectsResponse>(client.listObjects("many/", QString(), 1000),
                                                [&](QS3ListObjectsResponse* r) {
                                                    // A failing QCOMPARE leaves only the lambda, so the
                                                    // keys would stay empty and the checks after run()
                                                    // would fail too.
                                                    QCOMPARE(r->prefix(), QStringLiteral("many/"));
                                                    for (const QS3Object& obj : r->objects())
                                                        keys << obj.key;
                                                });
        QVERIFY2(o.success, qPrintable(o.error.toString()));
        // Equal lists rule out keys lost, doubled or reordered where one page meets the next.
        QCOMPARE(keys, expected);

        QS3Config capped = localConfig(env_, b);
        // The cap equals two full pages, so it is reached while 500 keys are still to come.
        capped.setListKeyCap(2000);
        QS3Client cappedClient(capped);
        // Starts at -1 so that the 0 expected below proves the callback ran and saw an empty list.
        int objects = -1;
        o = run<QS3ListObjectsResponse>(cappedClient.listObjects("many/", QString(), 1000),
                                        [&](QS3ListObjectsResponse* r) { objects = r->objects().size(); });
        QCOMPARE(o.finishedCount, 1);
        QVERIFY(!o.success);
        QCOMPARE(o.error.code(), QStringLiteral("TooManyKeys"));
        QVERIFY(o.error.message().contains("2000"));
        QCOMPARE(objects, 0); // no partial tree
    }

    void progressAndStreamedFile()
    {
        const QString b = bucket();
        QVERIFY(!b.isEmpty());
        QS3Client client(localConfig(env_, b));
        QByteArray data(6 * 1024 * 1024 + 123, Qt::Uninitialized);
        // The factor needs 64 bits: near the end of the 6291579 bytes, i * 7919 is about 50
        // billion. For i = 1 the value is 7919 >> 3 = 989, stored as its low byte 221.
        for (int i = 0; i < data.size(); ++i)
            data[i] = char((qint64(i) * 7919) >> 3);

        QList<QPair<qint64, qint64>> up;
        QS3PutObjectResponse* put = client.put("big/memory.bin", data);
        QVERIFY(put);
        // Connected before run() processes the transfer, so that the reports are collected from
        // the start.
        connect(put, &QS3PutObjectResponse::uploadProgress, this,
                [&](QS3PutObjectResponse* r, qint64 done, qint64 total) {
                    QCOMPARE(r, put);
                    up.append({done, total});
                });
        Outcome o = run<QS3PutObjectResponse>(put);
        QVERIFY2(o.success, qPrintable(o.error.toString()));
        QCOMPARE(o.finishedCount, 1);
        QVERIFY(!up.isEmpty());
        for (int i = 0; i < up.size(); ++i)
        {
            // The total must be the full size in every report. The done count may repeat but never
            // fall, and must end at the total.
            QCOMPARE(up[i].second, qint64(data.size()));
            QVERIFY(up[i].first <= up[i].second);
            if (i > 0)
                QVERIFY(up[i].first >= up[i - 1].first);
        }
        QCOMPARE(up.last().first, qint64(data.size()));

        QList<qint64> down;
        QByteArray got;
        QS3GetObjectResponse* get = client.get("big/memory.bin");
        QVERIFY(get);
        connect(get, &QS3GetObjectResponse::downloadProgress, this,
                [&](QS3GetObjectResponse*, qint64 done, qint64 total) {
                    QCOMPARE(total, qint64(data.size()));
                    down.append(done);
                });
        o = run<QS3GetObjectResponse>(get, [&](QS3GetObjectResponse* r) { got = r->data(); });
        QVERIFY(o.success);
        QVERIFY(got == data);
        QVERIFY(!down.isEmpty());
        // is_sorted() accepts equal neighbours, so a repeated count is allowed but a step back is
        // not.
        QVERIFY(std::is_sorted(down.begin(), down.end()));
        QCOMPARE(down.last(), qint64(data.size()));

        // A file upload: the caller's QFile goes at once, the file is read
        // through the client's own handle.
        QTemporaryDir dir;
        const QString path = dir.filePath("upload.bin");
        {
            // The inner block closes the file, so all data is on disk before the upload opens it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        }
        // On the heap so that it can be deleted between put() and the event loop, which shows that
        // the running upload does not depend on the caller's object.
        auto* callerFile = new QFile(path);
        QS3PutObjectResponse* filePut = client.put("big/file.bin", callerFile);
        delete callerFile;
        QVERIFY(filePut);
        // Starts below zero, so that a first report of 0 bytes passes the strict comparison.
        qint64 lastDone = -1;
        connect(filePut, &QS3PutObjectResponse::uploadProgress, this, [&](QS3PutObjectResponse*, qint64 done, qint64) {
            // Stricter than for the upload from memory: each report must show progress, with no
            // repeats.
            QVERIFY(done > lastDone);
            lastDone = done;
        });
        o = run<QS3PutObjectResponse>(filePut);
        QVERIFY2(o.success, qPrintable(o.error.toString()));
        QCOMPARE(lastDone, qint64(data.size()));
        QVERIFY(refGet(b, {"big/file.bin"}) == QList<QByteArray>{data});

        // Files that cannot be read give no response.
        QFile missing(dir.filePath("missing.bin"));
        // Both cases are refused before a request exists, so the result is a null pointer and
        // nothing is left open.
        QVERIFY(!client.put("big/missing.bin", &missing));
        QVERIFY(!client.put("big/none.bin", static_cast<QFile*>(nullptr)));
        QCOMPARE(client.openResponses(), 0);
    }

    // An object above the memory limit (16 MiB by default) fails a get into
    // memory and streams into a file; an error answer leaves no file. Keys
    // that hold line breaks or bidirectional controls reach the log escaped.
    void largeObjectStreamsToAFile()
    {
        const QString b = bucket();
        QVERIFY(!b.isEmpty());
        QS3Client client(localConfig(env_, b));
        // The test rests on this default: the object below has 20971537 bytes, the limit is
        // 16777216.
        QCOMPARE(client.config().bodyLimit(), qint64(16 * 1024 * 1024));
        QByteArray data(20 * 1024 * 1024 + 17, Qt::Uninitialized);
        // The shifted part changes every 2048 bytes, so neighbouring blocks differ: byte 0 is 0,
        // byte 2048 is 1. A block written at its neighbour's place would show up.
        for (int i = 0; i < data.size(); ++i)
            data[i] = char((i * 31) ^ (i >> 11));
        // Logged raw, the line break would start a line reading "forged: entry", and U+202E would
        // make "gnp.exe" display as "exe.png".
        const QString key = QStringLiteral("big/line\nforged: entry \u202Egnp.exe");
        Outcome o = run<QS3PutObjectResponse>(client.put(key, data));
        QVERIFY2(o.success, qPrintable(o.error.toString()));

        o = run<QS3GetObjectResponse>(client.get(key));
        QVERIFY(!o.success);
        QCOMPARE(o.error.code(), QStringLiteral("BodyTooLarge"));

        QTemporaryDir dir;
        const QString path = dir.filePath("big.bin");
        {
            // QSaveFile writes to a temporary file and puts it under the final name only on
            // commit(). It is not opened here; that is left to the client.
            QSaveFile file(path);
            QS3GetObjectResponse* get = client.get(key, &file);
            QVERIFY(get);
            qint64 lastDone = -1;
            connect(get, &QS3GetObjectResponse::downloadProgress, this,
                    [&](QS3GetObjectResponse*, qint64 done, qint64) { lastDone = done; });
            o = run<QS3GetObjectResponse>(get);
            QVERIFY2(o.success, qPrintable(o.error.toString()));
            QCOMPARE(lastDone, qint64(data.size()));
            // The commit belongs to the caller. Without it the destructor would discard the
            // download.
            QVERIFY(file.commit());
        }
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.size(), qint64(data.size()));
        QVERIFY(written.readAll() == data);

        const QString missingPath = dir.filePath("missing.bin");
        {
            // The block ends the QSaveFile's life before the directory is inspected, so leftovers
            // of its cleanup would be seen.
            QSaveFile file(missingPath);
            o = run<QS3GetObjectResponse>(client.get("big/missing.bin", &file));
            QCOMPARE(o.error.code(), QStringLiteral("NoSuchKey"));
            QVERIFY(!file.isOpen());
        }
        QVERIFY(!QFile::exists(missingPath));
        // Lists hidden files too, so a temporary file left beside the target would also fail the
        // test.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});

        const QString log = LogCapture::instance().text();
        QVERIFY(log.contains(QStringLiteral("big/line\\u{000A}forged: entry \\u{202E}gnp.exe")));
        QVERIFY(!log.contains(QStringLiteral("\nforged")));
        QVERIFY(!log.contains(QChar(0x202E)));
    }

    void destroyedMidUpload()
    {
        const QString b = bucket();
        QVERIFY(!b.isEmpty());
        auto* client = new QS3Client(localConfig(env_, b));
        // Large enough that the upload should still be running when its first progress report
        // arrives.
        QByteArray data(48 * 1024 * 1024, 'u');
        QS3PutObjectResponse* put = client->put("big/aborted.bin", data);
        QVERIFY(put);
        // A second open request, so that the destructor has more than one response to abort.
        QS3GetObjectResponse* get = client->get("big/never-there.bin");
        QVERIFY(get);
        // Stays -1 if the client was never deleted from the progress handler.
        int finishedDuringDelete = -1;
        QList<QString> codes;
        connect(put, &QS3PutObjectResponse::finished, this, [&](QS3PutObjectResponse* r) {
            codes << r->error().code();
            QVERIFY(!r->success());
        });
        connect(get, &QS3GetObjectResponse::finished, this, [&](QS3GetObjectResponse* r) {
            codes << r->error().code();
        });
        connect(put, &QS3PutObjectResponse::uploadProgress, this, [&](QS3PutObjectResponse*, qint64 done, qint64) {
            // The null check keeps a further progress report from deleting the client twice.
            if (client && done > 0)
            {
                delete client;
                client = nullptr;
                // Counts the finished signals that arrived while the destructor ran. Both must
                // come later, from the event loop.
                finishedDuringDelete = codes.size();
            }
        });
        // Both spies are set up before the event loop runs, so neither destruction can be missed.
        QSignalSpy putGone(put, &QObject::destroyed);
        QSignalSpy getGone(get, &QObject::destroyed);
        QVERIFY(putGone.wait(60000));
        // wait() reacts only to new signals. If the get vanished during the wait for the put,
        // waiting again would run into the timeout.
        if (getGone.isEmpty())
            QVERIFY(getGone.wait(10000));
        QCOMPARE(finishedDuringDelete, 0); // never inside the destructor
        QCOMPARE(codes.size(), 2);
        QCOMPARE(codes.count("Aborted"), 2);
        // An upload cut off midway must not leave a partial object on the server.
        QVERIFY(!refList(b, "big/").contains("big/aborted.bin"));
    }

    void stoppedServerTimesOut()
    {
        const QString b = bucket();
        QVERIFY(!b.isEmpty());
        // Must happen before the proxy is stopped, as the reference client could not get through
        // afterwards.
        refPut(b, {{"t/key", "value"}});
        const qint64 pid = env_.value("LOCAL_S3_PROXY_PID").toLongLong();
        // Essential before kill(): an unset or unreadable value converts to 0, which would signal
        // this test's own process group, and negative values address groups as well.
        QVERIFY(pid > 0);
        QS3Config config = localConfig(env_, b);
        config.setTimeoutMs(1000);
        QS3Client client(config);
        // A stopped process keeps its listening socket, so connecting can still work but no answer
        // comes. That gives a timeout, not a refused connection.
        QVERIFY(::kill(pid_t(pid), SIGSTOP) == 0);
        Outcome o = run<QS3GetObjectResponse>(client.get("t/key"));
        ::kill(pid_t(pid), SIGCONT);
        // The checks wait until after SIGCONT, because a failing one returns at once and would
        // leave the proxy stopped for the tests that follow.
        QCOMPARE(o.finishedCount, 1);
        QVERIFY(!o.success);
        QCOMPARE(o.error.code(), QStringLiteral("Timeout"));
        // Back to normal once the server runs again.
        QByteArray got;
        // Uses the same client again, so a timeout must not leave it unusable.
        o = run<QS3GetObjectResponse>(client.get("t/key"), [&](QS3GetObjectResponse* r) { got = r->data(); });
        QVERIFY2(o.success, qPrintable(o.error.toString()));
        QCOMPARE(got, QByteArray("value"));
    }

    // scripts/local-s3 acl: a container read ACL set through Swift's own API
    // (its tokens in memcached). ".r:*" without ".rlistings": anyone reads the
    // objects, by S3 and by their plain virtual-hosted URL, and nobody
    // without rights lists them.
    void containerReadAcl()
    {
        const QString b = bucket();
        QVERIFY(!b.isEmpty());
        const QByteArray content = "public scene";
        refPut(b, {{"w/scene.txml", content}});
        const QString suffix = env_.value("LOCAL_S3_GLOBAL_HOST_SUFFIX");
        QVERIFY(suffix.startsWith(".s3.localhost:"));
        // The bucket is part of the host name and the path holds only the key, so the request
        // carries no credentials at all.
        const QUrl object("http://" + b + suffix + "/w/scene.txml");
        const QUrl top("http://" + b + suffix + "/");
        // Signs with the account that has no rights, in contrast to plainGet(), which sends
        // unsigned requests.
        QS3Client reader(localConfig(env_, b, true));

        // Private until the ACL is set.
        QCOMPARE(plainGet(object).first, 401);
        Outcome o = run<QS3GetObjectResponse>(reader.get("w/scene.txml"));
        QCOMPARE(o.error.code(), QStringLiteral("AccessDenied"));

        QCOMPARE(localS3Acl(env_, {b, ".r:*"}).first, 0);
        const QPair<int, QByteArray> got = plainGet(object);
        QCOMPARE(got.first, 200);
        QCOMPARE(got.second, content);
        QCOMPARE(plainGet(top).first, 401); // listing refused to anyone unsigned
        QByteArray data;
        o = run<QS3GetObjectResponse>(reader.get("w/scene.txml"), [&](QS3GetObjectResponse* r) { data = r->data(); });
        QVERIFY2(o.success, qPrintable(o.error.toString()));
        QCOMPARE(data, content);
        o = run<QS3ListObjectsResponse>(reader.listObjects(QString()));
        QVERIFY(!o.success);
        QCOMPARE(o.status, 403);
        QCOMPARE(o.error.code(), QStringLiteral("AccessDenied"));
        // The owner can still list, so the refusal above comes from missing rights and not from a
        // broken listing.
        QS3Client admin(localConfig(env_, b));
        o = run<QS3ListObjectsResponse>(admin.listObjects(QString()));
        QVERIFY2(o.success, qPrintable(o.error.toString()));

        // Refused input changes nothing; "" removes the ACL.
        const QList<QStringList> refused = {{b + "-none", ".r:*"}, {"Not/A/Bucket", ".r:*"}, {b, ".r:* extra"},
                                            {b, ".unknown:x"}, {b}};
        for (const QStringList& args : refused)
        {
            const QPair<int, QByteArray> r = localS3Acl(env_, args);
            QVERIFY2(r.first != 0, qPrintable(args.join(' ')));
            // The prefix shows that the script itself reported the problem, beyond merely ending
            // with a failure status.
            QVERIFY2(r.second.startsWith("local-s3: "), r.second.constData());
        }
        // Still readable, so none of the refused calls replaced or cleared the ACL set earlier.
        QCOMPARE(plainGet(object).first, 200);
        QCOMPARE(localS3Acl(env_, {b, ""}).first, 0);
        QCOMPARE(plainGet(object).first, 401);
    }

    // Last: everything this run logged, requests with wrong secrets and
    // failures included.
    void capturedLogHoldsNoSecret()
    {
        const QString log = LogCapture::instance().text();
        // Guards the checks below, which an empty log would pass without proving anything.
        QVERIFY(log.contains("qts3") || log.contains("QS3")); // the debug lines were on
        // If the variable were unset, this would fail and not pass unnoticed, since every string
        // contains the empty string.
        QVERIFY(!log.contains(env_.value("LOCAL_S3_SECRET_KEY")));
        QVERIFY(!log.contains(env_.value("LOCAL_S3_NORIGHTS_SECRET_KEY")));
        QVERIFY(!log.contains("not-the-secret"));
        // This and the next two texts belong to the header that signs an S3 request. Header names
        // ignore case, hence the case-insensitive search for the last one.
        QVERIFY(!log.contains("Signature="));
        QVERIFY(!log.contains("AWS4-HMAC-SHA256"));
        QVERIFY(!log.contains("Authorization", Qt::CaseInsensitive));
    }
};

// Runs on a QCoreApplication: the tests need an event loop for the network but no display.
QTEST_GUILESS_MAIN(TestQts3Swift)
#include "test_qts3_swift.moc"
