// The client plug-in's module: the hub of the client. It owns every client
// service and hands them out through its accessors, which are valid from the
// end of Initialize to the start of Uninitialize (the taskbar only while a
// world is connected).
#pragma once

#include "TravikBuildEditor.h"

#include "AttributeChange.h"
#include "IModule.h"
#include "KnetTypes.h"
#include "OrvaniteTypes.h"

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <boost/weak_ptr.hpp>

#include <string>
#include <vector>

class QFrame;
class QScriptEngine;
class Entity;
class IComponent;
class KeyEvent;

// Services of this plug-in. The shell's services, the storage and the asset
// library are complete types, so that scripts reach them as objects through
// the properties.
#include "OrvaniteAssetLibrary.h"
#include "OrvaniteStorage.h"
#include "TravikAssetMonitor.h"
#include "TravikAvatarEditor.h"
#include "TravikLayersWidget.h"
#include "TravikMarlune.h"
#include "TravikMenu.h"
#include "TravikNotifications.h"
#include "TravikReporter.h"
#include "TravikSounds.h"
#include "TravikTaskbar.h"
class TravikNetworking;
class TravikUpdater;
class TravikFileSystem;
class TravikOcclusionManager;
class TravikSettings;
class OrvaniteBackend;
class OrvaniteUser;
class OrvaniteWorld;
class TravikLobby;

// Services of later work, not yet present: their classes do not exist yet,
// their pointers stay null. Opaque to the meta-type system until they do.
class TravikOfflineLobby;
class TravikAvatarEditor;
class TravikMarlune;
class TravikCaveManager;
class TravikOculusManager;

namespace DariziLogic { class Client; }
namespace Orvanite { namespace Network {
struct MsgAssetReload;
struct MsgUserPermissions;
struct MsgLayerUpdate;
struct MsgPermissionDenied;
} }
class QScriptEngine;

/// The full-screen view that is open.
enum TravikView
{
    MainView = 0,
    WebBrowserView = 1,
    AvatarEditorView = 2,
    SettingsView = 3,
    MarluneView = 4
};
Q_DECLARE_METATYPE(TravikView)

class TravikPlugin : public IModule
{
    Q_OBJECT
    Q_PROPERTY(TravikTaskbar* taskbar READ Taskbar)
    Q_PROPERTY(TravikMenu* menu READ Menu)
    Q_PROPERTY(OrvaniteUser* user READ User)
    Q_PROPERTY(OrvaniteWorld* world READ World)
    Q_PROPERTY(TravikSounds* sounds READ Sounds)
    Q_PROPERTY(TravikAvatarEditor* avatarEditor READ AvatarEditor)
    Q_PROPERTY(OrvaniteStorage* storage READ Storage)
    Q_PROPERTY(OrvaniteAssetLibrary* assetLibrary READ AssetLibrary)
    Q_PROPERTY(TravikNotifications* notifications READ Notifications)
    Q_PROPERTY(TravikAssetMonitor* assetMonitor READ AssetMonitor)
    Q_PROPERTY(TravikBuildEditor* buildEditor READ BuildEditor)
    Q_PROPERTY(TravikLayersWidget* layersWidget READ LayersWidget)
    Q_PROPERTY(TravikFileSystem* fileSystem READ FileSystem)
    Q_PROPERTY(TravikReporter* reporter READ Reporter)
    Q_PROPERTY(QList<Orvanite::SceneLayer> layers READ Layers)
    Q_PROPERTY(TravikView currentView READ CurrentView)

public:
    TravikPlugin();
    ~TravikPlugin() override;

    /// The rendering engine resource group of the plug-in's media.
    static const std::string ORVANITE_RESOURCE_GROUP;

    void Initialize() override;
    void Uninitialize() override;

    TravikSettings* Settings() const { return settings_; }
    OrvaniteBackend* Backend() const { return backend_; }
    TravikNetworking* Networking() const { return networking_; }
    TravikLobby* Lobby() const { return lobby_; }
    TravikOfflineLobby* OfflineLobby() const { return offlineLobby_; }
    TravikOculusManager* OculusManager() const { return oculusManager_; }
    TravikMarlune* Marlune() const { return marlune_; }
    TravikView CurrentView() const { return currentView_; }

