// The client joining a world for real: the stand-in web service starts the
// world, the client logs in to a real world server (Darizi with the world
// server stand-in), shows the loading screen until its avatar has a mesh,
// and returns to the lobby when it leaves. Beside it, the web service
// replies, the extra query items, a basic user's limits, the world's
// scripts' core access and web pages a world asks to open.
#include "Client.h"
#include "ConsoleAPI.h"
#include "DariziLogicModule.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "Framework.h"
#include "HostProcess.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "JavascriptModule.h"
#include "InputEvents.h"
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TestSupport.h"
#include "TravikLoaderWidget.h"
#include "TravikLobby.h"
#include "TravikMenu.h"
#include "TravikNotificationWidget.h"
#include "TravikNotifications.h"
#include "TravikPlugin.h"
#include "TravikTaskbar.h"
#include "UiAPI.h"
#include "UiMainWindow.h"
#include "WebServiceProcess.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
    const char* SceneText = R"(<!DOCTYPE Scene>
<scene>
 <entity id="1">
  <component type="EC_Name" sync="1"><attribute value="Ground" name="Name" id="name"/></component>
 </entity>
</scene>
)";
    const QString cAliceHash = "A1ice-Session-7f3e9c";

    QString Port() { return qEnvironmentVariable("TRAVIK_TEST_WORLD_PORT"); }

    /// Qt's own warnings while it lives (a connect or disconnect of a signal
    /// that does not exist, ...).
    class QtWarnings
    {
    public:
        QtWarnings() { previous_ = qInstallMessageHandler(&QtWarnings::Handle); }
        ~QtWarnings() { qInstallMessageHandler(previous_); }
        static QStringList& Lines()
        {
            static QStringList lines;
            return lines;
        }

    private:
        static void Handle(QtMsgType type, const QMessageLogContext&, const QString& text)
        {
            if (type == QtWarningMsg && text.startsWith("QObject::"))
                Lines() << text;
        }
        QtMessageHandler previous_ = nullptr;
    };
}

class TestWorldConnection : public QObject
{
    Q_OBJECT
    TravikPlugin* plugin = nullptr;
    Framework* fw = nullptr;

    DariziLogic::Client* Client() const { return plugin->GetDariziClient(); }
    bool Frames(const std::function<bool()>& done, int ms = 15000) { return PumpFramesUntil(fw, done, ms); }

    QString LoaderMessage() const
    {
        for (QGraphicsItem* item : fw->Ui()->GraphicsScene()->items())
            if (TravikLoaderWidget* loader = dynamic_cast<TravikLoaderWidget*>(item->toGraphicsObject()))
                return loader->Message();
        return QString();
    }
    /// The text of the visible splash dialogs, closing them.
    QStringList TakeSplashes() const
    {
        QStringList texts;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (QMessageBox* box = qobject_cast<QMessageBox*>(w))
                if (box->isVisible())
                {
                    texts << box->text();
                    box->close();
                    box->deleteLater();
                }
        return texts;
    }
    void SignIn()
    {
        QSignalSpy completed(plugin->Backend(), &OrvaniteBackend::AuthCompleted);
        plugin->Backend()->Authenticated(cAliceHash);
        QTRY_VERIFY_WITH_TIMEOUT(completed.count() > 0, 10000);
        QTRY_COMPARE(plugin->User()->Hash(), cAliceHash);
    }
    /// Starts the harbour world through the web service and waits until the
    /// client is in it.
    void Join()
    {
        QVERIFY(plugin->Backend()->RequestStartup(QString("harbour")));
        QVERIFY2(Frames([this]() { return Client()->IsConnected(); }), qPrintable(LoaderMessage()));
    }
    void Leave()
    {
        if (!Client()->IsConnected())
            return;
        QVERIFY(plugin->Taskbar());
        QMetaObject::invokeMethod(plugin->Taskbar(), "DisconnectRequest");
        QVERIFY(Frames([this]() { return !Client()->IsConnected() && !plugin->Taskbar(); }));
    }
    EntityPtr OwnAvatar() const
    {
        Scene* scene = fw->Renderer() ? fw->Renderer()->MainCameraScene() : nullptr;
        return scene ? scene->EntityByName(QString("Avatar%1").arg(Client()->ConnectionId())) : EntityPtr();
    }

private slots:
    void initTestCase()
    {
        fw = Framework::instance;
        plugin = qobject_cast<TravikPlugin*>(fw->ModuleByName("TravikPlugin"));
        QVERIFY(plugin && plugin->Lobby() && plugin->Backend());
        QVERIFY(Client());
        QVERIFY(fw->Renderer());
        // No long waits in tests.
        plugin->knownServerConnectMsec_ = 5;
        plugin->newServerConnectMsec_ = 5;
        plugin->disconnectBeepMsec_ = 5;
        // The lobby starts animated, with the sign-in.
        QTRY_VERIFY(plugin->Lobby()->isVisible());
        QTRY_VERIFY(!plugin->Lobby()->TransformAnimations()->IsRunning());
        SignIn();
    }

