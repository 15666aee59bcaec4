#include "TravikPlugin.h"

#include "TravikBuildEditor.h"
#include "TravikScenePackager.h"
#include "TravikCaveManager.h"
#include "TravikParticleEditor.h"

#include "AssetAPI.h"
#include "ITravikAssetEditor.h"
#include "TravikMeshEditor.h"
#include "Client.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OrvaniteBackend.h"
#include "OrvaniteLobbyJson.h"
#include "OrvaniteTypes.h"
#include "OrvaniteUser.h"
#include "OrvaniteWorld.h"
#include "TravikFileSystem.h"
#include "TravikLoaderWidget.h"
#include "TravikLobby.h"
#include "TravikMenu.h"
#include "TravikNetworking.h"
#include "TravikNotifications.h"
#include "TravikOcclusionManager.h"
#include "TravikOculusManager.h"
#include "TravikOfflineLobby.h"
#include "TravikReporter.h"
#include "TravikSettings.h"
#include "TravikSounds.h"
#include "TravikTaskbar.h"
#include "TravikMaterialEditor.h"
#include "TravikTextureEditor.h"
#include "TravikTextEditor.h"
#include "TravikUpdater.h"

#include <QAction>
#include <QFrame>
#include <QGraphicsProxyWidget>
#include <QHBoxLayout>
#include <QPushButton>
#include "OrvaniteConstants.h"
#include "SceneAPI.h"
#include <QGraphicsScene>

#include "UiAPI.h"
#include "UiProxyWidget.h"

const std::string TravikPlugin::ORVANITE_RESOURCE_GROUP = Orvanite::cResourceGroup;

TravikPlugin::TravikPlugin()
    : IModule("TravikPlugin"),
      logPrefix_("[Travik]: "),
      persistentMediaReloadMsec_(500),
      hideTimerMsec_(20000),
      disconnectBeepMsec_(250),
      newServerConnectMsec_(3000),
      knownServerConnectMsec_(5),
      parentFrame_(nullptr),
      lobby_(nullptr),
      offlineLobby_(nullptr),
      menu_(nullptr),
      networking_(nullptr),
      settings_(nullptr),
      sounds_(nullptr),
      taskbar_(nullptr),
      updater_(nullptr),
      marlune_(nullptr),
      reporter_(nullptr),
      notifications_(nullptr),
      buildEditor_(nullptr),
      avatarEditor_(nullptr),
      assetMonitor_(nullptr),
      layersWidget_(nullptr),
      caveManager_(nullptr),
      occlusionManager_(nullptr),
      oculusManager_(nullptr),
      fileSystem_(nullptr),
      backend_(nullptr),
      storage_(nullptr),
      assetLibrary_(nullptr),
      user_(nullptr),
      world_(nullptr),
      avatarDetection_(true),
      permissionNoticeShown_(false),
      currentView_(MainView)
{
    persistentMediaTimer_.setSingleShot(true);
    hideTimer_.setSingleShot(true);
    resizeTimer_.setSingleShot(true);
    resizeTimer_.setInterval(50);

    qRegisterMetaType<OrvaniteLibrarySource>("OrvaniteLibrarySource");
    qRegisterMetaType<Orvanite::SceneLayer>("Orvanite::SceneLayer");
    qRegisterMetaType<QList<Orvanite::SceneLayer>>("QList<Orvanite::SceneLayer>");
    qRegisterMetaType<QList<Orvanite::SceneLayer>>("Orvanite::SceneLayerList");
    qRegisterMetaType<Orvanite::DenyReason>("Orvanite::DenyReason");
    qRegisterMetaType<entity_id_t>("entity_id_t");
    Orvanite::RegisterMetaTypes();
    qRegisterMetaType<OrvaniteUserList>("OrvaniteUserList");
    // The accessors' pointer types, by the names the meta-object knows them by.
    qRegisterMetaType<OrvaniteUser*>("OrvaniteUser*");
    qRegisterMetaType<OrvaniteWorld*>("OrvaniteWorld*");
    qRegisterMetaType<TravikFileSystem*>("TravikFileSystem*");
    qRegisterMetaType<TravikUserAuthenticator*>("TravikUserAuthenticator*");
    qRegisterMetaType<TravikFileDialogSignaler*>("TravikFileDialogSignaler*");
    qRegisterMetaType<TravikTaskbar*>("TravikTaskbar*");
    qRegisterMetaType<TravikMenu*>("TravikMenu*");
    qRegisterMetaType<TravikSounds*>("TravikSounds*");
    qRegisterMetaType<TravikAvatarEditor*>("TravikAvatarEditor*");
    qRegisterMetaType<OrvaniteStorage*>("OrvaniteStorage*");
    qRegisterMetaType<OrvaniteAssetLibrary*>("OrvaniteAssetLibrary*");
    qRegisterMetaType<OrvaniteAsset*>("OrvaniteAsset*");
    qRegisterMetaType<OrvaniteAssetList>("OrvaniteAssetList");
    qRegisterMetaType<TravikNotifications*>("TravikNotifications*");
    qRegisterMetaType<TravikAssetMonitor*>("TravikAssetMonitor*");
    qRegisterMetaType<TravikBuildEditor*>("TravikBuildEditor*");
    qRegisterMetaType<TravikLayersWidget*>("TravikLayersWidget*");
    qRegisterMetaType<TravikReporter*>("TravikReporter*");
    qRegisterMetaType<TravikView>("TravikView");
}