    /// The client of the first DariziLogic::DariziLogicModule, or null.
    DariziLogic::Client* GetDariziClient() const;

public slots:
    TravikTaskbar* Taskbar() const { return taskbar_; }
    TravikMenu* Menu() const { return menu_; }
    OrvaniteUser* User() const { return user_; }
    OrvaniteWorld* World() const { return world_; }
    TravikSounds* Sounds() const { return sounds_; }
    TravikAvatarEditor* AvatarEditor() const { return avatarEditor_; }
    OrvaniteStorage* Storage() const { return storage_; }
    OrvaniteAssetLibrary* AssetLibrary() const { return assetLibrary_; }
    TravikNotifications* Notifications() const { return notifications_; }
    TravikAssetMonitor* AssetMonitor() const { return assetMonitor_; }
    TravikBuildEditor* BuildEditor() const { return buildEditor_; }
    TravikLayersWidget* LayersWidget() const { return layersWidget_; }
    TravikFileSystem* FileSystem() const { return fileSystem_; }
    TravikReporter* Reporter() const { return reporter_; }
    /// The scene layers announced by the world server.
    QList<Orvanite::SceneLayer> Layers() const { return layers_; }

    /// False without the host's logic module or its client, else whether the
    /// client is connected.
    bool IsConnectedToServer();

    /// Creates the taskbar when none exists (not in a headless run), wires it
    /// to the menu and to leaving the world, and shows it. Called when the
    /// host client has connected.
    void AddTaskbar();
    /// Unwires the taskbar and hides it; Taskbar() is null afterwards. It is
    /// deleted once the event loop is back (the world can end inside one of
    /// its own events), or at once when now (first in Uninitialize).
    void RemoveTaskbar(bool now = false);

    // Views.
    void Show(bool animate = false, uint msecDelay = 500);
    void Hide();
    void ShowCenterContent();
    void HideCenterContent();
    void SetProgressMessage(const QString& message);
    void SetAvatarDetection(bool enabled);
    void SetLayerVisibility(const Orvanite::SceneLayer& layer, bool visible);
    void SetLayerVisibility(u32 layerId, bool visible);
    /// Asks the user whether a world may open a web page (http and https
    /// only); true when the question is shown or already pending.
    bool OpenUrlWithWebBrowser(const QString& url);

    /// The own permission level from the world server (the custom message
    /// dispatch calls it for the own connection): script engines made from
    /// now on get the host's core interface only for Admin or above.
    void OnOwnPermissionLevel(int level);

signals:
    void VisibilityChanged(bool visible);
    void ConnectionStateChanged(bool connectedToServer);
    void ChangePermissionDenied(entity_id_t id, Orvanite::DenyReason reason);
    /// 50 ms after the last change of a burst of host UI scene resizes.
    void SceneResized(const QRectF& rect);
    /// The world server's layers changed (402): the whole list as it is now.
    void LayersUpdated(const QList<Orvanite::SceneLayer>& layers);
    /// A layer the world server announced is gone (402 with layerExists 0).
    void LayerRemoved(const Orvanite::SceneLayer& layer);
    /// The last announced layer is gone.
    void LayersEmptied();
    /// 404: where the world's files lie (storage address first).
    void StorageInformationReceived(const QString& storageUrl, const QString& txmlUrl);

private slots:
    void OnDelayedResize();
    /// The world server's custom messages (400 to 404) and the host's
    /// notices of users joining and leaving (102, 103); 400 to 404 only from
    /// the host client's own connection. A body that does not decode is
    /// dropped with one warning.
    void HandleKnetMessage(kNet::MessageConnection* source, kNet::packet_id_t packetId, kNet::message_id_t messageId,
                           const char* data, size_t numBytes);
    /// Registers the client's script conversions and the view constants.
    void OnScriptEngineCreated(QScriptEngine* engine);

