// Sign-in inside the lobby, through the running plug-in: the stand-in's
// login page handed over by the web service client and slid into the
// content area, the offline screen for a login page that cannot be loaded
// (a closed port, a service with a self-signed certificate), the profile
// page, sign-out, and direct login reaching the host client.
//
// The client reads its service origin once per process, so the program runs
// three times (TRAVIK_TEST_LOBBY_SERVICE): "standin" (the stand-in web
// service), "closed" (a port nothing listens on, until the stand-in starts
// on it) and "tls" (an HTTPS server with a self-signed certificate); each
// run does the cases of its service.
#include "Client.h"
#include "ConfigAPI.h"
#include "Framework.h"
#include "HttpTestServer.h"
#include "LoggingFunctions.h"
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"
#include "OrvaniteHttpPlugin.h"
#include "TestSupport.h"
#include "TravikLoaderWidget.h"
#include "TravikLobby.h"
#include "TravikNotifications.h"
#include "TravikOfflineLobby.h"
#include "TravikPlugin.h"
#include "TravikUpdater.h"
#include "UiAPI.h"
#include "WebServiceProcess.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsWebView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QUdpSocket>
#include <QWebFrame>
#include <QWebPage>
#include <QtTest>

namespace
{
    class NoUpdater : public AutoUpdater
    {
    public:
        void checkForUpdates(QString&) override {}
    };

    /// A port on 127.0.0.1 that nothing listens on.
    quint16 ClosedPort()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        return server.serverPort();
    }

    void SetServiceOrigin(const QString& origin)
    {
        for (const QString& key : QStringList{Orvanite::cServiceOriginKey, Orvanite::cStaticStoreOriginKey})
            Framework::instance->Config()->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                                                 key, origin);
    }

    QList<QDialog*> DirectLoginDialogs()
    {
        QList<QDialog*> dialogs;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "directLoginWidget")
                dialogs << static_cast<QDialog*>(w);
        return dialogs;
    }
}

class TestLobbyLogin : public QObject
{
    Q_OBJECT

    const QString mode = QString::fromLocal8Bit(qgetenv("TRAVIK_TEST_LOBBY_SERVICE"));
    WebServiceProcess service;
    HttpTestServer tls;
    quint16 closedPort = 0;
    TravikPlugin* plugin = nullptr;
    TravikLobby* lobby = nullptr;
    TravikOfflineLobby* offline = nullptr;
    OrvaniteBackend* backend = nullptr;

    const Ui_TravikLobbyWidget& Ui() const { return lobby->Form(); }

    /// Waits until the view has finished loading; its success.
    bool WaitForLoad(QGraphicsWebView* view, bool* success)
    {
        QSignalSpy loaded(view, &QGraphicsWebView::loadFinished);
        if (!loaded.wait(20000))
            return false;
        *success = loaded.first().value(0).toBool();
        return true;
    }

    /// The login page from the failing origin, until the offline screen is up.
    void OpenFailingLoginPage()
    {
        QSignalSpy pages(backend, &OrvaniteBackend::WebpageLoadStarted);
        backend->OpenLogin();
        QCOMPARE(pages.size(), 1);
        QCOMPARE(lobby->Webview(), backend->WebView());
        QCOMPARE(lobby->state, 1);
        QTRY_VERIFY_WITH_TIMEOUT(offline->isVisible(), 20000);
        QCOMPARE(Ui().labelUsername->text(), QString("Offline"));
        QVERIFY(offline->IsCounting());
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Orvanite::User>("Orvanite::User");
        SetLogChannelEnabled(LogChannel::Debug, true);
        if (mode == "closed")
        {
            closedPort = ClosedPort();
            SetServiceOrigin(QString("http://127.0.0.1:%1").arg(closedPort));
        }
        else if (mode == "tls")
        {
            QVERIFY(tls.ListenTls());
            tls.SetHandler([](const TestHttpRequest&) {
                TestHttpResponse r;
                r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/html"));
                r.body = "<p>page</p>";
                return r;
            });
            SetServiceOrigin(tls.Url(""));
        }
        else
        {
            QCOMPARE(mode, QString("standin"));
            QVERIFY(service.Start());
            service.Configure();
        }
        OrvaniteCredentialStore::SetFactory([]() { return std::make_unique<OrvaniteMemoryStore>(); });
        TravikUpdater::SetPlatformUpdaterFactory([](Framework*) { return new NoUpdater(); });
        Framework::instance->Ui()->GraphicsView()->SetFixedSceneSize(QSize(1200, 800));
        Framework::instance->RegisterModule(new OrvaniteHttpPlugin());
        plugin = new TravikPlugin();
        Framework::instance->RegisterModule(plugin);
        // The start without lobby or sign-in of its own: the test opens them.
        Framework::instance->AddCommandLineDefaults(QStringList{"--file", "/nonexistent/none.txml"});
        Framework::instance->InitializeModules();
        lobby = plugin->Lobby();
        offline = plugin->OfflineLobby();
        backend = plugin->Backend();
        QVERIFY(lobby && offline && backend);
        // The lobby's own steps: the hub's handling of the lobby's requests,
        // the sign-in and the connection stays out of them.
        disconnect(lobby, nullptr, plugin, nullptr);
        disconnect(backend, nullptr, plugin, nullptr);
        disconnect(plugin->GetDariziClient(), nullptr, plugin, nullptr);
        lobby->SetWebSlideDelay(10);
        offline->SetFadeDuration(10);
        lobby->Show(false);
    }