TravikPlugin::~TravikPlugin()
{
}

bool TravikPlugin::IsClientProcess() const
{
    return framework_ && !framework_->IsHeadless() && !framework_->HasCommandLineParameter("--server");
}

void TravikPlugin::Initialize()
{
    // 1. Only a client process with a display runs the client.
    if (!IsClientProcess())
    {
        LogError(logPrefix_ + "This plugin cannot be ran in headless or server mode.");
        return;
    }

    // 2. Rendering preparation: the plug-in's resource group, its shaders
    //    and materials, the persistent materials.
    InitializeRendering();

    // 3. Script access.
    framework_->RegisterDynamicObject("halvorsoft", this);
    framework_->RegisterDynamicObject("travik", this);

    // 4. The host client's connection signals.
    if (DariziLogic::Client* client = GetDariziClient())
    {
        connect(client, SIGNAL(AboutToConnect()), this, SLOT(OnAboutToConnect()));
        connect(client, SIGNAL(Connected(UserConnectedResponseData*)), this, SLOT(OnConnected()));
        connect(client, SIGNAL(Disconnected()), this, SLOT(OnDisconnected()));
        connect(client, SIGNAL(LoginFailed(const QString&)), this, SLOT(OnConnectionFailed(const QString&)));
    }
    else
        LogError(logPrefix_ + "Could not find DariziLogicModule, cannot do full functionality.");
    // 5. The host's raw network messages: the custom message dispatch.
    ConnectKnetMessages();
    // 6. The host scene service's scene-added signal.
    if (framework_->Scene())
        connect(framework_->Scene(), SIGNAL(SceneAdded(const QString&)), this, SLOT(OnSceneCreated(const QString&)),
                Qt::UniqueConnection);

    // 7. The services.
    CreateServices();

    // 8. Wiring of the services. Settings, sounds, notifications and the
    //    file system are wired as they are made (CreateServices).
    WireServices();

    // 9. Timers. The hide timer ends the loading screen when no avatar shows
    //    up. The persistent-media timer loads the persistent materials again.
    //    The resize timer (single shot, 50 ms, set up by the constructor):
    //    every change of the host UI scene rectangle restarts it; its timeout
    //    publishes the new size.
    hideTimer_.setSingleShot(true);
    connect(&hideTimer_, SIGNAL(timeout()), this, SLOT(Hide()), Qt::UniqueConnection);
    persistentMediaTimer_.setSingleShot(true);
    connect(&persistentMediaTimer_, SIGNAL(timeout()), this, SLOT(LoadPersistentMedia()), Qt::UniqueConnection);
    if (framework_->Ui() && framework_->Ui()->GraphicsScene())
        connect(framework_->Ui()->GraphicsScene(), SIGNAL(sceneRectChanged(const QRectF&)), &resizeTimer_,
                SLOT(start()));
    connect(&resizeTimer_, SIGNAL(timeout()), this, SLOT(OnDelayedResize()));

    // 10. Teleport requests of the scene components plug-in, reached by name
    //     only.
    if (IModule* components = framework_->ModuleByName("OrvaniteComponents"))
        connect(components, SIGNAL(TeleportRequest(const QString&, const QString&, const QString&)), this,
                SLOT(OnTeleportRequest(const QString&, const QString&, const QString&)));
    // 11. Start mode from the command line.
    ChooseStartMode();
    // 12. Menu actions.
    AddMenuActions();
    // 13. Publication of the current client settings, once every listener
    //     of SettingsApplied exists.
    if (settings_)
        settings_->EmitSettings();
}

