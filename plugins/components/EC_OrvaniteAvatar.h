// EC_OrvaniteAvatar (500): an avatar built from an appearance description
// (".orvaniteavatar") or a model file. For now the component holds its
// attribute only; building the avatar is not yet present.
#pragma once

#include "IComponent.h"

class EC_OrvaniteAvatar : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_OrvaniteAvatar, 500)
public:
    explicit EC_OrvaniteAvatar(Scene* scene);
    ~EC_OrvaniteAvatar() override;

    /// Always requested as "Binary", whatever type the reference names.
    Attribute<AssetReference> appearanceRef;

signals:
    /// Emitted once per successful build (no build yet: never).
    void AvatarReady();
};
