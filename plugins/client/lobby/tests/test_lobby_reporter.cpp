// The support reporter: CensorIP, the request window against the stand-in web
// service (the body read back from its reports folder) and against a server
// of the test's own for other replies, and the watchdog on injected frame
// time, clock and connection.
#include "HttpTestServer.h"
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"
#include "OrvaniteCredentialStore.h"
#include "OrvaniteHttpPlugin.h"
#include "OrvaniteUser.h"
#include "TestSupport.h"
#include "TravikMenu.h"
#include "TravikNotifications.h"
#include "TravikReporter.h"
#include "TravikSettings.h"
#include "WebServiceProcess.h"

#include "Application.h"
#include "DebugStatsModule.h"
#include "ConfigAPI.h"
#include "Framework.h"
#include "Profiler.h"

#include "kNet/RecordingMessageConnection.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{
    const QString cBjornHash = "Bjorn-Session-0b12aa";
    const QString cFailure = "Error occurred while sending support request, please try again later.";

    // Only visible boxes with exactly this text count, so a box that was closed but not yet
    // deleted does not disturb the sizes the cases compare.
    QList<QMessageBox*> Splashes(const QString& text)
    {
        QList<QMessageBox*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w))
                if (box->isVisible() && box->text() == text)
                    out << box;
        return out;
    }
    // Closes every top-level message box, whatever its text, so that one case's boxes are not
    // counted by the next.
    void CloseSplashes()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w))
                box->close();
        QCoreApplication::processEvents();
    }
}

class TestTravikReporter : public QObject
{
    Q_OBJECT

    QTemporaryDir reports;
    WebServiceProcess service;
    /// The client's service origin: passes every request on to the stand-in,
    /// or answers support reports itself with forcedStatus (0: passes on).
    HttpTestServer front;
    int forcedStatus = 0;
    // Set by stoppedService and not reset, so from then on Forward answers 503 to everything.
    // Cases that need to sign in must therefore run before it.
    bool serviceStopped = false;
    std::unique_ptr<TravikSettings> settings;
    std::unique_ptr<TravikNotifications> notifications;
    std::unique_ptr<TravikMenu> menu;
    std::unique_ptr<OrvaniteBackend> backend;
    std::unique_ptr<OrvaniteUser> user;
    std::unique_ptr<TravikReporter> reporter;
    bool connected = false;
    int transfers = 0;
    // Injected clock, 1000 ticks to the second. It is not set back between cases, which does no
    // harm because the checks depend on the ticks between two readings and not on the value
    // itself.
    kNet::tick_t now = 1000;
    // Shared by the cases and not reset by init(), so a round trip time set in one case is still
    // there in the next. A case that sets withConnection should set its own time too.
    kNet::RecordingMessageConnection connection;
    kNet::Socket socket;
    bool withConnection = false;

    // Hands out plain pointers while the fixture keeps ownership. Call it only once the five
    // objects exist, and build a new reporter after replacing any of them.
    TravikReporter::Services Services()
    {
        TravikReporter::Services s;
        s.settings = settings.get();
        s.notifications = notifications.get();
        s.menu = menu.get();
        s.backend = backend.get();
        s.user = user.get();
        s.isConnectedToServer = [this]() { return connected; };
        s.pendingTransfers = [this]() { return transfers; };
        return s;
    }

    void SignIn(const QString& hash)
    {
        // The spy has to exist before Authenticated() is called, or a quick answer could be
        // missed.
        QSignalSpy completed(backend.get(), &OrvaniteBackend::AuthCompleted);
        backend->Authenticated(hash);
        // Waiting also runs the event loop, which front needs in order to serve the request, as it
        // lives in this process.
        QVERIFY(completed.wait(10000));
        const Orvanite::User record = completed.first().value(0).value<Orvanite::User>();
        // Passes the record on by hand, since the fixture itself makes no connection between
        // backend and user. The slot is called by name through the meta-object, which returns
        // false if no such slot exists.
        QVERIFY(QMetaObject::invokeMethod(user.get(), "OnAuthenticated", Q_ARG(Orvanite::User, record)));
        QCOMPARE(user->Hash(), hash);
    }

    // Null while no request window is open. The box is looked up by object name, so renaming it in
    // the window breaks the cases here.
    QPlainTextEdit* Edit() const
    {
        return reporter->SupportDialog() ? reporter->SupportDialog()->findChild<QPlainTextEdit*>("editMessage")
                                         : nullptr;
    }
    QPushButton* Button(const char* name) const
    {
        return reporter->SupportDialog() ? reporter->SupportDialog()->findChild<QPushButton*>(name) : nullptr;
    }

