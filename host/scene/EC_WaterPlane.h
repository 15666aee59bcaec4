// EC_WaterPlane (12): A flat water surface.
#pragma once

#include "IComponent.h"

// Holds a water surface's size, segment counts, placement and texture scales, together with its
// own set of fog attributes; the material can be given as a plain name or as an asset reference,
// and both are stored side by side.
class EC_WaterPlane : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_WaterPlane, 12)
public:
    explicit EC_WaterPlane(Scene* scene);
    ~EC_WaterPlane() override;

    Attribute<int> xSize;
    Attribute<int> ySize;
    Attribute<float> depth;
    Attribute<float3> position;
    Attribute<Quat> rotation;
    Attribute<float> scaleUfactor;
    Attribute<float> scaleVfactor;
    Attribute<int> xSegments;
    Attribute<int> ySegments;
    Attribute<QString> materialName;
    Attribute<AssetReference> materialRef;
    Attribute<Color> fogColor;
    Attribute<float> fogStartDistance;
    Attribute<float> fogEndDistance;
    Attribute<int> fogMode;
    Attribute<float> fogExpDensity;
};