    // Lobby → start → login → taskbar and "Loading 3D space..." → avatar
    // with its mesh → lobby hidden; leaving → lobby and sign-in again.
    void joinAndLeave()
    {
        plugin->hideTimerMsec_ = 10 * 60 * 1000;  // only the avatar ends the loading screen
        QSignalSpy state(plugin, &TravikPlugin::ConnectionStateChanged);
        QSignalSpy visibility(plugin, &TravikPlugin::VisibilityChanged);
        QStringList messages;
        QtWarnings qtWarnings;
        QtWarnings::Lines().clear();
        Join();
        QVERIFY(plugin->Taskbar());
        QCOMPARE(state.count(), 1);
        QCOMPARE(state.at(0).at(0).toBool(), true);
        QCOMPARE(plugin->User()->ConnectionId(), Client()->ConnectionId());
        QCOMPARE(plugin->Backend()->UserRecord().connectionId, Client()->ConnectionId());
        QCOMPARE(plugin->ownPermissions_.username, QString("alice"));
        QVERIFY(plugin->hideTimer_.isActive() || !plugin->Lobby()->isVisible());
        if (plugin->Lobby()->isVisible())
            QCOMPARE(LoaderMessage(), QString("Loading 3D space..."));
        QVERIFY(plugin->Reporter());

        QVERIFY2(Frames([this]() {
            const EntityPtr avatar = OwnAvatar();
            const auto mesh = avatar ? avatar->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
            return mesh && mesh->OgreEntity() && !plugin->Lobby()->isVisible();
        }), qPrintable(QString("avatar %1 mesh %2 ogre %3 lobby %4 scene %5 id %6")
                           .arg(bool(OwnAvatar())).arg(OwnAvatar() && OwnAvatar()->Component<EC_Mesh>() ? 1 : 0)
                           .arg(OwnAvatar() && OwnAvatar()->Component<EC_Mesh>() && OwnAvatar()->Component<EC_Mesh>()->OgreEntity() ? 1 : 0)
                           .arg(plugin->Lobby()->isVisible()).arg(fw->Renderer()->MainCameraScene() ? fw->Renderer()->MainCameraScene()->Name() : QString("none"))
                           .arg(Client()->ConnectionId()) + QString(" running %1").arg(plugin->Lobby()->TransformAnimations()->IsRunning())));
        QVERIFY(!plugin->hideTimer_.isActive());
        // The avatar's hooks went without a word from Qt.
        QVERIFY2(QtWarnings::Lines().isEmpty(), qPrintable(QtWarnings::Lines().join("\n")));
        QVERIFY(visibility.count() >= 1);
        QCOMPARE(visibility.last().at(0).toBool(), false);

        // Leaving through the taskbar: back in the lobby, signing in again.
        QSignalSpy authenticating(plugin->Backend(), &OrvaniteBackend::WebpageLoadStarted);
        Leave();
        QCOMPARE(state.count(), 2);
        QCOMPARE(state.at(1).at(0).toBool(), false);
        QVERIFY(plugin->Lobby()->isVisible());
        QVERIFY(!plugin->IsConnectedToServer());
        QCOMPARE(plugin->Backend()->UserRecord().connectionId, u32(0));
        QVERIFY(plugin->loginUrl_.isEmpty());
        SignIn();
    }

