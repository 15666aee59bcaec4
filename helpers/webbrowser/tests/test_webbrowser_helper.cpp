// TravikWebBrowser as the web surface sees it: the real program as a child
// process on 127.0.0.1 with a System V shared-memory segment this test
// creates, driven over the browser channel by a small client written here;
// with the test engine for the channel's rules and with Qt WebEngine for a
// real page.
#include "BrowserProtocol.h"
#include "HelperServer.h"
#include "HttpTestServer.h"
#include "TestEngineClient.h"
#include "TravikWebBrowser.h"

#include <QProcess>
#include <QSharedMemory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>
#include <QtTest>

#include <cstring>
#include <memory>

using namespace BrowserProtocol;

namespace
{
    // TRAVIK_BIN_DIR has to be set for the test run. Without it the path becomes
    // "/TravikWebBrowser" and Start fails unless a program happens to be there.
    QString Program() { return QString::fromLocal8Bit(qgetenv("TRAVIK_BIN_DIR")) + "/TravikWebBrowser"; }

    /// The component's side: the segment, the program and the connection.
    class Surface
    {
    public:
        explicit Surface(bool testEngine = true) : testEngine_(testEngine)
        {
            // Messages are collected only when the socket gets to read, in practice while WaitFor
            // or qWait runs the event loop. One chunk of bytes may complete several messages or
            // none.
            QObject::connect(&socket_, &QTcpSocket::readyRead,
                             [this]() { received_ += reader_.Append(socket_.readAll()); });
        }
        ~Surface()
        {
            // Closed before the members go: reader_ and received_ are destroyed ahead of socket_,
            // whose handler uses them.
            socket_.abort();
            if (process_.state() != QProcess::NotRunning)
            {
                // Asks the program to end and gives it ten seconds to clean up before it is
                // killed.
                process_.terminate();
                if (!process_.waitForFinished(10000))
                    process_.kill();
                process_.waitForFinished(5000);
            }
        }

        /// Creates the segment for width x height (when asked) and starts the
        /// program with these options in place of the defaults.
        bool Start(int width, int height, bool createSegment = true, const QStringList& extra = {},
                   const QByteArray& token = "t0k3n-" + QUuid::createUuid().toByteArray(),
                   const QStringList& replaceDefaults = {})
        {
            // The port is picked before anything else because the segment key is made from it
            // together with the page size.
            port_ = HelperChannel::FreeLoopbackPort();
            token_ = token;
            key_ = IpcId(port_, width, height);
            width_ = width;
            height_ = height;
            // The segment has to exist before the program runs, since the program attaches to it
            // while starting. Passing false for createSegment provokes that failure.
            if (createSegment && !CreateSegment(width, height))
                return false;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // An empty token adds no variable, but the child still inherits this process's
            // environment. The "no token" row relies on the variable being unset there, and
            // popupCopy sets it, so that test has to come later.
            if (!token.isEmpty())
                env.insert(TokenEnvironmentVariable, token);
            env.insert("TRAVIK_WEBBROWSER_TEST_ENGINE", testEngine_ ? "1" : "0");
            // A short interval for the parent check, so that the "dead parent" row ends quickly.
            env.insert("TRAVIK_WEBBROWSER_PARENT_CHECK_MS", "100");
            // Moves the user data folder into the temporary directory; Profile() below builds its
            // path on this.
            env.insert("HOME", home_.path());
            process_.setProcessEnvironment(env);
            process_.setWorkingDirectory(home_.path());
            process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // When replaceDefaults is given, it stands for the whole command line and extra is
            // dropped too.
            process_.start(Program(), replaceDefaults.isEmpty()
                                          ? QStringList{"--port", QString::number(port_), "--id", key_} + extra
                                          : replaceDefaults);
            // True means only that the process was launched. A program that then refuses to start
            // shows it by its exit code, which refusesToStart checks.
            return process_.waitForStarted(10000);
        }

        bool CreateSegment(int width, int height)
        {
            auto segment = std::make_unique<QSharedMemory>(IpcId(port_, width, height));
            // Four bytes per pixel: a 20 x 10 page needs 800. If the key is already taken, the
            // existing segment is attached instead.
            if (!segment->create(width * height * 4) && !segment->attach())
                return false;
            // Replaces the old segment only once the new one is there, so a failure leaves the
            // current one readable.
            segment_ = std::move(segment);
            return true;
        }

