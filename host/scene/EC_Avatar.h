// EC_Avatar (1): Avatar appearance: the avatar description asset.
#pragma once

#include "IComponent.h"

class EC_Avatar : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Avatar, 1)
public:
    explicit EC_Avatar(Scene* scene);
    ~EC_Avatar() override;

    Attribute<AssetReference> appearanceRef;
};