    // Without the avatar the hide timer ends the loading screen.
    void hideTimerWithoutAvatar()
    {
        plugin->hideTimerMsec_ = 300;
        QVERIFY(plugin->Lobby()->isVisible());
        Join();
        plugin->SetAvatarDetection(false);  // a script takes over; it stops the timer
        QVERIFY(!plugin->hideTimer_.isActive());
        QTest::qWait(500);
        QVERIFY(plugin->Lobby()->isVisible());
        Leave();
        SignIn();

        // Detection back on after leaving; now the avatar's mesh is not
        // watched, only the timer runs.
        QVERIFY(plugin->avatarDetection_);
        plugin->avatarDetection_ = false;
        QVERIFY(plugin->Backend()->RequestStartup(QString("harbour")));
        QVERIFY(Frames([this]() { return Client()->IsConnected(); }));
        QVERIFY(plugin->hideTimer_.isActive());
        QVERIFY(Frames([this]() { return !plugin->Lobby()->isVisible(); }, 5000));
        Leave();
        SignIn();
        plugin->hideTimerMsec_ = 20000;
    }

    // Entities announced without a name wait together for the next turn of
    // the event loop: one removed meanwhile is skipped, one named meanwhile
    // as the own avatar (still without its mesh) stops the hide timer and
    // has its components watched.
    void avatarNamedAfterAnnouncement()
    {
        plugin->hideTimerMsec_ = 10 * 60 * 1000;
        Join();
        QVERIFY(Frames([this]() { return !plugin->Lobby()->isVisible(); }));
        Scene* scene = fw->Renderer()->MainCameraScene();
        QVERIFY(scene);
        plugin->hideTimer_.start(plugin->hideTimerMsec_);
        EntityPtr named = scene->CreateLocalEntity();
        EntityPtr removed = scene->CreateLocalEntity();
        EntityPtr other = scene->CreateLocalEntity();
        for (const EntityPtr& e : {named, removed, other})
            plugin->OnEntityCreated(e.get(), AttributeChange::LocalOnly);
        const entity_id_t removedId = removed->Id();
        removed.reset();
        QVERIFY(scene->RemoveEntity(removedId, AttributeChange::LocalOnly));
        named->SetName(QString("Avatar%1").arg(Client()->ConnectionId()), AttributeChange::LocalOnly);
        other->SetName("Somebody", AttributeChange::LocalOnly);
        QVERIFY(plugin->hideTimer_.isActive());  // checked on the next turn only
        QTRY_VERIFY(!plugin->hideTimer_.isActive());
        QCOMPARE(plugin->avatarHooks_.size(), 1);
        QCOMPARE(plugin->avatarHooks_.first().data(), static_cast<QObject*>(named.get()));
        plugin->HookAvatarDetection(false, true);
        QVERIFY(plugin->avatarHooks_.isEmpty());
        scene->RemoveEntity(named->Id(), AttributeChange::LocalOnly);
        scene->RemoveEntity(other->Id(), AttributeChange::LocalOnly);
        Leave();
        SignIn();
        plugin->hideTimerMsec_ = 20000;
    }

    // Leaving while a teleport is held: "Teleporting..." instead of the
    // sign-in.
    void disconnectWhileTeleporting()
    {
        Join();
        plugin->extraQueryItems_ = {{"teleport", "true"}};
        QSignalSpy pages(plugin->Backend(), &OrvaniteBackend::WebpageLoadStarted);
        Client()->Logout();
        QVERIFY(Frames([this]() { return !Client()->IsConnected() && !plugin->Taskbar(); }));
        QVERIFY(plugin->Lobby()->isVisible());
        QVERIFY(plugin->Lobby()->IsLoaderVisible());
        QCOMPARE(LoaderMessage(), QString("Teleporting..."));
        QCOMPARE(plugin->Lobby()->state, 4);
        QCOMPARE(pages.count(), 0);
        plugin->extraQueryItems_.clear();
        plugin->ReturnToSignIn();
        SignIn();
    }

    // The world's scripts: no core access from the start of a login until
    // the world server grants Admin; back on after leaving.
    void scriptCoreAccess()
    {
        JavascriptModule* scripts = fw->GetModule<JavascriptModule>();
        QVERIFY(scripts);
        scripts->SetDefaultEngineCoreApiAccessEnabled(true);
        QSignalSpy about(Client(), &DariziLogic::Client::AboutToConnect);
        QVERIFY(plugin->Backend()->RequestStartup(QString("harbour")));
        QVERIFY(about.wait(10000));
        QVERIFY(!scripts->DefaultEngineCoreApiAccessEnabled());
        QVERIFY(Frames([this]() { return Client()->IsConnected(); }));
        QVERIFY(!scripts->DefaultEngineCoreApiAccessEnabled());
        plugin->OnOwnPermissionLevel(Orvanite::Elevated);
        QVERIFY(!scripts->DefaultEngineCoreApiAccessEnabled());
        plugin->OnOwnPermissionLevel(Orvanite::Admin);
        QVERIFY(scripts->DefaultEngineCoreApiAccessEnabled());
        plugin->OnOwnPermissionLevel(Orvanite::Basic);
        QVERIFY(!scripts->DefaultEngineCoreApiAccessEnabled());
        Leave();
        QVERIFY(scripts->DefaultEngineCoreApiAccessEnabled());
        SignIn();
    }

