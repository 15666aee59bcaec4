// EC_TransformGizmo (30): marks the local entity of an editor's transform
// gizmo (its mesh in EC_Mesh). It holds no attributes: ray casts report it
// like any mesh, and those who handle clicks and drops look for it to give
// the gizmo the click and to refuse a drop on it.
#pragma once

#include "IComponent.h"

class EC_TransformGizmo : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_TransformGizmo, 30)
public:
    explicit EC_TransformGizmo(Scene* scene) : IComponent(scene) {}
    ~EC_TransformGizmo() override = default;
};
