// EC_Material (31): A material made from an input material and parameters (made by the renderer).
#pragma once

#include "IComponent.h"

class EC_Material : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Material, 31)
public:
    explicit EC_Material(Scene* scene);
    ~EC_Material() override;

    Attribute<QVariantList> parameters;
    Attribute<QString> inputMat;
    Attribute<QString> outputMat;
};