    // The replies of the web service, by URL, status and error.
    void replies_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QStringList>("splashes");
        QTest::addColumn<bool>("loggedOut");

        const QString expired = "Sessions authentication has expired: reauthentication required";
        QTest::newRow("world list 401") << QUrl(Orvanite::UrlServers) << QByteArray() << 401 << "Unauthorized"
                                        << "Failed to request server information: Unauthorized [401]"
                                        << QStringList{expired} << true;
        QTest::newRow("news 500") << QUrl(Orvanite::UrlNews) << QByteArray() << 500 << "Server error"
                                  << "Failed to request news: Server error [500]" << QStringList() << false;
        QTest::newRow("start 404") << QUrl(Orvanite::UrlStart) << QByteArray("No such <b>world</b>") << 404
                                   << "Not found" << "Failed to request login information: Not found [404]"
                                   << QStringList{"No such <b>world</b>"} << false;
        QTest::newRow("start 401") << QUrl(Orvanite::UrlStart) << QByteArray() << 401 << "Unauthorized"
                                   << "Failed to request login information: Unauthorized [401]"
                                   << QStringList{expired} << true;
        QTest::newRow("support 500") << QUrl(Orvanite::UrlSupportRequest) << QByteArray() << 500 << "Server error"
                                     << QString() << QStringList() << false;
        QTest::newRow("support 204") << QUrl(Orvanite::UrlSupportRequest) << QByteArray() << 204 << QString()
                                     << QString() << QStringList() << false;
    }
    void replies()
    {
        QFETCH(QUrl, url);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QString, logLine);
        QFETCH(QStringList, splashes);
        QFETCH(bool, loggedOut);
        TakeSplashes();
        QSignalSpy logout(plugin->Lobby(), &TravikLobby::LogoutRequest);
        QSignalSpy state(plugin, &TravikPlugin::ConnectionStateChanged);
        LogCapture log;
        // The stand-in service ends the session on a real sign-out; here only
        // the request counts.
        QVERIFY(disconnect(plugin->Lobby(), &TravikLobby::LogoutRequest, plugin->Backend(),
                           &OrvaniteBackend::Unauthenticate));
        plugin->OnBackendResponse(url, body, status, error);
        connect(plugin->Lobby(), &TravikLobby::LogoutRequest, plugin->Backend(), &OrvaniteBackend::Unauthenticate);
        if (!logLine.isEmpty())
            QVERIFY2(log.Contains("Error: [Travik]: " + logLine), qPrintable(logLine));
        const QStringList shown = TakeSplashes();
        QCOMPARE(shown.size(), splashes.size());
        for (int i = 0; i < splashes.size(); ++i)
            QVERIFY2(shown[i].startsWith(splashes[i]), qPrintable(shown[i]));
        QCOMPARE(logout.count(), loggedOut ? 1 : 0);
        // A failed start of 404 or 500 leaves the state that follows a
        // disconnection.
        if (url == Orvanite::UrlStart && status == 404)
            QCOMPARE(state.count(), 1);
    }

    void teleportFailureWithEmptyBody()
    {
        TakeSplashes();
        plugin->extraQueryItems_ = {{"teleport", "true"}};
        QSignalSpy logout(plugin->Lobby(), &TravikLobby::LogoutRequest);
        plugin->OnBackendResponse(Orvanite::UrlStart, QByteArray(), 401, "Unauthorized");
        QVERIFY(plugin->extraQueryItems_.isEmpty());  // TeleportationFailed drops them
        QCOMPARE(logout.count(), 0);
        QVERIFY(TakeSplashes().isEmpty());
    }

    // "NewServer": the login waits for the just started world server.
    void startReplyDelays_data()
    {
        QTest::addColumn<QByteArray>("newServer");
        QTest::addColumn<int>("expectedMsec");
        QTest::newRow("new server") << QByteArray("true") << 700;
        QTest::newRow("known server") << QByteArray("false") << 5;
    }
    void startReplyDelays()
    {
        QFETCH(QByteArray, newServer);
        QFETCH(int, expectedMsec);
        plugin->newServerConnectMsec_ = 700;
        plugin->knownServerConnectMsec_ = 5;
        QSignalSpy about(Client(), &DariziLogic::Client::AboutToConnect);
        QElapsedTimer t;
        t.start();
        plugin->OnBackendResponse(Orvanite::UrlStart,
                                  "{\"LoginUrl\": \"darizi://127.0.0.1:" + Port().toUtf8() +
                                      "/?username=alice&protocol=udp\", \"NewServer\": " + newServer + "}",
                                  200, QString());
        QCOMPARE(plugin->loginUrl_.port(), Port().toInt());
        QVERIFY(about.wait(5000));
        const qint64 waited = t.elapsed();
        if (expectedMsec > 100)
            QVERIFY2(waited >= expectedMsec - 20, qPrintable(QString::number(waited)));
        else
            QVERIFY2(waited < 650, qPrintable(QString::number(waited)));
        QVERIFY(Frames([this]() { return Client()->IsConnected(); }));
        Leave();
        SignIn();
        plugin->newServerConnectMsec_ = 5;
    }

    // Launch-link items only add; the client's teleport items replace.
    void extraQueryItems_data()
    {
        QTest::addColumn<QString>("loginUrl");
        QTest::addColumn<QList<QByteArray>>("held");
        QTest::addColumn<QString>("expectedQuery");
        QTest::newRow("none held") << "darizi://h:1/?username=alice" << QList<QByteArray>() << "username=alice";
        QTest::newRow("launch item added") << "darizi://h:1/?username=alice" << QList<QByteArray>{"room", "blue"}
                                           << "username=alice&room=blue";
        QTest::newRow("launch item keeps the URL's value")
            << "darizi://h:1/?username=alice&protocol=udp" << QList<QByteArray>{"username", "mallory", "x", "1"}
            << "username=alice&protocol=udp&x=1";
        QTest::newRow("teleport items replace in place")
            << "darizi://h:1/?pos=1&username=alice" << QList<QByteArray>{"teleport", "true", "pos", "5,5,5"}
            << "pos=5,5,5&username=alice&teleport=true";
    }
    void extraQueryItems()
    {
        QFETCH(QString, loginUrl);
        QFETCH(QList<QByteArray>, held);
        QFETCH(QString, expectedQuery);
        plugin->extraQueryItems_.clear();
        Orvanite::EncodedQueryItems items;
        for (int i = 0; i + 1 < held.size(); i += 2)
            items << Orvanite::EncodedQueryItem(held[i], held[i + 1]);
        plugin->OnExtraLoginQuery(items);
        QUrl url(loginUrl);
        plugin->SetExtraQueryItems(url);
        QCOMPARE(url.query(QUrl::FullyEncoded), expectedQuery);
        plugin->extraQueryItems_.clear();
    }

    // A basic user: the six commands gone, the Tools items off, the three
    // bindings refused; all back once after leaving.
    void basicUser()
    {
        ConsoleAPI* console = fw->Console();
        const QStringList commands = {"scene", "assets", "saveScene", "loadScene", "importScene", "importMesh"};
        for (const QString& c : commands)
            QVERIFY2(console->HasCommand(c), qPrintable(c));
        plugin->OnBasicUserConnected();
        for (const QString& c : commands)
            QVERIFY2(!console->HasCommand(c), qPrintable(c));
        QMenu* tools = fw->Ui()->MainWindow()->MenuNamed("Tools");
        QVERIFY(tools);
        auto itemEnabled = [tools](const QString& text) {
            for (QAction* a : tools->actions())
                if (a->text() == text)
                    return a->isEnabled();
            return true;
        };
        for (const char* item : {"Scene", "Assets", "EC Editor"})
            QVERIFY2(!itemEnabled(item), item);

        LogCapture log;
        for (const char* seq : {"Shift+E", "Shift+S", "Shift+A", "Shift+Q"})
        {
            KeyEvent event;
            event.eventType = KeyEvent::KeyPressed;
            event.keyPressCount = 1;
            event.sequence = QKeySequence(seq);
            emit fw->Input()->TopLevelInputContext()->KeyPressed(&event);
            QCOMPARE(event.handled, QString(seq) != "Shift+Q");
        }
        QVERIFY(log.Contains("You don't have permissions to access Entity Editor in this scene."));
        QVERIFY(log.Contains("You don't have permissions to access Scene Editor in this scene."));
        QVERIFY(log.Contains("You don't have permissions to access Assets Window in this scene."));

        plugin->OnBasicUserDisconnect();
        plugin->OnBasicUserDisconnect();
        for (const QString& c : commands)
        {
            QVERIFY2(console->HasCommand(c), qPrintable(c));
            QCOMPARE(console->AvailableCommands().filter(QRegularExpression("^" + c + "$",
                                                                            QRegularExpression::CaseInsensitiveOption))
                         .size(),
                     1);
        }
        for (const char* item : {"Scene", "Assets", "EC Editor"})
            QVERIFY2(itemEnabled(item), item);
        KeyEvent event;
        event.eventType = KeyEvent::KeyPressed;
        event.keyPressCount = 1;
        event.sequence = QKeySequence("Shift+E");
        emit fw->Input()->TopLevelInputContext()->KeyPressed(&event);
        QVERIFY(!event.handled);
    }

    void openUrlWithWebBrowser_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("shown");
        const QString path35 = "a.example/" + QString(25, 'p');  // 35 characters without "http://"
        QTest::newRow("35 characters") << "http://" + path35 << true << path35;
        QTest::newRow("36 characters") << "http://" + path35 + "q" << true << path35 + "...";
        QTest::newRow("long host kept whole")
            << "https://" + QString(40, 'h') + ".example/x" << true << "https://" + QString(40, 'h') + ".example...";
        QTest::newRow("markup escaped") << "http://a.example/<b>x</b>" << true << "a.example/&lt;b&gt;x&lt;/b&gt;";
        QTest::newRow("file") << "file:///etc/passwd" << false << QString();
        QTest::newRow("javascript") << "javascript:alert(1)" << false << QString();
        QTest::newRow("empty") << "   " << false << QString();
    }
    void openUrlWithWebBrowser()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QFETCH(QString, shown);
        plugin->Notifications()->CloseNotifications();
        QCOMPARE(plugin->OpenUrlWithWebBrowser(url), accepted);
        const QList<TravikNotificationWidget*> queue = plugin->Notifications()->Notifications();
        QCOMPARE(queue.size(), accepted ? 1 : 0);
        if (!accepted)
            return;
        QCOMPARE(queue.first()->Message(), "The Orvanite world wants to open a web page <b>" + shown + "</b>");
        // The same question is asked once.
        QVERIFY(plugin->OpenUrlWithWebBrowser(url));
        QCOMPARE(plugin->Notifications()->Notifications().size(), 1);
        plugin->Notifications()->CloseNotifications();
    }

    // Last: the stand-in service ends the session on sign-out.
    void teleportWithoutSessionHash()
    {
        plugin->Backend()->Unauthenticate();
        QTRY_VERIFY(!plugin->Backend()->IsAuthenticated());
        plugin->OnTeleportRequest("harbour", "1,2,3", "");
        QVERIFY(plugin->extraQueryItems_.isEmpty());
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    const QString scene = dir.filePath("scene.txml");
    {
        QFile f(scene);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(SceneText);
    }
    HostProcess server;
    server.Start({"--config", "server.json", "--server", "--headless", "--port", "0", "--file", scene});
    const QString port = server.WaitFor("Server started on UDP port (\\d+)", 20000);
    if (port.isEmpty())
    {
        qWarning("%s", qPrintable(server.output));
        return 1;
    }
    qputenv("TRAVIK_TEST_WORLD_PORT", port.toUtf8());
    WebServiceProcess webService;
    if (!webService.Start(QStringList{"--world", "127.0.0.1:" + port}))
        return 1;

    int hostArgc = 1;
    Framework framework(hostArgc, argv);
    webService.Configure();
    if (!framework.LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libOgreRenderingModule.so"))
        return 1;
    for (const QString& library : {qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteHttpPlugin.so",
                                   qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libSceneStructureModule.so",
                                   qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libECEditorModule.so"})
        if (!framework.LoadPlugin(library))
            return 1;
    framework.RegisterModule(new TravikPlugin());
    framework.InitializeModules();
    int result;
    {
        TestWorldConnection test;
        result = QTest::qExec(&test, argc, argv);
    }
    framework.UninitializeModules();
    return result;
}

#include "test_connection.moc"
