// EC_SceneShadowSetup (32): Shadow settings of the scene.
#pragma once

#include "IComponent.h"

// Keeps shadow tuning numbers as separate float attributes: a split lambda, the split, far and
// fade distances, and four depth biases that can be set independently.
class EC_SceneShadowSetup : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_SceneShadowSetup, 32)
public:
    explicit EC_SceneShadowSetup(Scene* scene);
    ~EC_SceneShadowSetup() override;

    Attribute<float> splitLambda;
    Attribute<float> firstSplitDist;
    Attribute<float> farDist;
    Attribute<float> fadeDist;
    Attribute<float> depthBias1;
    Attribute<float> depthBias2;
    Attribute<float> depthBias3;
    Attribute<float> depthBias4;
};
