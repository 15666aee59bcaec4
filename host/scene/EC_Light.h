// EC_Light (16): A light source.
#pragma once

#include "IComponent.h"

// Describes a light purely through attributes: type is an int meant to hold a Type value, and the
// range, angles and three attenuation factors are present whichever type is chosen.
class EC_Light : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Light, 16)
public:
    explicit EC_Light(Scene* scene);
    ~EC_Light() override;

    Attribute<int> type;
    Attribute<Color> diffColor;
    Attribute<Color> specColor;
    Attribute<bool> castShadows;
    Attribute<float> range;
    Attribute<float> brightness;
    Attribute<float> innerAngle;
    Attribute<float> outerAngle;
    Attribute<float> constAtten;
    Attribute<float> linearAtten;
    Attribute<float> quadraAtten;

    /// type values.
    enum Type { PointLight = 0, Spotlight = 1, DirectionalLight = 2 };
};
