// The conversion stand-in as a program on 127.0.0.1, with the real
// converters: the whole exchange for a PDF and a PowerPoint deck, over HTTP
// and HTTPS, and the requests it must refuse.
#include "Sanitizers.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtTest>

#include <memory>

#include "ConversionServiceProcess.h"
#include <vector>

namespace
{
    // Upload() sends this hash unless told otherwise, and the log checks search the service's
    // output for exactly this text.
    const QByteArray cHash = "A1ice-Session-7f3e9c";      // alice of the web service fixtures
    const QByteArray cOtherHash = "Bjorn-Session-0b12aa"; // another account
    // Goes to the service as --slide-width and to pdftoppm as -scale-to-x. Both renderings must
    // use the same width, or the pixel comparison in WholeExchange cannot match.
    const int cWidth = 240;


    // Without braces the id can stand in a URL path or query as it is. Each call gives a fresh id,
    // so tests do not meet each other's jobs.
    QString NewId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

    // A status of 0 means that no HTTP answer arrived, which no expected code in these tests
    // equals. A failed connection therefore shows up as a failed comparison.
    struct Reply
    {
        int status = 0;
        QByteArray body;
    };

    /// The service as a child process, with requests of the test's own.
    class Service : public ConversionServiceProcess
    {
    public:
        // Puts the common slide width before the test's own options, then hands over to the base
        // class, whose Start this one hides.
        bool Start(const QStringList& extra = {}, bool https = false)
        {
            return ConversionServiceProcess::Start(QStringList{"--slide-width", QString::number(cWidth)} + extra,
                                                   https);
        }
        // Makes the asynchronous network manager look synchronous: a local event loop runs until
        // the reply has finished. Error statuses such as 404 finish the reply too, so they come
        // back as ordinary results with their body.
        Reply Request(const QByteArray& method, const QString& url, const QByteArray& body = QByteArray())
        {
            QNetworkRequest request{QUrl(url)};
            // A null configuration leaves Qt's default in place. Only a service that has set ssl_
            // needs its own settings on the request.
            if (!ssl_.isNull())
                request.setSslConfiguration(ssl_);
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
            QNetworkReply* reply = manager_.sendCustomRequest(request, method, body);
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            Reply out;
            // The attribute is an invalid variant when the exchange broke off before a status
            // line, and toInt() turns that into 0.
            out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            out.body = reply->readAll();
            // The reply may still have events pending from the loop above, so it is deleted by a
            // later event loop and not on the spot.
            reply->deleteLater();
            return out;
        }
        /// The request exactly as written (no URL normalisation); its status.
        int Raw(const QByteArray& method, const QByteArray& target, const QByteArray& body)
        {
            // A plain socket with blocking waits needs no event loop here. It returns -1 without a
            // connection and 0 when nothing readable as a status line came back.
            QTcpSocket socket;
            socket.connectToHost("127.0.0.1", quint16(QUrl(origin_).port()));
            if (!socket.waitForConnected(30000))
                return -1;
            // Content-Length is written for each method, also for a GET and for an empty body,
            // where it is 0.
            socket.write(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body);
            QByteArray answer;
            // Only the status line matters, so reading stops at the first line end. It also stops
            // after 60 seconds of silence or when the service closes the connection.
            while (!answer.contains("\r\n") && socket.waitForReadyRead(60000))
                answer += socket.readAll();
            // Kept for RawDiagnosis, because the socket is gone once this method returns.
            lastRawAnswer_ = answer;
            lastRawSocket_ = QString("socket %1 (%2)").arg(int(socket.state())).arg(socket.errorString());
            // "HTTP/1.1 404 Not Found" splits at the blanks and element 1 is "404". value(1) gives
            // an empty array for a shorter list, so a missing answer becomes 0.
            const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
            return statusLine.value(1).toInt();
        }
        /// What the last Raw request got back, for a failure's message.
        QString RawDiagnosis()
        {
            // The service's log lines of the requests come after their answers.
            process_.waitForReadyRead(2000);
            // Exit code and exit status mean something only after the process has ended, so the
            // message shows 0 for both while it still runs.
            const bool running = process_.state() == QProcess::Running;
            return QString("answer \"%1\", %2, service running: %3 (exit %4, status %5); its output:\n%6\n%7")
                .arg(QString::fromLatin1(lastRawAnswer_), lastRawSocket_)
                .arg(running)
                .arg(running ? 0 : process_.exitCode())
                .arg(running ? 0 : int(process_.exitStatus()))
                .arg(Output(), QString::fromUtf8(process_.readAllStandardError()));
        }
        // Name and hash go into the URL unescaped, so callers pass only characters that may stand
        // there.
        Reply Upload(const QString& name, const QByteArray& body, const QByteArray& hash = cHash)
        {
            return Request("PUT", origin_ + "/upload/" + name + "?userhash=" + hash, body);
        }
        // A body that is no JSON object, such as that of an unknown id, gives an empty object.
        // WaitUntilConverted takes that as the end of the wait.
        QJsonObject Status(const QString& id)
        {
            return QJsonDocument::fromJson(Request("GET", origin_ + "/?status=" + id).body).object();
        }
        /// Polls the status (as the client does) until every flag is false;
        /// returns the last status and counts the polls.
        QJsonObject WaitUntilConverted(const QString& id, int* polls)
        {
            *polls = 0;
            // The loop ends only when all three flags are false or the status is empty. A failed
            // job has to clear its flags as well, which failedJobs depends on.
            for (;;)
            {
                const QJsonObject status = Status(id);
                ++*polls;
                if (status.isEmpty() || (!status["uploading"].toBool() && !status["converting"].toBool() &&
                                         !status["processingimages"].toBool()))
                    return status;
                // A pause of 50 ms that keeps the event loop running, so the network manager can
                // go on handling its connections between two polls.
                QEventLoop loop;
                QTimer::singleShot(50, &loop, &QEventLoop::quit);
                loop.exec();
            }
        }

