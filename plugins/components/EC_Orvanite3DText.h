// EC_Orvanite3DText (509): a piece of text to show in 3D, its font, size,
// style, colour, material and font assets. It only holds these values: it
// draws nothing and reacts to no change.
#pragma once

#include "IComponent.h"

class EC_Orvanite3DText : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Orvanite3DText, 509)
public:
    explicit EC_Orvanite3DText(Scene* scene);
    ~EC_Orvanite3DText() override;

    Attribute<QString> font;
    Attribute<uint> pointSize;
    /// An open number; 0 by default.
    Attribute<uint> style;
    Attribute<Color> color;
    Attribute<AssetReference> materialRef;
    Attribute<QString> text;
    Attribute<AssetReferenceList> fontRefs;
    Attribute<AssetReferenceList> webFontRefs;
};
