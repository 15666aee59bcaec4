/*
 * Gives each user of a world server an avatar, a permission level and the state of the scene's
 * layers. On login the server's signal leads to OnUserConnected, which records the level, creates
 * the avatar and schedules SendWorldState for after the login reply. The change rule installed in
 * Initialize then checks scene changes against those levels and the avatar maps. Layer signals
 * from the registry are turned into messages for the clients, and asset reload announcements are
 * passed on to the other users. On disconnect the avatar and its bookkeeping go away.
 */
#include "WorldServerStandIn.h"

#include "AssetReference.h"
#include "Client.h"
#include "DariziLogicModule.h"
#include "EC_DynamicComponent.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "Scene.h"
#include "Server.h"
#include "UserConnection.h"
#include "SceneSyncState.h"

#include "kNet/DataSerializer.h"

#include "OrvaniteCommonPlugin.h"
#include "OrvaniteLayers.h"
#include "OrvaniteNetworkMessages.h"
#include "OrvaniteSpaceLoader.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QJsonDocument>
#include <QJsonObject>

const char* WorldServerStandIn::AvatarMeshRef = "Ogre Media:DemoAvatar.mesh";
const char* WorldServerStandIn::AvatarBodyMaterialRef = "Ogre Media:DemoAvatarBody.material";
const char* WorldServerStandIn::AvatarHeadMaterialRef = "Ogre Media:DemoAvatarHead.material";

WorldServerStandIn::WorldServerStandIn() : IModule("WorldServerStandIn")
{
}

// Connection 5 gets "Avatar5". The pattern in AvatarRule must keep matching what is built here, or
// the names are no longer reserved.
QString WorldServerStandIn::AvatarName(u32 connectionId)
{
    return QString("Avatar%1").arg(connectionId);
}

namespace
{
    /// A level from a number 0–3 or its name; -1 when it is neither.
    int ParseLevel(const QJsonValue& v)
    {
        // The position in the list is the level, so "Admin" gives 2. The match is case-sensitive,
        // and indexOf gives -1 for an unknown name.
        static const QStringList names{"Basic", "Elevated", "Admin", "SuperAdmin"};
        if (v.isDouble())
        {
            const double d = v.toDouble();
            // JSON numbers arrive as doubles: 2.0 is accepted as 2, while 2.5 and 4 give -1.
            return (d == int(d) && d >= 0 && d <= 3) ? int(d) : -1;
        }
        return v.isString() ? names.indexOf(v.toString()) : -1;
    }

    DariziLogic::Server* ServerOf(QObject* o) { return qobject_cast<DariziLogic::Server*>(o); }
}