    private:
        QNetworkAccessManager manager_;
        QByteArray lastRawAnswer_;
        QString lastRawSocket_;
    };

    /// A converter that never ends, written into dir; empty when it cannot be written.
    QString HangingConverter(const QTemporaryDir& dir)
    {
        // The script lies in the caller's temporary directory, so that directory must outlive the
        // service that runs it.
        QFile script(dir.filePath("hang.sh"));
        // exec replaces the shell by sleep, so there is a single process to stop. Without it,
        // stopping the shell could leave sleep running as an orphan.
        if (!script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\nexec sleep 60\n") < 0)
            return QString();
        // Closed before it is used: this flushes the text, and Linux refuses to execute a file
        // that is still open for writing.
        script.close();
        if (!script.setPermissions(script.permissions() | QFile::ExeOwner))
            return QString();
        return script.fileName();
    }

    /// What pdftoppm itself makes of the file with the service's options.
    QList<QImage> PdftoppmPages(const QByteArray& pdf)
    {
        // Gives the reference images for the pixel comparison. If pdftoppm is missing or fails,
        // the list comes back empty, which pdfExchange catches by its check for three pages.
        QTemporaryDir dir;
        QFile file(dir.filePath("in.pdf"));
        file.open(QIODevice::WriteOnly);
        file.write(pdf);
        file.close();
        // A height of -1 lets pdftoppm derive it from the width, so the page keeps its
        // proportions.
        QProcess::execute("pdftoppm", {"-png", "-scale-to-x", QString::number(cWidth), "-scale-to-y", "-1",
                                       file.fileName(), dir.filePath("page")});
        // pdftoppm pads page numbers to equal length, so sorting by name gives page order. The
        // common RGB32 format makes a later comparison depend on pixels and not on how a PNG was
        // stored.
        QList<QImage> pages;
        for (const QString& name : QDir(dir.path()).entryList({"page-*.png"}, QDir::Files, QDir::Name))
            pages << QImage(dir.filePath(name)).convertToFormat(QImage::Format_RGB32);
        return pages;
    }
}

// Qt Test runs each private slot as a test, once per row of its _data function where there is one.
// The two refusal tests share one service, while the other tests start their own, so their
// options, jobs and logs stay apart.
class TestConversion : public QObject
{
    Q_OBJECT