void TravikPlugin::Uninitialize()
{
    RemoveTaskbar(true);
    // The hooks of Initialize go with the services.
    hideTimer_.stop();
    if (DariziLogic::Client* client = GetDariziClient())
        disconnect(client, nullptr, this, nullptr);
    if (framework_ && framework_->Scene())
        disconnect(framework_->Scene(), nullptr, this, nullptr);
    if (framework_)
        if (IModule* components = framework_->ModuleByName("OrvaniteComponents"))
            disconnect(components, nullptr, this, nullptr);
    delete parentFrame_;
    parentFrame_ = nullptr;
    DeleteServices();
}

namespace
{
// A visual editor of storage files: the class's static suffixes and name, and
// its storage-file constructor.
template <typename Editor> OrvaniteStorageEditor VisualStorageEditor(Framework* fw)
{
    OrvaniteStorageEditor entry;
    entry.kind = OrvaniteStorageEditor::VisualEditor;
    entry.supportedSuffixes = &Editor::SupportedSuffixes;
    entry.editorName = &Editor::EditorName;
    entry.create = [fw](OrvaniteStorageItemWidget* node) -> ITravikAssetEditor* { return new Editor(fw, node); };
    return entry;
}
}

// The texture viewer among the storage's visual editors: after the text
// editor and the material and particle editors, before the mesh viewer.
void TravikPlugin::RegisterTextureViewer()
{
    OrvaniteStorageEditors::Register(VisualStorageEditor<TravikTextureEditor>(framework_));
}

// The material editor: the first visual editor, right after the text editor.
void TravikPlugin::RegisterMaterialEditor()
{
    OrvaniteStorageEditors::Register(VisualStorageEditor<TravikMaterialEditor>(framework_));
}

// The particle editor for storage files (once per process: the list
// outlives the plug-in object).
static void RegisterParticleEditor()
{
    for (const OrvaniteStorageEditor& e : OrvaniteStorageEditors::Editors())
        if (e.editorName && e.editorName() == TravikParticleEditor::EditorName())
            return;
    OrvaniteStorageEditor editor;
    editor.kind = OrvaniteStorageEditor::VisualEditor;
    editor.supportedSuffixes = []() { return TravikParticleEditor::SupportedSuffixes(); };
    editor.editorName = []() { return TravikParticleEditor::EditorName(); };
    editor.create = [](OrvaniteStorageItemWidget* node) -> ITravikAssetEditor* {
        return new TravikParticleEditor(Framework::instance, node);
    };
    OrvaniteStorageEditors::Register(editor);
}

