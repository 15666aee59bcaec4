/*
 * Gives a text component's attributes their starting values, with no further work on construction
 * or destruction.
 */
#include "EC_Orvanite3DText.h"

// The material reference starts with no target but already typed as OgreMaterial; text and font
// start empty.
EC_Orvanite3DText::EC_Orvanite3DText(Scene* scene)
    : IComponent(scene),
    font(this, "font", "Font", QString()),
    pointSize(this, "pointSize", "Point size", 20),
    style(this, "style", "Style", 0),
    color(this, "color", "Color", Color::White),
    materialRef(this, "materialRef", "Material ref", AssetReference(QString(), QStringLiteral("OgreMaterial"))),
    text(this, "text", "Text", QString()),
    fontRefs(this, "fontRefs", "Font refs", AssetReferenceList()),
    webFontRefs(this, "webFontRefs", "Web font refs", AssetReferenceList())
{
}

// The attributes are members, so they are destroyed with the object.
EC_Orvanite3DText::~EC_Orvanite3DText() = default;
