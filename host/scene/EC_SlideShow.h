// EC_SlideShow (41): A list of slides shown in turn.
#pragma once

#include "IComponent.h"

class EC_SlideShow : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_SlideShow, 41)
public:
    explicit EC_SlideShow(Scene* scene);
    ~EC_SlideShow() override;

    Attribute<QVariantList> slides;
    Attribute<int> slideChangeInterval;
    Attribute<int> currentIndex;
    Attribute<bool> enabled;
};