void TravikPlugin::CreateServices()
{
    // Creation order. No service knows the plug-in: each is handed the
    // framework and what it needs of the services made before it, and is
    // wired to those right after it is made.
    networking_ = new TravikNetworking(framework_);  //  1
    settings_ = new TravikSettings(framework_, [this]() { return IsConnectedToServer(); });  //  2
    connect(this, &TravikPlugin::SceneResized, settings_, &TravikSettings::OnSceneResized);
    storage_ = new OrvaniteStorage(framework_);   //  3
    storage_->SetNetworking(networking_);
    // The storage reaches the editors it hosts through the editor base.
    OrvaniteStorageEditors::SetAccess(ITravikAssetEditor::StorageAccess());
    // The editors the storage's nodes offer, in this order: the text editor,
    // the material editor, the particle editor, the texture viewer, the mesh
    // viewer last.
    OrvaniteStorageEditors::Register(TravikTextEditor::StorageEditor(framework_));
    RegisterMaterialEditor();
    RegisterParticleEditor();
    RegisterTextureViewer();
    RegisterMeshViewer();
    // Where the world's files lie (message 404 of the own server connection).
    connect(this, &TravikPlugin::StorageInformationReceived, storage_, &OrvaniteStorage::SetStorageInformation);
    assetLibrary_ = new OrvaniteAssetLibrary(framework_);  //  4
    backend_ = new OrvaniteBackend(framework_);   //  5
    world_ = new OrvaniteWorld(framework_);       //  6
    user_ = new OrvaniteUser();                   //  7
    sounds_ = new TravikSounds(framework_);       //  8
    connect(settings_, &TravikSettings::SettingsApplied, sounds_, &TravikSounds::OnSettingsApplied);
    notifications_ = new TravikNotifications(framework_);  //  9
    connect(this, &TravikPlugin::SceneResized, notifications_, &TravikNotifications::OnSceneResized);
    settings_->SetNotifications(notifications_);
    // A parentless library picker dims the 3D view.
    assetLibrary_->SetNotifications(notifications_);
    // The storage's sign-in asks the user's level, tells the user through
    // the notifications and opens only while a world is connected.
    storage_->SetUser(user_);
    storage_->SetNotifications(notifications_);
    storage_->SetConnectionCheck([this]() { return IsConnectedToServer(); });
    menu_ = new TravikMenu(framework_);                   // 10
    {
        TravikReporter::Services reporting;  // 11
        reporting.settings = settings_;
        reporting.notifications = notifications_;
        reporting.menu = menu_;
        reporting.backend = backend_;
        reporting.user = user_;
        reporting.isConnectedToServer = [this]() { return IsConnectedToServer(); };
        // The asset monitor's count once it exists (it comes later), until
        // then the host's own.
        Framework* fw = framework_;
        reporting.pendingTransfers = [this, fw]() {
            if (assetMonitor_)
                return int(assetMonitor_->NumCurrentTransfers());
            return fw->Asset() ? int(fw->Asset()->PendingTransfers().size()) : 0;
        };
        reporter_ = new TravikReporter(framework_, reporting);
        connect(this, SIGNAL(ConnectionStateChanged(bool)), reporter_, SLOT(OnConnectionStateChanged(bool)));
        // The hub's OnConnected, which comes with joining a world, calls
        // reporter_->SetServerInfo(loginUrl, server) before it emits
        // ConnectionStateChanged(true). The reporter answers the replies to
        // its own support requests (their failure splash included): the
        // hub's reply handler leaves Orvanite::UrlSupportRequest to it.
    }
    {
        TravikMarlune::Services presenting;  // 12
        presenting.menu = menu_;
        presenting.notifications = notifications_;
        presenting.backend = backend_;
        presenting.user = user_;
        presenting.show = [this](bool animate, uint msecDelay) { Show(animate, msecDelay); };
        presenting.hide = [this]() { Hide(); };
        presenting.hideCenterContent = [this]() { HideCenterContent(); };
        presenting.isConnectedToServer = [this]() { return IsConnectedToServer(); };
        marlune_ = new TravikMarlune(framework_, presenting);
        connect(this, &TravikPlugin::SceneResized, marlune_, &TravikMarlune::OnSceneResized);
    }
    // The lobby finds the backend made before it; the avatar editor comes
    // after it.
    lobby_ = new TravikLobby(framework_, menu_);          // 13
    connect(this, &TravikPlugin::SceneResized, lobby_, &TravikLobby::OnSceneResized);
    connect(this, &TravikPlugin::ConnectionStateChanged, lobby_, &TravikLobby::OnConnectionStateChanged);
    // The loader stores the screenshot of the world entered only while the
    // client is still in it.
    if (TravikLoaderWidget* loader = lobby_->GetLoader())
        loader->SetCurrentWorld([this]() { return IsConnectedToServer() ? enteredWorld_ : Orvanite::Server(); });
    // The header and sign-in of the lobby follow the settings and dim the
    // view behind the "Direct Login" dialog.
    connect(settings_, &TravikSettings::SettingsApplied, lobby_, &TravikLobby::OnSettingsApplied);
    lobby_->SetNotifications(notifications_);
    offlineLobby_ = new TravikOfflineLobby(framework_, backend_, nullptr);  // 14
    // The lobby shows it when its login page fails to load; its feature
    // buttons ask for what the lobby's buttons ask for.
    lobby_->SetOfflineLobby(offlineLobby_);
    connect(offlineLobby_, &TravikOfflineLobby::EditSettingsRequest, lobby_, &TravikLobby::EditSettingsRequest);
    connect(offlineLobby_, &TravikOfflineLobby::OpenMarluneRequest, lobby_, &TravikLobby::OpenMarluneRequest);
    {
        TravikAvatarEditor::Services editing;  // 15
        editing.framework = framework_;
        editing.menu = menu_;
        editing.backend = backend_;
        editing.notifications = notifications_;
        editing.taskbar = [this]() { return taskbar_; };
        editing.isConnectedToServer = [this]() { return IsConnectedToServer(); };
        editing.showLobby = [this]() { Show(true, 500); };
        editing.hideLobby = [this]() { Hide(); };
        avatarEditor_ = new TravikAvatarEditor(editing);
    }
    layersWidget_ = new TravikLayersWidget(framework_, networking_);  // 16
    connect(this, &TravikPlugin::LayersUpdated, layersWidget_, [this](const QList<Orvanite::SceneLayer>& layers) {
        layersWidget_->UpdateTaskbarEntry(taskbar_, !layers.isEmpty());
        layersWidget_->UpdateState(layers);
    });
    connect(this, &TravikPlugin::LayerRemoved, layersWidget_, &TravikLayersWidget::RemoveLayer);
    connect(this, &TravikPlugin::LayersEmptied, layersWidget_, [this]() {
        layersWidget_->UpdateTaskbarEntry(taskbar_, false);
        if (layersWidget_->isVisible())
            layersWidget_->Hide(TravikAnimations::NoAnimation, QRectF());
    });
    {
        TravikAssetMonitor::Hooks hooks;  // 17
        hooks.loaderActive = [this]() {
            return lobby_ && lobby_->IsLoaderVisible() && lobby_->GetLoader() && IsConnectedToServer();
        };
        hooks.setLoaderCompletion = [this](double percent) {
            if (lobby_ && lobby_->GetLoader())
                lobby_->GetLoader()->SetCompletion(percent);
        };
        hooks.lobbyVisible = [this]() { return lobby_ && lobby_->isVisible(); };
        // The world has loaded: the lobby gives way and the taskbar shows,
        // unless a script has taken over the end of the loading screen
        // (SetAvatarDetection(false)).
        hooks.hideLobby = [this]() {
            if (avatarDetection_)
                Hide();
        };
        hooks.replyCacheDirectory = [this]() { return backend_ ? backend_->CacheDirectory() : QString(); };
        hooks.notifications = notifications_;
        assetMonitor_ = new TravikAssetMonitor(framework_, hooks);
    }
    buildEditor_ = new TravikBuildEditor(framework_, backend_, user_, storage_, notifications_);  // 18
    buildEditor_->SetAssetLibrary(assetLibrary_);
    // The build panel's last page: a scene optimizer made on its first use.
    buildEditor_->SetScenePackagerFactory(
        [fw = framework_, storage = QPointer<OrvaniteStorage>(storage_),
         notifications = QPointer<TravikNotifications>(notifications_)]() -> TravikScenePackagerPage* {
            return new TravikScenePackager(fw, storage, notifications);
        });
    // Each message 401 for the own connection decides the gate anew.
    connect(user_, &OrvaniteUser::PermissionLevelChanged, buildEditor_, &TravikBuildEditor::OnPermissionLevelChanged);
    caveManager_ = new TravikCaveManager(framework_, menu_);  // 19
    connect(this, &TravikPlugin::ConnectionStateChanged, caveManager_, &TravikCaveManager::OnConnectionStateChanged);
    updater_ = new TravikUpdater(framework_);       // 20
    // The file system asks the user through the notifications while they live.
    fileSystem_ = new TravikFileSystem([this](const TravikQuestion& question) {  // 21
        return notifications_ && notifications_->AskQuestion(question);
    });
    occlusionManager_ = new TravikOcclusionManager(framework_);  // 22
    oculusManager_ = new TravikOculusManager(framework_, notifications_);  // 23
    connect(this, &TravikPlugin::ConnectionStateChanged, oculusManager_, &TravikOculusManager::OnConnectionStateChange,
            Qt::UniqueConnection);
    if (settings_)
        settings_->SetHeadMountedDisplay(oculusManager_);
}

