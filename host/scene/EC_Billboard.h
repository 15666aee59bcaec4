// EC_Billboard (2): A camera-facing textured quad.
#pragma once

#include "IComponent.h"

// Pure attribute data: the material, placement, size, rotation and visibility are declared here,
// with no drawing method, so rendering must happen outside this class.
class EC_Billboard : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Billboard, 2)
public:
    explicit EC_Billboard(Scene* scene);
    ~EC_Billboard() override;

    Attribute<AssetReference> materialRef;
    Attribute<float3> position;
    Attribute<float> width;
    Attribute<float> height;
    Attribute<float> rotation;
    Attribute<bool> show;
};
