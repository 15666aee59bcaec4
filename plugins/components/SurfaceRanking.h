// The ranking that lets only the nearest web and media surfaces run a
// helper program: one pass sorts a list of surfaces by the squared distance
// of each one's render target from the camera and grants the first few.
#pragma once

#include "Entity.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "MathTypes.h"

#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <utility>
#include <vector>

/// One surface component in the module's lists (an entity with two web
/// surfaces has two entries, one for each).
struct SurfaceEntry
{
    SurfaceEntry() = default;
    SurfaceEntry(EntityWeakPtr e, ComponentWeakPtr s) : entity(std::move(e)), surface(std::move(s)) {}

    EntityWeakPtr entity;
    ComponentWeakPtr surface;
    /// What a pass found last, so that the next one need not look again:
    /// the two above as plain pointers (good while they have not expired;
    /// everything runs on the main thread) and the own entity's placeable
    /// and mesh (good while they have not expired and are still on it).
    Entity* entityPtr = nullptr;
    IComponent* surfacePtr = nullptr;
    ComponentWeakPtr placeable;
    ComponentWeakPtr mesh;
    const IComponent* placeablePtr = nullptr;
    const IComponent* meshPtr = nullptr;
};

/// A placeable's world position; a root placeable's is its own position.
inline float3 WorldPositionOf(const EC_Placeable& placeable)
{
    return placeable.parentRef.Get().IsEmpty() ? placeable.transform.Get().pos : placeable.WorldPosition();
}

/// The order of a pass, for the surface class T: surfaces whose distance can
/// be measured first (nearest first), then those whose render target cannot
/// be found or has no placeable, then those that are gone. Each surface is
/// measured once per pass; the distances are kept per surface component, so
/// entities of two scenes with the same id, and two surfaces of one entity
/// with different targets, never share a distance.
template <typename T>
class DistanceComparer
{
public:
    enum Group
    {
        Measured = 0,
        Unmeasurable = 1,
        Gone = 2
    };
    struct Rank
    {
        Group group = Gone;
        float distanceSq = 0.f;
        bool operator<(const Rank& o) const
        {
            if (group != o.group)
                return group < o.group;
            return group == Measured && distanceSq < o.distanceSq;
        }
    };

    explicit DistanceComparer(const float3& camera) : cameraPosition(camera) {}

    /// The surface of an entry while both it and its entity live and it is still on that entity.
    static boost::shared_ptr<T> Surface(const SurfaceEntry& e, EntityPtr* entityOut = nullptr)
    {
        EntityPtr entity = e.entity.lock();
        if (!entity)
            return boost::shared_ptr<T>();
        ComponentPtr component = e.surface.lock();
        if (!component || component->TypeId() != T::TypeIdStatic() || component->ParentEntity() != entity.get())
            return boost::shared_ptr<T>();
        boost::shared_ptr<T> surface = boost::static_pointer_cast<T>(component);
        if (!surface)
            return boost::shared_ptr<T>();
        if (entityOut)
            *entityOut = entity;
        return surface;
    }

    /// The entry's living surface on its entity, or null when it is gone;
    /// takes no reference (the entry's pointers stay good while it lives).
    static T* LivingSurface(SurfaceEntry& e)
    {
        if (e.entity.expired() || e.surface.expired())
            return nullptr;
        if (!e.entityPtr || !e.surfacePtr)
        {
            IComponent* c = e.surface.lock().get();
            if (c->TypeId() != T::TypeIdStatic())
                return nullptr;
            e.entityPtr = e.entity.lock().get();
            e.surfacePtr = c;
        }
        if (e.surfacePtr->ParentEntity() != e.entityPtr)
            return nullptr;
        return static_cast<T*>(e.surfacePtr);
    }

    /// A component found last on an entity while it is still there.
    static const IComponent* Kept(const ComponentWeakPtr& kept, const IComponent* c, const Entity* entity)
    {
        if (!c || kept.expired())
            return nullptr;
        return c->ParentEntity() == entity ? c : nullptr;
    }