namespace
{
    template <typename T> void DeleteService(T*& service)
    {
        if (!service)
            return;
        delete service;
        service = nullptr;
    }
}

void TravikPlugin::RegisterMeshViewer()
{
    // The last visual editor (after material, particle and texture); once
    // per process, however often the plug-in starts.
    for (const OrvaniteStorageEditor& editor : OrvaniteStorageEditors::Editors())
        if (editor.editorName && editor.editorName() == TravikMeshEditor::EditorName())
            return;
    OrvaniteStorageEditor mesh;
    mesh.kind = OrvaniteStorageEditor::VisualEditor;
    mesh.supportedSuffixes = &TravikMeshEditor::SupportedSuffixes;
    mesh.editorName = &TravikMeshEditor::EditorName;
    Framework* framework = framework_;
    mesh.create = [framework](OrvaniteStorageItemWidget* node) -> ITravikAssetEditor* {
        return new TravikMeshEditor(framework, node);
    };
    OrvaniteStorageEditors::Register(mesh);
}

void TravikPlugin::DeleteServices()
{
    // Deletion order; a destructor that asks for another service finds those
    // above it already null and those below it still alive.
    DeleteService(networking_);     //  1
    DeleteService(layersWidget_);   //  2
    DeleteService(avatarEditor_);   //  3
    DeleteService(storage_);        //  4
    OrvaniteStorageEditors::SetAccess(OrvaniteStorageEditorAccess());
    OrvaniteStorageEditors::Clear();
    DeleteService(sounds_);         //  5
    DeleteService(lobby_);          //  6
    DeleteService(offlineLobby_);   //  7
    DeleteService(backend_);        //  8
    DeleteService(assetMonitor_);   //  9
    DeleteService(updater_);        // 10
    DeleteService(menu_);           // 11
    DeleteService(user_);           // 12
    DeleteService(world_);          // 13
    DeleteService(settings_);       // 14
    DeleteService(marlune_);        // 15
    DeleteService(reporter_);       // 16
    DeleteService(notifications_);  // 17
    DeleteService(caveManager_);    // 18
    DeleteService(buildEditor_);    // 19
    DeleteService(assetLibrary_);   // 20
    DeleteService(fileSystem_);     // 21
    DeleteService(occlusionManager_);  // 22
    DeleteService(oculusManager_);  // 23
}

