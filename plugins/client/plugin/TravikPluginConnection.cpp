// The hub's part in a world connection: the host client's connection
// signals, the login into a started world with its extra query items,
// teleports, the lobby and the full-screen views, the detection of the own
// avatar that ends the loading screen, the limits of a basic user, the
// camera far plane and web pages a world asks to open.
#include "TravikPlugin.h"

#include "TravikBuildEditor.h"

#include "Client.h"
#include "ConsoleAPI.h"
#include "DariziLogicModule.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "Framework.h"
#include "IComponent.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "InputEvents.h"
#include "LoggingFunctions.h"
#include "OrvaniteBackend.h"
#include "OrvaniteUser.h"
#include "OrvaniteWorld.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikLobby.h"
#include "TravikMenu.h"
#include "TravikNetworking.h"
#include "TravikNotificationWidget.h"
#include "TravikNotifications.h"
#include "TravikReporter.h"
#include "TravikSettings.h"
#include "TravikSounds.h"
#include "TravikTaskbar.h"
#include "UiAPI.h"

#include <QDesktopServices>
#include <QFrame>
#include <QPushButton>
#include <QUrlQuery>

namespace
{
    /// The host console commands a basic user loses, with what brings them
    /// back: module name, command, description, slot, slot with defaults.
    struct HostCommand
    {
        // Looked up with ModuleByName when the command is given back, so it has to be the name the
        // module is registered under.
        const char* module;
        const char* name;
        const char* description;
        // A SLOT() string, checked by name at run time and not by the compiler: a renamed or
        // changed slot in the module still builds here.
        const char* slot;
        // A second, shorter signature for calls that leave out the optional arguments, such as
        // SaveScene(QString) beside the four-argument form. Null for commands without one.
        const char* slotWithDefaults;
    };
    // The one table behind both directions: OnBasicUserConnected unregisters by name alone,
    // OnBasicUserDisconnect registers again from the whole row. A command added here therefore
    // needs its full description and slots, or it comes back different from what was taken away.
    const HostCommand cHostCommands[] = {
        {"SceneStructureModule", "scene", "Shows the Scene Structure window, hides it if it's visible.",
         SLOT(ToggleSceneStructureWindow()), nullptr},
        {"SceneStructureModule", "assets", "Shows the Assets window, hides it if it's visible.",
         SLOT(ToggleAssetsWindow()), nullptr},
        {"DariziLogicModule", "saveScene",
         "Saves scene into XML or binary. Usage: "
         "saveScene(filename,asBinary=false,saveTemporaryEntities=false,saveLocalEntities=true)",
         SLOT(SaveScene(QString, bool, bool, bool)), SLOT(SaveScene(QString))},
        {"DariziLogicModule", "loadScene",
         "Loads scene from XML or binary. Usage: loadScene(filename,clearScene=true,useEntityIDsFromFile=true)",
         SLOT(LoadScene(QString, bool, bool)), nullptr},
        {"DariziLogicModule", "importScene",
         "Loads scene from a dotscene file. Optionally clears the existing scene. Replace-mode can be optionally "
         "disabled. Usage: importScene(filename,clearScene=false,replace=true)",
         SLOT(ImportScene(QString, bool, bool)), SLOT(ImportScene(QString))},
        {"DariziLogicModule", "importMesh",
         "Imports a single mesh as a new entity. Position, rotation, and scale can be specified optionally. Usage: "
         "importMesh(filename, pos = 0 0 0, rot = 0 0 0, scale = 1 1 1, inspectForMaterialsAndSkeleton=true)",
         SLOT(ImportMesh(QString, const float3&, const float3&, const float3&, bool)), SLOT(ImportMesh(QString))},
    };
    // Item names in the "Tools" menu. OnBasicUserConnected disables them and OnBasicUserDisconnect
    // enables them from this same list, so the two cannot drift apart.
    const char* const cToolsItems[] = {"Scene", "Assets", "EC Editor"};
    // A dynamic Qt property holding the requested address. On the notification it reveals a
    // repeated request; on the Allow button it carries the address to the slot, whose clicked
    // signal has no room for it.
    const char* const cOpenUrlProperty = "TravikOpenUrlWithWebBrowser";
}

QString TravikPlugin::AvatarName(u32 connectionId)
{
    // Connection id 7 gives "Avatar7". The detection compares this text with entity names exactly,
    // letter case included.
    return QString("Avatar%1").arg(connectionId);
}

const QString& TravikPlugin::OwnAvatarName(u32 connectionId)
{
    // The empty test covers the first call: ownAvatarNameId_ starts at 0, so for connection id 0
    // the id comparison alone would return an empty name.
    if (ownAvatarName_.isEmpty() || ownAvatarNameId_ != connectionId)
    {
        ownAvatarName_ = AvatarName(connectionId);
        ownAvatarNameId_ = connectionId;
    }
    // A reference to the member: a later call with another id changes the text behind it, so a
    // caller that keeps the name must copy it.
    return ownAvatarName_;
}

void TravikPlugin::SetScriptCoreAccess(bool enabled)
{
    if (!framework_)
        return;
    // Called by name through the meta-object, so this code needs no header of the script module.
    // The connection is direct, so the setting is in force when the call returns; without the
    // module nothing happens.
    if (IModule* scripts = framework_->ModuleByName("JavascriptModule"))
        QMetaObject::invokeMethod(scripts, "SetDefaultEngineCoreApiAccessEnabled", Qt::DirectConnection,
                                  Q_ARG(bool, enabled));
}

