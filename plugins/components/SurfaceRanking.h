// The ranking that lets only the nearest web and media surfaces run a
// helper program: one pass sorts a list of surfaces by the squared distance
// of each one's render target from the camera and grants the first few.
#pragma once

#include "Entity.h"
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
        boost::shared_ptr<T> surface = boost::dynamic_pointer_cast<T>(e.surface.lock());
        if (!surface || surface->ParentEntity() != entity.get())
            return boost::shared_ptr<T>();
        if (entityOut)
            *entityOut = entity;
        return surface;
    }

    Rank Measure(const SurfaceEntry& e) const
    {
        Rank r;
        boost::shared_ptr<T> surface = Surface(e);
        if (!surface)
            return r;
        r.group = Unmeasurable;
        EntityPtr target = surface->RenderTarget();
        if (!target)
            return r;
        boost::shared_ptr<EC_Placeable> placeable = target->template Component<EC_Placeable>();
        if (!placeable)
            return r;
        r.group = Measured;
        r.distanceSq = placeable->WorldPosition().DistanceSq(cameraPosition);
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
    ranks.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        ranks.emplace_back(comparer.Measure(list[i]), i);
    std::stable_sort(ranks.begin(), ranks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SurfaceEntry> sorted;
    sorted.reserve(list.size());
    for (const auto& r : ranks)
        sorted.push_back(std::move(list[r.second]));
    list.clear();
    int counter = 0;
    for (SurfaceEntry& e : sorted)
    {
        boost::shared_ptr<T> surface = DistanceComparer<T>::Surface(e);
        if (!surface)
            continue;
        surface->SetRunPermission(counter < limit);
        ++counter;
        list.push_back(std::move(e));
    }
}
