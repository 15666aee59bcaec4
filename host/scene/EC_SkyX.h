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
    /// A simple sun and moon model of the time of day (hours, taken modulo
    /// 24). The sun climbs from the east horizon (+X) at sunrise through its
    /// highest point to the west (-X) at sunset and goes round below the
    /// horizon through the night (the night's half of the circle spread over
    /// the night's hours). Its path leans to the south (+Z) by 0.25 of the
    /// east-west part. The moon runs the same circle
    /// moonLag radians (about two hours) behind the point opposite the sun:
    /// both are up just after sunrise, neither just after sunset. Sunrise and
    /// sunset outside 0..24 or not in order fall back to 7.5 and 20.5.
    /// Unit directions from the scene towards the body (y up: above the
    /// horizon when y > 0).
    float3 SunDirection() const;
    float3 MoonDirection() const;
    /// The body's direction is above the horizon.
    bool IsSunVisible() const;
    bool IsMoonVisible() const;
    /// The moon's lag behind the point opposite the sun, in radians.
    static constexpr float moonLag = 0.6f;
    /// The sun's angle on its circle (radians in [0, 2 pi): 0 at sunrise, pi at sunset).
    float SunAngle() const;
};
