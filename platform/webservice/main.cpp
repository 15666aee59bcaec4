// travik-webservice [--port N] [--data DIR] [--world HOST:PORT] [--reports DIR]
// Serves the stand-in web service on 127.0.0.1 and prints its origin, then
// runs until it is terminated.
#include "WebService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

// Turns the command line into a running service: the port and world address are checked first,
// then the service is set up and started, and its origin is printed before the event loop takes
// over. A bad port or world ends with exit code 2, a failed start with 1. Errors go to stderr, so
// stdout carries text only once the service listens.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    StandInQuitOnSignals(&app);

    QCommandLineParser parser;
    parser.setApplicationDescription("Local stand-in of the web service and static file store.");
    parser.addHelpOption();
    QCommandLineOption portOption("port", "Port on 127.0.0.1 (0: any free port).", "port", "0");
    QCommandLineOption dataOption("data", "Fixture folder.", "dir", TRAVIK_WEBSERVICE_DATA_DIR);
    QCommandLineOption worldOption("world", "The world server the worlds' login URLs name.", "host:port",
                                   "127.0.0.1:2345");
    parser.addOption(portOption);
    parser.addOption(dataOption);
    parser.addOption(worldOption);
    QCommandLineOption reportsOption("reports", "Folder that receives each support report as report-<n>.txt.", "dir");
    parser.addOption(reportsOption);
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The range is checked before the cast to quint16 below, which would wrap: 70000 would become
    // port 4464.
    if (!ok || port > 65535)
    {
        err << "travik-webservice: --port wants a number from 0 to 65535, not \"" << parser.value(portOption) << "\"\n";
        return 2;
    }
    QString worldHost;
    quint16 worldPort = 0;
    if (!WebServiceStandIn::ParseWorldAddress(parser.value(worldOption), worldHost, worldPort))
    {
        err << "travik-webservice: --world wants HOST:PORT (a port from 1 to 65535), not \"" << parser.value(worldOption)
            << "\"\n";
        return 2;
    }
    WebServiceStandIn service(parser.value(dataOption));
    // World address and reports folder are set before Start, so they are in place for the first
    // request.
    service.SetWorldAddress(worldHost, worldPort);
    service.SetReportsDir(parser.value(reportsOption));
    if (!service.Start(quint16(port)))
    {
        err << "travik-webservice: " << service.ErrorString() << "\n";
        return 1;
    }
    // Qt::endl flushes, so a program reading through a pipe gets this line at once. The origin
    // stays the last word, because the tests cut it out there.
    out << "travik-webservice listening on " << service.Origin() << Qt::endl;
    out << "Point the client at it: file \"halvorsoft\", section \"services\", keys \"service origin\" and "
           "\"static store origin\" = "
        << service.Origin() << Qt::endl;
    out << "The worlds' login URLs name the world server " << worldHost << ":" << worldPort << Qt::endl;
    return app.exec();
}
