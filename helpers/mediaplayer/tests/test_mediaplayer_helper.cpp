// TravikMediaPlayer as the media surface sees it: the real program as a
// child process on 127.0.0.1 playing clips that ffmpeg makes for the test,
// driven over the media channel by a small client written here, with the
// frames read from the segment the player creates.
#include "HelperServer.h"
#include "HttpTestServer.h"
#include "MediaPlayerProtocol.h"

#include <QColor>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSharedMemory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <vector>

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
            port_ = wantedPort_ ? wantedPort_ : HelperChannel::FreeLoopbackPort();
            token_ = token;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            if (!token.isEmpty())
                env.insert(TokenEnvironmentVariable, token);
            env.insert("TRAVIK_MEDIAPLAYER_EXTRA_ARGS", "--aout=dummy");
            for (auto it = extraEnv_.begin(); it != extraEnv_.end(); ++it)
                env.insert(it.key(), it.value());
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

        /// Set for the next Start.
        void SetEnvironment(const QString& name, const QString& value) { extraEnv_.insert(name, value); }
        /// A connection of its own to the player, once it listens.
        bool Open(QTcpSocket& socket)
        {
            for (int i = 0; i < 200 && process_.state() != QProcess::NotRunning; ++i)
            {
                socket.abort();
                socket.connectToHost(QHostAddress::LocalHost, port_);
                if (socket.waitForConnected(1000))
                    return true;
                QTest::qWait(50);
            }
            return false;
        }

        QProcess& Process() { return process_; }
        QTcpSocket& Socket() { return socket_; }
        quint16 Port() const { return port_; }
        /// The port the next Start gives the program (0: a free one).
        void UsePort(quint16 port) { wantedPort_ = port; }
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
        quint16 wantedPort_ = 0;
        QByteArray token_;
        QHash<QString, QString> extraEnv_;
    };

    /// True once the player has closed this connection.
    bool ClosedByPeer(QTcpSocket& socket, int ms = 30000)
    {
        return socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(ms);
    }

    bool IsSubsequence(const QList<int>& whole, const QList<int>& part)
    {
        int i = 0;
        for (int v : whole)
            if (i < part.size() && v == part[i])
                ++i;
        return i == part.size();
    }

    /// True for the port's own segment key or one of its later generations
    /// (taken when a segment of another size, left behind by an ended
    /// program, still has the port's key).
    bool IsKeyOfPort(const QString& key, quint16 port)
    {
        const QString base = MemoryKey(port);
        if (key == base)
            return true;
        bool number = false;
        return key.startsWith(base + "_") && key.mid(base.size() + 1).toInt(&number) > 0 && number;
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
        QVERIFY2(IsKeyOfPort(size.memoryKey, surface.Port()), qPrintable(size.memoryKey));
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

    void scalesFramesToTheFrameSide_data()
    {
        QTest::addColumn<QString>("side");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("larger than the video: its own size") << "64" << 64 << 48;
        QTest::newRow("half: the shape kept") << "32" << 32 << 24;
        QTest::newRow("not a number: its own size") << "x" << 64 << 48;
    }
    void scalesFramesToTheFrameSide()
    {
        QFETCH(QString, side);
        QFETCH(int, width);
        QFETCH(int, height);
        Surface surface;
        QVERIFY(surface.Start({"--frame-side", side}));
        QVERIFY(surface.Connect());
        surface.Open(Clip("redblue.mkv"), true, true);
        Message size;
        QVERIFY(surface.WaitForType(TypeVideoSize, &size));
        QCOMPARE(size.width, width);
        QCOMPARE(size.height, height);
        // Only frames of that size are shared, and the library draws them there.
        QVERIFY(surface.Attach(size));
        QSharedMemory segment(size.memoryKey);
        QVERIFY(segment.attach(QSharedMemory::ReadOnly));
        QCOMPARE(segment.size(), width * height * 4);
        QVERIFY(surface.WaitForColour(width / 2, height / 2, qRgb(255, 0, 0)));
        QVERIFY(surface.WaitForColour(width / 2, height / 2, qRgb(0, 0, 255)));
    }

    // A segment of another size left under the port's key (by a program
    // that had the port before) is not shared: the frames get a segment of
    // their own size under a key of their own.
    void segmentLeftUnderThePortsKey()
    {
        // A port whose key is free, so that this test's segment is the one left.
        quint16 port = 0;
        QSharedMemory left;
        for (int i = 0; i < 50 && port == 0; ++i)
        {
            const quint16 candidate = HelperChannel::FreeLoopbackPort();
            left.setKey(MemoryKey(candidate));
            if (left.create(128 * 96 * 4))
                port = candidate;
        }
        QVERIFY2(port != 0, qPrintable(left.errorString()));
        Surface surface;
        surface.UsePort(port);
        QVERIFY(surface.Start());
        QVERIFY(surface.Connect());
        surface.Open(Clip("redblue.mkv"), true, true);
        Message size;
        QVERIFY(surface.WaitForType(TypeVideoSize, &size));
        QVERIFY(size.memoryKey != MemoryKey(port));
        QVERIFY(surface.Attach(size));
        QSharedMemory segment(size.memoryKey);
        QVERIFY(segment.attach(QSharedMemory::ReadOnly));
        QCOMPARE(segment.size(), 64 * 48 * 4);
        QVERIFY(surface.WaitForColour(32, 24, qRgb(255, 0, 0)));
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
        QVERIFY2(second.memoryKey != first.memoryKey,
                 qPrintable(QString("%1 x %2 in %3, then %4").arg(first.width).arg(first.height).arg(first.memoryKey, second.memoryKey)));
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

    // An http source's redirects are followed only to http and https, each
    // hop checked, at most five: a world's web server cannot send the
    // player to a UDP listener on every interface, a local file or the
    // screen. The test's own server redirects; after a refused source the
    // player goes on with an allowed chain of redirects to another clip.
    void followsRedirectsOnlyToTheWeb_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("to a UDP listener") << "udp://@:PORT" << "Refused the redirect";
        QTest::newRow("to a local file") << "file://CLIP" << "Refused the redirect";
        QTest::newRow("to the screen") << "screen://" << "Refused the redirect";
        QTest::newRow("relative, then the screen") << "/hop?screen://" << "Refused the redirect";
        QTest::newRow("more than five hops") << "/hop?6" << "more than 5 redirects";
    }
    void followsRedirectsOnlyToTheWeb()
    {
        QFETCH(QString, target);
        QFETCH(QString, refusal);
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
        const quint16 udpPort = probe.localPort();
        probe.close();
        target.replace("PORT", QString::number(udpPort)).replace("CLIP", Clip("red.mkv"));
        QFile green(Clip("green.mkv"));
        QVERIFY(green.open(QIODevice::ReadOnly));
        const QByteArray greenBytes = green.readAll();

        HttpTestServer web;
        web.closeConnections = true;
        web.SetHandler([&](const TestHttpRequest& request) {
            const QUrl url(QString::fromUtf8(request.target));
            if (url.path() == "/clip.mkv")
                return TestHttpResponse::Redirect(302, target.toUtf8());
            if (url.path() == "/hop")
            {
                // "/hop?N": N more hops, then the clip; "/hop?ADDRESS": there.
                bool counted = false;
                const int left = url.query().toInt(&counted);
                if (!counted)
                    return TestHttpResponse::Redirect(301, url.query().toUtf8());
                return TestHttpResponse::Redirect(
                    307, left > 0 ? "/hop?" + QByteArray::number(left - 1) : QByteArray("/green.mkv"));
            }
            TestHttpResponse clip;
            clip.body = greenBytes;
            clip.headers << qMakePair(QByteArray("Content-Type"), QByteArray("video/x-matroska"));
            return clip;
        });
        QVERIFY(web.Listen());

        Surface surface;
        QVERIFY(surface.Start());
        QVERIFY(surface.Connect());
        surface.Send(SourceMessage(web.Url("/clip.mkv")).Serialize() + WriteTyped(TypePlay));
        bool played = false;
        QVERIFY(surface.WaitFor([&](const Message& m) {
            played = played || m.type == TypeVideoSize;
            return m.type == TypeError && m.errorText.contains(refusal);
        }));
        QVERIFY2(!played, "nothing of the refused source is played");
        // Nothing listens on the port the redirect named.
        QUdpSocket listener;
        QVERIFY2(listener.bind(QHostAddress::AnyIPv4, udpPort), "no UDP listener was opened");
        listener.close();

        // Redirects between web addresses are followed.
        surface.Send(SourceMessage(web.Url("/hop?2")).Serialize() + WriteTyped(TypePlay));
        Message size;
        QVERIFY(surface.WaitForType(TypeVideoSize, &size));
        QCOMPARE(size.width, 128);
        QCOMPARE(size.height, 96);
    }

    // A playlist from the web never opens a file of this machine; a web
    // entry of it plays.
    void webPlaylistsPlayOnlyWebEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("plays");
        QTest::newRow("local file by URL") << "file://CLIP" << false;
        QTest::newRow("web entry") << "WEB/green.mkv" << true;
    }
    void webPlaylistsPlayOnlyWebEntries()
    {
        QFETCH(QString, entry);
        QFETCH(bool, plays);
        QFile green(Clip("green.mkv"));
        QVERIFY(green.open(QIODevice::ReadOnly));
        const QByteArray greenBytes = green.readAll();
        HttpTestServer web;
        QVERIFY(web.Listen());
        entry.replace("CLIP", Clip("redblue.mkv")).replace("WEB", web.Url(""));
        web.SetHandler([&](const TestHttpRequest& request) {
            TestHttpResponse r;
            if (request.path() == "/list.m3u")
            {
                r.body = "#EXTM3U\n" + entry.toUtf8() + "\n";
                r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("audio/x-mpegurl"));
            }
            else
            {
                r.body = greenBytes;
                r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("video/x-matroska"));
            }
            return r;
        });
        Surface surface;
        QVERIFY(surface.Start());
        QVERIFY(surface.Connect());
        surface.Send(SourceMessage(web.Url("/list.m3u")).Serialize() + WriteTyped(TypePlay));
        bool refused = false;
        Message size;
        QVERIFY(surface.WaitFor([&](const Message& m) {
            refused = refused || (m.type == TypeError && m.errorText.contains("Refused the playlist entry"));
            if (m.type == TypeVideoSize)
                size = m;
            return refused || m.type == TypeVideoSize;
        }));
        QCOMPARE(refused, !plays);
        if (plays)
            QCOMPARE(size.width, 128);
    }

    // A looping source that cannot be played is tried again after growing
    // waits, tells its error once, and is given up after a bound.
    void failingLoopBacksOff_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("not found") << "/missing.mkv";
        QTest::newRow("redirect chain") << "/hop?3";
    }
    void failingLoopBacksOff()
    {
        QFETCH(QString, path);
        HttpTestServer web;
        int requests = 0;
        web.SetHandler([&](const TestHttpRequest& request) {
            ++requests;
            const QUrl url(QString::fromUtf8(request.target));
            if (url.path() == "/hop")
            {
                const int left = url.query().toInt();
                return TestHttpResponse::Redirect(
                    302, left > 0 ? "/hop?" + QByteArray::number(left - 1) : QByteArray("/missing.mkv"));
            }
            TestHttpResponse r;
            r.status = 404;
            r.reason = "Not Found";
            r.body = "gone";
            return r;
        });
        QVERIFY(web.Listen());
        Surface surface;
        surface.SetEnvironment("TRAVIK_MEDIA_RETRY_BASE_MS", "20");
        QVERIFY(surface.Start());
        QVERIFY(surface.Connect());
        TypedBooleanMessage loop;
        loop.value = true;
        surface.Send(SourceMessage(web.Url(path)).Serialize() + loop.Serialize() + WriteTyped(TypePlay));
        int errors = 0;
        QVERIFY(surface.WaitFor(
            [&](const Message& m) {
                errors += m.type == TypeError ? 1 : 0;
                return m.type == TypeError && m.errorText.contains("is not tried again");
            },
            nullptr, 120000));
        // The first failure and the end, nothing for the runs between.
        QCOMPARE(errors, 2);
        const int hops = path.startsWith("/hop") ? 4 : 0;
        // At most nine runs (the first and eight more), each at most twice.
        QVERIFY2(requests <= 9 * (hops + 1) * 2,
                 qPrintable(QString("%1 requests").arg(requests)));
        // Nothing more is fetched once it gave up (a marker fetch through the same server comes last).
        const int after = requests;
        QNetworkAccessManager manager;
        QNetworkReply* marker = manager.get(QNetworkRequest(QUrl(web.Url("/marker"))));
        QTRY_VERIFY_WITH_TIMEOUT(marker->isFinished(), 10000);
        marker->deleteLater();
        QCOMPARE(requests, after + 1);
    }

    // Connections that have not presented the token cost next to nothing:
    // they may send only the token message of the token's real size, wait a
    // limited time, and only a few wait at once (the oldest gives way). The
    // holder of the token is served after every one of them.
    void holdsNoConnectionBeforeTheToken_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("a token message declaring 1 MB") << "oversized";
        QTest::newRow("another message first") << "other";
        QTest::newRow("silent past the wait") << "silent";
        QTest::newRow("a ninth waiting connection") << "ninth";
    }
    void holdsNoConnectionBeforeTheToken()
    {
        QFETCH(QString, what);
        Surface surface;
        // The wait, shortened only where it is what the row tries.
        surface.SetEnvironment("TRAVIK_HELPER_TOKEN_WAIT_MS", what == "silent" ? "2000" : "600000");
        QVERIFY(surface.Start());
        std::vector<std::unique_ptr<QTcpSocket>> peers;
        const int count = what == "ninth" ? 9 : 1;
        for (int i = 0; i < count; ++i)
        {
            peers.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(surface.Open(*peers.back()));
        }
        QTcpSocket& first = *peers.front();
        if (what == "oversized")
        {
            // The type and a length of 1,000,000, then some of the bytes: a
            // reader waiting for them all would hold the connection.
            QByteArray head("\x0d\x00\x0f\x42\x40", 5);
            first.write(head + QByteArray(64 * 1024, 'x'));
        }
        else if (what == "other")
            first.write(WriteTyped(TypePlay));
        first.flush();
        QVERIFY2(ClosedByPeer(first), qPrintable(what));
        for (size_t i = 1; i < peers.size(); ++i)
            QVERIFY2(peers[i]->state() == QAbstractSocket::ConnectedState, "only the oldest gives way");
        QVERIFY(surface.Connect());
        QVERIFY(surface.WaitForState(Stopped));
        // The served connection turns away everyone still waiting.
        for (size_t i = 1; i < peers.size(); ++i)
            QVERIFY(ClosedByPeer(*peers[i]));
    }

    // A volume the library refuses (no audio output yet) is tried again at
    // most every 100 ms, never in a loop. The player writes each attempt
    // with its own clock into its debug output: ten attempts span at least
    // nine retry intervals (timers may fire 5 % early), where a busy retry
    // would make them within a millisecond. A loaded machine only makes the
    // timer later, so this holds under any load.
    void noBusyLoopWhileAVolumeWaits()
    {
        // A stream whose server never answers keeps the library without an
        // audio output: it refuses every volume, which stays pending.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket*> held;
        connect(&silent, &QTcpServer::newConnection, [&]() { held << silent.nextPendingConnection(); });
        Surface surface;
        surface.Process().setProcessChannelMode(QProcess::MergedChannels);
        QVERIFY(surface.Start({"--debug"}));
        QVERIFY(surface.Connect());
        // The marker is never handed to the library at all.
        surface.Send(SourceMessage(QString("http://127.0.0.1:%1/clip.mkv").arg(silent.serverPort())).Serialize() +
                     WriteVolume(-2) + WriteVolume(60) + WriteTyped(TypePlay));
        QVERIFY(surface.WaitForState(Opening));
        const QRegularExpression attempt("volume refused by the library, attempt (\\d+) at (\\d+) ms");
        QByteArray output;
        QList<qint64> times;
        QVERIFY(QTest::qWaitFor(
            [&]() {
                output += surface.Process().readAll();
                times.clear();
                auto it = attempt.globalMatch(QString::fromUtf8(output));
                while (it.hasNext())
                    times << it.next().captured(2).toLongLong();
                return times.size() >= 10;
            },
            60000));
        const qint64 span = times[9] - times[0];
        QVERIFY2(span >= 9 * 95, qPrintable(QString("ten attempts within %1 ms").arg(span)));
    }
};

QTEST_GUILESS_MAIN(TestMediaPlayerHelper)
#include "test_mediaplayer_helper.moc"
