// The host operations the layer processor and the registry use, in one
// place. Private to the library.
#pragma once

#include "CoreTypes.h"
#include "SceneDesc.h"
#include "SceneFwd.h"

#include <QList>
#include <boost/shared_ptr.hpp>
#include <QString>

class Framework;
class UserConnection;
class float3;

namespace OrvaniteHost
{
    /// The scene that layers load into: the scene the renderer shows (the
    /// main camera's scene), else the scene the host's server serves.
    Scene* LayerScene(Framework* framework);

    bool HasEntityNamed(Scene* scene, const QString& name);
    entity_id_t NextFreeId(Scene* scene);

    /// Creates the description's entities with its ids, replicated.
    QList<EntityPtr> CreateContent(Scene* scene, const SceneDesc& desc);

    /// Sets group and description to text where they are blank.
    void LabelEntity(const EntityPtr& entity, const QString& text);
    /// Adds offset to the position of every placeable without a parent;
    /// returns how many moved.
    int OffsetRootPlaceables(const EntityPtr& entity, const float3& offset);

    QString EnsureTypeNameWithPrefix(const QString& typeName);
    u32 AttributeTypeIdForTypeName(Framework* framework, const QString& typeName);
    bool IsRelativeAssetRef(Framework* framework, const QString& ref);
    QString ResolveAssetRef(Framework* framework, const QString& base, const QString& ref);

    /// Unloads the entity's scripts, forgets their assets and removes the
    /// entity from its scene, replicated.
    void RemoveLayerEntity(Framework* framework, Scene* scene, const EntityPtr& entity);

    bool HasLogicModule(Framework* framework);
    /// The server's connection with the id; null when unknown or when the
    /// process is no server (isServer tells which).
    boost::shared_ptr<UserConnection> FindUserConnection(Framework* framework, u32 connectionId, bool& isServer);
    bool HasSyncState(UserConnection* connection);
    u32 ConnectionId(UserConnection* connection);
    /// visible: replicate the entity to this client again; else stop
    /// replicating it to this client.
    void MarkEntityForClient(UserConnection* connection, const EntityPtr& entity, bool visible);

    double NowMsecs();
}