    /// The entry's rank; surface is set to the entry's living surface (null when gone).
    Rank Measure(SurfaceEntry& e, T*& surface) const
    {
        Rank r;
        surface = LivingSurface(e);
        if (!surface)
            return r;
        r.group = Unmeasurable;
        const IComponent* placeable = nullptr;
        if (surface->TargetsOwnEntity())
        {
            // The common case: the own entity is the target when it has a
            // mesh. What the last pass found is looked at first; else one
            // walk over the entity's components.
            const IComponent* mesh = Kept(e.mesh, e.meshPtr, e.entityPtr);
            placeable = Kept(e.placeable, e.placeablePtr, e.entityPtr);
            if (!mesh || !placeable)
            {
                mesh = nullptr;
                placeable = nullptr;
                for (const ComponentPtr& c : e.entityPtr->Components())
                {
                    const u32 type = c->TypeId();
                    if (!mesh && type == EC_Mesh::TypeIdStatic())
                        mesh = c.get();
                    if (!placeable && type == EC_Placeable::TypeIdStatic())
                        placeable = c.get();
                }
                e.mesh = mesh ? const_cast<IComponent*>(mesh)->shared_from_this() : ComponentPtr();
                e.placeable = placeable ? const_cast<IComponent*>(placeable)->shared_from_this() : ComponentPtr();
                e.meshPtr = mesh;
                e.placeablePtr = placeable;
            }
            if (!mesh)
                return r;
        }
        else
        {
            EntityPtr target = surface->RenderTarget();
            if (!target)
                return r;
            placeable = target->Component(EC_Placeable::TypeIdStatic()).get();
        }
        if (!placeable)
            return r;
        r.group = Measured;
        r.distanceSq = WorldPositionOf(static_cast<const EC_Placeable&>(*placeable)).DistanceSq(cameraPosition);
        return r;
    }

    float3 cameraPosition;
};

/// One pass over a list: sorts it in place (stably, so that surfaces that
/// rank equal keep their order from the previous pass), drops the entries
/// that are gone, and tells every other surface whether it is among the
/// first limit ones.
template <typename T>
void RankSurfaces(std::vector<SurfaceEntry>& list, const float3& cameraPosition, int limit)
{
    if (list.empty())
        return;
    const DistanceComparer<T> comparer(cameraPosition);
    // Each entry's rank packed into one key that sorts as the ranks do:
    // the group, the squared distance's bits (a float that is not negative
    // orders as its bits do) and the entry's place, which keeps equal ranks
    // in their order of the last pass.
    std::vector<uint64_t> keys;
    keys.reserve(list.size());
    size_t living = 0;
    for (size_t i = 0; i < list.size(); ++i)
    {
        T* surface = nullptr;
        const typename DistanceComparer<T>::Rank r = comparer.Measure(list[i], surface);
        uint32_t bits = 0;
        if (r.group == DistanceComparer<T>::Measured)
        {
            // A position of other users' making can be NaN: it counts as the
            // farthest, never as the nearest.
            const float d = std::isnan(r.distanceSq) ? std::numeric_limits<float>::infinity()
                                                     : (r.distanceSq > 0.f ? r.distanceSq : 0.f);
            std::memcpy(&bits, &d, sizeof bits);
        }
        // 2 bits of group, the distance's 31 bits (its sign bit is 0) and 31
        // bits of place (a list is far shorter).
        keys.push_back((uint64_t(r.group) << 62) | (uint64_t(bits) << 31) | uint64_t(i));
        living += surface ? 1 : 0;
    }
    std::sort(keys.begin(), keys.end());
    std::vector<SurfaceEntry> sorted;
    sorted.reserve(living);
    for (uint64_t key : keys)
        if ((key >> 62) != DistanceComparer<T>::Gone)
            sorted.push_back(std::move(list[size_t(key & 0x7fffffffu)]));
    list.swap(sorted);
    // Gone entries are dropped above and never told anything. A surface
    // told may change the scene, so each one is looked at again before it
    // is told.
    int counter = 0;
    for (SurfaceEntry& e : list)
        if (!e.surface.expired() && !e.entity.expired())
            static_cast<T*>(e.surfacePtr)->SetRunPermission(counter++ < limit);
}
