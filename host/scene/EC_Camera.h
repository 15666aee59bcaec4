// EC_Camera (15): A camera (the view operations belong to the renderer).
#pragma once

#include "IComponent.h"

class EC_Camera : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Camera, 15)
public:
    explicit EC_Camera(Scene* scene);
    ~EC_Camera() override;

    Attribute<float3> upVector;
    Attribute<float> nearPlane;
    Attribute<float> farPlane;
    Attribute<float> verticalFov;
    Attribute<QString> aspectRatio;
};