void TravikPlugin::WireServices()
{
    if (!lobby_)
        return;
    // The lobby's requests, the backend's announcements.
    // Sign-out: the backend and storage first, then leaving the world.
    if (backend_)
        connect(lobby_, &TravikLobby::LogoutRequest, backend_, &OrvaniteBackend::Unauthenticate);
    if (storage_)
        connect(lobby_, &TravikLobby::LogoutRequest, storage_, &OrvaniteStorage::Unauthenticate);
    connect(lobby_, SIGNAL(LogoutRequest()), this, SLOT(OnCancelLogin()));
    connect(lobby_, SIGNAL(EditProfileRequest()), this, SLOT(SetProfileEditorVisible()));
    connect(lobby_, SIGNAL(EditSettingsRequest()), this, SLOT(SetSettingsVisible()));
    connect(lobby_, SIGNAL(UpdateServersRequest()), this, SLOT(RestoreMainView()));
    connect(lobby_, SIGNAL(DisconnectRequest()), this, SLOT(OnCancelLogin()));
    connect(lobby_, SIGNAL(CancelRequest(const Orvanite::Server&)), this, SLOT(OnCancelLogin()));
    connect(lobby_, SIGNAL(OpenAvatarEditorRequest()), this, SLOT(SetAvatarEditorVisible()));
    connect(lobby_, SIGNAL(OpenMarluneRequest()), this, SLOT(SetMarluneVisible()));
    if (backend_)
    {
        OrvaniteBackend* backend = backend_;
        connect(lobby_, &TravikLobby::UpdateServersRequest, backend, [backend]() { backend->RequestServers(); });
        connect(lobby_, &TravikLobby::UpdatePromotedRequest, backend, &OrvaniteBackend::RequestPromoted);
        connect(lobby_, &TravikLobby::StartupRequest, backend,
                static_cast<bool (OrvaniteBackend::*)(const Orvanite::Server&)>(&OrvaniteBackend::RequestStartup));
        connect(backend, &OrvaniteBackend::WebpageLoadStarted, lobby_, &TravikLobby::OnWebpageLoadStarted);
        connect(backend, &OrvaniteBackend::Response, this, &TravikPlugin::OnBackendResponse);
        connect(backend, &OrvaniteBackend::FilterRequest, this, &TravikPlugin::OnFilterRequest);
        connect(backend, &OrvaniteBackend::LoaderMessage, this, &TravikPlugin::OnStartLoader);
        connect(backend, &OrvaniteBackend::ExtraLoginQuery, this, &TravikPlugin::OnExtraLoginQuery);
        connect(backend, &OrvaniteBackend::AuthCompleted, this, &TravikPlugin::OnAuthenticated);
        connect(backend, &OrvaniteBackend::AuthReset, this, &TravikPlugin::OnAuthReset);
        // The cached promotions reply, read before the network answers,
        // becomes the lobby's banners; they are shown with the next layout.
        connect(backend, &OrvaniteBackend::CachedPromotions, this, &TravikPlugin::OnCachedPromotions);
    }
    // Direct login goes to the host client itself.
    if (DariziLogic::Client* client = GetDariziClient())
        connect(lobby_, &TravikLobby::DirectLoginRequest, client,
                static_cast<void (DariziLogic::Client::*)(const QString&, unsigned short, const QString&,
                                                         const QString&, const QString&)>(
                    &DariziLogic::Client::Login));
    if (sounds_)
        connect(lobby_, &TravikLobby::PlaySoundRequest, sounds_,
                static_cast<void (TravikSounds::*)(const QString&)>(&TravikSounds::PlaySound));
    // The settings page hides the lobby's centre content while it is open.
    if (settings_)
    {
        connect(settings_, &TravikSettings::HideCenterContentRequest, this, &TravikPlugin::HideCenterContent);
        connect(settings_, &TravikSettings::ShowCenterContentRequest, this, &TravikPlugin::ShowCenterContent);
    }
}

