// TravikMediaPlayer as the media surface sees it: the real program as a
// child process on 127.0.0.1 playing clips that ffmpeg makes for the test,
// driven over the media channel by a small client written here, with the
// frames read from the segment the player creates.
#include "HelperServer.h"
#include "MediaPlayerProtocol.h"

#include <QColor>
#include <QFile>
#include <QProcess>
#include <QSharedMemory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <unistd.h>

using namespace MediaPlayerProtocol;

namespace
{
    QString Program() { return QString::fromLocal8Bit(qgetenv("TRAVIK_BIN_DIR")) + "/TravikMediaPlayer"; }

    /// The surface's side of one player.
    class Surface
    {
    public:
        Surface()
        {
            QObject::connect(&socket_, &QTcpSocket::readyRead, [this]() {
                for (const Message& m : reader_.Append(socket_.readAll()))
                {
                    if (m.type == TypeStatus)
                        states_ << int(m.status.state);
                    if (m.type == TypeFrameReady)
                        ++frames_;
                    received_ << m;
                }
            });
        }
        ~Surface()
        {
            socket_.abort();
            if (process_.state() != QProcess::NotRunning)
            {
                process_.terminate();
                if (!process_.waitForFinished(10000))
                    process_.kill();
                process_.waitForFinished(5000);
            }
        }

        bool Start(const QStringList& arguments = {}, const QByteArray& token = QUuid::createUuid().toByteArray(),
                   bool useDefaults = true)
        {
            port_ = HelperChannel::FreeLoopbackPort();
            token_ = token;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            if (!token.isEmpty())
                env.insert(TokenEnvironmentVariable, token);
            env.insert("TRAVIK_MEDIAPLAYER_EXTRA_ARGS", "--aout=dummy");
            process_.setProcessEnvironment(env);
            process_.start(Program(), useDefaults ? QStringList{"--port", QString::number(port_)} + arguments
                                                  : arguments);
            return process_.waitForStarted(10000);
        }

        bool Connect()
        {
            for (int attempt = 0; attempt < 200; ++attempt)
            {
                socket_.abort();
                socket_.connectToHost(QHostAddress::LocalHost, port_);
                if (socket_.waitForConnected(1000))
                {
                    Send(WriteToken(token_));
                    return true;
                }
                if (process_.state() == QProcess::NotRunning)
                    return false;
                QTest::qWait(50);
            }
            return false;
        }

        void Send(const QByteArray& message)
        {
            socket_.write(message);
            socket_.waitForBytesWritten(5000);
        }
        void Open(const QString& path, bool play = true, bool looping = false)
        {
            TypedBooleanMessage loop;
            loop.value = looping;
            Send(SourceMessage("file://" + path).Serialize() + WriteVolume(80) + loop.Serialize() +
                 (play ? WriteTyped(TypePlay) : QByteArray()));
        }

        /// Waits until a received message satisfies `match`; earlier ones
        /// are passed over.
        bool WaitFor(const std::function<bool(const Message&)>& match, Message* out = nullptr, int ms = 30000)
        {
            return QTest::qWaitFor(
                [&]() {
                    while (!received_.isEmpty())
                    {
                        const Message m = received_.takeFirst();
                        if (match(m))
                        {
                            if (out)
                                *out = m;
                            return true;
                        }
                    }
                    return false;
                },
                ms);
        }
        bool WaitForType(MessageType type, Message* out = nullptr, int ms = 30000)
        {
            return WaitFor([type](const Message& m) { return m.type == type; }, out, ms);
        }
        bool WaitForState(PlaybackState state, int ms = 30000)
        {
            return WaitFor([state](const Message& m) { return m.type == TypeStatus && m.status.state == state; },
                           nullptr, ms);
        }

        /// Attaches the segment named by a message 10.
        bool Attach(const Message& size)
        {
            segment_ = std::make_unique<QSharedMemory>(size.memoryKey);
            width_ = size.width;
            return segment_->attach() && segment_->size() >= size.width * size.height * 4;
        }
        QRgb Pixel(int x, int y)
        {
            segment_->lock();
            const QRgb value = reinterpret_cast<const QRgb*>(segment_->constData())[y * width_ + x];
            segment_->unlock();
            return value & 0xFFFFFF;
        }
        /// Waits until frames show roughly this colour at the centre.
        bool WaitForColour(int x, int y, QRgb colour)
        {
            return QTest::qWaitFor(
                [&]() {
                    const QRgb p = Pixel(x, y);
                    return qAbs(qRed(p) - qRed(colour)) < 40 && qAbs(qGreen(p) - qGreen(colour)) < 40 &&
                           qAbs(qBlue(p) - qBlue(colour)) < 40;
                },
                30000);
        }

