// mediashot CLIP OUT.png [SECONDS]: starts TravikMediaPlayer the way a media
// surface does, plays the clip, and writes the frame shown at that time
// (default 1 s) from the player's segment as a PNG.
#include "HelperServer.h"
#include "MediaPlayerProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSharedMemory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
#include <QUuid>

using namespace MediaPlayerProtocol;

// Starts the player, connects to it, sends it the clip, and keeps a copy of the newest frame until
// the player's status reaches the wanted time. Returns 2 for wrong arguments or a missing clip, 1
// when the player does not answer or no picture is saved.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 4)
    {
        err << "usage: mediashot CLIP OUT.png [SECONDS]\n";
        return 2;
    }
    const QFileInfo clip(args[1]);
    if (!clip.isFile())
    {
        err << "mediashot: no such file: " << args[1] << "\n";
        return 2;
    }
    // "2.5" becomes 2500 ms. Text that is no number converts to 0, so the first status after a
    // frame ends the wait.
    const qint64 atMs = args.size() == 4 ? qint64(args[3].toDouble() * 1000) : 1000;
    const quint16 port = HelperChannel::FreeLoopbackPort();
    const QByteArray token = QUuid::createUuid().toByteArray();
    QProcess player;
    // setProcessEnvironment replaces the whole environment, so the token is added to a copy of
    // this process's own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(TokenEnvironmentVariable, token);
    player.setProcessEnvironment(env);
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    player.start(QCoreApplication::applicationDirPath() + "/TravikMediaPlayer", {"--port", QString::number(port)});
    QTcpSocket socket;
    // start() does not wait until the player listens, hence the retries.
    HelperChannel::ConnectWithRetries(socket, port, 100);
    if (socket.state() != QAbstractSocket::ConnectedState)
    {
        err << "mediashot: TravikMediaPlayer did not answer\n";
        return 1;
    }
    // The token goes first, ahead of any command, and volume 0 is set before playing starts.
    socket.write(WriteToken(token) + SourceMessage("file://" + clip.absoluteFilePath()).Serialize() +
                 WriteVolume(0) + WriteTyped(TypePlay));
    Reader reader(Side::Component);
    QSharedMemory segment;
    int width = 0, height = 0;
    bool reached = false, ended = false;
    QImage frame;
    QElapsedTimer clock;
    clock.start();
    while (!reached && !ended && clock.elapsed() < 60000)
    {
        if (!socket.waitForReadyRead(200))
            continue;
        for (const Message& m : reader.Append(socket.readAll()))
        {
            if (m.type == TypeVideoSize)
            {
                // The size message names the shared memory the frames lie in. setKey detaches from
                // a segment attached earlier, so a later size message can move to a new one;
                // frames announced while nothing is attached are skipped.
                segment.setKey(m.memoryKey);
                width = m.width;
                height = m.height;
                if (!segment.attach())
                    err << "mediashot: cannot attach the frame: " << segment.errorString() << "\n";
            }
            else if (m.type == TypeFrameReady && segment.isAttached())
            {
                // The QImage only wraps the shared memory, so it is copied before the lock is
                // released; without copy() the kept frame would change with the segment.
                segment.lock();
                frame = QImage(static_cast<const uchar*>(segment.constData()), width, height, QImage::Format_RGB32)
                            .copy();
                segment.unlock();
            }
            else if (m.type == TypeStatus)
            {
                // Time alone is not enough: a frame must have been copied too. With 1000 ms
                // wanted, a status at 960 goes on and one at 1040 stops, with the frame copied
                // last before it.
                reached = !frame.isNull() && m.status.time >= atMs;
                ended = m.status.state == Ended;
            }
            else if (m.type == TypeError)
                err << "mediashot: " << m.errorText << "\n";
        }
    }
    // Dropping the connection comes first; the player then has up to 10 s to exit before the
    // QProcess destructor kills it.
    socket.abort();
    player.waitForFinished(10000);
    if (frame.isNull() || !frame.save(args[2]))
    {
        err << "mediashot: no frame was written to " << args[2] << "\n";
        return 1;
    }
    QTextStream(stdout) << args[2] << (reached ? "" : " (the clip ended before that time; its last frame)") << "\n";
    return 0;
}