        /// Connects as the surface does: again every 50 ms while refused.
        bool Connect(bool sendToken = true)
        {
            for (int attempt = 0; attempt < 200; ++attempt)
            {
                socket_.abort();
                socket_.connectToHost(QHostAddress::LocalHost, port_);
                if (socket_.waitForConnected(1000))
                {
                    if (sendToken)
                        Send(TypedStringMessage(TypeToken, QString::fromLatin1(token_)).Serialize());
                    return true;
                }
                // A program that has ended will not start listening any more, so the remaining
                // attempts are skipped.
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
        // Pixel uses width_ as the row length, so the new size is noted here along with the
        // message. CreateSegment for that size has to come first: the program ends when it finds
        // no segment under the new key.
        void Resize(int width, int height)
        {
            ResizeMessage m;
            m.width = width;
            m.height = height;
            width_ = width;
            height_ = height;
            Send(m.Serialize());
        }

        /// Waits (running the event loop) until a message of this type
        /// arrives and returns it; the messages before it are passed over.
        bool WaitFor(MessageType type, Message* out = nullptr, int timeoutMs = 30000)
        {
            // Messages ahead of the match are lost, those behind it stay queued. Tests therefore
            // have to wait in the order the program sends: waiting for LoadEnd first would swallow
            // the LoadStart and the paint before it.
            const bool found = QTest::qWaitFor(
                [&]() {
                    while (!received_.isEmpty())
                    {
                        const Message m = received_.takeFirst();
                        if (m.type == type)
                        {
                            if (out)
                                *out = m;
                            return true;
                        }
                    }
                    return false;
                },
                timeoutMs);
            return found;
        }

        /// The pixel at (x, y) of the current segment.
        QRgb Pixel(int x, int y)
        {
            segment_->lock();
            // Rows follow each other without gaps. On a 64 x 32 page, (63, 31) is index 31 * 64 +
            // 63 = 2047, the last of 2048 pixels.
            const QRgb value = reinterpret_cast<const QRgb*>(segment_->constData())[y * width_ + x];
            segment_->unlock();
            return value;
        }

        /// Waits until the page shows this colour at (x, y).
        bool WaitForPixel(int x, int y, QRgb colour, int timeoutMs = 30000)
        {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < timeoutMs)
            {
                // The alpha byte is masked out on both sides; only the colour counts.
                if ((Pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                    return true;
                // Looks again after the next paint or after 200 ms, whichever comes first. Other
                // messages that arrive meanwhile are passed over, so a notice still needed must be
                // awaited before calling this.
                WaitFor(TypeDirtyRects, nullptr, 200);
            }
            return false;
        }

        QProcess& Process() { return process_; }
        QTcpSocket& Socket() { return socket_; }
        quint16 Port() const { return port_; }
        /// The engine's profile of this run, in the program's home.
        QString Profile() const { return home_.path() + "/.Travik/cefcache/" + QString::number(port_); }
        QString Key() const { return key_; }
        QByteArray Token() const { return token_; }

    private:
        bool testEngine_;
        // Declared before process_ and so destroyed after it: the folder is removed only once the
        // program that writes into it is gone.
        QTemporaryDir home_;
        QProcess process_;
        QTcpSocket socket_;
        Reader reader_{Side::Component};
        QList<Message> received_;
        std::unique_ptr<QSharedMemory> segment_;
        quint16 port_ = 0;
        QByteArray token_;
        QString key_;
        int width_ = 0;
        int height_ = 0;
    };

    // Sends a press and then the release. The same message serves for both: the count goes from 1
    // to 0, while left stays set to name the button.
    void Click(Surface& surface, int x, int y)
    {
        MouseButtonMessage press;
        press.x = x;
        press.y = y;
        press.clickCountOrDelta = 1;
        press.left = true;
        surface.Send(press.Serialize());
        press.clickCountOrDelta = 0;
        surface.Send(press.Serialize());
    }
}

class TestWebBrowserHelper : public QObject
{
    Q_OBJECT

private slots:
    void refusesToStart_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("no --id") << "no id";
        QTest::newRow("no segment") << "no segment";
        QTest::newRow("port in use") << "port in use";
        QTest::newRow("no token") << "no token";
    }
    // Each row gets one thing wrong at the start and expects the program to end by itself with
    // exit code 1.
    void refusesToStart()
    {
        QFETCH(QString, what);
        Surface surface;
        QTcpServer blocker;
        if (what == "no id")
            QVERIFY(surface.Start(8, 8, true, {}, "token", {"--port", QString::number(HelperChannel::FreeLoopbackPort())}));
        else if (what == "no segment")
            QVERIFY(surface.Start(8, 8, false));
        else if (what == "no token")
            QVERIFY(surface.Start(8, 8, true, {}, QByteArray()));
        else
        {
            QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
            QVERIFY(surface.Start(8, 8, true, {}, "token",
                                  {"--port", QString::number(blocker.serverPort()), "--id", surface.Key()}));
        }
        QVERIFY(surface.Process().waitForFinished(30000));
        QCOMPARE(surface.Process().exitCode(), 1);
    }

    void endsWithParentOrConnection_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("dead parent") << "parent";
        QTest::newRow("served connection closes") << "close";
        QTest::newRow("message 4") << "message";
    }
    void endsWithParentOrConnection()
    {
        QFETCH(QString, how);
        Surface surface;
        if (how == "parent")
        {
            QProcess gone;
            gone.start("true", QStringList());
            QVERIFY(gone.waitForStarted(5000));
            // Read while the process is still known, because processId() gives 0 once it has
            // finished. After waitForFinished the number belongs to a process that no longer
            // exists, which is what --pid needs here.
            const qint64 pid = gone.processId();
            QVERIFY(gone.waitForFinished(5000));
            QVERIFY(surface.Start(8, 8, true, {"--pid", QString::number(pid)}));
        }
        else
        {
            QVERIFY(surface.Start(8, 8));
            QVERIFY(surface.Connect());
            surface.Resize(8, 8);
            // The paint proves that the connection is being served. Without this wait the close
            // could come before the program had accepted the token.
            QVERIFY(surface.WaitFor(TypeDirtyRects));
            if (how == "close")
                surface.Socket().disconnectFromHost();
            else
            {
                TypedMessage close;
                close.type = TypeClose;
                surface.Send(close.Serialize());
            }
        }
        QVERIFY(surface.Process().waitForFinished(30000));
        // All three ways out are a regular end: no crash, and code 0 rather than the 1 of a failed
        // start.
        QCOMPARE(surface.Process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(surface.Process().exitCode(), 0);
    }

    void servesOnlyTheTokenHolder()
    {
        Surface surface;
        QVERIFY(surface.Start(16, 16));
        // A wrong token is closed at once and changes nothing.
        QTcpSocket intruder;
        // The program may not be listening yet, so a refused connection is tried again, as in
        // Connect.
        for (int i = 0; i < 200 && intruder.state() != QAbstractSocket::ConnectedState; ++i)
        {
            intruder.abort();
            intruder.connectToHost(QHostAddress::LocalHost, surface.Port());
            if (!intruder.waitForConnected(1000))
                QTest::qWait(50);
        }
        QVERIFY(intruder.state() == QAbstractSocket::ConnectedState);
        // Token and address go out in one write, so the address is already waiting behind the
        // token when the token is refused.
        intruder.write(TypedStringMessage(TypeToken, "wrong").Serialize() + UrlMessage("http://x.invalid/").Serialize());
        intruder.waitForBytesWritten(5000);
        // The state is tested first because waitForDisconnected returns false for a socket that is
        // already closed.
        QVERIFY(intruder.state() == QAbstractSocket::UnconnectedState || intruder.waitForDisconnected(10000));
        QCOMPARE(surface.Process().state(), QProcess::Running);

        // The holder is served ...
        QVERIFY(surface.Connect());
        surface.Resize(16, 16);
        surface.Send(UrlMessage("http://a.test/").Serialize());
        Message start;
        QVERIFY(surface.WaitFor(TypeLoadStart, &start));
        QCOMPARE(start.text.Text(), QString("http://a.test/"));

        // ... and a later connection, even with the token, is closed.
        QTcpSocket second;
        // This token is right, so only the fact that another connection is being served can be the
        // reason for closing it.
        second.connectToHost(QHostAddress::LocalHost, surface.Port());
        QVERIFY(second.waitForConnected(5000));
        second.write(TypedStringMessage(TypeToken, QString::fromLatin1(surface.Token())).Serialize());
        second.waitForBytesWritten(5000);
        QVERIFY(second.state() == QAbstractSocket::UnconnectedState || second.waitForDisconnected(10000));
        QCOMPARE(surface.Process().state(), QProcess::Running);
    }

    void testEngineChannel()
    {
        Surface surface;
        QVERIFY(surface.Start(64, 32));
        QVERIFY(surface.Connect());
        surface.Resize(64, 32);
        Message paint;
        QVERIFY(surface.WaitFor(TypeDirtyRects, &paint));
        QCOMPARE(paint.dirtyRects.rects, QList<QRect>{QRect(0, 0, 64, 32)});

        surface.Send(UrlMessage("https://example.test/page").Serialize());
        Message notice;
        QVERIFY(surface.WaitFor(TypeLoadStart, &notice));
        QCOMPARE(notice.text.Text(), QString("https://example.test/page"));
        // The test engine sends start, paint and end in this order, and the waits follow it, since
        // WaitFor drops what it skips.
        QVERIFY(surface.WaitFor(TypeDirtyRects, &paint));
        QCOMPARE(paint.dirtyRects.rects, QList<QRect>{QRect(0, 0, 64, 32)});
        QVERIFY(surface.WaitFor(TypeLoadEnd, &notice));
        // The test engine derives its colour from the address, so the pixel shows which page was
        // painted. The bottom right corner is checked because it is the last pixel to be copied.
        const QRgb colour = TestEngineClient::ColourFor("https://example.test/page").rgb();
        QCOMPARE(surface.Pixel(63, 31) & 0xFFFFFF, colour & 0xFFFFFF);

        // A click marks the page where it landed.
        Click(surface, 10, 10);
        QVERIFY(surface.WaitFor(TypeDirtyRects, &paint));
        // The mark is 4 x 4 pixels and starts two to the left of and above the click: (10, 10)
        // gives 8 to 11 in both directions.
        QCOMPARE(paint.dirtyRects.rects, QList<QRect>{QRect(8, 8, 4, 4)});
        QCOMPARE(surface.Pixel(10, 10) & 0xFFFFFF, 0u);

        // Other schemes load about:blank.
        surface.Send(UrlMessage("file:///etc/passwd").Serialize());
        QVERIFY(surface.WaitFor(TypeLoadStart, &notice));
        QCOMPARE(notice.text.Text(), QString("about:blank"));
        QVERIFY(surface.WaitFor(TypeLoadEnd, &notice));

        // The same size keeps the segment; a new one is attached by its key.
        surface.Resize(64, 32);
        QVERIFY(surface.WaitFor(TypeDirtyRects, &paint));
        // Created before the resize is sent, because the program looks for the new key when that
        // message arrives.
        QVERIFY(surface.CreateSegment(20, 10));
        surface.Resize(20, 10);
        QVERIFY(surface.WaitFor(TypeDirtyRects, &paint));
        QCOMPARE(paint.dirtyRects.rects, QList<QRect>{QRect(0, 0, 20, 10)});
        QCOMPARE(surface.Pixel(19, 9) | 0xFF000000, 0xFFFFFFFFu); // about:blank is white

        // A size without a segment ends the program.
        surface.Resize(30, 30);
        QVERIFY(surface.Process().waitForFinished(30000));
        // Ending for want of a segment during the run gives code 0, unlike the same lack at the
        // start, which gives 1.
        QCOMPARE(surface.Process().exitCode(), 0);
    }

    void popupCopy_data()
    {
        QTest::addColumn<QRect>("popup");
        QTest::addColumn<QRect>("copied");
        // The page is 1024 x 1024. From x = 900 only 1024 - 900 = 124 of the 200 columns fit; the
        // next row does the same with the height.
        QTest::newRow("right edge") << QRect(900, 100, 200, 300) << QRect(900, 100, 124, 300);
        QTest::newRow("bottom edge") << QRect(10, 900, 50, 200) << QRect(10, 900, 50, 124);
        // 50 columns and 20 rows lie off the page, so 50 x 80 pixels remain and land at the
        // origin.
        QTest::newRow("negative position") << QRect(-50, -20, 100, 100) << QRect(0, 0, 50, 80);
        QTest::newRow("outside") << QRect(2000, 10, 20, 20) << QRect();
    }
    // Runs the browser object inside the test process, so that a popup can be copied without an
    // engine showing one. The result is read back through a second segment object that the test
    // holds itself.
    void popupCopy()
    {
        QFETCH(QRect, popup);
        QFETCH(QRect, copied);
        qputenv(TokenEnvironmentVariable, "in-process");
        qputenv("TRAVIK_WEBBROWSER_TEST_ENGINE", "1");
        const quint16 port = HelperChannel::FreeLoopbackPort();
        // The page is 1 x 1 until the first resize, so the starting segment holds a single pixel
        // of 4 bytes.
        QSharedMemory start(IpcId(port, 1, 1));
        QVERIFY(start.create(4));
        TravikWebBrowser browser({"--port", QString::number(port), "--id", start.key()});
        QVERIFY(browser.IsStarted());
        QSharedMemory page(IpcId(port, 1024, 1024));
        QVERIFY(page.create(1024 * 1024 * 4));
        // Cleared so that the fill colour can come only from the copy and the count below is
        // exact.
        std::memset(page.data(), 0, size_t(page.size()));
        ResizeMessage resize;
        resize.width = resize.height = 1024;
        browser.OnResizeRequest(resize);
        QCOMPARE(browser.IpcId(), page.key());

        // The buffer has the popup's full size, not the clipped one: the copy has to skip the
        // parts that lie off the page.
        QVector<quint32> pixels(popup.width() * popup.height(), 0xFF112233u);
        browser.SetPopupRect(popup);
        browser.BlitToTexture(true, {}, reinterpret_cast<const uchar*>(pixels.constData()));
        const quint32* segment = static_cast<const quint32*>(page.constData());
        int written = 0;
        for (int i = 0; i < 1024 * 1024; ++i)
            written += segment[i] == 0xFF112233u;
        // The count shows that nothing was written beyond the expected area. For "outside" the
        // expected rectangle is empty and the count must be 0.
        QCOMPARE(written, copied.width() * copied.height());
        if (copied.isValid())
        {
            QCOMPARE(segment[copied.top() * 1024 + copied.left()], 0xFF112233u);
            // right() and bottom() are the last pixels inside: for the right edge row, 900 + 124 -
            // 1 = 1023.
            QCOMPARE(segment[copied.bottom() * 1024 + copied.right()], 0xFF112233u);
        }
    }

    void realPage()
    {
        LoopbackHttpServer web;
        QVERIFY(web.Start());
        web.Serve("/page.html",
                  "<!DOCTYPE html><html><body style=\"margin:0;background:#ff0000\">"
                  "<button style=\"position:absolute;left:0;top:0;width:100px;height:50px\" "
                  "onclick=\"document.body.style.background='#00ff00'\">go</button>"
                  "<input id=\"field\" style=\"position:absolute;left:0;top:100px;width:200px;height:40px\" "
                  "oninput=\"document.body.style.background='#0000ff'\">"
                  "</body></html>",
                  200, "text/html; charset=utf-8");
        Surface surface(false);
        QVERIFY(surface.Start(320, 240));
        QVERIFY(surface.Connect());
        surface.Resize(320, 240);
        const QString url = web.Url("/page.html");
        surface.Send(UrlMessage(url).Serialize());
        Message notice;
        // Twice the usual limit, as the real engine has to start up first.
        QVERIFY(surface.WaitFor(TypeLoadStart, &notice, 60000));
        QCOMPARE(notice.text.Text(), url);
        QVERIFY(surface.WaitFor(TypeLoadEnd, &notice, 60000));
        QCOMPARE(notice.text.Text(), url);
        // (300, 200) lies outside both the button and the field, so it shows the body's background
        // and follows each colour change.
        QVERIFY(surface.WaitForPixel(300, 200, qRgb(255, 0, 0)));

        Click(surface, 50, 25);
        QVERIFY(surface.WaitForPixel(300, 200, qRgb(0, 255, 0)));

        // The centre of the field: the click gives it the focus, so the key that follows is typed
        // into it.
        Click(surface, 100, 120);
        KeyboardMessage key;
        key.keyCode = Qt::Key_A;
        // A key is three messages: 1 for the press, 2 with the character and 0 for the release.
        // The character is what fires the field's oninput and turns the page blue.
        key.keyType = 1;
        surface.Send(key.Serialize());
        key.keyType = 2;
        key.character = key.characterNoModifiers = 'a';
        surface.Send(key.Serialize());
        key.keyType = 0;
        key.character = key.characterNoModifiers = 0;
        surface.Send(key.Serialize());
        QVERIFY(surface.WaitForPixel(300, 200, qRgb(0, 0, 255)));

        // A local file is never shown: the page becomes about:blank.
        surface.Send(UrlMessage("file:///etc/hostname").Serialize());
        QVERIFY(surface.WaitFor(TypeLoadStart, &notice, 60000));
        QCOMPARE(notice.text.Text(), QString("about:blank"));
        QVERIFY(surface.WaitForPixel(300, 200, qRgb(255, 255, 255)));

        // The run's profile lives while it runs and goes with it.
        QVERIFY(QFileInfo::exists(surface.Profile()));
        surface.Socket().disconnectFromHost();
        QVERIFY(surface.Process().waitForFinished(60000));
        QCOMPARE(surface.Process().exitCode(), 0);
        // Checked after the process has ended, because the folder is removed only after the
        // application has shut down.
        QVERIFY2(!QFileInfo::exists(surface.Profile()), qPrintable(surface.Profile()));
        // Only the folder of this port goes; the cefcache folder above it stays.
        QVERIFY(QFileInfo::exists(QFileInfo(surface.Profile()).path()));
    }
};

// A core application is enough here: the real engine runs in the child process, and the browser
// object in popupCopy uses the test engine.
QTEST_GUILESS_MAIN(TestWebBrowserHelper)
#include "test_webbrowser_helper.moc"
