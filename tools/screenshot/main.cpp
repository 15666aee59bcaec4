// Starts the client's shell in a host with a display, opens a notification,
// a splash dialog, the taskbar and the "Session" menu, and writes what the
// screen shows to the PNG file named on the command line. With "--view
// cards" it shows the lobby's world cards in their three looks and a loader
// at 57 % instead. With "--view lobby ORIGIN" or "--view loading ORIGIN" it
// signs in at the stand-in web service at ORIGIN and shows the lobby fed
// from it: the world grid, a banner and the search box's suggestions open,
// or the loading view of a world being entered. With "--view login ORIGIN"
// it shows the service's login page inside the lobby, with "--view offline
// ORIGIN" (a service that cannot be reached) the offline screen. With
// "--view in-world ORIGIN" (the stand-in of a running local world) it walks
// into that world as a new user does, through the login page, the world grid
// and the loading view, with the 3D view of the rendering module, and shows
// the client in the world (with TRAVIK_SCREENSHOT_CAVE naming a layout file:
// the three views of a multi-screen room). With
// "--view storage LOCAL_S3_ENV" it lists the demo world's storage on the
// local S3 server that file describes (scripts/local-s3's lines) and shows the storage panel over the 3D
// view with the scene file's context menu open ("--view picker
// LOCAL_S3_ENV": the storage picker instead; "--view text-editor
// LOCAL_S3_ENV": the text editor on the demo material script). With "--view library ORIGIN"
// it loads the asset library from the static file store at ORIGIN (the
// stand-in's demo library) and shows the library picker with its cards and
// previews. With "--view presentation-start ORIGIN" or "--view
// presentation-controls ORIGIN" it signs in as for the lobby, clicks the
// lobby's presentation button and shows presentation mode's start view, or
// its controls bar as it stands while a presentation plays. Meant for a
// virtual X display (see screenshot.sh).
#include "ConfigAPI.h"
#include "BlocksView.h"
#include "BuildView.h"
#include "OptimizerView.h"
#include "InWorldView.h"
#include "TravikSettings.h"
#include "TravikSceneWidget.h"
#include "PresentationViews.h"
#include "SignInViews.h"
#include "StorageView.h"
#include "TextEditorView.h"
#include "Framework.h"
#include "AssetAPI.h"
#include "OrvaniteAssetLibrary.h"
#include "OrvaniteAssetSelectionDialog.h"
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"
#include "OrvaniteCredentialStore.h"
#include "OrvaniteHttpPlugin.h"
#include "OrvaniteLobbyJson.h"
#include "TravikLoaderWidget.h"
#include "TravikLobby.h"
#include "TravikAvatarEditor.h"
#include "TravikAvatarWidget.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "TravikPromotionWidget.h"
#include "TravikServerFilter.h"
#include "TravikServerWidget.h"
#include "TravikMenu.h"
#include "TravikNotificationWidget.h"
#include "TravikNotifications.h"
#include "TravikPlugin.h"
#include "TravikTaskbar.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QCheckBox>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QPainter>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace
{
    /// Three world cards (normal, hovered, selected) and a loader at 57 %
    /// over a drawn screenshot of the world being entered.
    void ShowLobbyBlocks(Framework& fw, QGraphicsScene* scene)
    {
        const QRectF area = scene->sceneRect();
        Orvanite::Server world;
        world.name = "Old_Harbour";
        world.company = "Orvanite Demo";
        world.category = "Demo";
        world.isOnline = true;
        world.isPublic = true;
        QImage picture(1600, 900, QImage::Format_RGB32);
        QPainter p(&picture);
        QLinearGradient sky(0, 0, 0, 900);
        sky.setColorAt(0, QColor(90, 150, 210));
        sky.setColorAt(1, QColor(220, 235, 245));
        p.fillRect(picture.rect(), sky);
        p.fillRect(0, 620, 1600, 280, QColor(30, 90, 140));
        p.fillRect(700, 380, 80, 240, QColor(236, 236, 236));
        p.fillRect(700, 380, 80, 40, QColor(214, 64, 58));
        p.end();
        picture.save(world.GetPictureFilePath(), "PNG");

        const char* names[] = {"Harbour", "Lighthouse School", "Tech_Demo_World"};
        for (int i = 0; i < 3; ++i)
        {
            Orvanite::Server s = world;
            s.name = names[i];
            s.isPublic = i != 1;
            s.isUnderMaintenance = i == 2;
            s.isAdministrator = i == 1;
            if (i == 1)
            {
                s.oepId = "oep-1";
                s.oepName = "Harbour School";
            }
            auto* card = new TravikServerWidget(&fw, s);
            scene->addItem(card);
            card->Show();
            card->resize(335, 62);
            card->setPos(area.left() + 40 + i * 345, area.top() + 40);
            card->UpdateGridPosition(1, i + 1, 1, 3, i == 2);
            Orvanite::ServerOnlineStats stats;
            stats.users = QStringList{"alice", "bob", "eve"}.mid(0, i + 1);
            stats.userCount = i + 1;
            card->SetOnlineStats(stats);
            if (i == 1)
                card->SetZoom(true);
            if (i == 2)
                card->SetSelected(true);
        }

        auto* loader = new TravikLoaderWidget(&fw);
        scene->addItem(loader);
        loader->SetGeometry(QSizeF(area.width() - 80, area.height() - 200), QPointF(area.left() + 40, area.top() + 140));
        loader->SetServer(world);
        loader->SetMessage("Entering Old Harbour");
        loader->Show();
        loader->StartAnimation();
        loader->SetCompletion(57.2);
    }
}