        QProcess& Process() { return process_; }
        QTcpSocket& Socket() { return socket_; }
        quint16 Port() const { return port_; }
        QList<int> States() const { return states_; }
        int Frames() const { return frames_; }

    private:
        QProcess process_;
        QTcpSocket socket_;
        Reader reader_{Side::Component};
        QList<Message> received_;
        QList<int> states_;
        int frames_ = 0;
        std::unique_ptr<QSharedMemory> segment_;
        int width_ = 0;
        quint16 port_ = 0;
        QByteArray token_;
    };

    bool IsSubsequence(const QList<int>& whole, const QList<int>& part)
    {
        int i = 0;
        for (int v : whole)
            if (i < part.size() && v == part[i])
                ++i;
        return i == part.size();
    }
}

class TestMediaPlayerHelper : public QObject
{
    Q_OBJECT

    QTemporaryDir clips_;

    QString Clip(const QString& name) const { return clips_.filePath(name); }

    static bool Ffmpeg(const QStringList& arguments)
    {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments);
        return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(clips_.isValid());
        const QStringList video{"-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p"};
        QVERIFY(Ffmpeg(QStringList{"-f", "lavfi", "-i", "color=c=red:s=64x48:r=25:d=2"} + video + QStringList{Clip("red.mkv")}));
        QVERIFY(Ffmpeg(QStringList{"-f", "lavfi", "-i", "color=c=red:s=64x48:r=25:d=1", "-f", "lavfi", "-i",
                                   "color=c=blue:s=64x48:r=25:d=1", "-filter_complex", "[0][1]concat=n=2:v=1"} +
                       video + QStringList{Clip("redblue.mkv")}));
        QVERIFY(Ffmpeg(QStringList{"-f", "lavfi", "-i", "color=c=red:s=64x48:r=25:d=2", "-f", "lavfi", "-i",
                                   "sine=f=440:d=2", "-shortest"} +
                       video + QStringList{"-c:a", "pcm_s16le", Clip("sine.mkv")}));
        QVERIFY(Ffmpeg(QStringList{"-f", "lavfi", "-i", "color=c=green:s=128x96:r=25:d=2"} + video +
                       QStringList{Clip("green.mkv")}));
        QFile list(Clip("list.m3u"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        // Entries of their own, played by no other test.
        for (const char* entry : {"entry1.mkv", "entry2.mkv", "entry3.mkv"})
            QVERIFY(QFile::copy(Clip("red.mkv"), Clip(entry)));
        list.write((Clip("entry1.mkv") + "\n" + Clip("entry2.mkv") + "\n" + Clip("entry3.mkv") + "\n").toUtf8());
    }

    void refusesToStart_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("no arguments") << "none";
        QTest::newRow("--port last") << "port last";
        QTest::newRow("port in use") << "in use";
        QTest::newRow("no token") << "no token";
    }
    void refusesToStart()
    {
        QFETCH(QString, what);
        Surface surface;
        QTcpServer blocker;
        if (what == "none")
            QVERIFY(surface.Start({}, "t", false));
        else if (what == "port last")
            QVERIFY(surface.Start({"--debug", "--port"}, "t", false));
        else if (what == "no token")
            QVERIFY(surface.Start({}, QByteArray()));
        else
        {
            QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
            QVERIFY(surface.Start({"--port", QString::number(blocker.serverPort())}, "t", false));
        }
        QVERIFY(surface.Process().waitForFinished(30000));
        QCOMPARE(surface.Process().exitCode(), 1);
    }