void TravikPlugin::OnOwnPermissionLevel(int level)
{
    // Engines of the world's scripts see the host's core only for those who
    // may change the world anyway.
    SetScriptCoreAccess(level >= Orvanite::Admin);
}

// Connection handlers

void TravikPlugin::OnAboutToConnect()
{
    // Until the world server grants more, the world's scripts run without the
    // host's core interface.
    SetScriptCoreAccess(false);
    DariziLogic::Client* client = GetDariziClient();
    // A login that carries the teleport property keeps the loader text already on screen, such as
    // the "Teleporting..." that OnDisconnected put there.
    if (!client || !client->HasLoginProperty("teleport"))
        SetProgressMessageInternal(tr("Connecting to server..."), false);
}

void TravikPlugin::OnConnected()
{
    // The world entered is the lobby's focused card: read before anything
    // can hide the lobby, which unfocuses every card.
    const Orvanite::Server server = lobby_ ? lobby_->GetFocusedServerInfo() : Orvanite::Server();
    enteredWorld_ = server;
    if (world_)
        world_->SetServer(server);
    // When this login came from OnConnect out of another world, loginUrl_ is already the new
    // world's: OnConnect put it back after the logout had cleared it.
    if (reporter_)
        reporter_->SetServerInfo(loginUrl_, server);

    AddTaskbar();

    // Bounds the wait for the avatar. CheckAvatarEntity stops the timer once it recognises the
    // avatar entity; Hide, SetProgressMessage, SetAvatarDetection and OnDisconnected stop it as
    // well.
    hideTimer_.start(hideTimerMsec_);

    if (DariziLogic::Client* client = GetDariziClient())
    {
        // The id has to reach user_ and backend_ before HookAvatarDetection runs below: that
        // method builds the avatar's name from the backend's user record, while CheckAvatarEntity
        // builds it from user_.
        const u32 id = client->GetConnectionID();
        ownPermissions_.connectionId = id;
        ownPermissions_.username = client->LoginProperty("username").toString();
        ownPermissions_.userHash = client->LoginProperty("userhash").toString();
        if (!client->HasLoginProperty("teleport"))
            SetProgressMessageInternal(tr("Loading 3D space..."), false);
        if (user_)
            user_->SetClientConnectionId(id);
        if (backend_)
            backend_->SetUserConnectionId(id);
    }

    HookAvatarDetection(avatarDetection_, false);
    emit ConnectionStateChanged(true);
}

// Runs for the host client's disconnection, but OnCancelLogin also calls it directly when there is
// no connection. Each step therefore has to work when no world was ever entered and when it has
// been done before.
void TravikPlugin::OnDisconnected()
{
    layers_.clear();
    ownPermissions_.Reset();
    loginUrl_.clear();
    if (user_)
        user_->Clear();
    if (world_)
        world_->Clear();
    enteredWorld_ = Orvanite::Server();
    // A world may have switched the detection off through SetAvatarDetection; the next one starts
    // with it on again.
    avatarDetection_ = true;
    permissionNoticeShown_ = false;

    // Left running since OnConnected, the timer would run out with the lobby already back on
    // screen.
    hideTimer_.stop();
    RemoveTaskbar();

    // The layers panel's rows and the refusal notice go with the world;
    // storage is closed and forgets where the world's files lie; build mode
    // closes.
    ResetConnectionMessages();
    if (buildEditor_)
        buildEditor_->OnWorldEnded();
    if (storage_)
    {
        storage_->Close();
        storage_->ClearStorageInformation();
    }

    if (notifications_)
        notifications_->CloseNotifications();

    // Tells a teleport from an ordinary departure. OnTeleportRequest stored the item and OnConnect
    // clears it only after its logout, so it is still held when the old world ends on the way to
    // the new one.
    const bool teleporting = HasExtraQueryItem("teleport");
    if (lobby_)
    {
        lobby_->Show(false);
        if (teleporting)
            lobby_->StartLoader("Teleporting...", true, false, true);
    }
    // During a teleport the next login follows directly, so the user is not signed in again and
    // hears no error beep; the backend's old connection id stays until OnConnected replaces it.
    if (!teleporting)
    {
        if (backend_)
        {
            backend_->SetUserConnectionId(0);
            backend_->Authenticate();
        }
        // With sounds_ as the context object, Qt drops the pending call if the sounds are deleted
        // before the delay is over.
        if (sounds_)
            QTimer::singleShot(disconnectBeepMsec_, sounds_, &TravikSounds::PlayErrorBeep);
    }

    // Runs for all users, not just basic ones. That does no harm, because enabling an enabled menu
    // item changes nothing and commands still registered are skipped.
    OnBasicUserDisconnect();
    // Undoes the withdrawal of OnAboutToConnect: outside a world, new script engines get the
    // host's core interface again.
    SetScriptCoreAccess(true);
    emit ConnectionStateChanged(false);
}

void TravikPlugin::OnConnectionFailed(const QString& reason)
{
    // The host's reason is outside text: the splash shows it as it is.
    if (notifications_)
        notifications_->ShowSplashDialog(TravikNotifications::PlainText(reason), ":/images/icon-exit.png", QMessageBox::Ok, QMessageBox::NoButton,
                                         nullptr, true);
    // A login that fails while the lobby waits for it (a "--login" to a world
    // address, a direct login) ends the loader with the sign-in.
    if (lobby_ && lobby_->IsLoaderVisible() && !HasExtraQueryItem("teleport") && !IsConnectedToServer())
        ReturnToSignIn();
}

