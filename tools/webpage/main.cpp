// webshot URL OUT.png [WIDTH HEIGHT]: starts TravikWebBrowser the way a web
// surface does (segment, token, port), loads the page, waits until it has
// loaded and painted, and writes the segment as a PNG.
#include "BrowserProtocol.h"
#include "HelperServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QSharedMemory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>
#include <QThread>
#include <QUuid>

using namespace BrowserProtocol;

// Acts as the component's end of the browser protocol: it creates the shared memory, starts the
// helper process, connects to it as a socket client and lets its messages decide when to read the
// pixels. Returns 2 for bad arguments, 1 for a failed step.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 5)
    {
        err << "usage: webshot URL OUT.png [WIDTH HEIGHT]\n";
        return 2;
    }
    // Text that is no number becomes 0 here and is refused by the range check below.
    const int width = args.size() == 5 ? args[3].toInt() : 1024;
    const int height = args.size() == 5 ? args[4].toInt() : 768;
    if (width < 1 || height < 1 || width > MaxPageSide || height > MaxPageSide)
    {
        err << "webshot: the size must lie between 1 and " << MaxPageSide << "\n";
        return 2;
    }
    const quint16 port = HelperChannel::FreeLoopbackPort();
    QSharedMemory segment(IpcId(port, width, height));
    // Four bytes per pixel: 1024 x 768 needs 3145728 bytes. The segment must exist before the
    // helper starts, as its key goes on the command line.
    if (!segment.create(width * height * 4))
    {
        err << "webshot: cannot create the segment: " << segment.errorString() << "\n";
        return 1;
    }
    // The helper gets this token through its environment, and the socket's first message repeats
    // it.
    const QByteArray token = QUuid::createUuid().toByteArray();
    QProcess browser;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(TokenEnvironmentVariable, token);
    browser.setProcessEnvironment(env);
    browser.setProcessChannelMode(QProcess::ForwardedChannels);
    browser.start(QCoreApplication::applicationDirPath() + "/TravikWebBrowser",
                  {"--port", QString::number(port), "--id", segment.key(), "--pid",
                   QString::number(QCoreApplication::applicationPid())});
    QTcpSocket socket;
    HelperChannel::ConnectWithRetries(socket, port, 100);
    if (socket.state() != QAbstractSocket::ConnectedState)
    {
        err << "webshot: TravikWebBrowser did not answer\n";
        return 1;
    }
    ResizeMessage resize;
    resize.width = width;
    resize.height = height;
    socket.write(TypedStringMessage(TypeToken, QString::fromLatin1(token)).Serialize() + resize.Serialize() +
                 UrlMessage(args[1]).Serialize());
    Reader reader(Side::Component);
    bool loaded = false;
    QElapsedTimer clock, sinceLoad;
    clock.start();
    // After the load has ended, a second without paints counts as done.
    while (clock.elapsed() < 60000 && !(loaded && sinceLoad.elapsed() > 1000))
    {
        // The short wait lets both time limits be checked again while the helper is silent.
        if (!socket.waitForReadyRead(200))
            continue;
        for (const Message& m : reader.Append(socket.readAll()))
        {
            if (m.type == TypeLoadEnd)
            {
                loaded = true;
                sinceLoad.start();
            }
            else if (m.type == TypeDirtyRects && loaded)
                sinceLoad.restart();
        }
    }
    segment.lock();
    // QImage only wraps the segment's memory, so the deep copy must be made before the unlock.
    const QImage image = QImage(static_cast<const uchar*>(segment.constData()), width, height,
                                QImage::Format_ARGB32)
                             .copy();
    segment.unlock();
    socket.abort();
    browser.waitForFinished(10000);
    if (!image.save(args[2]))
    {
        err << "webshot: cannot write " << args[2] << "\n";
        return 1;
    }
    // Running out of time still writes the picture and returns 0; only this prefix tells.
    QTextStream(stdout) << (loaded ? "" : "(not fully loaded) ") << args[2] << "\n";
    return 0;
}
