// EC_ParticleSystem (27): A particle system.
#pragma once

#include "IComponent.h"

// Refers to a particle asset and keeps its enabled, shadow and rendering distance settings as
// attributes, declaring no playback methods.
class EC_ParticleSystem : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_ParticleSystem, 27)
public:
    explicit EC_ParticleSystem(Scene* scene);
    ~EC_ParticleSystem() override;

    Attribute<AssetReference> particleRef;
    Attribute<bool> castShadows;
    Attribute<bool> enabled;
    Attribute<float> renderingDistance;
};
