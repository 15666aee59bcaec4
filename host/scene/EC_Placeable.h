// EC_Placeable (20): Position, orientation and scale of the entity, and its parent.
#pragma once

#include "IComponent.h"

class EC_Placeable : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Placeable, 20)
public:
    explicit EC_Placeable(Scene* scene);
    ~EC_Placeable() override;

    Attribute<Transform> transform;
    Attribute<EntityReference> parentRef;
    Attribute<bool> visible;
    Attribute<int> selectionLayer;
    Attribute<bool> drawDebug;
    Attribute<QString> parentBone;
};