namespace
{
    /// The lobby as the client core feeds it from the stand-in web service:
    /// the world list, online users, scores and promotions of alice's
    /// sign-in. loading: the loading view of the harbour world started as
    /// by a launch link.
    void FeedLobby(TravikPlugin* plugin, Framework& fw, bool loading)
    {
        TravikLobby* lobby = plugin->Lobby();
        OrvaniteBackend* backend = plugin->Backend();
        QObject::connect(plugin, &TravikPlugin::SceneResized, lobby, &TravikLobby::OnSceneResized);
        QObject::connect(
            backend, &OrvaniteBackend::Response, lobby,
            [lobby, backend, &fw, loading](const QUrl& url, const QByteArray& data, int status, const QString&) {
                if (status != 200 && status != 304)
                    return;
                if (url == Orvanite::UrlServers && !loading)
                {
                    lobby->SetServers(Orvanite::Json::DeserializeServers(data, &fw, QStringList()), true);
                    backend->RequestScores();
                }
                else if (url == Orvanite::UrlUsers)
                {
                    for (const Orvanite::ServerOnlineStats& world : Orvanite::Json::DeserializeOnlineStats(data).spaceUsers)
                        if (TravikServerWidget* card = lobby->ServerById(world.txmlId))
                            card->SetOnlineStats(world);
                }
                else if (url == Orvanite::UrlPromoted && !loading)
                    lobby->SetPromoted(Orvanite::Json::DeserializePromoted(data, &fw, lobby->Promoted()), true);
                else if (url == Orvanite::UrlStart && loading)
                {
                    lobby->UpdateLogin("Connecting to Harbour...", false);
                    lobby->GetLoader()->SetCompletion(42);
                }
            });
        lobby->Show(false);
        backend->AuthenticatedAndFilter("A1ice-Session-7f3e9c", "alice", Orvanite::ServicesOrigin() + "/images/alice.png",
                                        Orvanite::ServicesOrigin() + "/avatars/alice.avatar");
        QTimer::singleShot(1200, lobby, [lobby, backend, loading]() {
            if (loading)
            {
                // A launch link names the world: the loading view while it starts.
                lobby->StartLoader("Requesting server information...", true, true, false);
                backend->RequestStartup(QString("harbour"));
                return;
            }
            // A letter typed in the grid goes to the search box, which
            // completes it and lists its suggestions.
            lobby->CleanInputFocus();
            TravikServerFilter* box = lobby->Filter();
            box->FocusSearchBox();
            QKeyEvent key(QEvent::KeyPress, Qt::Key_H, Qt::NoModifier, "h");
            QApplication::sendEvent(box, &key);
        });
    }
}

