// A 50-page PDF through the conversion stand-in (upload, status polls every
// 250 ms, slide list, every image downloaded) beside pdftoppm run directly
// with the same options on the same file, in the same run. Aim: the service
// within 1.2x of the direct conversion plus 0.5 s.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

namespace
{
    // This is also the number of image links the service must return for a run to count, so the
    // PDF and that check stay in step.
    const int cPages = 50;
    const int cWidth = 1280;
    const char* cHash = "A1ice-Session-7f3e9c";

    // Draws the PDF in memory, one number per page. The hue is the page number times 7: page 1
    // gets 7 and page 50 gets 350, so no two pages share a hue.
    QByteArray MakePdf()
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(72);
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPixelSize(180);
        painter.setFont(font);
        for (int i = 1; i <= cPages; ++i)
        {
            // The painter has already opened the first page, so a new one is started only from
            // page 2 on; otherwise the PDF would begin with a blank page.
            if (i > 1)
                writer.newPage();
            painter.fillRect(QRect(20, 20, 300, 200), QColor::fromHsv(i * 7 % 360, 200, 220));
            painter.drawText(QRect(0, 0, painter.device()->width(), painter.device()->height()), Qt::AlignCenter,
                             QString::number(i));
        }
        // Ending the painter finishes the document, so the bytes are complete before they are
        // returned.
        painter.end();
        return bytes;
    }

    const QByteArray& Pdf()
    {
        // Built on the first call and kept, so both benchmarks convert identical bytes.
        static const QByteArray pdf = MakePdf();
        return pdf;
    }

    // Sends one request and blocks in a local event loop until it finishes. Errors are not
    // reported: the caller gets whatever body arrived, possibly none.
    QByteArray Fetch(QNetworkAccessManager& manager, const QByteArray& method, const QString& url,
                     const QByteArray& body = QByteArray())
    {
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray data = reply->readAll();
        reply->deleteLater();
        return data;
    }

    // Waits in an event loop rather than sleeping, so network events are still handled meanwhile.
    void Wait(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    void BM_PdftoppmDirect(benchmark::State& state)
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("in.pdf"));
        file.open(QIODevice::WriteOnly);
        file.write(Pdf());
        // Closing flushes the data, so the separate pdftoppm process reads a whole file.
        file.close();
        for (auto _ : state)
        {
            // Blocks until the process exits. A height of -1 keeps the page's proportions at the
            // given width.
            QProcess::execute("pdftoppm", {"-png", "-scale-to-x", QString::number(cWidth), "-scale-to-y", "-1",
                                           file.fileName(), dir.filePath("page")});
        }
    }

    void BM_ThroughService(benchmark::State& state)
    {
        QTemporaryDir work;
        QProcess service;
        // Port 0 lets the system pick a free port, so the address has to be read from the
        // service's output.
        service.start(QString(TRAVIK_BIN_DIR) + "/conversion-service",
                      {"--listen", "127.0.0.1:0", "--work-dir", work.path(), "--slide-width", QString::number(cWidth),
                       "--accept-hashes", QString(TRAVIK_WEBSERVICE_FIXTURES) + "/accounts.json"});
        QString origin;
        // Ends once the address is found, or when no output comes within 10 seconds or the process
        // exits.
        while (origin.isEmpty() && service.waitForReadyRead(10000))
            while (service.canReadLine())
            {
                const QString line = QString::fromUtf8(service.readLine()).trimmed();
                // The prefix is 13 characters long, so the rest of the line is the origin.
                if (line.startsWith("listening on "))
                    origin = line.mid(13);
            }
        if (origin.isEmpty())
        {
            state.SkipWithError("the conversion service did not start");
            return;
        }
        QNetworkAccessManager manager;
        for (auto _ : state)
        {
            // A fresh id per iteration keeps each upload apart from the earlier ones.
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            Fetch(manager, "PUT", origin + "/upload/" + id + ".pdf?userhash=" + cHash, Pdf());
            for (;;)
            {
                const QJsonObject status =
                    QJsonDocument::fromJson(Fetch(manager, "GET", origin + "/?status=" + id)).object();
                // Absent fields read as false, so an empty or unparsable reply also ends the
                // polling; the slide count below then catches the failure.
                if (!status["uploading"].toBool() && !status["converting"].toBool() &&
                    !status["processingimages"].toBool())
                    break;
                Wait(250);
            }
            const QStringList urls = QString::fromUtf8(Fetch(manager, "GET", origin + "/?id=" + id + "/")).split(',');
            qint64 bytes = 0;
            for (const QString& url : urls)
                bytes += Fetch(manager, "GET", url.trimmed()).size();
            // Splitting an empty reply still gives one entry, which differs from 50 and so is
            // reported.
            if (urls.size() != cPages || bytes == 0)
                state.SkipWithError("the service did not deliver every slide");
            // The deletion is inside the timed loop and counts towards the result.
            Fetch(manager, "GET", origin + "/Delete.aspx?name=" + id + ".pdf&userhash=" + cHash);
        }
        service.terminate();
        service.waitForFinished(5000);
    }
}

// The conversion runs in other processes, so wall time is measured instead of this process's CPU
// time.
BENCHMARK(BM_PdftoppmDirect)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ThroughService)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    // Must be set before the application object is built, which picks the platform then; a value
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