    /// One watchdog check a second later, with frames frames in it.
    void Second(int frames)
    {
        // The count is written into the profiler block of the frame loop. With the clock moving on
        // by exactly one second, frames is also the rate the reporter sees: 10 means 10 frames per
        // second.
        if (ProfilerNode* node = Framework::instance->GetProfiler()->FindBlockByName("Framework_ProcessOneFrame"))
            node->numCallsCustom = quint64(frames);
        now += 1000;
        // Two halves make up the one second after which a check runs. Sending them separately also
        // exercises the accumulator, which has to keep the first half.
        QMetaObject::invokeMethod(reporter.get(), "OnUpdate", Q_ARG(float, 0.5f));
        QMetaObject::invokeMethod(reporter.get(), "OnUpdate", Q_ARG(float, 0.5f));
    }
    TravikNotificationWidget* Notice(const QString& text) const
    {
        for (TravikNotificationWidget* w : notifications->Notifications())
            if (w->Message() == text)
                return w;
        return nullptr;
    }
    // Counts instead of stopping at the first match, so a notice posted twice shows up as 2.
    int Notices(const QString& text) const
    {
        int n = 0;
        for (TravikNotificationWidget* w : notifications->Notifications())
            n += w->Message() == text ? 1 : 0;
        return n;
    }
    QList<QPushButton*> NoticeButtonWidgets(const QString& text) const
    {
        QList<QPushButton*> out;
        // The close button belongs to the widget itself; leaving it out keeps only the buttons the
        // reporter asked for, in the order findChildren gives them.
        if (TravikNotificationWidget* w = Notice(text))
            for (QPushButton* b : w->widget()->findChildren<QPushButton*>())
                if (b->objectName() != "buttonClose")
                    out << b;
        return out;
    }
    QStringList NoticeButtons(const QString& text) const
    {
        QStringList out;
        for (QPushButton* b : NoticeButtonWidgets(text))
            out << b->text();
        return out;
    }