    // The host client's connection.
    void OnAboutToConnect();
    void OnConnected();
    void OnDisconnected();
    void OnConnectionFailed(const QString& reason);
    // Login into a started world.
    void OnConnect();
    void OnCancelLogin();
    void OnReturnToLobby();
    void OnExtraLoginQuery(Orvanite::EncodedQueryItems items);
    void OnFilterRequest(QStringList sceneIds);
    // Teleports.
    void OnTeleportRequest(const QString& sceneId, const QString& pos, const QString& rot);
    void TeleportationFailed(const QString& message);
    // Views.
    void RestoreMainView();
    void SetSettingsVisible(bool visible = true);
    void SetAvatarEditorVisible(bool visible = true);
    void SetProfileEditorVisible(bool visible = true);
    void SetMarluneVisible(bool visible = true);
    /// Presentation mode closes without bringing the lobby back, when its
    /// start view is visible (another full-screen view takes over).
    void CloseMarlune();
    void OnAuthenticated(const Orvanite::User& user);
    void OnAuthReset();
    void OnStartLoader(const QString& message);
    void SetProgressMessageInternal(const QString& message, bool stopLoadAnimation = false);
    // Avatar detection.
    void HookAvatarDetection(bool enabled, bool unhookComponents = false);
    void OnEntityCreated(Entity* entity, AttributeChange::Type change);
    void OnEntityComponentCreated(IComponent* component, AttributeChange::Type change);
    void OnAvatarMeshCreated();
    // Scene hooks.
    void OnSceneCreated(const QString& name);
    void OnSceneComponentCreated(Entity* entity, IComponent* component, AttributeChange::Type change);
    // Basic user.
    void OnBasicUserConnected();
    void OnBasicUserKeyPress(KeyEvent* event);
    void OnBasicUserDisconnect();
    void OnOpenUrlWithWebBrowserAuthorized();
    /// The web service's replies that feed the lobby and the world start.
    void OnBackendResponse(const QUrl& url, const QByteArray& data, int httpStatusCode, const QString& error);
    /// The backend's cached promotions reply: the lobby's banners, not shown
    /// before the next layout.
    void OnCachedPromotions(const QByteArray& data);

    /// Registers the mesh viewer with the storage's editors (once).
    void RegisterMeshViewer();
    /// Prepares the rendering engine before any world loads: the resource
    /// group ORVANITE_RESOURCE_GROUP with the client's media folders, the
    /// instancing variants of its vertex programs, its materials and the
    /// persistent materials. Nothing in a headless process or without a
    /// renderer root.
    void InitializeRendering();
    /// Clones every plain GLSL vertex program of the group into a variant
    /// compiled with INSTANCING defined, named <name>/Instanced.
    void RenderingCreateInstancingShaders();
    /// Makes the persistent materials the renderer's default and error
    /// materials, requesting those not yet loaded.
    void LoadPersistentMedia();
    /// A persistent material was unloaded: LoadPersistentMedia once the
    /// persistent-media timer has run out (restarted by every unload).
    void ReloadPersistentMedia();

private:
    friend class TestTravikPlugin;
    friend class TestTravikMessages;
    friend class TestRenderingPreparation;
    friend class TestWorldConnection;
    friend class TestWorldLoading;
    friend class TestHostileWorld;

    /// The avatar entity's name for the connection id.
    static QString AvatarName(u32 connectionId);
    /// The own avatar's name for the connection id, made once per id (it is
    /// compared with every entity's name while the detection is hooked).
    const QString& OwnAvatarName(u32 connectionId);
    /// The loading screen's end when the entity is the own avatar with a mesh.
    void CheckAvatarEntity(Entity* entity);
    /// The entities announced without a name since the last turn of the event
    /// loop, checked once their records are in.
    void CheckPendingAvatarEntities();
    /// Step 11: the start mode from the command line.
    void ChooseStartMode();
    /// Step 12: the plug-in's menu actions.
    void AddMenuActions();
    /// The loader of a failed login ends: the lobby's main view and the
    /// sign-in.
    void ReturnToSignIn();
    /// The first JavascriptModule, found by name: whether new engines get the
    /// host's core interface.
    void SetScriptCoreAccess(bool enabled);
    /// Held extra query items.
    void SetOrCreateExtraQueryItem(const Orvanite::EncodedQueryItem& item);
    void SetExtraQueryItems(QUrl& url);
    bool HasExtraQueryItem(const QString& key) const;

