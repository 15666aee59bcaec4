// EC_OgreCompositor (18): A post-processing compositor.
#pragma once

#include "IComponent.h"

// Names a compositor by string and carries its enabled switch, priority and a variant list of
// parameters, with no compositing code of its own.
class EC_OgreCompositor : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_OgreCompositor, 18)
public:
    explicit EC_OgreCompositor(Scene* scene);
    ~EC_OgreCompositor() override;

    Attribute<bool> enabled;
    Attribute<QString> compositorref;
    Attribute<int> priority;
    Attribute<QVariantList> parameters;
};
