// EC_WidgetBillboard (42): A billboard showing a UI widget.
#pragma once

#include "IComponent.h"

// Refers to a UI asset and holds the position, two-dimensional size, visibility and interactivity
// of the billboard that shows it, all as attributes.
class EC_WidgetBillboard : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_WidgetBillboard, 42)
public:
    explicit EC_WidgetBillboard(Scene* scene);
    ~EC_WidgetBillboard() override;

    Attribute<bool> visible;
    Attribute<bool> interactive;
    Attribute<float3> position;
    Attribute<float2> size;
    Attribute<AssetReference> uiRef;
};