    bool IsClientProcess() const;
    /// Step 5: HandleKnetMessage on the first KnetProtocolModule.
    void ConnectKnetMessages();
    void HandleAssetReload(const Orvanite::Network::MsgAssetReload& msg);
    void HandleUserPermissions(const Orvanite::Network::MsgUserPermissions& msg);
    void HandleLayerUpdate(const Orvanite::Network::MsgLayerUpdate& msg);
    void HandlePermissionDenied(const Orvanite::Network::MsgPermissionDenied& msg);
    /// Withdraws (true) or gives back (false) the host's editing tools of
    /// the "Tools" menu; idempotent. The connection's basic-user handling
    /// (keys, console commands) joins here.
    void SetBasicUserLimits(bool basic);
    /// When a connection ends: the announced layers and the one-splash flag
    /// start again (called by the disconnection handling).
    void ResetConnectionMessages();
    void CreateServices();
    void RegisterMaterialEditor();
    void RegisterTextureViewer();
    /// Step 8: the signals between the services and the plug-in.
    void WireServices();
    void DeleteServices();

    QString logPrefix_;
    QTimer persistentMediaTimer_;
    /// The wait after a persistent material's unload before it is loaded again.
    int persistentMediaReloadMsec_;
    QTimer hideTimer_;
    /// How long the loading screen waits for the avatar (20000 ms).
    int hideTimerMsec_;
    /// The error beep's delay after a disconnection (250 ms).
    int disconnectBeepMsec_;
    /// The wait before logging in to a started world: just started (3000 ms)
    /// or already running (5 ms).
    int newServerConnectMsec_;
    int knownServerConnectMsec_;
    /// The scene whose EntityCreated is hooked for avatar detection.
    QPointer<QObject> avatarScene_;
    /// The avatar entity and mesh whose signals are hooked.
    QList<QPointer<QObject>> avatarHooks_;
    /// Entities created without a name, waiting for the next turn of the
    /// event loop (one posted check for all of them).
    std::vector<boost::weak_ptr<Entity>> pendingAvatarChecks_;
    QString ownAvatarName_;
    u32 ownAvatarNameId_ = 0;
    QTimer resizeTimer_;
    QFrame* parentFrame_;

    TravikLobby* lobby_;
    TravikOfflineLobby* offlineLobby_;
    TravikMenu* menu_;
    TravikNetworking* networking_;
    TravikSettings* settings_;
    TravikSounds* sounds_;
    TravikTaskbar* taskbar_;
    TravikUpdater* updater_;
    TravikMarlune* marlune_;
    TravikReporter* reporter_;
    TravikNotifications* notifications_;
    TravikBuildEditor* buildEditor_;
    TravikAvatarEditor* avatarEditor_;
    TravikAssetMonitor* assetMonitor_;
    TravikLayersWidget* layersWidget_;
    TravikCaveManager* caveManager_;
    TravikOcclusionManager* occlusionManager_;
    TravikOculusManager* oculusManager_;
    TravikFileSystem* fileSystem_;
    OrvaniteBackend* backend_;
    OrvaniteStorage* storage_;
    OrvaniteAssetLibrary* assetLibrary_;
    OrvaniteUser* user_;
    OrvaniteWorld* world_;

    Orvanite::UserPermissions ownPermissions_;
    QList<Orvanite::SceneLayer> layers_;
    bool avatarDetection_;
    bool permissionNoticeShown_;
    bool basicUserLimits_ = false;
    QStringList worldFilter_;
    QUrl loginUrl_;
    /// The world card the client entered the connected world through (empty
    /// while not connected or entered otherwise); the loader stores the
    /// world's screenshot only while it is still this one.
    Orvanite::Server enteredWorld_;
    Orvanite::EncodedQueryItems extraQueryItems_;
    TravikView currentView_;
};

/// The script conversions of the client's types and the global object
/// "TravikPlugin" with the view constants (read-only, undeletable).
void RegisterTravikPluginMetaTypes(QScriptEngine* engine);
