// EC_Hydrax (39): Water rendered by the Hydrax water system.
#pragma once

#include "IComponent.h"

class EC_Hydrax : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Hydrax, 39)
public:
    explicit EC_Hydrax(Scene* scene);
    ~EC_Hydrax() override;

    Attribute<AssetReference> configRef;
    Attribute<bool> visible;
    Attribute<float3> position;
};