    /// Uploads a document, follows the exchange to the end and checks the
    /// slide images against `expected` (none: only their count and width).
    void WholeExchange(Service& service, const QString& suffix, const QByteArray& document, int slides,
                       const QList<QImage>& expected)
    {
        // QCOMPARE and QVERIFY return only from the function they stand in. After a failure here
        // the caller's remaining lines still run, though the test is already marked as failed.
        const QString id = NewId();
        const QString name = id + "." + suffix;
        QCOMPARE(service.Upload(name, document).status, 200);
        int polls = 0;
        const QJsonObject status = service.WaitUntilConverted(id, &polls);
        // Both callers start the service with a phase delay of 150 ms and the polls are about 50
        // ms apart, so at least three polls fit in before the flags clear.
        QVERIFY2(polls >= 3, "the phases hold long enough to be polled");
        QCOMPARE(status["slidecount"].toInt(), slides);
        QCOMPARE(status["processedimagecount"].toInt(), slides);

        // The id carries a trailing slash here, as in each list request of these tests, whereas
        // the status request uses the bare id.
        const Reply list = service.Request("GET", service.Origin() + "/?id=" + id + "/");
        QCOMPARE(list.status, 200);
        const QStringList urls = QString::fromUtf8(list.body).split(',');
        QCOMPARE(urls.size(), slides);
        for (int i = 0; i < slides; ++i)
        {
            // The list must hold full URLs in slide order, numbered from 1: index 0 is Slide1.png.
            QCOMPARE(urls[i], service.Origin() + "/slides/" + id + "/Slide" + QString::number(i + 1) + ".png");
            const Reply image = service.Request("GET", urls[i]);
            QCOMPARE(image.status, 200);
            // Converted to the same format as the reference pages, because QImage's comparison
            // needs equal formats to match.
            const QImage picture = QImage::fromData(image.body, "PNG").convertToFormat(QImage::Format_RGB32);
            QCOMPARE(picture.width(), cWidth);
            // An empty list means there is no reference rendering, as for the PowerPoint deck.
            // Then only width and count are checked.
            if (!expected.isEmpty())
                QVERIFY2(picture == expected[i], qPrintable("slide " + QString::number(i + 1)));
        }
        // Only the uploader deletes; then everything of the job is gone.
        QCOMPARE(service.Request("GET", service.Origin() + "/Delete.aspx?name=" + name + "&userhash=" + cOtherHash)
                     .status,
                 403);
        // This 200 also shows that the refused delete before it left the job in place, since an
        // unknown name would give 404.
        QCOMPARE(service.Request("GET", service.Origin() + "/Delete.aspx?name=" + name + "&userhash=" + cHash).status,
                 200);
        QCOMPARE(service.Request("GET", service.Origin() + "/?status=" + id).status, 404);
        QCOMPARE(service.Request("GET", urls[0]).status, 404);
    }

    // Created by whichever refusal test runs first and kept for the later rows.
    // refusesBeforeTheBody expects no "-> 200" in its whole log, so a test with a request that
    // succeeds must not use it.
    std::unique_ptr<Service> shared_;

private slots:
    void cleanupTestCase() { shared_.reset(); }

    void pdfExchange_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }
    void pdfExchange()
    {
        QFETCH(bool, https);
        Service service;
        // The phase delay is needed by the poll count in WholeExchange. Without it a small PDF
        // could be converted before the third poll.
        QVERIFY(service.Start({"--phase-delay-ms", "150"}, https));
        QVERIFY(service.Origin().startsWith(https ? "https://" : "http://"));
        const QByteArray pdf = MakeTestPdf(3);
        const QList<QImage> expected = PdftoppmPages(pdf);
        QCOMPARE(expected.size(), 3);
        // If the pages looked alike, slides served in the wrong order would pass the comparison,
        // so the test document has to have differing pages.
        QVERIFY(expected[0] != expected[1]);
        WholeExchange(service, "pdf", pdf, 3, expected);
        // The two log checks belong together: the hash must not appear, and the mask must, which
        // proves that the requests were logged at all.
        QVERIFY(!service.Output().contains(cHash));
        QVERIFY(service.Output().contains("userhash=***"));
    }

