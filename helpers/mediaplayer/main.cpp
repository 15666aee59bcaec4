// TravikMediaPlayer --port PORT [--pid PID] [--debug]
// The connection token comes in the environment (TRAVIK_MEDIAPLAYER_TOKEN).
// Exit code 1 when the program could not start, otherwise 0.
#include "TravikMediaPlayer.h"

#include <QDebug>

int main(int argc, char** argv)
{
    TravikMediaPlayerApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    TravikMediaPlayer player(arguments);
    if (!player.IsStarted())
        return 1;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &player, &TravikMediaPlayer::Cleanup);
    const int result = app.exec();
    if (player.Debug())
        qDebug() << "app.exec() returned with" << result;
    return result;
}