    void cleanup() { offline->Hide(false); }

    void loginPageSlidesInAndSignsIn()
    {
        if (mode != "standin")
            QSKIP("with the stand-in");
        QSignalSpy logouts(lobby, &TravikLobby::LogoutRequest);
        QSignalSpy profiles(lobby, &TravikLobby::EditProfileRequest);
        QSignalSpy completed(backend, &OrvaniteBackend::AuthCompleted);
        backend->OpenLogin();
        QGraphicsWebView* view = lobby->Webview();
        QVERIFY(view && view == backend->WebView());
        QCOMPARE(lobby->state, 1);
        QCOMPARE(view->scene(), Framework::instance->Ui()->GraphicsScene());
        QCOMPARE(Ui().labelUsername->text(), QString("Authenticating User"));
        QVERIFY(!Ui().labelProfile->isVisible());
        QVERIFY(!Ui().buttonLogout->isVisible() && !Ui().buttonEditProfile->isVisible());
        QVERIFY(Ui().labelLoader->isVisible());  // the busy animation

        bool success = false;
        QVERIFY(WaitForLoad(view, &success));
        QVERIFY(success);
        QVERIFY(!Ui().labelLoader->isVisible());
        QVERIFY(view->url().toString().startsWith(service.Origin()));
        // Slid up over the content area, as wide as it.
        QTRY_VERIFY_WITH_TIMEOUT(view->isVisible() && view->pos() == QPointF(0, 0), 5000);
        QCOMPARE(view->size().width(), 1200.0 - Ui().rightFrame->width());
        QVERIFY(!offline->isVisible());

        // While the page is up, logout and profile do nothing.
        lobby->OnLogoutPressed();
        lobby->OnEditProfilePressed();
        QCOMPARE(logouts.size(), 0);
        QCOMPARE(profiles.size(), 0);

        // The page signs in; the core hands the user to the lobby.
        view->page()->mainFrame()->evaluateJavaScript(
            "document.getElementById('username').value = 'alice';"
            "document.getElementById('password').value = 'wonderland';"
            "document.getElementById('login').submit();");
        QVERIFY(completed.wait(20000));
        lobby->OnAuthenticated(completed.first().value(0).value<Orvanite::User>());
        QCOMPARE(lobby->state, 0);
        QVERIFY(!lobby->Webview());
        QVERIFY(!view->scene() || view->scene() != Framework::instance->Ui()->GraphicsScene());
        QCOMPARE(Ui().labelUsername->text(), QString("alice"));
        QVERIFY(Ui().buttonLogout->isVisible());
        QVERIFY(!Ui().buttonExitTravik->isVisible());

        // Logout reaches the web service client's sign-out.
        QVERIFY(backend->IsAuthenticated());
        lobby->OnEditProfilePressed();
        QCOMPARE(profiles.size(), 1);
        Ui().buttonLogout->click();
        QCOMPARE(logouts.size(), 1);
        QVERIFY(!backend->IsAuthenticated());
    }

    void failingProfilePageKeepsTheLobby()
    {
        if (mode != "closed")
            QSKIP("with a closed port");
        backend->OpenEditProfile();
        QGraphicsWebView* view = lobby->Webview();
        QVERIFY(view);
        QCOMPARE(lobby->state, 1);
        QVERIFY(Ui().labelProfile->isVisible());
        bool success = true;
        QVERIFY(WaitForLoad(view, &success));
        QVERIFY(!success);
        PumpFrames(Framework::instance, 50);
        QVERIFY(!offline->isVisible());
        QVERIFY(Ui().labelUsername->text() != "Offline");
    }

