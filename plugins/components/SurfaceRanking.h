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
#include <utility>
#include <vector>

/// One surface component in the module's lists (an entity with two web
/// surfaces has two entries, one for each).
struct SurfaceEntry
{
    EntityWeakPtr entity;
    ComponentWeakPtr surface;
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

    /// The entry's rank; surface is set to the entry's living surface (null when gone).
    Rank Measure(const SurfaceEntry& e, boost::shared_ptr<T>& surface) const
    {
        Rank r;
        EntityPtr entity;
        surface = Surface(e, &entity);
        if (!surface)
            return r;
        r.group = Unmeasurable;
        const IComponent* placeable = nullptr;
        if (surface->TargetsOwnEntity())
        {
            // The common case, in one walk over the entity's components: the
            // own entity is the target when it has a mesh.
            bool mesh = false;
            for (const ComponentPtr& c : entity->Components())
            {
                const u32 type = c->TypeId();
                mesh = mesh || type == EC_Mesh::TypeIdStatic();
                if (!placeable && type == EC_Placeable::TypeIdStatic())
                    placeable = c.get();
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
    std::vector<std::pair<typename DistanceComparer<T>::Rank, size_t>> ranks;
    std::vector<boost::shared_ptr<T>> surfaces(list.size());
    ranks.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        ranks.emplace_back(comparer.Measure(list[i], surfaces[i]), i);
    std::stable_sort(ranks.begin(), ranks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SurfaceEntry> sorted;
    sorted.reserve(list.size());
    for (const auto& r : ranks)
        if (surfaces[r.second])
            sorted.push_back(std::move(list[r.second]));
    list.swap(sorted);
    // Gone entries are dropped above and never told anything.
    int counter = 0;
    for (const auto& r : ranks)
        if (const boost::shared_ptr<T>& surface = surfaces[r.second])
            surface->SetRunPermission(counter++ < limit);
}
