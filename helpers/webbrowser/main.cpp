// TravikWebBrowser --port PORT --id KEY [--pid PID] [--debug]
// The connection token comes in the environment (TRAVIK_WEBBROWSER_TOKEN).
// Exit code 1 when the program could not start, otherwise 0.
#include "TravikWebBrowser.h"

#include <QDebug>

int main(int argc, char** argv)
{
    TravikWebBrowserApplication::PrepareEnvironment();
    TravikWebBrowserApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    TravikWebBrowser browser(arguments);
    if (!browser.IsStarted())
        return 1;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &browser, &TravikWebBrowser::Cleanup);
    const int result = app.exec();
    if (browser.Debug())
        qDebug() << "app.exec() returned with" << result;
    return result;
}