    void closedPortShowsTheOfflineScreenUntilAGoodReply()
    {
        if (mode != "closed")
            QSKIP("with a closed port");
        LogCapture log;
        OpenFailingLoginPage();
        QVERIFY(log.Has("Debug: [Halvorsoft]: Load error \""));
        // "Offline" is no user name for direct login.
        lobby->OnDirectLoginPressed();
        QVERIFY(lobby->DirectLoginDialog()->findChild<QLineEdit*>("lineUsername")->text().isEmpty());
        lobby->OnDirectLoginDestroy();
        QVERIFY(!lobby->DirectLoginDialog());

        // The service is back on that port: the attempt loads the login page,
        // whose good reply takes the offline screen away.
        QVERIFY(service.Start(closedPort));
        QSignalSpy pages(backend, &OrvaniteBackend::WebpageLoadStarted);
        const_cast<QPushButton*>(offline->Form().retryButton)->click();
        QCOMPARE(pages.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!offline->isVisible(), 20000);
        QVERIFY(!offline->IsCounting());
    }

    void selfSignedCertificateIsNeverAccepted()
    {
        if (mode != "tls")
            QSKIP("with the self-signed service");
        LogCapture log;
        OpenFailingLoginPage();
        QVERIFY(log.Has("Warning: [Halvorsoft]: Certificate errors \""));
        QVERIFY(log.Contains(tls.Url("/darizilogin/")));
        QCOMPARE(tls.Requests().size(), 0);  // nothing was sent over it
    }

    void offlineFeatureButtonsAskThroughTheLobby()
    {
        if (mode != "standin")
            QSKIP("with the stand-in");
        QSignalSpy settings(lobby, &TravikLobby::EditSettingsRequest);
        QSignalSpy presentations(lobby, &TravikLobby::OpenMarluneRequest);
        QTest::mousePress(offline->SettingsButton(), Qt::LeftButton);
        QTest::mousePress(offline->MarluneButton(), Qt::LeftButton);
        QCOMPARE(settings.size(), 1);
        QCOMPARE(presentations.size(), 1);
    }

    void directLoginReachesTheHostClient()
    {
        if (mode != "standin")
            QSKIP("with the stand-in");
        DariziLogic::Client* client = plugin->GetDariziClient();
        QVERIFY(client);
        TravikNotifications* notifications = plugin->Notifications();
        lobby->Show(false);

        // Opening it twice leaves one dialog; "Cancel" takes the dimming away.
        lobby->OnDirectLoginPressed();
        lobby->OnDirectLoginPressed();
        QCOMPARE(DirectLoginDialogs().size(), 1);
        QVERIFY(notifications->IsForegroundDimmed());
        DirectLoginDialogs().first()->findChild<QPushButton*>("buttonCancel")->click();
        QTRY_VERIFY(DirectLoginDialogs().isEmpty());
        QVERIFY(!notifications->IsForegroundDimmed());

        LogCapture log;
        QSignalSpy requests(lobby, &TravikLobby::DirectLoginRequest);
        QSignalSpy connecting(client, &DariziLogic::Client::AboutToConnect);
        lobby->OnDirectLoginPressed();
        QDialog* dialog = lobby->DirectLoginDialog();
        QVERIFY(dialog);
        // Prefilled with the signed-in user's name.
        QCOMPARE(dialog->findChild<QLineEdit*>("lineUsername")->text(), QString("alice"));
        QUdpSocket idle;  // a UDP port of the test's own, never answering
        QVERIFY(idle.bind(QHostAddress(QHostAddress::LocalHost), 0));
        dialog->findChild<QLineEdit*>("lineServer")->setText("127.0.0.1:abc");
        dialog->findChild<QLineEdit*>("lineUsername")->setText("bob");
        QLineEdit* password = dialog->findChild<QLineEdit*>("linePassword");
        password->setText("Tide-Secret-42");
        QTest::keyClick(password, Qt::Key_Return);
        QCOMPARE(dialog->findChild<QLabel*>("errorLabel")->text(),
                 QString("Syntax error: Failed to parse port from host"));
        QCOMPARE(requests.size(), 0);
        QCOMPARE(lobby->DirectLoginDialog(), dialog);

        dialog->findChild<QLineEdit*>("lineServer")->setText(QString("127.0.0.1:%1").arg(idle.localPort()));
        QTest::keyClick(password, Qt::Key_Return);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first(), (QList<QVariant>{"127.0.0.1", QVariant::fromValue<unsigned short>(idle.localPort()),
                                                   "bob", "Tide-Secret-42", "udp"}));
        QVERIFY(!lobby->DirectLoginDialog());
        QTRY_VERIFY(DirectLoginDialogs().isEmpty());
        QCOMPARE(lobby->GetLoader()->Message(), QString("Connecting to 127.0.0.1:%1").arg(idle.localPort()));
        // The host client was asked to log in with them.
        QCOMPARE(connecting.size(), 1);
        QCOMPARE(client->LoginProperty("username").toString(), QString("bob"));
        QCOMPARE(client->LoginProperty("protocol").toString(), QString("udp"));
        client->DoLogout();
        QCOMPARE(log.Count("Tide-Secret-42"), 0);
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestLobbyLogin>(argc, argv);
}

#include "test_lobby_login.moc"
