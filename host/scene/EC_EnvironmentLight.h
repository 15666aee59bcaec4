// EC_EnvironmentLight (8): Sunlight and ambient light of the scene.
#pragma once

#include "IComponent.h"

// Groups the sun's colour, direction and shadow switch with the ambient colour and one brightness
// value, as attributes only; no method here applies them.
class EC_EnvironmentLight : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_EnvironmentLight, 8)
public:
    explicit EC_EnvironmentLight(Scene* scene);
    ~EC_EnvironmentLight() override;

    Attribute<Color> sunColor;
    Attribute<Color> ambientColor;
    Attribute<float3> sunDirection;
    Attribute<bool> sunCastShadows;
    Attribute<float> brightness;
};
