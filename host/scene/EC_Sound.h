// EC_Sound (6): A sound source.
#pragma once

#include "IComponent.h"

// Refers to a sound asset and holds its gain, inner and outer radius, and the load, loop and
// spatial switches; it declares no playback method.
class EC_Sound : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Sound, 6)
public:
    explicit EC_Sound(Scene* scene);
    ~EC_Sound() override;

    Attribute<AssetReference> soundRef;
    Attribute<float> soundInnerRadius;
    Attribute<float> soundOuterRadius;
    Attribute<float> soundGain;
    Attribute<bool> playOnLoad;
    Attribute<bool> loopSound;
    Attribute<bool> spatial;
};