int main(int argc, char** argv)
{
    bool cards = false;
    QString lobbyView;
    QString origin;
    bool storageView = false;
    StorageScreenshotView::Server s3;
    bool pickerView = false;
    bool textEditorView = false;
    if (argc >= 4 && QByteArray(argv[1]) == "--view" &&
        (QByteArray(argv[2]) == "storage" || QByteArray(argv[2]) == "picker" ||
         QByteArray(argv[2]) == "text-editor"))
    {
        pickerView = QByteArray(argv[2]) == "picker";
        textEditorView = QByteArray(argv[2]) == "text-editor";
        // The local S3 server's KEY=value lines (its keys stay off the command line).
        storageView = true;
        s3 = StorageScreenshotView::ReadServer(QString::fromLocal8Bit(argv[3]));
        argv += 3;
        argc -= 3;
    }
    else if (argc >= 3 && QByteArray(argv[1]) == "--view" && QByteArray(argv[2]) == "cards")
    {
        cards = true;
        argv += 2;
        argc -= 2;
    }
    else if (argc >= 4 && QByteArray(argv[1]) == "--view" &&
             (QByteArray(argv[2]) == "lobby" || QByteArray(argv[2]) == "loading" || QByteArray(argv[2]) == "login" ||
              QByteArray(argv[2]) == "offline" || QByteArray(argv[2]) == "in-world" ||
              QByteArray(argv[2]) == "library" || QByteArray(argv[2]) == "presentation-start" ||
              QByteArray(argv[2]) == "presentation-controls" || QByteArray(argv[2]) == "presentation-new" ||
              QByteArray(argv[2]) == "slideshow" ||
              QByteArray(argv[2]) == "avatar-editor"))
    {
        lobbyView = QString::fromLocal8Bit(argv[2]);
        origin = QString::fromLocal8Bit(argv[3]);
        argv += 3;
        argc -= 3;
    }
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: travik_screenshot [--view cards | --view lobby|loading|login|offline|in-world|library|presentation-start|presentation-controls|presentation-new|slideshow|avatar-editor ORIGIN | --view storage|picker|text-editor LOCAL_S3_ENV] <output.png>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    // With TRAVIK_SCREENSHOT_CAVE (a layout file) the in-world client
    // drives three views of a multi-screen room, as its command line
    // "--travikCaveConfig FILE" and the settings page's options make it.
    static QByteArray caveFile = qgetenv("TRAVIK_SCREENSHOT_CAVE");
    static char caveOption[] = "--travikCaveConfig";
    char* hostArgv[] = {argv[0], caveOption, caveFile.data(), nullptr};
    Framework fw(caveFile.isEmpty() ? 1 : 3, hostArgv);
    fw.AddCommandLineOption("--travikCaveConfig", "file", "the multi-screen room's layout file");
    if (fw.IsHeadless() || !fw.Ui())
    {
        std::fprintf(stderr, "travik_screenshot: needs a display (run it through screenshot.sh)\n");
        return 1;
    }

    if (!lobbyView.isEmpty())
    {
        // The stand-in answers at both service origins; the session stays in memory.
        fw.Config()->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                           Orvanite::cServiceOriginKey, origin);
        fw.Config()->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                           Orvanite::cStaticStoreOriginKey, origin);
        // presentation-new: the conversion stand-in screenshot.sh started.
        if (!qEnvironmentVariableIsEmpty("TRAVIK_SCREENSHOT_CONVERSION"))
            fw.Config()->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                               Orvanite::cConversionServiceOriginKey,
                               qEnvironmentVariable("TRAVIK_SCREENSHOT_CONVERSION"));
        OrvaniteCredentialStore::SetFactory([]() { return std::make_unique<OrvaniteMemoryStore>(); });
        fw.RegisterModule(new OrvaniteHttpPlugin());
    }
    if (storageView)
    {
        // The storage alone, as inside a world: no lobby in front of it.
        StorageScreenshotView::Configure(&fw, s3);
        UiMainWindow* window = fw.Ui()->MainWindow();
        window->setGeometry(QGuiApplication::primaryScreen()->geometry());
        window->show();
        static Framework* host = &fw;
        static QString out = output;
        const auto shoot = [](bool ok) {
            const QPixmap shot = ok ? QGuiApplication::primaryScreen()->grabWindow(0) : QPixmap();
            const bool saved = ok && shot.save(out, "PNG");
            if (saved)
                std::printf("wrote %s (%dx%d)\n", qPrintable(out), shot.width(), shot.height());
            else
                std::fprintf(stderr, "travik_screenshot: the storage panel could not be shown\n");
            host->SetExitCode(saved ? 0 : 1);
            host->Exit();
        };
        if (textEditorView)
            TextEditorScreenshotView::Show(&fw, s3, shoot);
        else
            StorageScreenshotView::Show(&fw, s3, shoot, pickerView);
        return fw.Go();
    }
    if (lobbyView == "library")
    {
        // The library alone, as build mode opens it: its picker over the 3D
        // view, shot once every preview has arrived.
        UiMainWindow* window = fw.Ui()->MainWindow();
        window->setGeometry(QGuiApplication::primaryScreen()->geometry());
        window->show();
        static Framework* host = &fw;
        static QString out = output;
        static TravikNotifications* notifications = new TravikNotifications(&fw);
        static OrvaniteAssetLibrary* library = new OrvaniteAssetLibrary(&fw);
        library->SetNotifications(notifications);
        QObject::connect(library, &OrvaniteAssetLibrary::LibraryUpdated, [](const OrvaniteAssetList& assets) {
            if (assets.isEmpty())
            {
                std::fprintf(stderr, "travik_screenshot: the asset library is empty (is the stand-in running?)\n");
                host->SetExitCode(1);
                host->Exit();
                return;
            }
            OrvaniteAssetSelectionDialog* picker = library->ShowSelectionDialog(OrvaniteAsset::All);
            // The first card checked, as a user's choice shows.
            if (picker)
                for (QPushButton* card : picker->findChildren<QPushButton*>())
                    if (card->objectName().startsWith("assetButton"))
                    {
                        card->setChecked(true);
                        break;
                    }
            QTimer* poll = new QTimer();
            QObject::connect(poll, &QTimer::timeout, [poll]() {
                static int rounds = 0;
                if (host->Asset()->NumCurrentTransfers() > 0 && ++rounds < 200)
                    return;
                poll->stop();
                // One more turn for the style sheets to be painted.
                QTimer::singleShot(300, []() {
                    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
                    const bool saved = shot.save(out, "PNG");
                    std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "could not write", qPrintable(out),
                                shot.width(), shot.height());
                    host->SetExitCode(saved ? 0 : 1);
                    host->Exit();
                });
            });
            poll->start(100);
        });
        library->UpdateLibrary();
        return fw.Go();
    }
    if (lobbyView == "slideshow" &&
        !fw.LoadPlugin(QCoreApplication::applicationDirPath() + "/libOgreRenderingModule.so"))
    {
        std::fprintf(stderr, "travik_screenshot: the rendering module does not load\n");
        return 1;
    }
    if (lobbyView == "avatar-editor")
    {
        // The editor's own 3D scene, and the engine side of its "darizi" avatars.
        if (!fw.LoadPlugin(QCoreApplication::applicationDirPath() + "/libOgreRenderingModule.so") ||
            !fw.LoadPlugin(QCoreApplication::applicationDirPath() + "/libAvatarModule.so"))
        {
            std::fprintf(stderr, "travik_screenshot: the rendering or the avatar module does not load\n");
            return 1;
        }
    }
    if (lobbyView == "in-world")
    {
        // The 3D view, and the model import for the world's other formats,
        // as the client loads them.
        if (!fw.LoadPlugin(QCoreApplication::applicationDirPath() + "/libOgreRenderingModule.so"))
        {
            std::fprintf(stderr, "travik_screenshot: the rendering module does not load\n");
            return 1;
        }
        if (!fw.LoadPlugin("OrvaniteAssimpPlugin"))
            std::fprintf(stderr, "travik_screenshot: no model import plug-in; models in other formats than Ogre's stay out\n");
        // The scene components (web and media surfaces, 3D text), as the
        // client's configuration loads them.
        if (!fw.LoadPlugin("OrvaniteComponents"))
            std::fprintf(stderr, "travik_screenshot: no scene components plug-in; its components stay out\n");
        // The sky and cloud layers, as the client's configuration loads them.
        if (!fw.LoadPlugin("OrvaniteEnvironmentPlugin"))
            std::fprintf(stderr, "travik_screenshot: no environment plug-in; the sky stays out\n");
    }
    if (!caveFile.isEmpty())
    {
        // Three square views side by side over the whole window.
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        fw.Config()->Write("travikcave", "main", "enabled", true);
        fw.Config()->Write("travikcave", "main", "views", 3);
        fw.Config()->Write("travikcave", "main", "desktop size", screen);
        fw.Config()->Write("travikcave", "main", "viewport size", QSize(screen.width() / 3, screen.height()));
        fw.Config()->Write("travikcave", "main", "horizontal fov", 90.0);
    }
    TravikPlugin* plugin = new TravikPlugin();
    fw.RegisterModule(plugin);
    fw.InitializeModules();
    if (!plugin->Menu() || !plugin->Notifications())
    {
        std::fprintf(stderr, "travik_screenshot: the client plug-in did not start\n");
        return 1;
    }

    UiMainWindow* window = fw.Ui()->MainWindow();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window->setGeometry(screen);
    window->show();

    // Writes what the screen shows into the output file.
    auto takeShot = [&]() {
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        const bool saved = shot.save(output, "PNG");
        std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "could not write", qPrintable(output), shot.width(),
                    shot.height());
        fw.SetExitCode(saved ? 0 : 1);
    };
    if (!lobbyView.isEmpty())
    {
        // Keyboard focus needs an active window, which no window manager
        // gives here.
        window->activateWindow();
        QApplication::setActiveWindow(window);
        if (lobbyView == "in-world")
        {
            // The client started as without a command line: the lobby and
            // its sign-in; the walk goes on from there.
            // With TRAVIK_SCREENSHOT_PLACE (the local S3 server's lines of
            // the world) a boat of the storage is placed in front of the
            // camera before the picture (with TRAVIK_SCREENSHOT_MESH_VIEWER:
            // opened in the mesh viewer, turned, its bounding box shown).
            static QString placeEnv = qEnvironmentVariable("TRAVIK_SCREENSHOT_PLACE");
            auto walk = [&, plugin]() {
            InWorldView::Start(plugin, [&, plugin](const QString& problem) {
                auto finish = [&](const QString& problem) {
                    if (!problem.isEmpty())
                        std::fprintf(stderr, "travik_screenshot: %s\n", qPrintable(problem));
                    takeShot();
                    if (!problem.isEmpty())
                        fw.SetExitCode(1);
                    fw.Exit();
                };
                // With TRAVIK_SCREENSHOT_BLOCKS the block placer is tried
                // (pictures beside the output: -placer, -remover).
                if (problem.isEmpty() && !qEnvironmentVariableIsEmpty("TRAVIK_SCREENSHOT_BLOCKS"))
                    return BlocksView::Start(plugin, [&](const QString& name) {
                        const QString path = QString(output).replace(QRegularExpression("\\.png$"), "-" + name + ".png");
                        const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(path, "PNG");
                        std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
                    }, finish);
                // With TRAVIK_SCREENSHOT_BUILD the build panel is opened
                // (Ctrl+B), on the page it names unless "-" (its own).
                if (problem.isEmpty() && qEnvironmentVariableIsSet("TRAVIK_SCREENSHOT_BUILD"))
                {
                    const QString page = qEnvironmentVariable("TRAVIK_SCREENSHOT_BUILD");
                    // With TRAVIK_SCREENSHOT_OPTIMIZER (the local S3 server's
                    // lines) the optimizer page's storage sign-in is answered,
                    // its log undocked with TRAVIK_SCREENSHOT_UNDOCK_LOG.
                    const QString optimizer = qEnvironmentVariable("TRAVIK_SCREENSHOT_OPTIMIZER");
                    if (page == "optimizer" && !optimizer.isEmpty())
                        return BuildView::Start(plugin, page, [plugin, optimizer, finish, output](const QString& problem) {
                            if (!problem.isEmpty())
                                return finish(problem);
                            // With TRAVIK_SCREENSHOT_OPTIMIZE a run follows
                            // through the page's controls (pictures beside
                            // the output: -summary, -log; the log's text in
                            // -log.txt).
                            if (qEnvironmentVariableIsEmpty("TRAVIK_SCREENSHOT_OPTIMIZE"))
                                return OptimizerView::Continue(plugin, StorageScreenshotView::ReadServer(optimizer),
                                                               !qEnvironmentVariableIsEmpty("TRAVIK_SCREENSHOT_UNDOCK_LOG"),
                                                               finish);
                            OptimizerView::Continue(plugin, StorageScreenshotView::ReadServer(optimizer), false,
                                                    [plugin, finish, output](const QString& problem) {
                                if (!problem.isEmpty())
                                    return finish(problem);
                                const QString besides = QString(output).replace(QRegularExpression("\\.png$"), "-");
                                OptimizerView::Optimize(plugin, besides + "log.txt", [besides](const QString& name) {
                                    const QString path = besides + name + ".png";
                                    const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(path, "PNG");
                                    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
                                    std::fflush(stdout);
                                }, finish);
                            });
                        });
                    return BuildView::Start(plugin, page == "-" ? QString() : page, finish);
                }
                if (!problem.isEmpty() || placeEnv.isEmpty())
                    return finish(problem);
                // With TRAVIK_SCREENSHOT_TEXTURE set the demo's DDS texture
                // opens in the texture viewer instead.
                if (qEnvironmentVariableIsSet("TRAVIK_SCREENSHOT_MATERIAL"))
                    StorageScreenshotView::EditMaterialInWorld(plugin, StorageScreenshotView::ReadServer(placeEnv),
                                                               finish);
                else if (qEnvironmentVariableIsSet("TRAVIK_SCREENSHOT_TEXTURE"))
                    StorageScreenshotView::ViewTextureInWorld(plugin, StorageScreenshotView::ReadServer(placeEnv),
                                                              finish);
                else
                    StorageScreenshotView::PlaceInWorld(plugin, StorageScreenshotView::ReadServer(placeEnv), finish,
                                                        !qEnvironmentVariableIsEmpty("TRAVIK_SCREENSHOT_MESH_VIEWER"));
            });
            };
            // With TRAVIK_SCREENSHOT_HMD the head-mounted display (simulated,
            // TRAVIK_HMD_SIMULATION) is switched on first on the settings
            // page, as the user does: the world shows in the warped stereo view.
            if (qEnvironmentVariableIsSet("TRAVIK_SCREENSHOT_HMD"))
            {
                TravikSettings* settings = plugin->Settings();
                settings->ToggleSettingsWidget();
                QTimer::singleShot(500, [settings, walk]() {
                    QPushButton* toggle = settings->SettingsWidget()
                                              ? settings->SettingsWidget()->widget()->findChild<QPushButton*>("oculusEnabled")
                                              : nullptr;
                    if (!toggle || !toggle->isVisibleTo(settings->SettingsWidget()->widget()))
                        std::fprintf(stderr, "travik_screenshot: the settings page offers no head-mounted display\n");
                    else
                    {
                        std::printf("hmd: the settings page's head-mounted display switched on\n");
                        toggle->click();
                    }
                    settings->ToggleSettingsWidget();
                    // The page's note that a restart applies everything is
                    // answered as the user does.
                    QTimer::singleShot(400, [walk]() {
                        for (QWidget* w : QApplication::allWidgets())
                            if (auto* box = qobject_cast<QMessageBox*>(w))
                                if (box->isVisible())
                                    box->accept();
                        walk();
                    });
                });
            }
            else
                walk();
            return fw.Go();
        }
        const bool presentation = lobbyView.startsWith("presentation-");
        if (lobbyView == "login" || lobbyView == "offline")
            SignInViews::Show(plugin);
        else
            FeedLobby(plugin, fw, lobbyView == "loading");
        if (lobbyView == "slideshow")
        {
            // The slide show: the picture once the camera stands at the first slide.
            PresentationViews::ShowSlideShow(plugin, qEnvironmentVariable("TRAVIK_SCREENSHOT_STORE"),
                                             QString(output).replace(QRegularExpression("\\.png$"), "-first.png"),
                                             [&](const QString& problem) {
                                                 if (!problem.isEmpty())
                                                     std::fprintf(stderr, "travik_screenshot: %s\n", qPrintable(problem));
                                                 takeShot();
                                                 if (!problem.isEmpty())
                                                     fw.SetExitCode(1);
                                                 fw.Exit();
                                             });
            return fw.Go();
        }
        if (presentation)
            PresentationViews::Show(plugin, lobbyView == "presentation-controls", lobbyView == "presentation-new");
        if (lobbyView == "avatar-editor")
        {
            // The lobby's Avatar button pressed once the lobby has settled;
            // the harbour captain's summer outfit chosen, shot once its mesh is drawn.
            QTimer::singleShot(1500, [&, plugin]() {
                plugin->Lobby()->Form().buttonEditAvatar->click();
                QTimer* poll = new QTimer();
                QObject::connect(poll, &QTimer::timeout, [&, plugin, poll]() {
                    static int rounds = 0;
                    TravikAvatarEditor* editor = plugin->AvatarEditor();
                    const QList<TravikAvatarWidget*> cards = editor->AvatarWidgets();
                    if (cards.size() > 1 && rounds == 0 && ++rounds)
                    {
                        editor->OnAvatarSelected(cards[1], true);
                        if (TravikAvatarWidget* summer = cards[1]->Children().value(1))
                            editor->OnAvatarSelected(summer, true);
                    }
                    const EntityPtr avatar = editor->Data().avatar;
                    const auto mesh = avatar && rounds > 0 ? avatar->GetComponent<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
                    if ((!mesh || !mesh->OgreEntity()) && ++rounds < 300)
                        return;
                    poll->stop();
                    poll->deleteLater();
                    QTimer::singleShot(2500, [&]() {
                        takeShot();
                        fw.Exit();
                    });
                });
                poll->start(50);
            });
            return fw.Go();
        }
        QTimer::singleShot(lobbyView == "presentation-new" ? 15000 : presentation ? 5500 : 3500, [&]() {
            takeShot();
            fw.Exit();
        });
        return fw.Go();
    }
    if (cards)
    {
        ShowLobbyBlocks(fw, fw.Ui()->GraphicsScene());
        QTimer::singleShot(1500, [&]() {
            takeShot();
            fw.Exit();
        });
        return fw.Go();
    }

    // Entries the other services put into the menu at their start-up; the
    // lobby's as they look while a world is connected.
    TravikMenu* menu = plugin->Menu();
    plugin->Lobby()->EditProfileAction()->setVisible(true);
    plugin->Lobby()->OnConnectionStateChanged(true);
    for (const char* text : {"Settings", "Clear Asset Cache", "Check Updates"})
        menu->AddAction(new QAction(text, menu), "Utilities");

    // Inside a world: the taskbar with a few tools and a download running.
    plugin->AddTaskbar();
    TravikTaskbar* taskbar = plugin->Taskbar();
    taskbar->AddAction(QIcon(":/images/icon-copy-32x32.png"), "Storage", taskbar);
    taskbar->AddAction("Build", taskbar);
    taskbar->AddAction(QIcon(":/images/icon-questionmark.png"), "Help", taskbar);
    taskbar->StartLoadAnimation("Loading 12 assets");

    TravikNotificationWidget* notice = plugin->Notifications()->ShowNotification(
        "Welcome to the demo world. Press Ctrl+B to start building.", ":/images/logo-orvanite.png");
    notice->AddCheckBox("Do not show again");
    notice->AddButton(true, "OK");

    QTimer::singleShot(300, [&]() {
        plugin->Notifications()->ShowSplashDialog("The world server asks to reload the scene.\nReload now?",
                                                  ":/images/icon-questionmark.png",
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    });
    QTimer::singleShot(900, [&]() {
        QMenuBar* bar = window->menuBar();
        for (QAction* a : bar->actions())
            if (a->menu() == menu->SessionMenu())
            {
                const QRect r = bar->actionGeometry(a);
                menu->SessionMenu()->popup(bar->mapToGlobal(r.bottomLeft()));
            }
    });
    QTimer::singleShot(1800, [&]() {
        takeShot();
        menu->SessionMenu()->hide();
        fw.Exit();
    });
    return fw.Go();
}
