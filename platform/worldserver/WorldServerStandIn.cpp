/*
 * Gives every login on a served world its own entity and takes it away when the connection ends.
 * Initialize only wires the two server signals to the slots; after that the server drives
 * everything. Both slots fetch the scene anew from the signal's sender and share avatars_, which
 * the connect slot fills and the disconnect slot empties.
 */
#include "WorldServerStandIn.h"

#include "AssetReference.h"
#include "DariziLogicModule.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "Scene.h"
#include "Server.h"
#include "UserConnection.h"

const char* WorldServerStandIn::AvatarMeshRef = "Ogre Media:DemoAvatar.mesh";
const char* WorldServerStandIn::AvatarBodyMaterialRef = "Ogre Media:DemoAvatarBody.material";
const char* WorldServerStandIn::AvatarHeadMaterialRef = "Ogre Media:DemoAvatarHead.material";

WorldServerStandIn::WorldServerStandIn() : IModule("WorldServerStandIn")
{
}

QString WorldServerStandIn::AvatarName(u32 connectionId)
{
    return QString("Avatar%1").arg(connectionId);
}

void WorldServerStandIn::Initialize()
{
    // Without the parameter nothing is connected, so the slots never run.
    if (!framework_->HasCommandLineParameter("--server"))
        return;
    auto* logic = framework_->GetModule<DariziLogic::DariziLogicModule>();
    DariziLogic::Server* server = logic ? logic->GetServer() : nullptr;
    if (!server)
    {
        LogError("WorldServerStandIn: no world server in this process; users get no avatars.");
        return;
    }
    connect(server, &DariziLogic::Server::UserConnected, this, &WorldServerStandIn::OnUserConnected);
    connect(server, &DariziLogic::Server::UserDisconnected, this, &WorldServerStandIn::OnUserDisconnected);
}

void WorldServerStandIn::Uninitialize()
{
    // Forgets the ids only; entities still in the scene are not removed here.
    avatars_.clear();
}

void WorldServerStandIn::OnUserConnected(u32 connectionId, UserConnection*, UserConnectedResponseData*)
{
    // sender() is valid only while a signal is being delivered. A direct call of this slot would
    // get null and stop at the scene test.
    auto* server = qobject_cast<DariziLogic::Server*>(sender());
    const ScenePtr scene = server ? server->GetScene() : ScenePtr();
    if (!scene)
        return;
    const EntityPtr entity = scene->CreateEntity(
        0, {EC_Name::TypeNameStatic(), EC_Placeable::TypeNameStatic(), EC_Mesh::TypeNameStatic()},
        AttributeChange::Default);
    if (!entity)
    {
        LogError(QString("WorldServerStandIn: could not create the avatar of connection %1").arg(connectionId));
        return;
    }
    entity->Component<EC_Name>()->name.Set(AvatarName(connectionId), AttributeChange::Default);
    // Side by side near the origin, facing the free camera's side (+Z).
    const float x = float(int(connectionId % 7) - 3) * 1.2f;
    // The remainder is cast to int before 3 is taken off, since unsigned 0 - 3 would wrap.
    // Connection 1 gives x = -2.4, connection 3 gives 0 and connection 7 gives -3.6; ids seven
    // apart share a place.
    entity->Component<EC_Placeable>()->transform.Set(Transform(float3(x, 0, 2), float3(0, 0, 0), float3(1, 1, 1)),
                                                     AttributeChange::Default);
    auto mesh = entity->Component<EC_Mesh>();
    AssetReferenceList materials("OgreMaterial");
    materials.Append(AssetReference(AvatarBodyMaterialRef, "OgreMaterial"));
    materials.Append(AssetReference(AvatarHeadMaterialRef, "OgreMaterial"));
    mesh->meshMaterial.Set(materials, AttributeChange::Default);
    mesh->meshRef.Set(AssetReference(AvatarMeshRef, "OgreMesh"), AttributeChange::Default);
    // Stored only once the entity exists, so a failed creation leaves no entry.
    avatars_[connectionId] = entity->Id();
    LogInfo(QString("WorldServerStandIn: %1 (entity %2) for connection %1").arg(AvatarName(connectionId)).arg(entity->Id()));
}

void WorldServerStandIn::OnUserDisconnected(u32 connectionId, UserConnection*)
{
    auto* server = qobject_cast<DariziLogic::Server*>(sender());
    const ScenePtr scene = server ? server->GetScene() : ScenePtr();
    // take() reads and erases in one step and gives 0 for an unknown connection. It runs before
    // the scene test, so the entry goes even when the scene is gone.
    const u32 id = avatars_.take(connectionId);
    if (!scene || !id)
        return;
    // The user's avatar, unless something else has taken its place.
    const EntityPtr entity = scene->EntityById(id);
    if (entity && entity->Name() == AvatarName(connectionId))
        scene->RemoveEntity(id, AttributeChange::Default);
}

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* fw)
{
    Framework::instance = fw;
    fw->RegisterModule(new WorldServerStandIn());
}
