// The host operations of the layer processor and the registry.
#include "OrvaniteHostAccess.h"

#include "AssetAPI.h"
#include "DariziLogicModule.h"
#include "EC_Script.h"
#include "Entity.h"
#include "Framework.h"
#include "IAttribute.h"
#include "IComponent.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SceneSyncState.h"
#include "Server.h"
#include "UserConnection.h"
#include "kNet/Clock.h"


namespace OrvaniteHost
{

// Wraps the host's scene, asset and connection services in free functions that look up what they
// need on each call. In a layer load, LayerScene picks the scene, NextFreeId and CreateContent
// fill it, and LabelEntity and OffsetRootPlaceables adjust the new entities; RemoveLayerEntity
// takes them out again. The functions that take a framework accept null, but those that change a
// scene, an entity or a client's sync state need non-null arguments.
Scene* LayerScene(Framework* framework)
{
    if (!framework)
        return nullptr;
    SceneAPI* sceneApi = framework->Scene();
    // The scene the renderer shows, where there is one.
    if (sceneApi)
        if (Scene* shown = sceneApi->MainCameraScene())
            return shown;
    // A headless world server has no renderer: the scene it serves.
    if (DariziLogic::DariziLogicModule* logic = framework->GetModule<DariziLogic::DariziLogicModule>())
        if (logic->IsServer() && logic->GetServer())
            if (ScenePtr served = logic->GetServer()->GetScene())
                return served.get();
    // Last resort, by name, when neither a main camera nor a running server gave a scene. The
    // caller gets a plain pointer and does not own the scene.
    if (sceneApi)
        if (ScenePtr server = sceneApi->GetScene("DariziServer"))
            return server.get();
    return nullptr;
}

bool HasEntityNamed(Scene* scene, const QString& name)
{
    return scene && scene->EntityByName(name);
}

entity_id_t NextFreeId(Scene* scene)
{
    return scene->NextFreeId();
}

QList<EntityPtr> CreateContent(Scene* scene, const SceneDesc& desc)
{
    QList<EntityPtr> out;
    const QList<Entity*> created = scene->CreateContentFromSceneDesc(desc, true, AttributeChange::Replicate);
    out.reserve(created.size());
    // The scene returns plain pointers; looking each one up by id gives the shared pointer that
    // callers turn into weak references. An entity no longer found is left out, so the result can
    // be shorter than the created list.
    for (Entity* e : created)
        if (e)
            if (EntityPtr p = scene->EntityById(e->Id()))
                out << p;
    return out;
}

void LabelEntity(const EntityPtr& entity, const QString& text)
{
    // Group and description are tested separately: an entity whose file sets only a group keeps it
    // and still gets the description.
    if (entity->Group().trimmed().isEmpty())
        entity->SetGroup(text);
    if (entity->Description().trimmed().isEmpty())
        entity->SetDescription(text);
}

int OffsetRootPlaceables(const EntityPtr& entity, const float3& offset)
{
    static const QString placeableType("EC_Placeable"), transformId("transform");
    int moved = 0;
    for (const ComponentPtr& component : entity->ComponentsOfType(placeableType))
    {
        IAttribute* parent = nullptr;
        for (IAttribute* a : component->Attributes())
            if (a && a->Name() == QLatin1String("Parent entity ref"))
                parent = a;
        // A parented placeable is positioned relative to its parent and already moves with it.
        // With offset 10, a root at 0 goes to 10 and its child at local 2 ends up at 12; moving
        // the child too would put it at 22.
        if (parent && !parent->ToString().trimmed().isEmpty())
            continue;
        auto* transform = dynamic_cast<Attribute<Transform>*>(component->AttributeById(transformId));
        if (!transform)
            continue;
        Transform t = transform->Get();
        // Only the position changes; rotation and scale are written back as they were read.
        t.pos = t.pos + offset;
        transform->Set(t, AttributeChange::Replicate);
        ++moved;
    }
    return moved;
}

QString EnsureTypeNameWithPrefix(const QString& typeName)
{
    return IComponent::EnsureTypeNameWithPrefix(typeName);
}

u32 AttributeTypeIdForTypeName(Framework* framework, const QString& typeName)
{
    SceneAPI* sceneApi = framework ? framework->Scene() : nullptr;
    // Type id 0 matches no case in RebaseMode, so attributes of an unknown type keep their text.
    return sceneApi ? u32(sceneApi->AttributeTypeIdForTypeName(typeName)) : 0;
}

bool IsRelativeAssetRef(Framework*, const QString& ref)
{
    return AssetAPI::ParseAssetRef(ref) == AssetAPI::AssetRefRelativePath;
}

QString ResolveAssetRef(Framework* framework, const QString& base, const QString& ref)
{
    AssetAPI* assets = framework ? framework->Asset() : nullptr;
    // Without an asset service the two texts are simply joined. This relies on the base ending in
    // a slash, as LoadSceneLayer cuts it: "layers/" and "a.mesh" give "layers/a.mesh".
    return assets ? assets->ResolveAssetRef(base, ref) : base + ref;
}

void RemoveLayerEntity(Framework* framework, Scene* scene, const EntityPtr& entity)
{
    AssetAPI* assets = framework ? framework->Asset() : nullptr;
    for (const boost::shared_ptr<EC_Script>& script : entity->ComponentsOfType<EC_Script>())
    {
        // Scripts are unloaded while their entity is still in the scene, and before the assets
        // they came from are forgotten.
        script->Unload(QString());
        if (!assets)
            continue;
        const AssetReferenceList refs = script->scriptRef.Get();
        for (const AssetReference& ref : refs.refs)
            assets->ForgetAsset(ref.ref, true);
    }
    scene->RemoveEntity(entity->Id(), AttributeChange::Replicate);
}

bool HasLogicModule(Framework* framework)
{
    return framework && framework->GetModule<DariziLogic::DariziLogicModule>();
}

boost::shared_ptr<UserConnection> FindUserConnection(Framework* framework, u32 connectionId, bool& isServer)
{
    // Set before any return, so a null result can be read: false means the process is no server,
    // true means the server has no such connection.
    isServer = false;
    DariziLogic::DariziLogicModule* logic = framework ? framework->GetModule<DariziLogic::DariziLogicModule>() : nullptr;
    if (!logic)
        return UserConnectionPtr();
    isServer = logic->IsServer();
    if (!isServer || !logic->GetServer())
        return UserConnectionPtr();
    return logic->GetServer()->GetUserConnection(connectionId);
}

bool HasSyncState(UserConnection* connection)
{
    return connection && connection->SyncState();
}

u32 ConnectionId(UserConnection* connection)
{
    return connection ? connection->ConnectionId() : 0;
}

void MarkEntityForClient(UserConnection* connection, const EntityPtr& entity, bool visible)
{
    // The state is used unchecked; callers must have seen HasSyncState return true for this
    // connection.
    SceneSyncState* state = connection->SyncState();
    if (visible)
        state->MarkPendingEntityDirty(entity->Id());
    else
        state->MarkEntityPending(entity->Id());
}

double NowMsecs()
{
    // Fractional milliseconds, meant for differences: LoadSceneLayer subtracts two readings to log
    // how long a step took.
    return kNet::Clock::TicksToMillisecondsD(kNet::Clock::Tick());
}

}