    /// The request sent on to the stand-in over a blocking socket (it runs in
    /// a process of its own), its answer handed back.
    TestHttpResponse Forward(const TestHttpRequest& request)
    {
        TestHttpResponse r;
        r.status = 502;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, service.Port());
        // A stopped service becomes a 503 reply, so the client sees a failed request and not a
        // hanging one.
        if (serviceStopped || !socket.waitForConnected(5000))
        {
            r.hold = false;
            r.status = 503;
            r.reason = "Unavailable";
            return r;
        }
        // Asking for the connection to be closed lets the reading loop below take the disconnect
        // as the end of the answer, without parsing a content length.
        QByteArray out = request.method + " " + request.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        for (const auto& h : request.headers)
            if (h.first.toLower() != "host" && h.first.toLower() != "connection")
                out += h.first + ": " + h.second + "\r\n";
        out += "\r\n" + request.body;
        socket.write(out);
        QByteArray in;
        // Ends on disconnect or after five seconds without data. The read after the loop collects
        // bytes that arrived together with the disconnect.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            in += socket.readAll();
        in += socket.readAll();
        const int end = in.indexOf("\r\n\r\n");
        if (end < 0)
            return r;
        // For "HTTP/1.1 200 OK" the second piece is "200". A status line without one gives an
        // empty value and so status 0.
        const QList<QByteArray> status = in.left(in.indexOf("\r\n")).split(' ');
        r.status = status.value(1).toInt();
        r.reason = "Forwarded";
        r.body = in.mid(end + 4);
        return r;
    }

    // Tells the reporter that a connection is up, which also clears its counts. Calling it again
    // without a disconnect acts as a new connection.
    void StartWatch()
    {
        QMetaObject::invokeMethod(reporter.get(), "OnConnectionStateChanged", Q_ARG(bool, true));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(reports.isValid());
        QVERIFY(service.Start({"--reports", reports.path()}));
        QVERIFY(front.Listen());
        front.SetHandler([this](const TestHttpRequest& request) {
            if (forcedStatus && request.path() == "/darizireport/")
            {
                TestHttpResponse r;
                r.status = forcedStatus;
                r.reason = "Reply";
                return r;
            }
            return Forward(request);
        });
        ConfigAPI* config = Framework::instance->Config();
        // Needs front to be listening already, because its port is part of the URL. It is written
        // before the modules start and before any backend is created, so that no request goes to
        // another origin.
        config->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection, Orvanite::cServiceOriginKey,
                      front.Url(""));
        QCOMPARE(Orvanite::ServicesOrigin(), front.Url(""));
        // Gives the client a memory store, so signing in here leaves the credentials saved on the
        // machine alone.
        OrvaniteCredentialStore::SetFactory([]() { return std::make_unique<OrvaniteMemoryStore>(); });
        Framework::instance->RegisterModule(new OrvaniteHttpPlugin());
        Framework::instance->InitializeModules();
        Framework::instance->ProcessOneFrame();   // the frame block exists
        // The watchdog drops its counts while the application is inactive. Without the override
        // the results would depend on whether a test window happens to have the focus.
        Framework::instance->App()->SetActiveOverride(true);
    }

    void init()
    {
        connected = false;
        transfers = 0;
        withConnection = false;
        settings.reset(new TravikSettings(nullptr));
        notifications.reset(new TravikNotifications(nullptr));
        menu.reset(new TravikMenu(Framework::instance));
        backend.reset(new OrvaniteBackend(nullptr));
        user.reset(new OrvaniteUser());
        // Comes last because Services() copies the pointers of the objects built above.
        reporter.reset(new TravikReporter(nullptr, Services()));
        reporter->SetClock([this]() { return now; }, 1000);
        // Returning null stands for having no connection. The choice is made on each call, so
        // withConnection can be switched in the middle of a case.
        reporter->SetConnectionSource([this]() { return withConnection ? &connection : nullptr; });
        connection.SetSocket(&socket);
    }
    void cleanup()
    {
        // The reporter goes first because it holds plain pointers to the others, which are then
        // released in the reverse of the order in init().
        reporter.reset();
        user.reset();
        backend.reset();
        menu.reset();
        notifications.reset();
        settings.reset();
        CloseSplashes();
        forcedStatus = 0;
    }

    void censorIP_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("censored");
        QTest::newRow("address") << "10.0.0.1" << "xxx.xxx.0.1";
        QTest::newRow("address and port") << "192.168.1.20:2345" << "xxx.xxx.1.20:2345";
        QTest::newRow("three names") << "a.b.c" << "xxx.xxx.c";
        QTest::newRow("no dot") << "localhost" << "localhost";
        QTest::newRow("one dot") << "a.b" << "a.b";
    }
    void censorIP()
    {
        QFETCH(QString, text);
        QFETCH(QString, censored);
        QCOMPARE(TravikReporter::CensorIP(text), censored);
    }

    void menuEntryAndNotSignedIn()
    {
        QMenu* help = menu->TopLevelMenu("Help");
        QVERIFY(help);
        QAction* entry = nullptr;
        for (QAction* a : help->actions())
            if (a->text() == "Send Support Request...")
                entry = a;
        QVERIFY(entry);
        // Nobody has signed in yet, so the entry must answer with a single message and open no
        // window.
        entry->trigger();
        QVERIFY(!reporter->SupportDialog());
        QCOMPARE(Splashes("You need to be authenticated to send a support request").size(), 1);
    }

    // The body as the stand-in receives it; the window opens once and closes
    // on the reply.
    void bodyReachesTheService()
    {
        SignIn(cBjornHash);
        connected = true;
        Orvanite::Server world;
        world.name = QString::fromUtf8("Fjäll World");
        world.company = "Nordic";
        world.txmlId = "w-42";
        world.isPublic = true;
        // The query mixes an encoded name, the hash and a key in unusual case. "PassWord" makes
        // sure that sensitive keys are recognised whatever their case.
        reporter->SetServerInfo(QUrl("darizi://10.1.2.3:2345/?username=Bj%C3%B6rn&userhash=" + cBjornHash +
                                     "&PassWord=hunter2-secret&avatarurl=x"),
                                world);
        reporter->ShowSupportRequestDialog(QString::fromUtf8("  Grüße:\r\nthe world is slow \n\n"));
        QWidget* window = reporter->SupportDialog();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->windowTitle(), QString("Orvanite Support Request"));
        // A second call keeps the open window and its text; "again" must not overwrite what the
        // user has written.
        reporter->ShowSupportRequestDialog("again");
        QCOMPARE(reporter->SupportDialog(), window);
        // The edit box turns the line break into a plain newline but keeps the outer blanks. They
        // are trimmed only in the report, as the expected head below shows.
        QCOMPARE(Edit()->toPlainText(), QString::fromUtf8("  Grüße:\nthe world is slow \n\n"));

        const QString file = reports.filePath("report-1.txt");
        // With any older file gone, the bytes read below can only come from this send.
        QFile::remove(file);
        Button("buttonSend")->click();
        QVERIFY(!Button("buttonSend")->isEnabled());   // waiting for the reply
        QTRY_VERIFY_WITH_TIMEOUT(!reporter->SupportDialog(), 10000);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray body = f.readAll();
        const QByteArray head = "User Defined Message\n" + QByteArray(81, '=') + "\n" +
                                QString::fromUtf8("Grüße:\nthe world is slow").toUtf8() + "\n\n" +
                                Application::FullIdentifier().toUtf8() + " (";
        QVERIFY2(body.startsWith(head), body.left(300).constData());
        QVERIFY(!body.contains('\r'));
        QVERIFY(body.contains(QString::fromUtf8("Name             : Björn\n").toUtf8()));
        // Secrets keep their first six characters: "Bjorn-Session-0b12aa" becomes "Bjorn-...". The
        // same cut applies to the hash in the login query.
        QVERIFY(body.contains("Hash             : Bjorn-...\n"));
        QVERIFY(body.contains("userhash         = Bjorn-...\n"));
        QVERIFY(body.contains("PassWord         = hunter...\n"));
        QVERIFY(!body.contains(cBjornHash.toUtf8()));
        // "hunter2" is one character longer than the part that is kept, so even a cut one place
        // too late would be noticed.
        QVERIFY(!body.contains("hunter2"));
        QVERIFY(body.contains("\nLogin\n" + QByteArray(81, '=') + "\nHost             : xxx.xxx.2.3\n"
                              "Port             : 2345\n\n"));
        QVERIFY(body.contains(QString::fromUtf8("username         = Björn\n").toUtf8()));
        QVERIFY(body.contains("\nServer\n" + QByteArray(81, '=') +
                              "\nAccount          : Nordic\nName             : Fjäll World\n"
                              "Id               : w-42\nPublic           : true\n"));
        QVERIFY(Splashes(cFailure).isEmpty());

        // The preview shows the same report, letters intact.
        reporter->ShowSupportRequestDialog();
        Button("buttonShowReport")->click();
        QPlainTextEdit* preview = nullptr;
        // The preview is a top-level widget and not a child of the request window, so it has to be
        // found by object name.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "supportReportPreview")
                preview = qobject_cast<QPlainTextEdit*>(w);
        QVERIFY(preview);
        QCOMPARE(preview->windowTitle(), QString("Support Report Data Preview"));
        QVERIFY(preview->isReadOnly());
        QVERIFY(preview->toPlainText().contains(QString::fromUtf8("Name             : Björn")));
        preview->close();
        // Not connected: neither login nor world, no level.
        connected = false;
        // Builds the report without sending it. The user is still signed in, so the user section
        // stays while everything that depends on a connection goes.
        const QString report = QString::fromUtf8(reporter->DumpEverything());
        QVERIFY(!report.contains("\nLogin\n") && !report.contains("\nServer\n"));
        QVERIFY(report.contains("\nUser\n") && !report.contains("Auth level"));
        Button("buttonCancel")->click();
        QTRY_VERIFY(!reporter->SupportDialog());
    }

    void replies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("closes");
        // An empty success reply is enough to close the window; a body is not required.
        QTest::newRow("204") << 204 << true;
        QTest::newRow("500") << 500 << false;
    }
    void replies()
    {
        QFETCH(int, status);
        QFETCH(bool, closes);
        SignIn(cBjornHash);
        forcedStatus = status;
        // Forgets the requests made for signing in, so that only the traffic of this send is
        // examined.
        front.ClearRequests();
        reporter->ShowSupportRequestDialog("my words");
        Button("buttonSend")->click();
        if (closes)
        {
            QTRY_VERIFY_WITH_TIMEOUT(!reporter->SupportDialog(), 10000);
            QVERIFY(Splashes(cFailure).isEmpty());
        }
        else
        {
            // The button is disabled by the click, so its coming back shows that the reply has
            // been handled. The text must survive a failure so that the user can try again.
            QTRY_VERIFY_WITH_TIMEOUT(Button("buttonSend")->isEnabled(), 10000);
            QCOMPARE(Edit()->toPlainText(), QString("my words"));
            QCOMPARE(Splashes(cFailure).size(), 1);
        }
        QList<TestHttpRequest> sent;
        for (const TestHttpRequest& r : front.Requests())
            if (r.path() == "/darizireport/")
                sent << r;
        // Exactly one request also means that a failed report is not repeated on its own.
        QCOMPARE(sent.size(), 1);
        // The header carries the full hash, unlike the report body, where it is cut.
        QCOMPARE(sent[0].header("userhash"), cBjornHash.toUtf8());
    }

    // Last of the window's cases: the stand-in stops.
    void stoppedService()
    {
        // Signing in needs the running service, so it has to come before Stop().
        SignIn(cBjornHash);
        reporter->ShowSupportRequestDialog("still here");
        service.Stop();
        serviceStopped = true;
        Button("buttonSend")->click();
        QTRY_VERIFY_WITH_TIMEOUT(Button("buttonSend")->isEnabled(), 10000);
        QVERIFY(reporter->SupportDialog()->isVisible());
        QCOMPARE(Edit()->toPlainText(), QString("still here"));
        QCOMPARE(Splashes(cFailure).size(), 1);
    }

    // The watchdog.
    void frameRateNotice_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("buttons");
        // The second button offers the next lower level.
        QTest::newRow("Ultra") << int(ClientSettings::GraphicsUltra)
                               << QStringList{"What does this mean?", "Downgrade rendering to High detail"};
        QTest::newRow("High") << int(ClientSettings::GraphicsHigh)
                              << QStringList{"What does this mean?", "Downgrade rendering to Medium detail"};
        QTest::newRow("Medium") << int(ClientSettings::GraphicsMedium)
                                << QStringList{"What does this mean?", "Downgrade rendering to Low detail"};
        // Nothing lies below Low, and Custom has no defined next step, so both get the explanation
        // alone.
        QTest::newRow("Low") << int(ClientSettings::GraphicsLow) << QStringList{"What does this mean?"};
        QTest::newRow("Custom") << int(ClientSettings::GraphicsCustom) << QStringList{"What does this mean?"};
    }
    void frameRateNotice()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, buttons);
        const QString text = "Travik seems to be suffering from poor rendering performance";
        // The settings object created next picks the mode up from the config, so the write has to
        // come first.
        Framework::instance->Config()->Write(TravikSettings::FileClient, TravikSettings::SectionClient,
                                             "graphicsmode", mode);
        settings.reset(new TravikSettings(nullptr));
        // The previous reporter still points to the settings just replaced. The clock belongs to
        // the reporter, so it has to be injected again.
        reporter.reset(new TravikReporter(nullptr, Services()));
        reporter->SetClock([this]() { return now; }, 1000);
        StartWatch();
        for (int i = 0; i < 59; ++i)
            Second(10);
        Second(30);   // one good second starts the count again
        for (int i = 0; i < 59; ++i)
            Second(10);
        // There have been 118 slow seconds by now, but the good one split them into 59 and 59.
        // Only 60 in a row raise the notice, so the next slow second does.
        QCOMPARE(Notices(text), 0);
        QCOMPARE(reporter->lowFrameRateCount, 59);
        Second(10);
        QVERIFY(reporter->renderingNotified);
        QCOMPARE(Notices(text), 1);
        QCOMPARE(NoticeButtons(text), buttons);
        // Another 70 slow seconds would be enough for a second notice; renderingNotified holds it
        // back for this connection.
        for (int i = 0; i < 70; ++i)
            Second(10);
        QCOMPARE(Notices(text), 1);
        if (buttons.size() == 2)
        {
            for (QPushButton* b : NoticeButtonWidgets(text))
                if (b->text() == buttons[1])
                    b->click();
            // The modes are numbered from high detail to low, so one step down is one more: Ultra
            // becomes High.
            QCOMPARE(int(settings->CurrentGraphicsMode()), mode + 1);
        }
    }

    void watchdogPausesAndResets()
    {
        const QString text = "Travik seems to be suffering from poor rendering performance";
        StartWatch();
        // Loading assets: nothing counts.
        transfers = 2;
        // 80 seconds would be well past the limit of 60 if loading time were counted.
        for (int i = 0; i < 80; ++i)
            Second(10);
        QCOMPARE(reporter->lowFrameRateCount, 0);
        transfers = 0;
        for (int i = 0; i < 30; ++i)
            Second(10);
        QCOMPARE(reporter->lowFrameRateCount, 30);
        // While the profiler window is shown the frame rate is not measured.
        auto* stats = Framework::instance->GetModule<DebugStatsModule>();
        QVERIFY(stats);
        stats->ShowProfilingWindow();
        QVERIFY(stats->ProfilerWindow() && stats->ProfilerWindow()->isVisible());
        for (int i = 0; i < 40; ++i)
            Second(10);
        // The count is frozen here, not cleared, unlike in an inactive application: it goes on to
        // 31 once the window is gone.
        QCOMPARE(reporter->lowFrameRateCount, 30);
        stats->ProfilerWindow()->close();
        // Closing may delete the window only later, and the rate stays unmeasured until it is
        // gone.
        QTRY_VERIFY(!stats->ProfilerWindow());
        Second(10);
        QCOMPARE(reporter->lowFrameRateCount, 31);
        // Two checks within one tick: neither a division by zero nor a count.
        QMetaObject::invokeMethod(reporter.get(), "OnUpdate", Q_ARG(float, 1.0f));
        QCOMPARE(reporter->lowFrameRateCount, 31);
        // An inactive application restarts both counts.
        withConnection = true;
        connection.Statistics().roundTripTime = 300.f;
        Second(10);
        // The latency count starts only now, since the seconds before had no connection to
        // measure.
        QCOMPARE(reporter->highLatencyCount, 1);
        Framework::instance->App()->SetActiveOverride(false);
        Second(10);
        QCOMPARE(reporter->lowFrameRateCount, 0);
        QCOMPARE(reporter->highLatencyCount, 0);
        Framework::instance->App()->SetActiveOverride(true);
        // Reconnecting clears the counts and the accumulator.
        Second(10);
        // Leaves half a second in the accumulator, too little for a check. Together with the slow
        // second before it, this gives the reconnect something to clear.
        QMetaObject::invokeMethod(reporter.get(), "OnUpdate", Q_ARG(float, 0.5f));
        QMetaObject::invokeMethod(reporter.get(), "OnConnectionStateChanged", Q_ARG(bool, false));
        StartWatch();
        QCOMPARE(reporter->lowFrameRateCount, 0);
        QCOMPARE(reporter->highLatencyCount, 0);
        QCOMPARE(reporter->updateAccumulator, 0.f);
        QCOMPARE(Notices(text), 0);
    }

    void latencyNotice()
    {
        const QString text = "Travik seems to be suffering from poor network performance";
        StartWatch();
        withConnection = true;
        connection.Statistics().roundTripTime = 200.f;   // exactly the limit counts as bad
        // 60 frames per second keep the rendering count out of this case, so only the round trip
        // time can raise a notice.
        for (int i = 0; i < 59; ++i)
            Second(60);
        QCOMPARE(Notices(text), 0);
        Second(60);
        QCOMPARE(Notices(text), 1);
        QCOMPARE(NoticeButtons(text), QStringList{"What does this mean?"});
        // One below the limit of 200 is good, so 70 seconds of it must leave the count at zero.
        connection.Statistics().roundTripTime = 199.f;
        StartWatch();   // a new connection starts again
        for (int i = 0; i < 70; ++i)
            Second(60);
        QCOMPARE(reporter->highLatencyCount, 0);
        QCOMPARE(Notices(text), 1);
        // The new connection may have its own notice.
        connection.Statistics().roundTripTime = 250.f;
        for (int i = 0; i < 60; ++i)
            Second(60);
        // The first notice is still listed, so 2 means the old one plus one for the new
        // connection.
        QCOMPARE(Notices(text), 2);
    }

    void explanations()
    {
        // With all earlier boxes closed, the visible one found below must be the explanation.
        CloseSplashes();
        QMetaObject::invokeMethod(reporter.get(), "OnShowNetworkPerformanceInfo");
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w))
                if (b->isVisible())
                    box = b;
        QVERIFY(box);
        // The text is written with tags, which would show up literally as plain text.
        QCOMPARE(box->textFormat(), Qt::RichText);
        QVERIFY(box->text().startsWith("<b>What can cause poor network performance?</b><ul>"));
        QCOMPARE(box->font().family(), QString("Arial"));
        CloseSplashes();
        // A basic user is not told about the author's tools.
        QMetaObject::invokeMethod(reporter.get(), "OnShowRenderingPerformanceInfo");
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w))
                if (b->isVisible())
                {
                    QVERIFY(b->text().contains("<b>Session > Settings</b>"));
                    QVERIFY(!b->text().contains("world author"));
                }
    }
};

int main(int argc, char** argv)
{
    // The cases use Framework::instance and real widgets throughout, so they need this runner in
    // place of a plain Qt test main.
    return RunWithFramework<TestTravikReporter>(argc, argv);
}
#include "test_lobby_reporter.moc"
