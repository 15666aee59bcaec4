// EC_OrvaniteTeleport (503): a move of the user to a place in this world or
// in another one. For now the component holds its attributes only; the
// triggers, the dialog and the move itself are not yet present.
#pragma once

#include "IComponent.h"

class EC_OrvaniteTeleport : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_OrvaniteTeleport, 503)
public:
    explicit EC_OrvaniteTeleport(Scene* scene);
    ~EC_OrvaniteTeleport() override;

    /// Empty: the component's own entity.
    Attribute<EntityReference> triggerEntity;
    /// Empty (after trimming): this scene.
    Attribute<QString> destinationScene;
    Attribute<float3> destinationPos;
    Attribute<float3> destinationRot;
    Attribute<QString> destinationName;
    Attribute<bool> confirmTeleport;
    Attribute<bool> teleportOnLeftClick;
    Attribute<bool> teleportOnProximity;
    /// Whole scene units; 0 switches the proximity trigger off.
    Attribute<uint> teleportProximity;
};
