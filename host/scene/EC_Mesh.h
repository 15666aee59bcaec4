// EC_Mesh (17): A mesh with its materials (loading and drawing belong to the renderer).
#pragma once

#include "IComponent.h"

class EC_Mesh : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Mesh, 17)
public:
    explicit EC_Mesh(Scene* scene);
    ~EC_Mesh() override;

    Attribute<AssetReference> meshRef;
    Attribute<AssetReferenceList> meshMaterial;
    Attribute<AssetReference> skeletonRef;
    Attribute<Transform> nodeTransformation;
    Attribute<float> drawDistance;
    Attribute<bool> castShadows;
    Attribute<bool> useInstancing;
};
