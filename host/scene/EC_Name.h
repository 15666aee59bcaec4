// EC_Name (26): the entity's name, description and group.
#pragma once

#include "IComponent.h"

class EC_Name : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Name, 26)
public:
    explicit EC_Name(Scene* scene);
    ~EC_Name() override;

    Attribute<QString> name;
    Attribute<QString> description;
    Attribute<QString> group;
};