void TravikPlugin::ReturnToSignIn()
{
    if (!lobby_ || !framework_ || framework_->IsHeadless())
        return;
    loginUrl_.clear();
    // Hidden and shown again so that the lobby leaves its loader and comes up in its main view.
    lobby_->Hide(false);
    lobby_->Show(false);
    if (backend_)
    {
        // Id 0 stands for no connection, as in OnDisconnected, and is set before the new sign-in
        // starts.
        backend_->SetUserConnectionId(0);
        backend_->Authenticate();
    }
}

// Login

void TravikPlugin::OnConnect()
{
    // An empty QUrl is invalid too. If the user cancels while a started world is being waited for,
    // OnDisconnected has cleared loginUrl_, and a login that comes due afterwards ends here.
    if (!loginUrl_.isValid())
        return;
    if (DariziLogic::Client* client = GetDariziClient())
    {
        // Leaving the current world (a teleport) runs OnDisconnected, which
        // forgets the login URL: the new world's is kept across it.
        const QUrl url = loginUrl_;
        if (client->IsConnected())
            client->DoLogout(false);
        loginUrl_ = url;
        client->Login(url);
    }
    else
        LogError(logPrefix_ + "Could not obtain Darizi Client object, cannot continue login.");
    // Cleared last on purpose: the logout above runs OnDisconnected, which looks for the teleport
    // item to choose between the loader and the sign-in.
    extraQueryItems_.clear();
}

void TravikPlugin::OnCancelLogin()
{
    DariziLogic::Client* client = GetDariziClient();
    // A login still in progress counts as well as a finished one. Logging out makes the client end
    // it, and the cleanup follows from its disconnection; in the NotConnected state no such signal
    // would come, so the cleanup is called directly below.
    if (client && client->LoginState() != DariziLogic::Client::NotConnected)
    {
        client->Logout();
        return;
    }
    // An open avatar editor keeps the view as it is.
    if (avatarEditor_ && avatarEditor_->IsVisible())
        return;
    OnDisconnected();
}

void TravikPlugin::OnReturnToLobby()
{
    if (!lobby_)
        return;
    currentView_ = MainView;
    if (parentFrame_)
    {
        parentFrame_->close();
        // Deleted later and not at once, since the request to return may come from a widget inside
        // this frame. The pointer is cleared right away, so a second call skips the frame.
        parentFrame_->deleteLater();
        parentFrame_ = nullptr;
    }
    if (framework_->Scene())
        framework_->Scene()->RemoveScene("DariziServer", AttributeChange::Default);
    lobby_->Show(true);
    if (backend_)
        backend_->Authenticate();
}

void TravikPlugin::OnExtraLoginQuery(Orvanite::EncodedQueryItems items)
{
    // Merged item by item into what is already held. When a key occurs twice, the later value
    // wins: pos=a followed by pos=b leaves pos=b.
    for (const Orvanite::EncodedQueryItem& item : items)
        SetOrCreateExtraQueryItem(item);
}

void TravikPlugin::SetOrCreateExtraQueryItem(const Orvanite::EncodedQueryItem& item)
{
    // Keeps each key unique in extraQueryItems_, so the lookups elsewhere can stop at the first
    // match. A known key gets its new value in place and keeps its position in the list.
    for (Orvanite::EncodedQueryItem& held : extraQueryItems_)
        if (held.first == item.first)
        {
            held.second = item.second;
            return;
        }
    extraQueryItems_ << item;
}

