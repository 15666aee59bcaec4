// The client joining a world for real: the stand-in web service starts the
// world, the client logs in to a real world server (Darizi with the world
// server stand-in), shows the loading screen until its avatar has a mesh,
// and returns to the lobby when it leaves. Beside it, the web service
// replies, the extra query items, a basic user's limits, the world's
// scripts' core access and web pages a world asks to open.
#include "Application.h"
#include "Client.h"
#include "ConsoleAPI.h"
#include "DariziLogicModule.h"
#include "EC_Mesh.h"
#include "MessageBoxes.h"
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
#include "TaskbarTestSupport.h"
#include "TestSupport.h"
#include "TravikAssetMonitor.h"
#include "TravikBuildContextWidget.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "TravikLayersWidget.h"
#include "TravikLoaderWidget.h"
#include "TravikLobby.h"
#include "TravikMenu.h"
#include "TravikNotificationWidget.h"
#include "TravikNotifications.h"
#include "TravikPlugin.h"
#include "TravikReporter.h"
#include "TravikServerWidget.h"
#include "TravikSettings.h"
#include "TravikTaskbar.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"
#include "WebServiceProcess.h"
#include "WorldTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsWebView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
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

    QString LoaderMessage() const { return WorldTest::LoaderMessage(fw); }
    /// The text of the visible splash dialogs as read, closing them.
    QStringList TakeSplashes() const
    {
        QStringList texts;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (QMessageBox* box = qobject_cast<QMessageBox*>(w))
                if (box->isVisible())
                {
                    texts << TestMessageBoxes::ShownText(box);
                    box->close();
                    box->deleteLater();
                }
        return texts;
    }
    void SignIn() { WorldTest::SignIn(plugin); }
    /// A left click on a widget of a panel in the scene, through the view.
    void ClickThroughView(QGraphicsProxyWidget* panel, QWidget* w)
    {
        UiGraphicsView* view = fw->Ui()->GraphicsView();
        const QPointF inScene = panel->mapToScene(QPointF(w->mapTo(panel->widget(), w->rect().center())));
        const QPoint at = view->mapFromScene(inScene);
        QWidget* viewport = view->viewport();
        QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &press);
        QCoreApplication::sendEvent(viewport, &release);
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
        // Leaving signs in again: its answer is awaited, so that it cannot
        // reach the lobby in the middle of the next case.
        WorldTest::SignInWatch signedIn(plugin);
        QSignalSpy loginPage(plugin->Backend(), &OrvaniteBackend::WebpageLoadStarted);
        QMetaObject::invokeMethod(plugin->Taskbar(), "DisconnectRequest");
        QVERIFY(Frames([this]() { return !Client()->IsConnected() && !plugin->Taskbar(); }));
        QVERIFY(Frames([&]() { return signedIn.Settled() || !loginPage.isEmpty(); }));
    }
    EntityPtr OwnAvatar() const
    {
        Scene* scene = fw->Renderer() ? fw->Renderer()->MainCameraScene() : nullptr;
        return scene ? scene->EntityByName(QString("Avatar%1").arg(Client()->ConnectionId())) : EntityPtr();
    }

