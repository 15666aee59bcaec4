#include "EC_OrvaniteTeleport.h"

EC_OrvaniteTeleport::EC_OrvaniteTeleport(Scene* scene)
    : IComponent(scene),
    triggerEntity(this, "triggerEntity", "Trigger Entity", EntityReference()),
    destinationScene(this, "destinationScene", "Destination Scene", QString()),
    destinationPos(this, "destinationPos", "Destination Pos", float3::zero),
    destinationRot(this, "destinationRot", "Destination Rot", float3::zero),
    destinationName(this, "destinationName", "Destination Name", QString()),
    confirmTeleport(this, "confirmTeleport", "Confirm Teleportation", true),
    teleportOnLeftClick(this, "teleportOnLeftClick", "Teleport On Left Click", false),
    teleportOnProximity(this, "teleportOnProximity", "Teleport On Proximity", false),
    teleportProximity(this, "teleportProximity", "Teleport Proximity", 5)
{
}

EC_OrvaniteTeleport::~EC_OrvaniteTeleport() = default;