    void powerPointExchange()
    {
        if (QStandardPaths::findExecutable("soffice").isEmpty())
            QSKIP("LibreOffice (soffice) is not installed here: the PowerPoint exchange is not checked");
        QTemporaryDir dir;
        QProcess soffice;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A home and profile of its own keep this run away from the user's LibreOffice settings
        // and from an instance that is already open, which could otherwise take over the command.
        env.insert("HOME", dir.path());
        soffice.setProcessEnvironment(env);
        soffice.start("soffice", {"-env:UserInstallation=" + QUrl::fromLocalFile(dir.filePath("profile")).toString(),
                                  "--headless", "--norestore", "--convert-to", "pptx", "--outdir", dir.path(),
                                  QString(TRAVIK_CONVERSION_TEST_DATA) + "/deck.fodp"});
        // Also false when soffice could not be started, so this covers a failed start as well as a
        // run of more than two minutes.
        QVERIFY(soffice.waitForFinished(120000));
        QFile deck(dir.filePath("deck.pptx"));
        // Success is judged by the converted file and not by the exit code. If the file is
        // missing, soffice's own output becomes the failure message.
        QVERIFY2(deck.open(QIODevice::ReadOnly), qPrintable(QString::fromLocal8Bit(soffice.readAll())));
        Service service;
        QVERIFY(service.Start({"--phase-delay-ms", "150"}));
        // The suffix in capitals, as a user's file may carry it.
        WholeExchange(service, "PPTX", deck.readAll(), 3, {});
    }