    void servesTheTokenHolderAndEndsWithIt()
    {
        Surface surface;
        QVERIFY(surface.Start());
        QTcpSocket intruder;
        for (int i = 0; i < 200 && intruder.state() != QAbstractSocket::ConnectedState; ++i)
        {
            intruder.abort();
            intruder.connectToHost(QHostAddress::LocalHost, surface.Port());
            if (!intruder.waitForConnected(1000))
                QTest::qWait(50);
        }
        intruder.write(WriteToken("wrong") + WriteTyped(TypePlay));
        intruder.waitForBytesWritten(5000);
        QVERIFY(intruder.state() == QAbstractSocket::UnconnectedState || intruder.waitForDisconnected(10000));
        QVERIFY(surface.Connect());
        // The latest status comes as soon as the surface is served.
        QVERIFY(surface.WaitForState(Stopped));
        surface.Socket().disconnectFromHost();
        QVERIFY(surface.Process().waitForFinished(30000));
        QCOMPARE(surface.Process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(surface.Process().exitCode(), 0);
    }

    void playsIntoTheSegment()
    {
        Surface surface;
        QVERIFY(surface.Start());
        QVERIFY(surface.Connect());
        surface.Open(Clip("redblue.mkv"));
        Message size;
        QVERIFY(surface.WaitForType(TypeVideoSize, &size));
        QCOMPARE(size.width, 64);
        QCOMPARE(size.height, 48);
        QCOMPARE(size.memoryKey, MemoryKey(surface.Port()));
        QVERIFY(surface.Attach(size));
        QVERIFY(surface.WaitForType(TypeFrameReady));
        QVERIFY(surface.WaitForColour(32, 24, qRgb(255, 0, 0)));
        QVERIFY(surface.WaitForColour(32, 24, qRgb(0, 0, 255)));
        QVERIFY(surface.WaitForState(Ended));
        QVERIFY2(IsSubsequence(surface.States(), {Opening, Playing, Ended}),
                 qPrintable(QString("states: %1").arg([&] {
                     QStringList s;
                     for (int v : surface.States())
                         s << PlaybackStateToString(v);
                     return s.join(' ');
                 }())));
        // Without looping it stays at the end; Play starts from the beginning.
        const int frames = surface.Frames();
        surface.Send(WriteTyped(TypePlay));
        QVERIFY(surface.WaitForState(Playing));
        QVERIFY(surface.WaitForColour(32, 24, qRgb(255, 0, 0)));
        QVERIFY(QTest::qWaitFor([&]() { return surface.Frames() > frames; }, 10000));
    }

    void loopsAndPlaysPlaylists_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<bool>("looping");
        QTest::newRow("looping") << "red.mkv" << true;
        QTest::newRow("playlist of three") << "list.m3u" << false;
    }
    void loopsAndPlaysPlaylists()
    {
        QFETCH(QString, clip);
        QFETCH(bool, looping);
        Surface surface;
        surface.Process().setProcessChannelMode(QProcess::MergedChannels);
        QVERIFY(surface.Start());
        QVERIFY(surface.Connect());
        surface.Open(Clip(clip), true, looping);
        Message size;
        QVERIFY(surface.WaitForType(TypeVideoSize, &size));
        QCOMPARE(size.width, 64); // for the playlist: its first entry plays
        if (looping)
        {
            QVERIFY(surface.WaitForState(Ended));
            QVERIFY(surface.WaitForState(Playing));
        }
        else
        {
            QByteArray output;
            QVERIFY(QTest::qWaitFor([&]() {
                output += surface.Process().readAll();
                return output.contains("Playlist parsed with 3 items");
            }, 30000));
        }
    }

    void obeysCommands()
    {
        Surface surface;
        QVERIFY(surface.Start());
        QVERIFY(surface.Connect());
        surface.Open(Clip("redblue.mkv"));
        Message size;
        QVERIFY(surface.WaitForType(TypeVideoSize, &size));
        QVERIFY(surface.Attach(size));
        QVERIFY(surface.WaitForState(Playing));
        QVERIFY(surface.WaitFor([](const Message& m) { return m.type == TypeStatus && m.status.pausable; }));
        surface.Send(WriteTyped(TypePause));
        QVERIFY(surface.WaitForState(Paused));
        const int framesWhenPaused = surface.Frames();
        // Pause while paused resumes: the library's pause toggles.
        surface.Send(WriteTyped(TypePause));
        QVERIFY(surface.WaitForState(Playing));
        QVERIFY2(surface.Frames() - framesWhenPaused <= 1, "no frame notices while paused");
        surface.Send(WriteTyped(TypeTogglePlay));
        QVERIFY(surface.WaitForState(Paused));
        surface.Send(WriteTyped(TypeTogglePlay));
        QVERIFY(surface.WaitForState(Playing));
        surface.Send(WriteSeek(1500));
        QVERIFY(surface.WaitForColour(32, 24, qRgb(0, 0, 255)));
        surface.Send(WriteTyped(TypeStop));
        QVERIFY(surface.WaitForState(Stopped));
    }

