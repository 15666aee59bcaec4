// EC_Terrain (11): A height-map terrain made of patches.
#pragma once

#include "IComponent.h"

// Holds a terrain's patch counts along two axes, its texture scales, its transform, and references
// to a material and a height map, all as attributes.
class EC_Terrain : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Terrain, 11)
public:
    explicit EC_Terrain(Scene* scene);
    ~EC_Terrain() override;

    Attribute<Transform> nodeTransformation;
    Attribute<uint> xPatches;
    Attribute<uint> yPatches;
    Attribute<float> uScale;
    Attribute<float> vScale;
    Attribute<AssetReference> material;
    Attribute<AssetReference> heightMap;
};