// Reads the JSON configuration all or nothing: values are collected in a local copy that reaches
// the caller only after every check has passed. On failure it returns false with the reason in
// error, and out holds the defaults.
bool WorldServerConfig::Load(const QString& path, WorldServerConfig& out, QString& error)
{
    out = WorldServerConfig();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
    {
        error = f.errorString();
        return false;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (doc.isNull() || !doc.isObject())
    {
        error = doc.isNull() ? pe.errorString() : QString("not a JSON object");
        return false;
    }
    const QJsonObject o = doc.object();
    WorldServerConfig c;
    // The level is assigned inside the condition. A missing key keeps the built-in default, and a
    // bad value is dropped together with the local copy.
    if (o.contains("defaultLevel") && (c.defaultLevel = ParseLevel(o.value("defaultLevel"))) < 0)
    {
        error = "\"defaultLevel\" is not a level (0-3 or Basic, Elevated, Admin, SuperAdmin)";
        return false;
    }
    if (o.contains("levels") && !o.value("levels").isObject())
    {
        error = "\"levels\" is not an object of user names and levels";
        return false;
    }
    // Without the key this is an empty object, so the loop does not run and no user has a level of
    // its own.
    const QJsonObject levels = o.value("levels").toObject();
    for (auto it = levels.begin(); it != levels.end(); ++it)
    {
        const int level = ParseLevel(it.value());
        if (level < 0)
        {
            error = QString("the level of \"%1\" is not a level (0-3 or Basic, Elevated, Admin, SuperAdmin)").arg(it.key());
            return false;
        }
        c.levels[it.key()] = level;
    }
    // toString would turn a number or an object into an empty string without notice, so a wrong
    // type is reported here first.
    for (const char* key : {"txmlUrl", "storageUrl"})
        if (o.contains(key) && !o.value(key).isString())
        {
            error = QString("\"%1\" is not a string").arg(key);
            return false;
        }
    c.txmlUrl = o.value("txmlUrl").toString();
    c.storageUrl = o.value("storageUrl").toString();
    if (o.contains("defaultStorage"))
    {
        // Outer blanks are trimmed before the checks, so only a space inside the value is refused.
        const QString value = o.value("defaultStorage").toString().trimmed();
        const QUrl url(value, QUrl::StrictMode);
        // It goes into a "src=…;name=…" description: no ";" of its own.
        if (!o.value("defaultStorage").isString() || !url.isValid() || url.host().isEmpty() ||
            (url.scheme() != "http" && url.scheme() != "https") || value.contains(';') || value.contains(' '))
        {
            error = "\"defaultStorage\" is not an http or https address";
            return false;
        }
        // The stored address ends in a slash in either case: a value ending in "/assets" becomes
        // "/assets/".
        c.defaultStorage = value.endsWith('/') ? value : value + '/';
    }
    out = c;
    return true;
}

// Sets the module up only in a process started with --server that has a world server. In other
// cases active_ is not set and no signal is connected, so the module stays idle.
void WorldServerStandIn::Initialize()
{
    if (!framework_->HasCommandLineParameter("--server"))
        return;
    auto* logic = framework_->GetModule<DariziLogic::DariziLogicModule>();
    DariziLogic::Server* server = logic ? logic->GetServer() : nullptr;
    if (!server)
    {
        LogError("WorldServerStandIn: no world server in this process; users get no avatars.");
        return;
    }
    const QStringList files = framework_->CommandLineParameters("--worldServerConfig");
    // Only the first file given is used. If it cannot be loaded the module still runs, with the
    // defaults that Load left in config_.
    if (!files.isEmpty())
    {
        QString error;
        if (WorldServerConfig::Load(files.first(), config_, error))
            LogInfo(QString("WorldServerStandIn: configuration %1: default level %2, %3 users with their own level%4")
                        .arg(files.first()).arg(config_.defaultLevel).arg(config_.levels.size())
                        .arg((config_.storageUrl.isEmpty() ? QString() : ", storage " + config_.storageUrl) +
                             (config_.defaultStorage.isEmpty() ? QString() : ", default asset storage " + config_.defaultStorage)));
        else
            LogError(QString("WorldServerStandIn: cannot use the configuration file %1 (%2); every user is Basic.")
                         .arg(files.first(), error));
    }
    server_ = server;
    active_ = true;
    connect(server, &DariziLogic::Server::UserConnected, this, &WorldServerStandIn::OnUserConnected);
    connect(server, &DariziLogic::Server::UserDisconnected, this, &WorldServerStandIn::OnUserDisconnected);
    connect(server, &DariziLogic::Server::MessageReceived, this, &WorldServerStandIn::OnMessageReceived);
    connect(server, &DariziLogic::Server::ChangeRefused, this, &WorldServerStandIn::OnChangeRefused);
    // The server holds the rule as a plain function that may outlive this module. The QPointer
    // turns null when the module is destroyed, and the rule then returns an empty string, which
    // refuses nothing.
    QPointer<WorldServerStandIn> self(this);
    server->AddChangeRule([self](UserConnection* user, const Entity* entity, const DariziLogic::ComponentRecords& records) {
        return self ? self->AvatarRule(user, entity, records) : QString();
    });
    // The layer registry may not exist yet at this point; Update keeps trying until it does.
    FollowLayers();
}

// The level recorded at login wins over the configuration, so the rules and the messages agree for
// the whole connection. Before it is recorded, the level comes from the user name; a null user
// counts as Basic.
int WorldServerStandIn::LevelOf(UserConnection* user) const
{
    if (!user)
        return Orvanite::Basic;
    auto it = levels_.find(user->ConnectionId());
    return it != levels_.end() ? it.value() : config_.LevelOf(user->Property("username").toString());
}

// Decides whether a user may apply a change: an empty string allows it, any other text is the
// reason for refusing. A null entity means that a new one is to be created. The checks run from
// the level, through the ownership of avatars, to the reserved names.
QString WorldServerStandIn::AvatarRule(UserConnection* user, const Entity* entity, const DariziLogic::ComponentRecords& records) const
{
    const u32 own = user ? user->ConnectionId() : 0;
    // What build mode offers a level is what the server takes from it: a
    // Basic user builds nothing and changes nothing of the world but its
    // own avatar.
    if (LevelOf(user) <= Orvanite::Basic && !(entity && own && avatars_.value(own) == entity->Id()))
        return entity ? QString("a Basic user may change only its own avatar, not entity %1").arg(entity->Id())
                      : QString("a Basic user may not create entities");
    if (entity)
    {
        // The lookup gives 0 for an entity that is no avatar. This check applies to higher levels
        // too, so an Admin cannot change another user's avatar through this path.
        const u32 owner = avatarOwners_.value(entity->Id());
        if (owner && owner != own)
            return QString("entity %1 is the avatar of connection %2").arg(entity->Id()).arg(owner);
    }
    // The names "Avatar<n>" are given here; a user keeps its own avatar's.
    static const QRegularExpression avatarName("^Avatar\\d+$");
    for (const DariziLogic::ComponentData& c : records)
    {
        if (c.typeName != EC_Name::TypeNameStatic())
            continue;
        QString name;
        bool named = false;
        // A record with values only is read by position, not by attribute id. If the order of
        // attributes in EC_Name changes, this line must follow.
        if (c.valuesOnly && !c.attributes.isEmpty())
            name = c.attributes.first().value, named = true; // "name" is the first attribute of EC_Name
        for (const DariziLogic::AttributeData& a : c.attributes)
            if (!c.valuesOnly && a.id == "name")
                name = a.value, named = true;
        if (!named || !avatarName.match(name.trimmed()).hasMatch())
            continue;
        // Connection 5 may write "Avatar5" to its own avatar, but not "Avatar6", and may not give
        // "Avatar5" to another entity. Blanks around the name are ignored, so they cannot be used
        // to get a lookalike.
        const bool ownAvatar = entity && avatars_.value(own) == entity->Id() && name.trimmed() == AvatarName(own);
        if (!ownAvatar)
            return QString("the name \"%1\" is kept for avatars").arg(name);
    }
    return QString();
}

void WorldServerStandIn::Uninitialize()
{
    avatars_.clear();
    avatarOwners_.clear();
    levels_.clear();
    loadedLayers_.clear();
    // With active_ off, Update no longer looks for a layer registry.
    active_ = false;
}

void WorldServerStandIn::Update(double)
{
    if (active_ && !layers_)
        FollowLayers();
}

// Attaches to the layer registry once it exists. It may be called repeatedly: the registry already
// followed is recognised and returns early, so its signals are not connected twice.
void WorldServerStandIn::FollowLayers()
{
    auto* common = framework_->GetModule<OrvaniteCommonPlugin>();
    OrvaniteLayers* registry = common && common->Loader() ? common->Loader()->Registry() : nullptr;
    if (!registry || registry == layers_)
        return;
    layers_ = registry;
    // Layers loaded before the signals are connected are not announced to this module, so they are
    // noted here. A layer without entities is left out.
    for (const Orvanite::SceneLayer& l : registry->Layers())
        if (l.loaded && !l.entities.isEmpty())
            loadedLayers_.insert(l.id);
    connect(registry, &OrvaniteLayers::LayerLoaded, this, &WorldServerStandIn::OnLayerLoaded);
    connect(registry, &OrvaniteLayers::LayerVisibilityChanged, this, &WorldServerStandIn::OnLayerVisibilityChanged);
    connect(registry, &OrvaniteLayers::LayerRemoved, this, &WorldServerStandIn::OnLayerRemoved);
}

// A layer counts as hidden for a user when its first living entity is pending in the user's sync
// state; the other entities are not looked at. Without a sync state or a living entity the layer
// counts as visible.
bool WorldServerStandIn::VisibleFor(UserConnection* user, const Orvanite::SceneLayer& layer)
{
    SceneSyncState* state = user ? user->SyncState() : nullptr;
    if (!state)
        return true;
    for (const auto& weak : layer.entities)
        if (const EntityPtr e = weak.lock())
            return !state->IsEntityPending(e->Id());
    return true;
}

void WorldServerStandIn::SendLayer(UserConnection* to, const Orvanite::SceneLayer& layer, bool exists, bool visible)
{
    if (!to)
        return;
    Orvanite::Network::MsgLayerUpdate msg;
    // The flags travel as 0 or 1. With layerExists at 0 the message reports that the layer is
    // gone.
    msg.layerExists = exists ? 1 : 0;
    msg.visible = visible ? 1 : 0;
    msg.layerId = layer.id;
    msg.name = layer.name;
    msg.iconUrl = layer.iconUrl;
    to->SendStruct(msg);
}

// Returns true when the registry accepted hiding the layer for this user. Its signal then leads to
// OnLayerVisibilityChanged, which sends the message, so callers must send their own only on false
// or the client would hear twice. The tests before the call keep layers visible by default, and
// users without a sync state, away from the registry.
bool WorldServerStandIn::HideByDefault(UserConnection* user, const Orvanite::SceneLayer& layer)
{
    // The registry's answer (LayerVisibilityChanged) is the 402 of the
    // hidden layer.
    return !layer.defaultVisible && layers_ && user && user->SyncState() &&
           layers_->UpdateClientLayerState(user, layer.id, false);
}

void WorldServerStandIn::OnLayerLoaded(const Orvanite::SceneLayer& layer)
{
    // Noted before anything is sent, and kept for users who log in later: SendWorldState tells
    // them only about layers in this set.
    loadedLayers_.insert(layer.id);
    if (auto* server = ServerOf(server_))
        for (const UserConnectionPtr& u : server->AuthenticatedUsers())
            if (!HideByDefault(u.get(), layer))
                SendLayer(u.get(), layer, true, VisibleFor(u.get(), layer));
}

void WorldServerStandIn::OnLayerVisibilityChanged(UserConnection* connection, const Orvanite::SceneLayer& layer, bool visible)
{
    // The common plug-in has applied the client's request (or a script
    // did): the client hears the layer's new state for it.
    SendLayer(connection, layer, true, visible);
}

void WorldServerStandIn::OnLayerRemoved(const Orvanite::SceneLayer& layer)
{
    loadedLayers_.remove(layer.id);
    if (auto* server = ServerOf(server_))
        for (const UserConnectionPtr& u : server->AuthenticatedUsers())
            SendLayer(u.get(), layer, false, false);
}

void WorldServerStandIn::OnMessageReceived(UserConnection* source, u32, u32 messageId, const char* data, size_t numBytes)
{
    // 402 is the common plug-in's (its registry answers through
    // LayerVisibilityChanged); only 400 is handled here.
    if (messageId != Orvanite::Network::MsgAssetReload::messageID || !source)
        return;
    auto* server = ServerOf(server_);
    if (!server)
        return;
    Orvanite::Network::MsgAssetReload msg;
    // A body that cannot be decoded is dropped without a reply.
    if (!Orvanite::Network::TryDecode(data, numBytes, msg))
        return;
    // The level is checked before anything is relayed, since one announcement makes work for every
    // other user. A refused one is reported through the server and goes to nobody.
    if (LevelOf(source) <= Orvanite::Basic)
    {
        server->WarnAbout(source, QString("WorldServerStandIn: dropped asset reload 400 from %1: a Basic user may not announce asset changes")
                                      .arg(server->Describe(source)));
        return;
    }
    // Encoded once for everyone; each receiver gets it as it takes what it
    // was sent, like the scene.
    kNet::DataSerializer ds(msg.Size());
    msg.SerializeTo(ds);
    // The byte array holds its own copy of the bytes actually written, so it does not depend on
    // the serializer's buffer.
    const QByteArray body(ds.GetData(), int(ds.BytesFilled()));
    for (const UserConnectionPtr& u : server->AuthenticatedUsers())
        if (u.get() != source)
        {
            // The receiver reloads once either way: the same announcement
            // still waiting for it is not queued again.
            RelayPacer::Options once;
            once.once = true;
            server->Relay(u, Orvanite::Network::MsgAssetReload::messageID, body, once);
        }
}

void WorldServerStandIn::OnChangeRefused(UserConnection* source, entity_id_t id, int kind)
{
    if (!source)
        return;
    Orvanite::Network::MsgPermissionDenied msg;
    msg.entityId = id;
    // Kind 1 is a refused creation; any other kind is reported as a refused modification.
    msg.reason = u8(kind == 1 ? Orvanite::DenyCreateEntity : Orvanite::DenyModifyEntity);
    source->SendStruct(msg);
}

const char* const WorldServerStandIn::DefaultStorageName = "World";

// Prepares a new user while the server is still handling the login. The storage entry has to be
// set here, because the response goes out after this handler. The level and the delayed world
// state come before the avatar, so a user still gets them when there is no scene or the avatar
// cannot be created.
void WorldServerStandIn::OnUserConnected(u32 connectionId, UserConnection* connection, UserConnectedResponseData* response)
{
    // The client makes it its default asset storage while it is joined.
    if (response && !config_.defaultStorage.isEmpty())
        response->responseData[DariziLogic::Client::DefaultStorageKey] =
            QString("src=%1;name=%2").arg(config_.defaultStorage, DefaultStorageName);
    // sender() gives the server only while this slot runs from its signal, so it is fetched here
    // and not in the delayed function below.
    auto* server = qobject_cast<DariziLogic::Server*>(sender());
    // The level holds from the login on: the server's rules go by it
    // before the user hears it (401 follows the login reply).
    if (connection)
        levels_[connectionId] = config_.LevelOf(connection->Property("username").toString());
    // After the login reply, which the server sends once this signal's
    // handlers have run: a client takes no message before it.
    if (connection)
        QTimer::singleShot(0, this, [this, connectionId]() {
            // The connection may have ended before the timer fires, so it is looked up again by id
            // rather than captured as a pointer. If it is gone, nothing is sent.
            auto* s = ServerOf(server_);
            const UserConnectionPtr c = s ? s->GetUserConnection(connectionId) : UserConnectionPtr();
            if (c)
                SendWorldState(connectionId, c.get());
        });
    const ScenePtr scene = server ? server->GetScene() : ScenePtr();
    if (!scene)
        return;
    // Temporary: replicated to every user like any entity, but no part of the
    // world's scene file, so a restore of the world from a backup (which
    // replaces the persistent entities) keeps everyone's avatar.
    const EntityPtr entity = scene->CreateEntity(
        0, {EC_Name::TypeNameStatic(), EC_Placeable::TypeNameStatic(), EC_Mesh::TypeNameStatic()},
        AttributeChange::Default, true, true, true);
    if (!entity)
    {
        LogError(QString("WorldServerStandIn: could not create the avatar of connection %1").arg(connectionId));
        return;
    }
    entity->Component<EC_Name>()->name.Set(AvatarName(connectionId), AttributeChange::Default);
    // Side by side near the origin, facing the free camera's side (+Z).
    const float x = float(int(connectionId % 7) - 3) * 1.2f;
    entity->Component<EC_Placeable>()->transform.Set(Transform(float3(x, 0, 2), float3(0, 0, 0), float3(1, 1, 1)),
                                                     AttributeChange::Default);
    auto mesh = entity->Component<EC_Mesh>();
    AssetReferenceList materials("OgreMaterial");
    materials.Append(AssetReference(AvatarBodyMaterialRef, "OgreMaterial"));
    materials.Append(AssetReference(AvatarHeadMaterialRef, "OgreMaterial"));
    mesh->meshMaterial.Set(materials, AttributeChange::Default);
    mesh->meshRef.Set(AssetReference(AvatarMeshRef, "OgreMesh"), AttributeChange::Default);
    // The appearance the user signed in with (the login's "avatarurl"), for
    // the client's avatar editor: the world's avatar data "HalvoAvatarData".
    const QString avatarUrl = connection ? connection->Property("avatarurl").toString().trimmed() : QString();
    const QUrl parsed(avatarUrl, QUrl::StrictMode);
    // A bad address costs only the appearance data; the avatar is kept and the login goes on.
    if (!avatarUrl.isEmpty() &&
        (avatarUrl.size() > MaxAvatarUrlLength || !parsed.isValid() ||
         (parsed.scheme() != "http" && parsed.scheme() != "https")))
        LogWarning(QString("WorldServerStandIn: the avatar URL of connection %1 is not an http or https address of at "
                           "most %2 characters; its avatar has no appearance data")
                       .arg(connectionId).arg(MaxAvatarUrlLength));
    else if (!avatarUrl.isEmpty())
    {
        auto data = entity->GetOrCreateComponent<EC_DynamicComponent>("HalvoAvatarData", AttributeChange::Default);
        IAttribute* attribute = data ? data->CreateAttribute("string", "AvatarUrl", AttributeChange::Default) : nullptr;
        if (attribute)
            attribute->FromString(avatarUrl, AttributeChange::Default);
    }
    // The two maps mirror each other, one searched by connection and one by entity. AvatarRule
    // reads both, so they must be changed together.
    avatars_[connectionId] = entity->Id();
    avatarOwners_[entity->Id()] = connectionId;
    LogInfo(QString("WorldServerStandIn: %1 (entity %2) for connection %3")
                .arg(AvatarName(connectionId)).arg(entity->Id()).arg(connectionId));
}

// Clears the bookkeeping first, so the level and avatar entries go even when there is no scene to
// remove the entity from.
void WorldServerStandIn::OnUserDisconnected(u32 connectionId, UserConnection*)
{
    auto* server = qobject_cast<DariziLogic::Server*>(sender());
    const ScenePtr scene = server ? server->GetScene() : ScenePtr();
    levels_.remove(connectionId);
    // take returns the entity id and removes the entry in one step. It gives 0 for a connection
    // that never got an avatar, and nothing is then removed from the scene.
    const u32 id = avatars_.take(connectionId);
    avatarOwners_.remove(id);
    if (!scene || !id)
        return;
    // Only its user and the server change an avatar: the entity is the
    // user's whatever it is called now.
    if (scene->EntityById(id))
        scene->RemoveEntity(id, AttributeChange::Default);
}

// Sends a new user everything it needs after the login reply: permission levels first, then the
// layers, then the storage. It runs from the timer set in OnUserConnected.
void WorldServerStandIn::SendWorldState(u32 connectionId, UserConnection* connection)
{
    // Its level, to it and to the others; the others' levels to it.
    const int level = LevelOf(connection);
    levels_[connectionId] = level;
    Orvanite::Network::MsgUserPermissions own;
    own.connectionId = connectionId;
    own.permissionLevel = u32(level);
    connection->SendStruct(own);
    if (auto* server = ServerOf(server_))
        for (const UserConnectionPtr& u : server->AuthenticatedUsers())
        {
            if (!u || u.get() == connection)
                continue;
            // Levels go both ways. When connection 5 joins 3 and 4, each of them hears the level
            // of 5, and 5 gets one message for 3 and one for 4.
            u->SendStruct(own);
            Orvanite::Network::MsgUserPermissions other;
            other.connectionId = u->ConnectionId();
            // A user with no recorded level is reported with the configured default.
            other.permissionLevel = u32(levels_.value(u->ConnectionId(), config_.defaultLevel));
            connection->SendStruct(other);
        }
    // The loaded layers, as this user sees them: a layer the space does not
    // show by default starts hidden for the user.
    FollowLayers();
    if (layers_)
        for (const Orvanite::SceneLayer& l : layers_->Layers())
            if (loadedLayers_.contains(l.id) && !HideByDefault(connection, l))
                SendLayer(connection, l, true, VisibleFor(connection, l));
    // The storage address decides whether the message is sent: a configured txmlUrl alone is not
    // announced.
    if (!config_.storageUrl.isEmpty())
    {
        Orvanite::Network::MsgStorageInformation storage;
        storage.txmlUrl = config_.txmlUrl;
        storage.storageUrl = config_.storageUrl;
        connection->SendStruct(storage);
    }
}

// Entry point of the plug-in. The option is registered here, before the module's Initialize reads
// it.
DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* fw)
{
    Framework::instance = fw;
    fw->AddCommandLineOption("--worldServerConfig", "<file>",
                             "world server stand-in: JSON file with the users' permission levels and the world's storage");
    fw->RegisterModule(new WorldServerStandIn());
}