void TravikPlugin::ChooseStartMode()
{
    const QStringList logins = framework_->CommandLineParameters("--login");
    if (!logins.isEmpty())
    {
        const bool launchLink = backend_ && backend_->ProcessLoginUrl(logins.first());
        if (lobby_)
        {
            lobby_->Show(false);
            // A world address: the host logs in to it; the loader waits for
            // the host client's signals (a failure ends it with the sign-in).
            if (!launchLink)
                lobby_->StartLoader("Connecting to server...", true, true, false);
        }
        if (avatarEditor_)
            avatarEditor_->SetShortcutVisible(true);
        return;
    }
    if (!framework_->HasCommandLineParameter("--file"))
    {
        if (lobby_)
            lobby_->Show(true);
        if (backend_)
            backend_->Authenticate();
        return;
    }

    // A file run: the local scene with two buttons, back to the lobby or out.
    parentFrame_ = new QFrame();
    parentFrame_->setObjectName("parentFrame");
    parentFrame_->setContentsMargins(0, 0, 0, 0);
    parentFrame_->setFrameShape(QFrame::NoFrame);
    parentFrame_->setStyleSheet("QFrame#parentFrame { background-color: transparent; border: 0px; }");
    QHBoxLayout* layout = new QHBoxLayout(parentFrame_);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    const QColor blue = Orvanite::Theme::Blue;
    const QString style =
        QString("QPushButton { background-color: %1; color: white; border: 0px; border-radius: 2px; font-size: 18px; "
                "font-family: 'Arial'; padding: 8px; } QPushButton:hover { background-color: %2; }")
            .arg(QString("rgba(%1,%2,%3,%4)").arg(blue.red()).arg(blue.green()).arg(blue.blue()).arg(200))
            .arg(Orvanite::Theme::BlueStr);
    QPushButton* exitButton = new QPushButton(tr("Exit Travik"), parentFrame_);
    QPushButton* lobbyButton = new QPushButton(tr("Travik Lobby"), parentFrame_);
    exitButton->setStyleSheet(style);
    lobbyButton->setStyleSheet(style);
    layout->addWidget(exitButton);
    layout->addWidget(lobbyButton);
    connect(lobbyButton, SIGNAL(clicked()), this, SLOT(OnReturnToLobby()), Qt::QueuedConnection);
    connect(exitButton, SIGNAL(clicked()), framework_, SLOT(Exit()), Qt::QueuedConnection);
    if (framework_->Ui())
        if (QGraphicsProxyWidget* proxy = framework_->Ui()->AddWidgetToScene(parentFrame_, Qt::WindowFlags()))
        {
            proxy->setPos(0, 0);
            proxy->setVisible(true);
        }
}

