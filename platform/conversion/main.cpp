// conversion-service --listen 127.0.0.1:PORT --work-dir DIR [options]
// Serves the document-conversion stand-in and prints its origin, then runs
// until it is terminated.
#include "ConversionService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

namespace
{
    // Both bounds are allowed. Empty text, trailing letters as in "12x" and numbers out of range
    // give false and leave `out` untouched.
    bool ParseNumber(const QString& text, qint64 min, qint64 max, qint64* out)
    {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        if (!ok || value < min || value > max)
            return false;
        *out = value;
        return true;
    }
}

// Exit code 2 means a bad option value, 1 a service that could not start; otherwise the code is
// that of the event loop.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    StandInQuitOnSignals(&app);

    QCommandLineParser parser;
    parser.setApplicationDescription("Local stand-in of the document-conversion service.");
    parser.addHelpOption();
    const QCommandLineOption listen("listen", "Address and port (port 0: any free port).", "host:port",
                                    "127.0.0.1:0");
    const QCommandLineOption workDir("work-dir", "Folder for uploads and slide images (default: a temporary one).",
                                     "dir");
    const QCommandLineOption publicUrl("public-url", "Origin written into slide lists.", "url");
    const QCommandLineOption cert("cert", "PEM certificate: serve HTTPS.", "file");
    const QCommandLineOption key("key", "PEM private key of --cert.", "file");
    const QCommandLineOption maxUpload("max-upload", "Largest document in bytes.", "bytes",
                                       QString::number(100 * 1024 * 1024));
    const QCommandLineOption maxPages("max-pages", "Most pages of a document.", "n", "300");
    const QCommandLineOption timeout("timeout", "Seconds a converter may run.", "s", "120");
    const QCommandLineOption slideWidth("slide-width", "Width of the slide images in pixels.", "px", "1280");
    const QCommandLineOption acceptHashes("accept-hashes", "Accounts file whose \"Userhash\" values are accepted.",
                                          "file", TRAVIK_CONVERSION_DEFAULT_ACCOUNTS);
    const QCommandLineOption phaseDelay("phase-delay-ms", "Each phase lasts at least this long.", "ms", "0");
    const QCommandLineOption pdftoppm("pdftoppm", "The pdftoppm program.", "path", "pdftoppm");
    const QCommandLineOption soffice("soffice", "The LibreOffice program.", "path", "soffice");
    const QCommandLineOption retention("retention", "Seconds finished conversions are kept.", "s", "3600");
    const QCommandLineOption maxJobs("max-jobs", "Conversions kept at once.", "n", "64");
    const QCommandLineOption maxConnections("max-connections", "Connections served at once.", "n", "32");
    const QCommandLineOption idleTimeout("idle-timeout", "Seconds a connection may stay idle.", "s", "30");
    parser.addOptions({listen, workDir, publicUrl, cert, key, maxUpload, maxPages, timeout, slideWidth, acceptHashes,
                       phaseDelay, pdftoppm, soffice, retention, maxJobs, maxConnections, idleTimeout});
    // Handles --help and unknown options itself by ending the program, so the code below sees only
    // known options.
    parser.process(app);

    QTextStream err(stderr);
    ConversionOptions options;
    const QString listenText = parser.value(listen);
    // The last colon separates the port, so an IPv6 address keeps its own: "::1:8080" gives "::1"
    // and 8080. No colon (-1) and an empty host (0) are both refused below, as are host names,
    // since setAddress takes numeric addresses only.
    const int colon = listenText.lastIndexOf(':');
    qint64 port = -1;
    if (colon <= 0 || !options.address.setAddress(listenText.left(colon)) ||
        !ParseNumber(listenText.mid(colon + 1), 0, 65535, &port))
    {
        err << "conversion-service: --listen wants host:port, not \"" << listenText << "\"\n";
        return 2;
    }
    options.port = quint16(port);
    // Ties an option to its range and its parsed value. It holds a reference, so the option
    // objects must outlive the table, as they do here.
    struct NumberOption
    {
        const QCommandLineOption& option;
        qint64 min, max;
        qint64 value;
    };
    // The order is fixed: the values are read back by index further down, so a new row belongs at
    // the end or the indexes must move with it. The limits also keep later int arithmetic in
    // range: the longest timeout, 86400 s, becomes 86,400,000 ms in the service.
    NumberOption numbers[] = {{maxUpload, 1, qint64(2) * 1024 * 1024 * 1024 - 1, 0},
                              {maxPages, 1, 100000, 0},
                              {timeout, 1, 86400, 0},
                              {slideWidth, 16, 8192, 0},
                              {phaseDelay, 0, 600000, 0},
                              {retention, 1, 86400 * 365, 0},
                              {maxJobs, 1, 100000, 0},
                              {maxConnections, 1, 10000, 0},
                              {idleTimeout, 1, 3600, 0}};
    // The first value out of range ends the program, before any of them reaches `options`.
    for (NumberOption& n : numbers)
    {
        if (!ParseNumber(parser.value(n.option), n.min, n.max, &n.value))
        {
            err << "conversion-service: --" << n.option.names().first() << " wants a number from " << n.min
                << " to " << n.max << ", not \"" << parser.value(n.option) << "\"\n";
            return 2;
        }
    }
    options.maxUploadBytes = numbers[0].value;
    // The casts to int lose nothing, as the largest limit among these rows is 86400 * 365 =
    // 31,536,000.
    options.maxPages = int(numbers[1].value);
    options.timeoutSeconds = int(numbers[2].value);
    options.slideWidth = int(numbers[3].value);
    options.phaseDelayMs = int(numbers[4].value);
    options.retentionSeconds = int(numbers[5].value);
    options.maxJobs = int(numbers[6].value);
    options.maxConnections = int(numbers[7].value);
    options.idleTimeoutSeconds = int(numbers[8].value);
    // Stays empty when the option is not given; Start then uses the service's own origin.
    options.publicUrl = parser.value(publicUrl);
    options.certificateFile = parser.value(cert);
    options.keyFile = parser.value(key);
    options.acceptHashesFile = parser.value(acceptHashes);
    options.pdftoppm = parser.value(pdftoppm);
    options.soffice = parser.value(soffice);
    // Declared before the service and so destroyed after it: the service first stops a running
    // converter, then the temporary folder is deleted with all job folders in it. A folder given
    // by --work-dir is left in place.
    QTemporaryDir temporary;
    options.workDir = parser.isSet(workDir) ? parser.value(workDir) : temporary.path();

    // The service keeps its own copy of the options, so changing them here afterwards has no
    // effect.
    ConversionService service(options);
    if (!service.Start())
    {
        err << "conversion-service: " << service.ErrorString() << "\n";
        return 1;
    }
    // ConversionServiceProcess in the tests waits for this exact prefix and takes the rest of the
    // line as the origin. It comes only after Start succeeded, so the port is open by then, and
    // Qt::endl flushes it to a waiting reader.
    QTextStream(stdout) << "listening on " << service.Origin() << Qt::endl;
    return app.exec();
}
