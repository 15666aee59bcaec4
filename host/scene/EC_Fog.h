// EC_Fog (9): Scene fog.
#pragma once

#include "IComponent.h"

// Plain settings holder for fog: mode is an int meant to carry a FogMode number, with the colour,
// distances and density stored beside it.
class EC_Fog : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Fog, 9)
public:
    explicit EC_Fog(Scene* scene);
    ~EC_Fog() override;

    Attribute<int> mode;
    Attribute<Color> color;
    Attribute<float> startDistance;
    Attribute<float> endDistance;
    Attribute<float> expDensity;

    /// mode values.
    enum FogMode { None = 0, Exponentially = 1, ExponentiallySquare = 2, Linearly = 3 };
};