private slots:
    void cleanup()
    {
        // A case that failed in a world leaves it, so that the next one
        // starts in the lobby.
        if (QTest::currentTestFailed() && Client()->IsConnected())
        {
            Leave();
            SignIn();
        }
    }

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
        // The sign-in's requests at once: a sign-in has ended when the world
        // list and the promotions have come (WorldTest::SignInWatch).
        plugin->Backend()->SetBootDelays({0, 0, 0});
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
        QtWarnings qtWarnings;
        QtWarnings::Lines().clear();
        WorldTest::AtConnection seen;
        const QMetaObject::Connection watch = WorldTest::WatchConnection(fw, plugin, seen);
        Join();
        disconnect(watch);
        // Connected, the loading view goes on: the world's assets and the
        // avatar are still to come.
        QVERIFY(seen.loaderShown);
        QCOMPARE(seen.message, QString("Loading 3D space..."));
        QVERIFY(!seen.hiding);
        QVERIFY(plugin->Taskbar());
        QCOMPARE(state.count(), 1);
        QCOMPARE(state.at(0).at(0).toBool(), true);
        QCOMPARE(plugin->User()->ConnectionId(), Client()->ConnectionId());
        QCOMPARE(plugin->Backend()->UserRecord().connectionId, Client()->ConnectionId());
        QCOMPARE(plugin->ownPermissions_.username, QString("alice"));
        QVERIFY(plugin->hideTimer_.isActive() || !plugin->Lobby()->isVisible());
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

    // The taskbar's leave button, clicked as a user does (press and release
    // through the view), join after join: the world ends once the click is
    // over, the taskbar goes only after its own event has returned, and the
    // client is back in the lobby each time.
    void leaveByTheButton()
    {
        // The world shows at once, whether or not the avatar has come.
        plugin->hideTimerMsec_ = 200;
        UiGraphicsView* view = fw->Ui()->GraphicsView();
        for (int round = 0; round < 10; ++round)
        {
            Join();
            QVERIFY2(Frames([this]() {
                return !plugin->Lobby()->isVisible() && plugin->Taskbar() && plugin->Taskbar()->isVisible();
            }), qPrintable(QString("round %1").arg(round)));
            TravikTaskbar* bar = plugin->Taskbar();
            QPushButton* button = bar->widget()->findChild<QPushButton*>("buttonDisconnect");
            QVERIFY(button && button->isVisible());
            const QPointF inScene = bar->mapToScene(QPointF(button->mapTo(bar->widget(), button->rect().center())));
            const QPoint at = view->mapFromScene(inScene);
            QCOMPARE(view->VisibleItemAtCoords(at.x(), at.y()), static_cast<QGraphicsItem*>(bar));

            bool clicking = false;
            bool goneInItsClick = false;
            const QPointer<TravikTaskbar> watched(bar);
            const QMetaObject::Connection watch =
                connect(bar, &QObject::destroyed, this, [&]() { goneInItsClick = goneInItsClick || clicking; });
            WorldTest::SignInWatch signedIn(plugin);
            QSignalSpy loginPage(plugin->Backend(), &OrvaniteBackend::WebpageLoadStarted);
            QWidget* viewport = view->viewport();
            QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            clicking = true;
            QCoreApplication::sendEvent(viewport, &press);
            QCoreApplication::sendEvent(viewport, &release);
            clicking = false;
            QVERIFY2(!goneInItsClick, qPrintable(QString("round %1").arg(round)));
            QVERIFY2(Frames([this]() { return !Client()->IsConnected() && !plugin->Taskbar(); }),
                     qPrintable(QString("round %1").arg(round)));
            QVERIFY(Frames([&]() { return signedIn.Settled() || !loginPage.isEmpty(); }));
            QVERIFY(plugin->Lobby()->isVisible());
            QTRY_VERIFY(!watched);
            disconnect(watch);
            QVERIFY(!goneInItsClick);
            SignIn();
        }
        plugin->hideTimerMsec_ = 20000;
    }

    // Session -> Disconnect with build mode open, its panel pinned on the
    // optimizer page: leaving the world hides the panel and ends build mode
    // (the panel goes, nothing of it stays drawn over the lobby), and Ctrl+B
    // in the lobby opens nothing.
    void leavingEndsBuildMode()
    {
        plugin->hideTimerMsec_ = 10 * 60 * 1000;
        Join();
        QVERIFY(Frames([this]() {
            return !plugin->Lobby()->isVisible() && plugin->Taskbar() && plugin->Taskbar()->isVisible();
        }));
        TravikBuildEditor* editor = plugin->BuildEditor();
        QVERIFY(Frames([editor]() { return editor->ToggleAction() && editor->ToggleAction()->isVisible(); }));
        UiGraphicsView* view = fw->Ui()->GraphicsView();
        auto key = [view](int k, Qt::KeyboardModifiers mods) {
            QKeyEvent press(QEvent::KeyPress, k, mods);
            QCoreApplication::sendEvent(view, &press);
            QKeyEvent release(QEvent::KeyRelease, k, mods);
            QCoreApplication::sendEvent(view, &release);
        };
        auto click = [view](const QPoint& at) {
            QWidget* viewport = view->viewport();
            QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &release);
        };
        auto centreOf = [](QGraphicsProxyWidget* proxy, QWidget* w) {
            return proxy->mapToScene(QPointF(w->mapTo(proxy->widget(), w->rect().center()))).toPoint();
        };
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(fw->Ui()->GraphicsScene(), &activate);
        key(Qt::Key_B, Qt::ControlModifier);
        QVERIFY(Frames([editor]() {
            return editor->BuildWidget() && editor->BuildWidget()->isVisible() &&
                   !editor->BuildWidget()->Animations()->IsRunning();
        }));
        QPointer<TravikBuildWidget> panel(editor->BuildWidget());
        QCheckBox* pin = panel->widget()->findChild<QCheckBox*>("pinBuildMode");
        QVERIFY(pin && pin->isVisible());
        if (!pin->isChecked())
            click(centreOf(panel, pin));
        QVERIFY(panel->IsPinned());
        QComboBox* pages = panel->widget()->findChild<QComboBox*>("buildModeComboBox");
        QVERIFY(pages && pages->isVisible());
        // The wheel over the page box steps to its last page.
        const QPoint overPages = centreOf(panel, pages);
        for (int i = 0; i < pages->count(); ++i)
        {
            QWheelEvent wheel(overPages, view->viewport()->mapToGlobal(overPages), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view->viewport(), &wheel);
        }
        QCOMPARE(int(panel->Mode()), int(TravikBuildWidget::ScenePackager));
        TakeSplashes();

        QMenuBar* bar = fw->Ui()->MainWindow()->menuBar();
        QAction* session = nullptr;
        for (QAction* a : bar->actions())
            if (a->text() == "Session")
                session = a;
        QVERIFY(session && session->menu());
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(session).center());
        QMenu* menu = session->menu();
        QTRY_VERIFY(menu->isVisible());
        QAction* leave = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == "Disconnect" && a->isVisible())
                leave = a;
        QVERIFY(leave);
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(leave).center());
        QVERIFY(Frames([this]() { return !Client()->IsConnected() && plugin->Lobby()->isVisible(); }));

        QVERIFY(!panel || !panel->isVisible());
        QVERIFY(!editor->BuildWidget());
        QTRY_VERIFY(!panel);
        for (QGraphicsItem* item : fw->Ui()->GraphicsScene()->items())
            if (item->isVisible() && (dynamic_cast<TravikBuildWidget*>(item->toGraphicsObject()) ||
                                      dynamic_cast<TravikBuildContextWidget*>(item->toGraphicsObject())))
                QFAIL("a build mode panel is still shown");
        key(Qt::Key_B, Qt::ControlModifier);
        PumpFrames(fw, 100);
        QVERIFY(!editor->BuildWidget());
        SignIn();
        plugin->hideTimerMsec_ = 20000;
    }

    // As a user enters a world: its card, "Login to Harbour", the loading
    // view until the world is there; the window title, the world record and
    // the support report name the world; the taskbar's entries lie inside
    // the window; leaving takes an open layers panel away with the world.
    void enterThroughTheCard()
    {
        plugin->hideTimerMsec_ = 10 * 60 * 1000;
        WorldTest::EnterThroughCard(fw, plugin);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(Frames([this]() {
            return !plugin->Lobby()->isVisible() && plugin->Taskbar() && plugin->Taskbar()->isVisible();
        }));
        QCOMPARE(plugin->World()->Name(), QString("Harbour"));
        QCOMPARE(plugin->World()->Id(), QString("harbour"));
        QCOMPARE(fw->Ui()->MainWindow()->windowTitle(), Application::FullIdentifier() + " - Harbour");
        const QString report = QString::fromUtf8(plugin->Reporter()->DumpEverything());
        QVERIFY2(report.contains("\nServer\n") && report.contains("\nAccount          : Orvanite Demo\n") &&
                     report.contains("\nName             : Harbour\n") &&
                     report.contains("\nId               : harbour\n"),
                 qPrintable(report));

        // The entries: "Manage Layers" with the world's layers, "Orvanite
        // Storage" once the user's level arrives (hidden until then).
        Orvanite::SceneLayer layer;
        layer.id = 1;
        layer.name = "Boats";
        layer.visible = true;
        emit plugin->LayersUpdated({layer});
        QVERIFY(Frames([this]() {
            for (QAction* a : plugin->Taskbar()->Actions())
                if (a->text() == "Orvanite Storage" && a->isVisible())
                    return true;
            return false;
        }));
        UiGraphicsView* view = fw->Ui()->GraphicsView();
        // In the window as it is (a resize lays the taskbar out anew anyway).
        const QRectF window = fw->Ui()->GraphicsScene()->sceneRect();
        QTRY_COMPARE(TaskbarEntriesOutside(plugin->Taskbar(), window), QStringList());
        for (const QSize& window : {QSize(800, 600), QSize(1024, 790)})
        {
            view->SetFixedSceneSize(window);
            QTRY_COMPARE(TaskbarEntriesOutside(plugin->Taskbar(), QRectF(QPointF(0, 0), QSizeF(window))),
                         QStringList());
            QStringList entries;
            for (QAction* a : plugin->Taskbar()->Actions())
                if (a->isVisible())
                    entries << a->text();
            QVERIFY2(entries.contains("Manage Layers") && entries.contains("Orvanite Storage"),
                     qPrintable(entries.join(", ")));
        }

        // Leaving with the layers panel open: it goes with the world.
        plugin->LayersWidget()->Show();
        QVERIFY(plugin->LayersWidget()->isVisible());
        Leave();
        QVERIFY(plugin->Lobby()->isVisible());
        QTRY_VERIFY(!plugin->LayersWidget()->isVisible());
        QCOMPARE(fw->Ui()->MainWindow()->windowTitle(), Application::FullIdentifier());
        SignIn();
        plugin->hideTimerMsec_ = 20000;
    }

    // The loader stores the screenshot of the world entered once its delay
    // has passed (a world without a promotion: a promoted one shows its
    // banner instead); not when the client has left it by then.
    void screenshotOfTheWorldEntered()
    {
        TravikLoaderWidget* loader = plugin->Lobby()->GetLoader();
        QList<Orvanite::Server> stored;
        const QMetaObject::Connection storing = connect(loader, &TravikLoaderWidget::StoringScreenshot, this,
                                                        [&stored](const Orvanite::Server& s) { stored << s; });
        loader->SetScreenshotDelay(100);
        WorldTest::JoinThroughCard(fw, plugin, "lighthouse");
        QVERIFY(Frames([this]() { return !plugin->Lobby()->isVisible(); }));
        QVERIFY(Frames([&stored]() { return !stored.isEmpty(); }, 10000));
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().txmlId, QString("lighthouse"));
        QCOMPARE(stored.first().name, QString("Lighthouse"));
        Leave();
        SignIn();

        // Left before the delay: nothing stored under the world's name.
        stored.clear();
        loader->SetScreenshotDelay(60 * 1000);
        WorldTest::JoinThroughCard(fw, plugin, "lighthouse");
        QVERIFY(Frames([this]() { return !plugin->Lobby()->isVisible(); }));
        QVERIFY(loader->IsScreenshotPending());
        Leave();
        loader->SetScreenshotDelay(1);
        QVERIFY(Frames([loader]() { return !loader->IsScreenshotPending(); }));
        QVERIFY(stored.isEmpty());
        disconnect(storing);
        loader->SetScreenshotDelay(30000);
        SignIn();
    }

    // "Profile" opens the stand-in's profile page; its link leads back to
    // the lobby with the signed-in header and the grid. The same when the
    // user goes from the profile page to the settings and applies them.
    void profilePageAndBack()
    {
        TravikLobby* lobby = plugin->Lobby();
        const Ui_TravikLobbyWidget& ui = lobby->Form();
        QVERIFY(Frames([lobby]() { return lobby->VisibleServers() > 0; }));
        QVERIFY(ui.buttonLogout->isVisible());
        auto openProfile = [&]() {
            lobby->OnEditProfilePressed();
            QGraphicsWebView* page = lobby->Webview();
            QVERIFY(page);
            QSignalSpy loaded(page, &QGraphicsWebView::loadFinished);
            QVERIFY(loaded.wait(20000));
            QVERIFY(loaded.first().value(0).toBool());
            QCOMPARE(page->page()->mainFrame()->findFirstElement("#state").toPlainText(), QString("profile"));
            QCOMPARE(lobby->state, 1);
            QVERIFY(!ui.buttonLogout->isVisible());
        };
        auto signedInLobby = [&]() {
            QVERIFY(ui.buttonLogout->isVisible() && ui.buttonEditProfile->isVisible() &&
                    ui.buttonEditSettings->isVisible());
            QCOMPARE(ui.labelUsername->text(), QString("alice"));
            QVERIFY(Frames([lobby]() { return lobby->VisibleServers() > 0; }));
        };

        openProfile();
        if (QTest::currentTestFailed())
            return;
        WorldTest::SignInWatch back(plugin);
        lobby->Webview()->page()->mainFrame()->evaluateJavaScript("document.getElementById('back').click();");
        QVERIFY(Frames([&back]() { return back.Settled(); }));
        QVERIFY(!lobby->Webview());
        QCOMPARE(lobby->state, 0);
        signedInLobby();

        openProfile();
        if (QTest::currentTestFailed())
            return;
        plugin->SetSettingsVisible(true);
        QVERIFY(Frames([this]() { return plugin->Settings()->IsVisible(); }));
        plugin->Settings()->Close(true, true);
        QVERIFY(!lobby->Webview());
        signedInLobby();
    }

    // The lobby's logo belongs to the grid: the settings page, opened with
    // the header's "Settings", shows without it (it was seen through the
    // page like a spinner of its own), and closing the page brings it back.
    void settingsPageWithoutTheLogo()
    {
        TravikLobby* lobby = plugin->Lobby();
        const Ui_TravikLobbyWidget& ui = lobby->Form();
        QLabel* logo = lobby->Logo();
        QVERIFY(Frames([lobby]() { return lobby->VisibleServers() > 0; }));
        QVERIFY(Frames([logo]() { return logo->isVisible(); }));
        ClickThroughView(lobby->Proxy(), ui.buttonEditSettings);
        TravikSettings* settings = plugin->Settings();
        QVERIFY(Frames([settings]() { return settings->IsVisible(); }));
        QVERIFY(!logo->isVisible());
        QPushButton* close = settings->SettingsWidget()->widget()->findChild<QPushButton*>("buttonClose");
        QVERIFY(close);
        QVERIFY(Frames([close]() { return close->isVisible(); }));
        ClickThroughView(settings->SettingsWidget(), close);
        QVERIFY(Frames([&]() { return !settings->IsVisible() && lobby->VisibleServers() > 0; }));
        QVERIFY(Frames([logo]() { return logo->isVisible(); }));
    }

    // Without the avatar the hide timer ends the loading screen.
    void hideTimerWithoutAvatar()
    {
        plugin->hideTimerMsec_ = 300;
        QVERIFY(plugin->Lobby()->isVisible());
        // A script takes over the end of the loading screen before the world
        // is there (the avatar may come in the frame that connects), and
        // stops the hide timer once connected.
        plugin->SetAvatarDetection(false);
        Join();
        QVERIFY(plugin->hideTimer_.isActive());
        plugin->SetAvatarDetection(false);
        QVERIFY(!plugin->hideTimer_.isActive());
        // The avatar has its mesh and the world's downloads have ended: either
        // would end the loading view, but the script owns it now.
        QVERIFY(Frames([this]() {
            const EntityPtr avatar = OwnAvatar();
            const auto mesh = avatar ? avatar->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
            return mesh && mesh->OgreEntity() && plugin->AssetMonitor()->AllTransfersCompleted();
        }));
        PumpFrames(fw, 5);
        QVERIFY(plugin->Lobby()->isVisible());
        QVERIFY(plugin->Lobby()->IsLoaderVisible());
        QVERIFY(!plugin->Lobby()->TransformAnimations()->IsRunning());
        QVERIFY(!plugin->Taskbar()->isVisible());
        plugin->Hide();  // the script ends it
        QVERIFY(plugin->Taskbar()->isVisible());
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
    // The user may change the world (Elevated): the storage's taskbar entry
    // comes with the level.
    const QString worldConfig = dir.filePath("worldserver.json");
    {
        QFile f(worldConfig);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QJsonDocument(QJsonObject{{"defaultLevel", "Elevated"}}).toJson());
    }
    HostProcess server;
    server.Start({"--config", "server.json", "--server", "--headless", "--port", "0", "--file", scene,
                  "--worldServerConfig", worldConfig});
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
