// EC_Mesh (17): A mesh with its materials (loading and drawing belong to the renderer).
#pragma once

#include "IComponent.h"

namespace Ogre { class Entity; }

/// What a renderer does for an EC_Mesh (the rendering module's world
/// implements it); a process without one has none.
class MeshEngineSide
{
public:
    virtual ~MeshEngineSide() = default;
    virtual void ApplyMaterial() = 0;
    virtual void SetPlaceable(const ComponentPtr& placeable) = 0;
    virtual AABB WorldAABB() const = 0;
    virtual OBB WorldOBB() const = 0;
};

class EC_Mesh : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Mesh, 17)
public:
    explicit EC_Mesh(Scene* scene);
    ~EC_Mesh() override;

    Attribute<AssetReference> meshRef;
    Attribute<AssetReferenceList> meshMaterial;
    Attribute<AssetReference> skeletonRef;
    Attribute<Transform> nodeTransformation;
    Attribute<float> drawDistance;
    Attribute<bool> castShadows;
    Attribute<bool> useInstancing;

    /// The engine's entity; null until the mesh is loaded (and always in a
    /// process without a world).
    Ogre::Entity* OgreEntity() const { return ogreEntity_; }
    bool HasMesh() const { return ogreEntity_ != nullptr; }
    /// Materials the entity has (its sub-entities), 0 without a mesh.
    uint NumMaterials() const;
    uint NumSubMeshes() const;
    /// Sets every listed material again on its sub-entity.
    void ApplyMaterial();
    /// Hangs the mesh under this placeable instead of the entity's own.
    void SetPlaceable(ComponentPtr placeable);
    /// Bounds of the mesh in world space; empty (negative infinity) without a mesh.
    AABB WorldAABB() const;
    OBB WorldOBB() const;

    /// Set by the rendering module's world.
    void SetEngineSide(MeshEngineSide* side) { engineSide_ = side; }
    void SetOgreEntity(Ogre::Entity* entity, int subEntities)
    {
        ogreEntity_ = entity;
        subEntityCount_ = entity ? subEntities : 0;
    }
    void EmitMeshChanged() { emit MeshChanged(); }
    void EmitMaterialChanged(uint index, const QString& material) { emit MaterialChanged(index, material); }

signals:
    /// A mesh was made (or replaced) for meshRef.
    void MeshChanged();
    /// The material of a sub-entity was set.
    void MaterialChanged(uint index, const QString& material);

private:
    MeshEngineSide* engineSide_ = nullptr;
    Ogre::Entity* ogreEntity_ = nullptr;
    int subEntityCount_ = 0;
};
