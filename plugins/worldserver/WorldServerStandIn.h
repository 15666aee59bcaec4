// The world server's stand-in for the maker's own world server extensions:
// every user who logs in gets an avatar entity in the served scene, removed
// again when the user leaves, and the world's custom messages: permission
// levels (401), scene layers (402), refused changes (403), storage (404) and
// relayed asset reloads (400). Acts only in a world server ("--server").
#pragma once

#include "CoreTypes.h"
#include "IModule.h"
#include "SceneMessages.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>

class Entity;
class OrvaniteLayers;
class UserConnection;
struct UserConnectedResponseData;
namespace Orvanite
{
class SceneLayer;
}

/// What "--worldServerConfig <file>" gives (JSON object):
/// {"defaultLevel": 0, "levels": {"alice": 2}, "txmlUrl": "...", "storageUrl": "...",
///  "defaultStorage": "https://bucket.example/world/"}.
/// Levels are numbers 0–3 or the names "Basic", "Elevated", "Admin", "SuperAdmin".
struct WorldServerConfig
{
    int defaultLevel = 0;
    QMap<QString, int> levels;
    QString txmlUrl;
    QString storageUrl;
    /// The world's default asset storage (an http or https folder address),
    /// named to every user in the login reply; empty: none.
    QString defaultStorage;

    int LevelOf(const QString& username) const { return levels.value(username, defaultLevel); }
    /// Reads the file; on any fault returns false with the reason, and the
    /// configuration stays at its defaults (Basic for everyone, no storage).
    static bool Load(const QString& path, WorldServerConfig& out, QString& error);
};

class WorldServerStandIn : public IModule
{
    Q_OBJECT
public:
    WorldServerStandIn();

    void Initialize() override;
    void Uninitialize() override;
    void Update(double frametime) override;

    /// "Avatar<connection id>", the name the client looks for.
    static QString AvatarName(u32 connectionId);
    /// The name of the default storage named in the login reply.
    static const char* const DefaultStorageName;
    /// The avatar's mesh and its materials, from the installation's media.
    static const char* AvatarMeshRef;
    static const char* AvatarBodyMaterialRef;
    static const char* AvatarHeadMaterialRef;
    /// The longest login "avatarurl" the avatar carries; a longer one is left out.
    static const int MaxAvatarUrlLength = 2048;

    const WorldServerConfig& Config() const { return config_; }

private slots:
    void OnUserConnected(u32 connectionId, UserConnection* connection, UserConnectedResponseData* response);
    void OnUserDisconnected(u32 connectionId, UserConnection* connection);
    void OnMessageReceived(UserConnection* source, u32 packetId, u32 messageId, const char* data, size_t numBytes);
    void OnChangeRefused(UserConnection* source, entity_id_t id, int kind);
    void OnLayerLoaded(const Orvanite::SceneLayer& layer);
    void OnLayerVisibilityChanged(UserConnection* connection, const Orvanite::SceneLayer& layer, bool visible);
    void OnLayerRemoved(const Orvanite::SceneLayer& layer);

private:
    /// Finds the common plug-in's layer registry once it exists.
    void FollowLayers();
    /// 401, 402 and 404 for a user who has just logged in.
    void SendWorldState(u32 connectionId, UserConnection* connection);
    void SendLayer(UserConnection* to, const Orvanite::SceneLayer& layer, bool exists, bool visible);
    /// Whether the layer's entities reach this user (not hidden for it).
    static bool VisibleFor(UserConnection* user, const Orvanite::SceneLayer& layer);
    /// Hides a layer whose default visibility is off for the user; whether
    /// it did.
    bool HideByDefault(UserConnection* user, const Orvanite::SceneLayer& layer);

    /// Connection id → the avatar entity's id, and back.
    QMap<u32, u32> avatars_;
    QHash<u32, u32> avatarOwners_;
    /// Why a user's change is refused by the stand-in's rules (a Basic
    /// user's change of anything but its own avatar, another user's avatar,
    /// a name "Avatar<n>" not its own), or empty.
    QString AvatarRule(UserConnection* user, const Entity* entity, const DariziLogic::ComponentRecords& records) const;
    /// The permission level of a logged-in user (from its login on).
    int LevelOf(UserConnection* user) const;
    /// Connection id → its permission level.
    QMap<u32, int> levels_;
    WorldServerConfig config_;
    QPointer<OrvaniteLayers> layers_;
    QObject* server_ = nullptr;
    /// Ids of the layers loaded into the scene and not removed since.
    QSet<u32> loadedLayers_;
    bool active_ = false;
};
