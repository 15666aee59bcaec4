// EC_HoveringText (29): A text shown above the entity.
#pragma once

#include "IComponent.h"

// Holds what a text panel needs as attributes: the string and its font, background, border and
// gradient colours, sizes both as floats and as texture dimensions, and a material reference; it
// declares no drawing method, so it is data for whatever shows it.
class EC_HoveringText : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_HoveringText, 29)
public:
    explicit EC_HoveringText(Scene* scene);
    ~EC_HoveringText() override;

    Attribute<QString> text;
    Attribute<QString> font;
    Attribute<Color> fontColor;
    Attribute<int> fontSize;
    Attribute<Color> backgroundColor;
    Attribute<float3> position;
    Attribute<bool> usingGrad;
    Attribute<Color> gradStart;
    Attribute<Color> gradEnd;
    Attribute<Color> borderColor;
    Attribute<float> borderThickness;
    Attribute<float> overlayAlpha;
    Attribute<float> width;
    Attribute<float> height;
    Attribute<int> texWidth;
    Attribute<int> texHeight;
    Attribute<float2> cornerRadius;
    Attribute<bool> enableMipmapping;
    Attribute<AssetReference> material;
};
