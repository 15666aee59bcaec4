// The media player helper on a 1280 x 720 clip at 25 frames a second for
// 10 s (made with ffmpeg): frame notices per second beside the clip's own
// frame rate, measured in the same run (aim: at least 0.95 of it), and the
// program's CPU time per frame.
#include <benchmark/benchmark.h>

#include "HelperServer.h"
#include "MediaPlayerProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <unistd.h>

using namespace MediaPlayerProtocol;

namespace
{
    const int cFps = 25;
    const int cSeconds = 10;

    // Reads the user and system time a process has used so far, in seconds, from its /proc stat
    // line. The result is 0 when that entry can't be opened, as once the process has ended and
    // been waited for.
    double CpuSeconds(qint64 pid)
    {
        QFile stat(QString("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        // The line is cut after the ')' that ends the process name, since the name may hold spaces
        // itself. Counted from the state field as 0, fields 11 and 12 are user and system time in
        // clock ticks: 40 + 10 ticks at 100 a second give 0.5 s.
        const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
        return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }

    void BM_FrameNotices720p(benchmark::State& state)
    {
        QTemporaryDir dir;
        const QString clip = dir.filePath("clip.mkv");
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                QString("testsrc2=s=1280x720:r=%1:d=%2").arg(cFps).arg(cSeconds), "-c:v", "mpeg4",
                                "-q:v", "4", clip});
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        {
            state.SkipWithError("ffmpeg could not make the clip");
            return;
        }
        for (auto _ : state)
        {
            const quint16 port = HelperChannel::FreeLoopbackPort();
            const QByteArray token = QUuid::createUuid().toByteArray();
            QProcess player;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(TokenEnvironmentVariable, token);
            env.insert("TRAVIK_MEDIAPLAYER_EXTRA_ARGS", "--aout=dummy");
            player.setProcessEnvironment(env);
            player.start(QString(TRAVIK_BIN_DIR) + "/TravikMediaPlayer", {"--port", QString::number(port)});
            QTcpSocket socket;
            HelperChannel::ConnectWithRetries(socket, port, 100);
            // The token goes out ahead of the source and the play request, all in one write.
            socket.write(WriteToken(token) + SourceMessage("file://" + clip).Serialize() + WriteTyped(TypePlay));
            Reader reader(Side::Component);
            int frames = 0;
            bool sized = false, ended = false;
            QElapsedTimer sinceSize;
            double cpuAtSize = 0;
            QElapsedTimer clock;
            clock.start();
            // Ends with the clip or after 60 s; the 200 ms wait below lets the limit be checked
            // while nothing arrives.
            while (!ended && clock.elapsed() < 60000)
            {
                if (!socket.waitForReadyRead(200))
                    continue;
                for (const Message& m : reader.Append(socket.readAll()))
                {
                    if (m.type == TypeVideoSize)
                    {
                        // Playback starts over with the frame format here.
                        sized = true;
                        // Count, time and CPU restart together at each size message, so the
                        // player's start and the opening of the clip stay out of the rates.
                        frames = 0;
                        sinceSize.start();
                        cpuAtSize = CpuSeconds(player.processId());
                    }
                    else if (m.type == TypeFrameReady && sized)
                        ++frames;
                    else if (m.type == TypeStatus && m.status.state == Ended && sized)
                        ended = true;
                }
            }
            const double seconds = sinceSize.elapsed() / 1000.0;
            // Taken before the player is waited for: after that its /proc entry is gone,
            // CpuSeconds gives 0 and the difference would turn negative.
            const double cpu = CpuSeconds(player.processId()) - cpuAtSize;
            socket.abort();
            player.waitForFinished(10000);
            // Frames count only after a size message, so zero frames also covers a run in which
            // none came and sinceSize never started.
            if (!ended || frames == 0)
            {
                state.SkipWithError("the clip did not play to its end");
                return;
            }
            // The clip's own rate over the same playing time is the bound.
            state.counters["notices_per_s"] = frames / seconds;
            state.counters["clip_fps"] = cFps;
            // For example, 240 notices in 10 s are 24 a second, and 24 / 25 gives 0.96.
            state.counters["ratio_to_clip"] = frames / seconds / cFps;
            state.counters["frames"] = frames;
            state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / frames;
        }
    }
}

// One iteration plays the whole clip. This process mostly waits for the player, which real time
// shows and its own CPU time would not.
BENCHMARK(BM_FrameNotices720p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