void TravikPlugin::AddMenuActions()
{
    if (!menu_)
        return;
    QAction* settings = new QAction(QIcon(":/images/icon-settings.png"), tr("Settings"), this);
    connect(settings, SIGNAL(triggered()), this, SLOT(SetSettingsVisible()));
    menu_->AddAction(settings, tr("Utilities"));
    if (assetMonitor_)
    {
        QAction* clear = new QAction(QIcon(":/images/icon-recycle.png"), tr("Clear Asset Cache"), this);
        connect(clear, &QAction::triggered, assetMonitor_, &TravikAssetMonitor::OnClearAssetCache);
        menu_->AddAction(clear, tr("Utilities"));
    }
    QAction* updates = new QAction(QIcon(":/images/icon-update.png"), tr("Check Updates"), this);
    if (updater_)
        connect(updates, SIGNAL(triggered()), updater_, SLOT(CheckUpdates()));
    if (framework_->HasCommandLineParameter("--travik-no-update"))
        updates->setEnabled(false);
    menu_->AddAction(updates, tr("Utilities"));
}

void TravikPlugin::OnCachedPromotions(const QByteArray& data)
{
    if (!lobby_)
        return;
    lobby_->SetPromoted(Orvanite::Json::DeserializePromoted(data, framework_, lobby_->Promoted()), false);
}

DariziLogic::Client* TravikPlugin::GetDariziClient() const
{
    return TravikNetworking::HostClient(framework_);
}

bool TravikPlugin::IsConnectedToServer()
{
    return TravikNetworking::IsConnectedToServer(framework_);
}

void TravikPlugin::OnDelayedResize()
{
    if (!framework_ || framework_->IsHeadless() || !framework_->Ui() || !framework_->Ui()->GraphicsScene())
        return;
    emit SceneResized(framework_->Ui()->GraphicsScene()->sceneRect());
}