    void refusesHostileRequests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        // No row stores a document under this id, so it is well formed but unknown for the whole
        // test. That is what the 404 rows need.
        const QString id = NewId();
        const QString hash = QString::fromLatin1(cHash);
        // Needs Raw, because a normal client would resolve the ".." before sending and the service
        // would never see it.
        QTest::newRow("path out of the folder") << QByteArray("PUT") << "/upload/../x.pdf?userhash=" + hash << 400;
        // %2e%2e%2f decodes to "../", so the name must be judged after decoding.
        QTest::newRow("encoded path") << QByteArray("PUT") << "/upload/%2e%2e%2fx.pdf?userhash=" + hash << 400;
        QTest::newRow("not a UUID") << QByteArray("PUT") << "/upload/deck.pdf?userhash=" + hash << 400;
        QTest::newRow("program suffix") << QByteArray("PUT") << "/upload/" + id + ".exe?userhash=" + hash << 400;
        // The allowed suffix in the middle must not count: the name ends in .sh and is refused
        // like .exe above.
        QTest::newRow("two suffixes") << QByteArray("PUT") << "/upload/" + id + ".pdf.sh?userhash=" + hash << 400;
        QTest::newRow("no hash") << QByteArray("PUT") << "/upload/" + id + ".pdf" << 403;
        QTest::newRow("unknown hash") << QByteArray("PUT") << "/upload/" + id + ".pdf?userhash=nobody" << 403;
        // Name and hash are both valid here, so the method alone must cause the 405.
        QTest::newRow("upload by GET") << QByteArray("GET") << "/upload/" + id + ".pdf?userhash=" + hash << 405;
        QTest::newRow("status of unknown id") << QByteArray("GET") << "/?status=" + id << 404;
        QTest::newRow("list of unknown id") << QByteArray("GET") << "/?id=" + id + "/" << 404;
        // An id that is no UUID gets the same 404 as an unknown one, whereas a malformed name in
        // an upload or delete gives 400.
        QTest::newRow("status of a path") << QByteArray("GET") << "/?status=../../etc" << 404;
        QTest::newRow("slide of unknown id") << QByteArray("GET") << "/slides/" + id + "/Slide1.png" << 404;
        QTest::newRow("delete of unknown id") << QByteArray("GET")
                                              << "/Delete.aspx?name=" + id + ".pdf&userhash=" + hash << 404;
        QTest::newRow("delete of a bad name") << QByteArray("GET") << "/Delete.aspx?name=../x.pdf&userhash=" + hash
                                              << 400;
    }
    void refusesHostileRequests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(int, status);
        if (!shared_)
        {
            shared_.reset(new Service);
            QVERIFY(shared_->Start());
        }
        // The same one-page PDF goes along with each row, also with the GET requests, so a small
        // body must not change their answers.
        QCOMPARE(shared_->Raw(method, target.toUtf8(), MakeTestPdf(1)), status);
    }

    // Only the request line and headers are sent: each answer must come
    // without the body, which a client without the session never gets to
    // send. A body of unknown length is never read at all.
    void refusesBeforeTheBody_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        // Valid up to the query, so each row built on it is refused for what it appends and not
        // for its name.
        const QByteArray upload = "PUT /upload/" + NewId().toUtf8() + ".pdf";
        // Announces 50,000,000 bytes that are never sent. A service that waited for the body
        // before deciding would leave the test without an answer.
        const QByteArray length = " HTTP/1.1\r\nHost: a\r\nContent-Length: 50000000\r\n\r\n";
        // The shared service is started without --max-upload, so this row relies on the built-in
        // limit being below 500,000,000 bytes.
        QTest::newRow("past --max-upload") << upload + "?userhash=" + cHash + " HTTP/1.1\r\nHost: a\r\n"
                                              "Content-Length: 500000000\r\n\r\n" << 413;
        QTest::newRow("unknown hash") << upload + "?userhash=nobody" + length << 403;
        QTest::newRow("no hash") << upload + length << 403;
        QTest::newRow("bad name") << "PUT /upload/x.pdf?userhash=" + cHash + length << 400;
        QTest::newRow("a body on a status request") << "GET /?status=" + NewId().toUtf8() + length << 413;
        // One length fits the five bytes of "hello", the other does not. Picking either would
        // leave it unclear where the request ends, hence 400. This row and the next do carry their
        // few body bytes.
        QTest::newRow("two lengths that disagree")
            << upload + "?userhash=" + cHash + " HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n"
                                                "Content-Length: 5000\r\n\r\nhello" << 400;
        // Chunked transfer states no length in advance, so the size limit cannot be applied from
        // the headers. The answer is 411, Length Required.
        QTest::newRow("chunked upload") << upload + "?userhash=" + cHash +
                                               " HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                                               "5\r\nhello\r\n0\r\n\r\n" << 411;
    }
    void refusesBeforeTheBody()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        if (!shared_)
        {
            shared_.reset(new Service);
            QVERIFY(shared_->Start());
        }
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", quint16(QUrl(shared_->Origin()).port()));
        QVERIFY(socket.waitForConnected(5000));
        // Nothing more is written after this, so whatever answer arrives was decided from these
        // bytes alone.
        socket.write(head);
        QByteArray answer;
        while (!answer.contains("\r\n") && socket.waitForReadyRead(30000))
            answer += socket.readAll();
        // The blank after the number makes the match exact, and the answer received is shown if it
        // differs.
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + " "), answer.constData());
        // Nothing was stored or queued for a refused upload.
        QVERIFY(!shared_->Output().contains("-> 200"));
    }

    // Documents are written to disk as they arrive: six large uploads at once
    // do not take the service's memory past a fraction of their size, and
    // each one is stored whole.
    void uploadsGoToDiskNotMemory()
    {
        Service service;
        // A limit of 64 MiB leaves room for the bodies of 48 MiB, so none of them is refused for
        // its size.
        QVERIFY(service.Start({"--max-upload", QString::number(64 * 1024 * 1024)}));
        // Not a document a converter can read: only the upload counts here.
        QByteArray body(48 * 1024 * 1024, 'x');
        // Replaces five bytes by five, so the size stays at 48 MiB while the body starts like a
        // PDF.
        body.replace(0, 5, "%PDF-");
        // Service::Request waits for each reply, which would send the uploads one after another. A
        // manager of its own lets all six be under way together, and six is also the number of
        // parallel connections Qt opens to one host.
        QNetworkAccessManager manager;
        QList<QNetworkReply*> replies;
        QStringList ids;
        for (int i = 0; i < 6; ++i)
        {
            ids << NewId();
            QNetworkRequest request{QUrl(service.Origin() + "/upload/" + ids.last() + ".pdf?userhash=" + cHash)};
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
            replies << manager.put(request, body);
        }
        for (QNetworkReply* reply : replies)
        {
            // A reply can finish while the loop waits for an earlier one. Its signal would not
            // come again, so waiting for it would run into the timeout.
            if (!reply->isFinished())
            {
                QSignalSpy finished(reply, &QNetworkReply::finished);
                QVERIFY(finished.wait(120000));
            }
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            reply->deleteLater();
        }
        // The job folder is named by the id in lower case. Equal size shows that no part of an
        // upload was lost or left behind.
        for (const QString& id : ids)
            QCOMPARE(QFileInfo(service.WorkDir() + "/" + id.toLower() + "/document.pdf").size(), qint64(body.size()));
        // Once all uploads are answered, no file may remain in the incoming folder.
        QVERIFY(QDir(service.WorkDir() + "/incoming").entryList(QDir::Files).isEmpty());
        // The service's peak resident size, from the kernel.
        QFile status(QString("/proc/%1/status").arg(service.ProcessId()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        // Stays at -1 if the VmHWM line is missing, so the check below fails instead of passing
        // with no measurement.
        qint64 peakKb = -1;
        // For a line such as "VmHWM:   51200 kB", mid(6) drops the label, trimming leaves "51200
        // kB" and the first word gives 51200.
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                peakKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        QVERIFY(peakKb > 0);
        // The limit is half of all uploads together: 6 * 48 * 1024 / 2 = 147456 KiB, or 144 of 288
        // MiB. Holding the six bodies in memory would exceed it.
        if (DARIZI_ADDRESS_SANITIZER)
            qInfo("under the address sanitizer freed memory stays held a while: the memory check is left out");
        else
            QVERIFY2(peakKb < 6 * 48 * 1024 / 2, qPrintable(QString("peak %1 KiB").arg(peakKb)));
    }

    // Connections are bounded in number and in idle time: one past
    // --max-connections is answered 503 at once, an idle one is closed
    // (408 while its request is unfinished), and then the service serves a
    // real client again.
    void boundsConnectionsAndIdleTime()
    {
        Service service;
        QVERIFY(service.Start({"--max-connections", "2", "--idle-timeout", "1"}));
        const quint16 port = quint16(QUrl(service.Origin()).port());
        // Sockets cannot be copied or moved, so the vector holds pointers. Both stay open until
        // the function ends, which keeps the two places taken.
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 2; ++i)
        {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost("127.0.0.1", port);
            QVERIFY(idle.back()->waitForConnected(5000));
            // Half a request line, then nothing.
            idle.back()->write("GET /?sta");
            // Waits until the bytes have left this process, because no event loop runs here to
            // send them later.
            QVERIFY(idle.back()->waitForBytesWritten(5000));
        }
        // The service has taken both before the third comes: each answers
        // 408 once idle, so wait for the third's answer, whatever it is.
        QTcpSocket third;
        third.connectToHost("127.0.0.1", port);
        QVERIFY(third.waitForConnected(5000));
        QByteArray answer;
        while (!answer.contains("\r\n") && third.waitForReadyRead(30000))
            answer += third.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 503 "), answer.constData());
        for (auto& socket : idle)
        {
            QByteArray closing;
            // Each pass collects what has arrived until the service closes the connection. The
            // read after the loop picks up bytes that came together with the close.
            while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(30000))
                closing += socket->readAll();
            closing += socket->readAll();
            QVERIFY2(closing.startsWith("HTTP/1.1 408 "), closing.constData());
            // waitForDisconnected() does not succeed on a socket that is already unconnected, so
            // the state is asked first.
            QVERIFY(socket->state() == QAbstractSocket::UnconnectedState || socket->waitForDisconnected(30000));
        }
        // The places may take a moment to become free, so a 503 only leads to another try. A 404
        // for a fresh id proves that the request got past the connection limit.
        QVERIFY(QTest::qWaitFor([&]() { return service.Request("GET", service.Origin() + "/?status=" + NewId()).status == 404; }, 30000));
    }

    // The session hash is hidden in the log however its name was encoded:
    // the service reads the decoded name, so the log masks by it too.
    void masksTheHashHoweverEncoded()
    {
        Service service;
        QVERIFY(service.Start());
        const QByteArray id = NewId().toUtf8();
        // %68 is "h", so the parameter decodes to "userhash". Raw is needed because QUrl would
        // decode the letter before sending.
        QVERIFY2(service.Raw("PUT", "/upload/" + id + ".pdf?user%68ash=" + cHash, MakeTestPdf(1)) == 200,
                 qPrintable(service.RawDiagnosis()));
        // %55 is "U", so the first parameter reads "UserHash", in another case than the real one.
        // Both carry the hash and both must be masked, while the 200 shows that the delete was
        // still accepted.
        QVERIFY2(service.Raw("GET", "/Delete.aspx?name=" + id + ".pdf&%55serHash=" + cHash + "&userhash=" + cHash,
                             QByteArray()) == 200,
                 qPrintable(service.RawDiagnosis()));
        // The log lines follow the answers, so the test waits for both. Checking the log earlier
        // could miss the line that matters.
        QVERIFY(QTest::qWaitFor([&]() { return service.Output().count(" -> 200") >= 2; }, 30000));
        const QString log = service.Output();
        QVERIFY2(!log.contains(QString::fromLatin1(cHash)), qPrintable(log));
        QVERIFY2(log.contains("userhash=***"), qPrintable(log));
    }

    void failedJobs_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("logged");
        // Starts like a PDF, and the upload is accepted with 200. The damage is noticed only when
        // the converter reads it.
        QTest::newRow("corrupt PDF") << QStringList() << QByteArray("%PDF-1.4 this is no PDF at all")
                                     << "pdftoppm could not read the document";
        QTest::newRow("too many pages") << QStringList{"--max-pages", "2"} << MakeTestPdf(3)
                                        << "the document has more than 2 pages";
        // "HANG" is a placeholder: the script needs a directory that exists only while the test
        // runs, so failedJobs puts its path in.
        QTest::newRow("hanging converter") << QStringList{"--pdftoppm", "HANG", "--timeout", "1"} << MakeTestPdf(1)
                                           << "did not finish within 1 s and was stopped";
    }
    void failedJobs()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, document);
        QFETCH(QString, logged);
        // Declared before the service and so destroyed after it: the script stays in place as long
        // as the service can run it.
        QTemporaryDir dir;
        const int hang = options.indexOf("HANG");
        if (hang >= 0)
        {
            options[hang] = HangingConverter(dir);
            QVERIFY(!options[hang].isEmpty());
        }
        Service service;
        QVERIFY(service.Start(options));
        const QString id = NewId();
        QCOMPARE(service.Upload(id + ".pdf", document).status, 200);
        int polls = 0;
        const QJsonObject status = service.WaitUntilConverted(id, &polls);
        // A failed job still has a status, with its flags cleared and no slides. The failure
        // itself shows in the 500 for the list.
        QCOMPARE(status["slidecount"].toInt(), 0);
        QCOMPARE(service.Request("GET", service.Origin() + "/?id=" + id + "/").status, 500);
        QVERIFY2(service.Output().contains(logged), qPrintable(service.Output()));

        // The service goes on: the next job converts.
        if (hang < 0 && !options.contains("--max-pages"))
        {
            const QString next = NewId();
            QCOMPARE(service.Upload(next + ".pdf", MakeTestPdf(1)).status, 200);
            QCOMPARE(service.WaitUntilConverted(next, &polls)["slidecount"].toInt(), 1);
        }
    }

    // The uploader deletes a conversion while it is under way: while its
    // converter runs, and once the converter has ended but the phase goes
    // on. The job is gone and the service goes on.
    void deleteWhileConverting_data()
    {
        QTest::addColumn<bool>("hangingConverter");
        QTest::newRow("converter running") << true;
        QTest::newRow("converter ended, phase going on") << false;
    }
    void deleteWhileConverting()
    {
        QFETCH(bool, hangingConverter);
        QTemporaryDir dir;
        // Holds each phase for 60 seconds, so the job still counts as converting long after
        // pdftoppm is done with one page.
        QStringList options{"--phase-delay-ms", "60000"};
        if (hangingConverter)
        {
            // Replaces the options altogether: the script itself keeps the job converting, so no
            // phase delay is needed.
            options = QStringList{"--pdftoppm", HangingConverter(dir)};
            QVERIFY(!options.last().isEmpty());
        }
        Service service;
        QVERIFY(service.Start(options));
        const QString id = NewId();
        QCOMPARE(service.Upload(id + ".pdf", MakeTestPdf(1)).status, 200);
        // The 90 seconds are longer than one phase of 60, should another phase come before
        // converting.
        QVERIFY(QTest::qWaitFor([&]() { return service.Status(id)["converting"].toBool(); }, 90000));
        // The service's children: the converter while it runs.
        const QString children =
            QString("/proc/%1/task/%1/children").arg(service.ProcessId());
        // Read afresh on each call. The "?" for an unreadable file is not empty, so it cannot pass
        // for a converter that has ended.
        auto converters = [&]() {
            QFile file(children);
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
        };
        if (hangingConverter)
            QVERIFY(QTest::qWaitFor([&]() { return !converters().isEmpty(); }, 30000));
        else
            QVERIFY(QTest::qWaitFor([&]() { return converters().isEmpty(); }, 30000));
        // Confirms that the delete below really falls into the conversion, in the second row after
        // the child process has gone.
        QVERIFY(service.Status(id)["converting"].toBool());
        QCOMPARE(service.Request("GET", service.Origin() + "/Delete.aspx?name=" + id + ".pdf&userhash=" + cHash).status,
                 200);
        QCOMPARE(service.Request("GET", service.Origin() + "/?status=" + id).status, 404);
        QVERIFY2(service.Output().contains("/Delete.aspx"), qPrintable(service.Output()));
        // Only the acceptance of a new upload is checked, because with these options its
        // conversion would be held up as well.
        QCOMPARE(service.Upload(NewId() + ".pdf", MakeTestPdf(1)).status, 200);
    }

    void servesOnlyTheJobsImages()
    {
        Service service;
        QVERIFY(service.Start());
        const QString id = NewId();
        QCOMPARE(service.Upload(id + ".pdf", MakeTestPdf(1)).status, 200);
        int polls = 0;
        QCOMPARE(service.WaitUntilConverted(id, &polls)["slidecount"].toInt(), 1);
        const QString base = service.Origin() + "/slides/" + id + "/";
        QCOMPARE(service.Request("GET", base + "Slide1.png").status, 200);
        // The document has one page, so the second slide is the first number past the end.
        QCOMPARE(service.Request("GET", base + "Slide2.png").status, 404);
        // The uploaded file is stored in the job's folder under this name, yet it must not be
        // reachable as a slide.
        QCOMPARE(service.Request("GET", base + "document.pdf").status, 404);
        QCOMPARE(service.Request("GET", base + "..%2Fdocument.pdf").status, 404);
        // A second upload under the same id is refused; the first stays.
        QCOMPARE(service.Upload(id + ".pdf", MakeTestPdf(2)).status, 409);
        // The refused upload had two pages, so a count of 2 here would reveal that it had replaced
        // the first.
        QCOMPARE(service.Status(id)["slidecount"].toInt(), 1);
    }
};

QTEST_MAIN(TestConversion)
#include "test_conversion.moc"
