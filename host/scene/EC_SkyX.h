// EC_SkyX (38): A dynamic sky with clouds, sun and moon.
#pragma once

#include "IComponent.h"

class EC_SkyX : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_SkyX, 38)
public:
    explicit EC_SkyX(Scene* scene);
    ~EC_SkyX() override;

    Attribute<int> cloudType;
    Attribute<float> time;
    Attribute<float> timeMultiplier;
    Attribute<float> windDirection;
    Attribute<float> windSpeed;
    Attribute<Color> ambientLightColor;
    Attribute<Color> sunlightDiffuseColor;
    Attribute<Color> moonlightDiffuseColor;
    Attribute<float> sunriseTime;
    Attribute<float> sunsetTime;

    /// cloudType values.
    enum CloudType { None = 0, Normal = 1, Volumetric = 2 };
    /// From the time of day: the sun is up between sunrise and sunset.
    bool IsSunVisible() const;
    bool IsMoonVisible() const { return !IsSunVisible(); }
};
