// EC_Sky (10): A sky box.
#pragma once

#include "IComponent.h"

// Holds a material reference, a list of texture references, and distance, orientation and
// draw-order settings as attributes, without drawing code.
class EC_Sky : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Sky, 10)
public:
    explicit EC_Sky(Scene* scene);
    ~EC_Sky() override;

    Attribute<AssetReference> materialRef;
    Attribute<AssetReferenceList> textureRefs;
    Attribute<float> distance;
    Attribute<Quat> orientation;
    Attribute<bool> drawFirst;
    Attribute<bool> enabled;
};
