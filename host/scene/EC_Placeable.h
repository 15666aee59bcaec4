// EC_Placeable (20): Position, orientation and scale of the entity, and its parent.
#pragma once

#include "IComponent.h"

#include <atomic>

namespace Ogre { class SceneNode; }

class EC_Placeable : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Placeable, 20)
public:
    explicit EC_Placeable(Scene* scene);
    ~EC_Placeable() override;

    Attribute<Transform> transform;
    Attribute<EntityReference> parentRef;
    Attribute<bool> visible;
    Attribute<int> selectionLayer;
    Attribute<bool> drawDebug;
    Attribute<QString> parentBone;

    // Transforms from the attributes, in every process (with or without a
    // renderer). World values compose like the engine's scene nodes: a child
    // takes its parent's scale and orientation (position = parent orientation
    // * (parent scale * own position) + parent position). A parent chain that
    // comes back to a placeable ends there: that placeable is at the root.
    // The world values are kept once computed, until something they may
    // depend on changes (see WorldChanged()); a chain is walked without
    // recursion.

    float3 Position() const { return transform.Get().pos; }
    float3 WorldPosition() const;
    Quat WorldOrientation() const;
    float3 WorldScale() const;
    /// FromTRS(WorldPosition(), WorldOrientation(), WorldScale()).
    float3x4 LocalToWorld() const;
    /// Write transform (change type Default).
    void SetPosition(const float3& position);
    void SetOrientation(const Quat& orientation);
    /// The rotation and scale of a matrix (no shear assumed).
    void SetOrientationAndScale(const float3x3& rotationAndScale);
    /// The transform that puts the placeable at this world transform under its parent.
    void SetWorldTransform(const float3x4& world);

    /// The entity parentRef names (by id, else by name) when it has a
    /// placeable and is not this entity; null otherwise.
    EntityPtr ParentPlaceableEntity() const;
    boost::shared_ptr<EC_Placeable> ParentPlaceableComponent() const;

    /// The engine's scene node; null in a process without a world. Set by the
    /// rendering module's world.
    /// (Kept as the component's engine object, beside what every write reads.)
    Ogre::SceneNode* GetSceneNode() const { return static_cast<Ogre::SceneNode*>(engineObject_); }
    void SetSceneNode(Ogre::SceneNode* node) { engineObject_ = node; }

    /// Host-internal: something a placeable's world values may depend on
    /// changed (a placeable's attribute, an entity's name or id, entities or
    /// components added or removed). Every kept world value is computed
    /// again when next asked for; with onlyTransforms (a placeable's
    /// transform was written) the parents found for them are kept.
    static void WorldChanged(bool onlyTransforms = false)
    {
        if (!onlyTransforms)
            parentsGeneration_.fetch_add(1, std::memory_order_relaxed);
        worldGeneration_.fetch_add(1, std::memory_order_relaxed);
    }
    /// How many placeables' world values this thread has composed so far
    /// (each at most once between two changes): for tests and benchmarks.
    static quint64 WorldValuesComposed() { return composed_; }

private:
    /// World position, orientation and scale, composed up the parent chain.
    struct WorldValues
    {
        float3 pos;
        Quat rot;
        float3 scale;
    };
    WorldValues WorldTRS() const;

    /// ParentPlaceableComponent(), kept until the parents may have changed.
    const EC_Placeable* KeptParent() const;

    static std::atomic<quint64> worldGeneration_;
    static std::atomic<quint64> parentsGeneration_;
    static std::atomic<quint64> walks_;
    static thread_local quint64 composed_;
    /// The kept world values and the generation they were computed in (0: none).
    mutable WorldValues world_;
    mutable quint64 worldGenerationKept_ = 0;
    mutable const EC_Placeable* parent_ = nullptr;
    mutable quint64 parentsGenerationKept_ = 0;
    /// The walk up the chain that last passed here, and this placeable's place in it.
    mutable quint64 walk_ = 0;
    mutable size_t walkIndex_ = 0;
    /// The orientation of the transform's Euler angles, kept for the angles
    /// it was worked out from: a placeable under a moving one (or beside it)
    /// composes its world values again but keeps its own angles.
    Quat LocalOrientation(const Transform& t) const;
    mutable bool orientationKept_ = false;
    mutable float3 orientationAngles_;
    mutable Quat orientation_;
};
