#include "EC_OrvaniteAvatar.h"

EC_OrvaniteAvatar::EC_OrvaniteAvatar(Scene* scene)
    : IComponent(scene),
    appearanceRef(this, "appearanceRef", "Appearance ref", AssetReference(QString(), QStringLiteral("Binary")))
{
}

EC_OrvaniteAvatar::~EC_OrvaniteAvatar() = default;