void TravikPlugin::SetExtraQueryItems(QUrl& url)
{
    // Example: the URL has username=ann and pos=1, and teleport=true, pos=2 and username=bob are
    // held. The username stays ann, pos becomes 2 because it is one of the teleport keys, and
    // teleport is appended, giving username=ann&pos=2&teleport=true.
    if (extraQueryItems_.isEmpty())
        return;
    static const QList<QByteArray> ownKeys = {"teleport", "pos", "rot"};
    Orvanite::EncodedQueryItems items = Orvanite::EncodedQueryItemsOf(url);
    // Held items the URL lacks are collected here and appended after the loop, so that each held
    // item is compared with the URL's own items alone.
    Orvanite::EncodedQueryItems added;
    for (const Orvanite::EncodedQueryItem& held : extraQueryItems_)
    {
        bool found = false;
        for (Orvanite::EncodedQueryItem& item : items)
            if (item.first == held.first)
            {
                // The login URL's own value stays; only the client's teleport
                // items replace it.
                if (ownKeys.contains(held.first))
                    item.second = held.second;
                found = true;
                break;
            }
        if (!found)
            added << held;
    }
    items << added;
    QByteArray query;
    for (const Orvanite::EncodedQueryItem& item : items)
    {
        if (!query.isEmpty())
            query += '&';
        // The equals sign is written even for an empty value, so a bare key comes out as "key=".
        query += item.first + '=' + item.second;
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
}

bool TravikPlugin::HasExtraQueryItem(const QString& key) const
{
    // Presence is what counts; the value is not looked at, so an item teleport=false would be
    // found too.
    for (const Orvanite::EncodedQueryItem& held : extraQueryItems_)
        if (QString::fromLatin1(held.first) == key)
            return true;
    return false;
}

void TravikPlugin::OnFilterRequest(QStringList sceneIds)
{
    worldFilter_ = sceneIds;
}

// Teleports

void TravikPlugin::OnTeleportRequest(const QString& sceneId, const QString& pos, const QString& rot)
{
    if (!backend_)
        return;
    // Drops what an earlier teleport left behind. Without this, a teleport with no position would
    // carry the previous target's pos into the new world.
    extraQueryItems_.clear();
    // The items are stored only once the request is accepted. A teleport item left over from a
    // refused one would make a later disconnection look like a teleport, with a loader in place of
    // the sign-in.
    if (!backend_->RequestStartup(sceneId))
    {
        // A user record without a hash is taken as not signed in, and the message then names that
        // as the reason.
        TeleportationFailed(!backend_->UserRecord().hash.isEmpty() ? "Teleportation failed"
                                                                   : "Authentication is required for teleportation");
        return;
    }
    SetOrCreateExtraQueryItem({"teleport", "true"});
    // An empty position or rotation is left out altogether and not sent as an empty value.
    if (!pos.isEmpty())
        SetOrCreateExtraQueryItem({"pos", pos.toUtf8()});
    if (!rot.isEmpty())
        SetOrCreateExtraQueryItem({"rot", rot.toUtf8()});
}

void TravikPlugin::TeleportationFailed(const QString& message)
{
    extraQueryItems_.clear();
    // The components to be told are those of the scene the main camera is in. With no renderer,
    // camera or scene there is no one to tell, and clearing the items is all that is done.
    OgreRenderer::Renderer* renderer = framework_ ? framework_->Renderer() : nullptr;
    Entity* camera = renderer ? renderer->MainCamera() : nullptr;
    Scene* scene = camera ? camera->ParentScene() : nullptr;
    if (!scene)
        return;
    // The teleport component belongs to the scene components plug-in: reached
    // by name only.
    for (const EntityPtr& entity : scene->Entities())
        for (const ComponentPtr& component : entity->Components())
            if (component->TypeName() == "EC_OrvaniteTeleport")
            {
                // Every teleport component in the scene is asked, but the message goes only to one
                // whose dialog is open. A component that lacks IsDialogOpen makes the call fail
                // and is passed over.
                bool open = false;
                if (QMetaObject::invokeMethod(component.get(), "IsDialogOpen", Qt::DirectConnection,
                                              Q_RETURN_ARG(bool, open)) &&
                    open)
                    QMetaObject::invokeMethod(component.get(), "TeleportationFailed", Qt::DirectConnection,
                                              Q_ARG(QString, message));
            }
}

// Taskbar

void TravikPlugin::AddTaskbar()
{
    if (taskbar_ || !framework_ || framework_->IsHeadless())
        return;
    // The services below get this pointer to put their entries on the taskbar. One that is added
    // here also needs its counterpart in RemoveTaskbar, or it would keep a pointer to a deleted
    // widget.
    taskbar_ = new TravikTaskbar(framework_, lobby_);
    // The leave button's click ends the world once the click is over: the
    // world's end removes the taskbar and the other panels of the world,
    // which may not go while one of them is still inside its own event.
    connect(taskbar_, SIGNAL(DisconnectRequest()), this, SLOT(OnCancelLogin()),
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    if (assetMonitor_)
        assetMonitor_->StartMonitoringForTaskbar(taskbar_);
    if (menu_)
        connect(taskbar_, SIGNAL(ActionAdded(QAction*)), menu_, SLOT(OnTaskbarActionAdded(QAction*)),
                Qt::UniqueConnection);
    // The flag is taken from the list as it is now, so layers announced before the taskbar existed
    // still get their entry.
    if (layersWidget_)
        layersWidget_->UpdateTaskbarEntry(taskbar_, !layers_.isEmpty());
    if (storage_)
        storage_->UpdateTaskbarEntry(taskbar_);
    if (buildEditor_)
        buildEditor_->UpdateTaskbarEntry(taskbar_);
}

void TravikPlugin::RemoveTaskbar(bool now)
{
    if (!taskbar_)
        return;
    // The services let go first, while the taskbar still exists, so that they can take back their
    // entries before it is deleted.
    if (assetMonitor_)
        assetMonitor_->StopMonitoringForTaskbar();
    if (layersWidget_)
        layersWidget_->UpdateTaskbarEntry(nullptr, false);
    if (storage_)
        storage_->UpdateTaskbarEntry(nullptr);
    if (buildEditor_)
        buildEditor_->UpdateTaskbarEntry(nullptr);
    // With the deferred deletion the taskbar lives on for a while; unwired, it no longer reaches
    // the menu or starts another logout with new signals.
    if (menu_)
        disconnect(taskbar_, SIGNAL(ActionAdded(QAction*)), menu_, SLOT(OnTaskbarActionAdded(QAction*)));
    disconnect(taskbar_, SIGNAL(DisconnectRequest()), this, SLOT(OnCancelLogin()));
    if (now)
        delete taskbar_;
    else
    {
        // Hidden at once, because the deletion waits for the event loop.
        taskbar_->hide();
        taskbar_->deleteLater();
    }
    // Cleared in both cases. AddTaskbar returns early while the pointer is set, so a teleport
    // could not create the next world's taskbar otherwise.
    taskbar_ = nullptr;
}

// Views

void TravikPlugin::Show(bool animate, uint msecDelay)
{
    if (!framework_ || framework_->IsHeadless() || !lobby_)
        return;
    currentView_ = MainView;
    // Read before the lobby is shown, so that VisibilityChanged is sent for a real change and not
    // for a repeated Show.
    const bool wasVisible = lobby_->isVisible();
    lobby_->Show(animate);
    if (!wasVisible)
        emit VisibilityChanged(true);
    if (!backend_)
        return;
    // Nothing is requested before the sign-in. Show(true) starts it after 500 ms by default,
    // leaving time for the animation, while Show() starts it at once.
    if (!backend_->IsAuthenticated())
    {
        if (animate)
            QTimer::singleShot(int(msecDelay), backend_, &OrvaniteBackend::Authenticate);
        else
            backend_->Authenticate();
        return;
    }
    // Fetches just the lists that are still empty. When both are filled, no reply is awaited and
    // the lobby's filter and sorting are applied directly.
    if (lobby_->NumServers() == 0)
        backend_->RequestServers(true);
    if (lobby_->NumPromoted() == 0)
        backend_->RequestPromoted();
    if (lobby_->NumServers() > 0 && lobby_->NumPromoted() > 0)
        lobby_->ApplyCurrentFilterAndSorting();
}

void TravikPlugin::Hide()
{
    // Hide can come from the avatar detection or from a caller, so the timer must not ask for it a
    // second time later.
    hideTimer_.stop();
    if (framework_ && !framework_->IsHeadless())
    {
        if (lobby_)
        {
            const bool wasVisible = lobby_->isVisible();
            lobby_->Hide(true);
            if (wasVisible)
                emit VisibilityChanged(false);
        }
        if (settings_ && settings_->IsVisible())
            settings_->Close(true, true);
        // A taskbar that has been asked to stay hidden is left hidden when the world comes into
        // view.
        if (taskbar_ && !taskbar_->HasHideRequest())
            taskbar_->Show();
    }
    // Takes off the component hooks too. If the loading screen ended before the avatar was
    // complete, a mesh arriving later would otherwise call Hide again and close settings the user
    // has opened since.
    HookAvatarDetection(false, true);
}

void TravikPlugin::ShowCenterContent()
{
    currentView_ = MainView;
    if (lobby_)
        lobby_->ShowCenterContent();
    if (backend_ && !backend_->IsAuthenticated())
        backend_->Authenticate();
}

void TravikPlugin::HideCenterContent()
{
    if (lobby_)
        lobby_->HideCenterContent();
}

void TravikPlugin::RestoreMainView()
{
    if (settings_ && settings_->IsVisible())
        settings_->Close(false, false);
    // The avatar editor counts as open while its data is valid, not while it is visible; the other
    // view switches use the same test.
    if (avatarEditor_ && avatarEditor_->Data().IsValid())
        avatarEditor_->Close(false, false);
    CloseMarlune();
    currentView_ = MainView;
}

void TravikPlugin::SetSettingsVisible(bool visible)
{
    if (!settings_)
        return;
    if (!visible)
    {
        if (settings_->IsVisible())
            settings_->Close(false, false);
        return;
    }
    // A repeated request leaves the open settings as they are. Past this point the other
    // full-screen views are closed before this one opens, the pattern the other switches follow
    // too.
    if (settings_->IsVisible())
        return;
    if (avatarEditor_ && avatarEditor_->Data().IsValid())
        avatarEditor_->Close(false, false);
    CloseMarlune();
    settings_->Open();
    currentView_ = SettingsView;
}

void TravikPlugin::SetAvatarEditorVisible(bool visible)
{
    if (!avatarEditor_)
        return;
    if (!visible)
    {
        if (avatarEditor_->Data().IsValid())
            avatarEditor_->Close(false, false);
        return;
    }
    if (avatarEditor_->Data().IsValid())
        return;
    if (settings_ && settings_->IsVisible())
        settings_->Close(false, false);
    CloseMarlune();
    avatarEditor_->Open();
    // Open may end without valid data; the editor is then not open, and currentView_ must not
    // claim that it is.
    if (avatarEditor_->Data().IsValid())
        currentView_ = AvatarEditorView;
}

void TravikPlugin::SetProfileEditorVisible(bool visible)
{
    // The profile is edited on a web page that the backend opens, so a request to hide it does
    // nothing here.
    if (!visible || !backend_)
        return;
    if (settings_ && settings_->IsVisible())
        settings_->Close(false, false);
    if (avatarEditor_ && avatarEditor_->Data().IsValid())
        avatarEditor_->Close(false, false);
    CloseMarlune();
    backend_->OpenEditProfile();
    currentView_ = WebBrowserView;
}

void TravikPlugin::SetMarluneVisible(bool visible)
{
    if (!marlune_)
        return;
    if (!visible)
    {
        CloseMarlune();
        return;
    }
    if (marlune_->IsVisible())
        return;
    if (settings_ && settings_->IsVisible())
        settings_->Close(false, false);
    if (avatarEditor_ && avatarEditor_->Data().IsValid())
        avatarEditor_->Close(false, false);
    marlune_->Open();
    // Refused while connected to a world: the view stays what it was.
    if (marlune_->StartView())
        currentView_ = MarluneView;
}

void TravikPlugin::CloseMarlune()
{
    if (marlune_ && marlune_->IsVisible())
        marlune_->Close(false);
}

void TravikPlugin::OnAuthenticated(const Orvanite::User& user)
{
    if (user_)
        user_->OnAuthenticated(user);
    if (lobby_)
        lobby_->OnAuthenticated(user);
    if (avatarEditor_)
        avatarEditor_->OnAuthenticated(user);
}

void TravikPlugin::OnAuthReset()
{
    RestoreMainView();
    if (user_)
        user_->OnAuthReset();
    SetScriptCoreAccess(true);
}

void TravikPlugin::OnStartLoader(const QString& message)
{
    if (!lobby_)
        return;
    // A loader is started only when none is visible and the lobby is not in state 4. Otherwise
    // just the text is replaced, so that a running loader does not begin again.
    if (lobby_->state != 4 && !lobby_->IsLoaderVisible())
        lobby_->StartLoader(message, true, true, true);
    else
        SetProgressMessageInternal(message, false);
}

void TravikPlugin::SetProgressMessage(const QString& message)
{
    if (!framework_ || framework_->IsHeadless())
        return;
    // The caller now owns the end of the loading screen.
    hideTimer_.stop();
    SetProgressMessageInternal(message, false);
}

void TravikPlugin::SetProgressMessageInternal(const QString& message, bool stopLoadAnimation)
{
    // A message that comes while the lobby is hidden is dropped, not kept for the next time it is
    // shown.
    if (framework_ && !framework_->IsHeadless() && lobby_ && lobby_->isVisible())
        lobby_->UpdateLogin(message, stopLoadAnimation);
}

void TravikPlugin::SetLayerVisibility(const Orvanite::SceneLayer& layer, bool visible)
{
    SetLayerVisibility(layer.id, visible);
}

void TravikPlugin::SetLayerVisibility(u32 layerId, bool visible)
{
    // Only sends the request to the server; layers_ and the layer signals are not touched here.
    if (networking_)
        networking_->SendLayerUpdateMsg(layerId, visible);
}

// Avatar detection

void TravikPlugin::HookAvatarDetection(bool enabled, bool unhookComponents)
{
    // The detection moves in stages: the scene's EntityCreated finds the avatar, its
    // ComponentAdded finds the mesh component, and MeshChanged reports the engine mesh, after
    // which Hide runs. Each stage removes the scene hook once it has set up the next, and a stage
    // that finds the mesh ready goes straight to the end.
    if (!framework_ || framework_->IsHeadless() || !backend_)
        return;
    DariziLogic::Client* client = GetDariziClient();
    if (!client)
    {
        LogError(logPrefix_ + "Could not find DariziLogicModule, cannot hook avatar detection.");
        return;
    }
    if (!client->IsConnected())
        return;
    Scene* scene = framework_->Renderer() ? framework_->Renderer()->MainCameraScene() : nullptr;
    if (!scene)
    {
        LogError(logPrefix_ + "Active scene is null, cannot hook avatar detection.");
        return;
    }
    const QString avatarName = AvatarName(backend_->UserRecord().connectionId);
    if (enabled)
    {
        // The avatar may be in the scene before the hook is set, and no signal would come for it
        // then; it is handled as if it had just been created.
        if (EntityPtr avatar = scene->EntityByName(avatarName))
            OnEntityCreated(avatar.get(), AttributeChange::Default);
        else
        {
            avatarScene_ = scene;
            connect(scene, &Scene::EntityCreated, this, &TravikPlugin::OnEntityCreated, Qt::UniqueConnection);
        }
        return;
    }
    disconnect(scene, &Scene::EntityCreated, this, &TravikPlugin::OnEntityCreated);
    if (avatarScene_ && avatarScene_ != scene)
        disconnect(avatarScene_, SIGNAL(EntityCreated(Entity*, AttributeChange::Type)), this,
                   SLOT(OnEntityCreated(Entity*, AttributeChange::Type)));
    // A stage that has just hooked the avatar or its mesh passes false, as the steps below would
    // remove the new hook again.
    if (!unhookComponents)
        return;
    if (EntityPtr avatar = scene->EntityByName(avatarName))
    {
        disconnect(avatar.get(), &Entity::ComponentAdded, this, &TravikPlugin::OnEntityComponentCreated);
        if (auto mesh = avatar->Component<EC_Mesh>())
            disconnect(mesh.get(), &EC_Mesh::MeshChanged, this, &TravikPlugin::OnAvatarMeshCreated);
    }
    // The hooks are the avatar entity (waiting for its mesh component) or
    // its mesh (waiting for the engine mesh): each loses the one it has.
    for (const QPointer<QObject>& hooked : avatarHooks_)
    {
        // A hooked object that has been destroyed leaves a null pointer; both casts then give null
        // and the entry is skipped.
        if (Entity* entity = qobject_cast<Entity*>(hooked.data()))
            disconnect(entity, &Entity::ComponentAdded, this, &TravikPlugin::OnEntityComponentCreated);
        else if (EC_Mesh* mesh = qobject_cast<EC_Mesh*>(hooked.data()))
            disconnect(mesh, &EC_Mesh::MeshChanged, this, &TravikPlugin::OnAvatarMeshCreated);
    }
    avatarHooks_.clear();
}

void TravikPlugin::OnEntityCreated(Entity* entity, AttributeChange::Type)
{
    if (!entity || !user_)
        return;
    // A replicated entity is announced before its components arrive: its
    // name is read once the whole record has been applied. The entities of
    // one turn of the event loop wait together for one posted check.
    if (entity->Name().isEmpty())
    {
        // A filled list means that a check is already posted, so only the first entity of a turn
        // posts one.
        if (pendingAvatarChecks_.empty())
            QTimer::singleShot(0, this, &TravikPlugin::CheckPendingAvatarEntities);
        // Held weakly: an entity removed before the check is not kept alive by the list and is
        // passed over there.
        pendingAvatarChecks_.push_back(entity->weak_from_this());
        return;
    }
    CheckAvatarEntity(entity);
}

void TravikPlugin::CheckPendingAvatarEntities()
{
    std::vector<boost::weak_ptr<Entity>> pending;
    // Emptying the member first lets entities announced during the checks start a new list and
    // post their own check, without changing the one being walked. An entity still without a name
    // is dropped, not tried again.
    pending.swap(pendingAvatarChecks_);
    for (const boost::weak_ptr<Entity>& weak : pending)
        if (const EntityPtr entity = weak.lock())
            if (!entity->Name().isEmpty())
                CheckAvatarEntity(entity.get());
    // The list keeps its room for the next turn unless new ones came meanwhile.
    if (pendingAvatarChecks_.empty())
    {
        pending.clear();
        pendingAvatarChecks_.swap(pending);
    }
}

void TravikPlugin::CheckAvatarEntity(Entity* entity)
{
    if (!user_ || entity->Name() != OwnAvatarName(user_->ConnectionId()))
        return;
    // The avatar has arrived, so the time limit no longer applies; from here its mesh decides when
    // the loading screen ends.
    hideTimer_.stop();
    const auto mesh = entity->Component<EC_Mesh>();
    if (!mesh)
    {
        connect(entity, &Entity::ComponentAdded, this, &TravikPlugin::OnEntityComponentCreated, Qt::UniqueConnection);
        avatarHooks_ << entity;
        // The second argument must be false: with true, the ComponentAdded hook made just above
        // would be removed and the mesh never noticed.
        HookAvatarDetection(false, false);
    }
    else if (mesh->OgreEntity())
    {
        HookAvatarDetection(false, true);
        // Hide is left to the event loop, so that the signal that led here is finished before the
        // lobby is hidden.
        QTimer::singleShot(1, this, &TravikPlugin::Hide);
    }
    else
    {
        connect(mesh.get(), &EC_Mesh::MeshChanged, this, &TravikPlugin::OnAvatarMeshCreated, Qt::UniqueConnection);
        avatarHooks_ << mesh.get();
        HookAvatarDetection(false, false);
    }
}

void TravikPlugin::OnEntityComponentCreated(IComponent* component, AttributeChange::Type)
{
    // Other components of the avatar are ignored and the hook stays, until the mesh component
    // arrives.
    if (!component || component->TypeName() != EC_Mesh::TypeNameStatic() || !user_)
        return;
    Entity* parent = component->ParentEntity();
    if (!parent || parent->Name() != OwnAvatarName(user_->ConnectionId()))
        return;
    EC_Mesh* mesh = dynamic_cast<EC_Mesh*>(component);
    // The component exists but its engine mesh is not loaded yet: one more stage, ended by
    // OnAvatarMeshCreated.
    if (mesh && !mesh->OgreEntity())
    {
        connect(mesh, &EC_Mesh::MeshChanged, this, &TravikPlugin::OnAvatarMeshCreated, Qt::UniqueConnection);
        avatarHooks_ << mesh;
        return;
    }
    // The time limit was stopped when the avatar was found, so waiting on here could leave the
    // loading screen up for good; the avatar is taken as complete instead.
    if (!mesh)
        LogWarning(logPrefix_ + "Failed to cast IComponent to EC_Mesh, assuming avatar created.");
    HookAvatarDetection(false, true);
    QTimer::singleShot(1, this, &TravikPlugin::Hide);
}

void TravikPlugin::OnAvatarMeshCreated()
{
    // The mesh can change again while the world runs. Removing the hooks at the first change keeps
    // later ones from hiding the lobby.
    HookAvatarDetection(false, true);
    QTimer::singleShot(1, this, &TravikPlugin::Hide);
}

void TravikPlugin::SetAvatarDetection(bool enabled)
{
    if (!framework_ || framework_->IsHeadless())
        return;
    // Stopped even when the setting stays the same: by calling this, the caller takes over the end
    // of the loading screen. Without a connection only the flag changes, and OnConnected applies
    // it.
    hideTimer_.stop();
    if (avatarDetection_ == enabled)
        return;
    avatarDetection_ = enabled;
    HookAvatarDetection(enabled, true);
}

// Scene hooks

void TravikPlugin::OnSceneCreated(const QString& name)
{
    ScenePtr scene = framework_ && framework_->Scene() ? framework_->Scene()->GetScene(name) : ScenePtr();
    if (scene)
        connect(scene.get(), &Scene::ComponentAdded, this, &TravikPlugin::OnSceneComponentCreated,
                Qt::UniqueConnection);
}

void TravikPlugin::OnSceneComponentCreated(Entity*, IComponent* component, AttributeChange::Type)
{
    if (!component || component->TypeId() != EC_Camera::TypeIdStatic() || !settings_)
        return;
    // The view distance is this user's own setting, so the change stays local and is not sent to
    // the server.
    if (EC_Camera* camera = dynamic_cast<EC_Camera*>(component))
        camera->farPlane.Set(float(settings_->ViewDistance()), AttributeChange::LocalOnly);
}

// Basic user

void TravikPlugin::OnBasicUserConnected()
{
    if (!framework_)
        return;
    // The unique connection keeps a repeated call from giving two warnings for one key press.
    if (framework_->Input())
        connect(framework_->Input()->TopLevelInputContext(), &InputContext::KeyPressed, this,
                &TravikPlugin::OnBasicUserKeyPress, Qt::UniqueConnection);
    if (menu_)
        for (const char* item : cToolsItems)
            menu_->SetActionEnabled("Tools", item, false);
    if (ConsoleAPI* console = framework_->Console())
        for (const HostCommand& command : cHostCommands)
            console->UnregisterCommand(command.name);
}

void TravikPlugin::OnBasicUserKeyPress(KeyEvent* event)
{
    // Repeats from a key held down are ignored, so one press logs one warning.
    if (!event || !framework_ || !framework_->Input() || event->eventType != KeyEvent::KeyPressed ||
        event->keyPressCount > 1)
        return;
    InputAPI* input = framework_->Input();
    const QKeySequence pressed = event->sequence;
    const struct
    {
        const char* binding;
        const char* sequence;
        const char* warning;
    } bindings[] = {
        {"ShowECEditor", "Shift+E", "You don't have permissions to access Entity Editor in this scene."},
        {"ShowSceneStructureWindow", "Shift+S", "You don't have permissions to access Scene Editor in this scene."},
        {"ShowAssetsWindow", "Shift+A", "You don't have permissions to access Assets Window in this scene."},
    };
    // The listed sequence is the fallback; the user's own binding counts. With the entity editor
    // moved to Ctrl+E, that key is caught and Shift+E is left alone.
    for (const auto& binding : bindings)
        if (pressed == input->KeyBinding(binding.binding, QKeySequence(binding.sequence)))
        {
            LogWarning(logPrefix_ + binding.warning);
            // Marked as handled so that the host's own shortcut does not open the window.
            event->handled = true;
            return;
        }
}

void TravikPlugin::OnBasicUserDisconnect()
{
    if (!framework_)
        return;
    if (framework_->Input())
        disconnect(framework_->Input()->TopLevelInputContext(), &InputContext::KeyPressed, this,
                   &TravikPlugin::OnBasicUserKeyPress);
    if (menu_)
        for (const char* item : cToolsItems)
            menu_->SetActionEnabled("Tools", item, true);
    ConsoleAPI* console = framework_->Console();
    if (!console)
        return;
    // A user who was never limited still has all these commands, so those present are skipped and
    // not registered twice. A command whose module is not loaded stays away.
    for (const HostCommand& command : cHostCommands)
    {
        // The console compares names without regard to letter case.
        if (console->HasCommand(command.name))
            continue;
        if (IModule* module = framework_->ModuleByName(command.module))
            console->RegisterCommand(command.name, command.description, module, command.slot,
                                     command.slotWithDefaults);
    }
}

// Web pages

bool TravikPlugin::OpenUrlWithWebBrowser(const QString& url)
{
    if (!notifications_)
        return false;
    const QString text = url.trimmed();
    if (text.isEmpty())
    {
        LogError(logPrefix_ + "OpenUrlWithWebBrowser: given URL is an empty string: " + text);
        return false;
    }
    // QUrl::fromUserInput completes a bare host name with http and turns an absolute file path
    // into a file URL. The checks below therefore look at the resolved URL, not at the text as
    // given.
    const QUrl resolved = QUrl::fromUserInput(text);
    if (!resolved.isValid())
    {
        LogError(logPrefix_ + "OpenUrlWithWebBrowser: failed to resolve input as a valid URL: " + text);
        return false;
    }
    if (resolved.toString().startsWith("file://"))
    {
        LogError(logPrefix_ + "OpenUrlWithWebBrowser: does not allow to open file:// protocol URLs: " + text);
        return false;
    }
    // Only web pages: no other scheme reaches the system's URL handlers.
    const QString scheme = resolved.scheme().toLower();
    if ((scheme != "http" && scheme != "https") || resolved.host().isEmpty())
    {
        LogError(logPrefix_ + "OpenUrlWithWebBrowser: only http and https URLs can be opened: " + text);
        return false;
    }
    // A script that asks for the same address over and over gets one notification; true means here
    // that the question is already on screen. The comparison is on the trimmed text, so another
    // spelling of the same address counts as a new request.
    for (TravikNotificationWidget* pending : notifications_->Notifications())
        if (pending && pending->property(cOpenUrlProperty).toString() == text)
            return true;

    // The shown address: without "http://", shortened to 35 characters but
    // never into its host, and escaped.
    QString shown = text.startsWith("http://") ? text.mid(7) : text;
    const QString authority = resolved.authority(QUrl::FullyEncoded);
    const int hostEnd = shown.indexOf(authority, 0, Qt::CaseInsensitive) >= 0
                            ? shown.indexOf(authority, 0, Qt::CaseInsensitive) + authority.size()
                            : 0;
    const int keep = qMax(35, hostEnd);
    if (shown.size() > keep)
        shown = shown.left(keep) + "...";
    TravikNotificationWidget* notification = notifications_->ShowNotification(
        tr("The Orvanite world wants to open a web page <b>%1</b>").arg(shown.toHtmlEscaped()),
        ":/images/server-anon.png");
    if (!notification)
        return false;
    notification->setProperty(cOpenUrlProperty, text);
    if (QPushButton* allow = notification->AddButton(true, tr("Allow")))
    {
        // The slot finds the address on the button that sent the click, so several open questions
        // do not get mixed up.
        allow->setProperty(cOpenUrlProperty, text);
        connect(allow, &QPushButton::clicked, this, &TravikPlugin::OnOpenUrlWithWebBrowserAuthorized);
    }
    notification->AddButton(true, tr("Ignore"));
    return true;
}

void TravikPlugin::OnOpenUrlWithWebBrowserAuthorized()
{
    // sender() is null when the slot is called directly and not by a signal; nothing is opened
    // then.
    QPushButton* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    const QString value = button->property(cOpenUrlProperty).toString();
    if (value.isEmpty())
        return;
    // Resolved in the same way as in OpenUrlWithWebBrowser, so that the page opened is the one
    // whose scheme and host were checked there.
    if (!QDesktopServices::openUrl(QUrl::fromUserInput(value.trimmed())))
        LogError(logPrefix_ + "Failed to open OpenUrlWithWebBrowser initiated URL: " + value);
}
