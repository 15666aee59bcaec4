// EC_RigidBody (23): A physics body (simulation belongs to the physics world).
#pragma once

#include "IComponent.h"

class EC_RigidBody : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_RigidBody, 23)
public:
    explicit EC_RigidBody(Scene* scene);
    ~EC_RigidBody() override;

    Attribute<float> mass;
    Attribute<int> shapeType;
    Attribute<float3> size;
    Attribute<AssetReference> collisionMeshRef;
    Attribute<float> friction;
    Attribute<float> restitution;
    Attribute<float> linearDamping;
    Attribute<float> angularDamping;
    Attribute<float3> linearFactor;
    Attribute<float3> angularFactor;
    Attribute<bool> kinematic;
    Attribute<bool> phantom;
    Attribute<bool> drawDebug;
    Attribute<float3> linearVelocity;
    Attribute<float3> angularVelocity;
    Attribute<int> collisionLayer;
    Attribute<int> collisionMask;

    /// shapeType values.
    enum ShapeType { Shape_Box = 0, Shape_Sphere, Shape_Cylinder, Shape_Capsule, Shape_TriMesh, Shape_HeightField,
                     Shape_ConvexHull, Shape_Cone };
    /// Box, sphere, cylinder, capsule and cone; not the mesh and height-field shapes.
    bool IsPrimitiveShape() const;
};