    void stopsWhileOpening()
    {
        // A stream whose server never answers stays in Opening.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket*> held;
        connect(&silent, &QTcpServer::newConnection, [&]() { held << silent.nextPendingConnection(); });
        Surface surface;
        QVERIFY(surface.Start());
        QVERIFY(surface.Connect());
        surface.Send(SourceMessage(QString("http://127.0.0.1:%1/clip.mkv").arg(silent.serverPort())).Serialize() +
                     WriteTyped(TypePlay));
        QVERIFY(surface.WaitForState(Opening));
        surface.Send(WriteTyped(TypeStop));
        QVERIFY(surface.WaitForState(Stopped));
    }

    void largerSecondSourceGetsItsOwnSegment()
    {
        Surface surface;
        QVERIFY(surface.Start());
        QVERIFY(surface.Connect());
        surface.Open(Clip("red.mkv"));
        Message first;
        QVERIFY(surface.WaitForType(TypeVideoSize, &first));
        QVERIFY(surface.Attach(first)); // the surface holds the 64 x 48 segment
        surface.Open(Clip("green.mkv"));
        Message second;
        QVERIFY(surface.WaitForType(TypeVideoSize, &second));
        QCOMPARE(second.width, 128);
        QCOMPARE(second.height, 96);
        QVERIFY(second.memoryKey != first.memoryKey);
        QVERIFY(surface.Attach(second));
        QVERIFY(surface.WaitForColour(64, 48, qRgb(0, 128, 0)));
    }

    void refusesSources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("screen") << "screen://";
        QTest::newRow("capture device") << "v4l2:///dev/video0";
        QTest::newRow("no scheme") << "/etc/passwd";
        QTest::newRow("ftp") << "ftp://127.0.0.1/x.mkv";
    }
    void refusesSources()
    {
        QFETCH(QString, source);
        Surface surface;
        QVERIFY(surface.Start());
        QVERIFY(surface.Connect());
        surface.Send(SourceMessage(source).Serialize() + WriteTyped(TypePlay));
        Message error;
        QVERIFY(surface.WaitForType(TypeError, &error));
        QVERIFY2(error.errorText.contains("Refused media source"), qPrintable(error.errorText));
    }

    void noBusyLoopWhileAVolumeWaits()
    {
        Surface surface;
        QVERIFY(surface.Start());
        QVERIFY(surface.Connect());
        // A clip without sound: the library refuses every volume, which
        // stays pending; the marker is never handed to it at all.
        TypedBooleanMessage loop;
        loop.value = true;
        surface.Send(SourceMessage("file://" + Clip("red.mkv")).Serialize() + WriteVolume(-2) + WriteVolume(60) +
                     loop.Serialize() + WriteTyped(TypePlay));
        QVERIFY(surface.WaitForType(TypeVideoSize));
        auto cpuTicks = [&]() {
            QFile stat(QString("/proc/%1/stat").arg(surface.Process().processId()));
            stat.open(QIODevice::ReadOnly);
            const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
            return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime + stime
        };
        QElapsedTimer wall;
        wall.start();
        const qint64 before = cpuTicks();
        const int frames = surface.Frames();
        // 50 frames are two seconds of the clip.
        QVERIFY(QTest::qWaitFor([&]() { return surface.Frames() - frames >= 50; }, 30000));
        const double cpuSeconds = double(cpuTicks() - before) / double(sysconf(_SC_CLK_TCK));
        const double wallSeconds = wall.elapsed() / 1000.0;
        QVERIFY2(cpuSeconds < wallSeconds / 10, qPrintable(QString("%1 s of CPU in %2 s").arg(cpuSeconds).arg(wallSeconds)));
    }
};

QTEST_GUILESS_MAIN(TestMediaPlayerHelper)
#include "test_mediaplayer_helper.moc"
