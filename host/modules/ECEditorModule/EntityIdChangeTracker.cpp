#include "EntityIdChangeTracker.h"

#include "Scene.h"

#include <QList>

namespace
{
/// Every tracker alive, oldest first.
QList<EntityIdChangeTracker*>& Trackers()
{
    static QList<EntityIdChangeTracker*> all;
    return all;
}
} // namespace

EntityIdChangeTracker::EntityIdChangeTracker(Scene* scene) : scene_(scene)
{
    Trackers() << this;
    if (scene)
        connect(scene, &Scene::EntityIdChanged, this, &EntityIdChangeTracker::TrackIdChange);
}

EntityIdChangeTracker::~EntityIdChangeTracker()
{
    Trackers().removeAll(this);
}

EntityIdChangeTracker* EntityIdChangeTracker::ForScene(Scene* scene)
{
    if (!scene)
        return nullptr;
    const QList<EntityIdChangeTracker*>& all = Trackers();
    for (int i = all.size() - 1; i >= 0; --i)
        if (all[i]->scene_ == scene)
            return all[i];
    return nullptr;
}

entity_id_t EntityIdChangeTracker::RetrieveId(entity_id_t id) const
{
    // Follow the chain; a chain never holds more steps than there are changes,
    // so a cycle (an id given back to an entity) cannot loop forever.
    entity_id_t current = id;
    for (int steps = 0; steps <= changes_.size(); ++steps)
    {
        auto it = changes_.constFind(current);
        if (it == changes_.constEnd() || it.value() == current)
            break;
        current = it.value();
    }
    return current;
}

void EntityIdChangeTracker::TrackIdChange(entity_id_t oldId, entity_id_t newId)
{
    if (oldId == newId || oldId == 0 || newId == 0)
        return;
    // An id coming back into use starts a chain of its own.
    changes_.remove(newId);
    changes_.insert(oldId, newId);
}

EntityPtr EntityIdChangeTracker::Entity(entity_id_t id) const
{
    return scene_ ? scene_->EntityById(RetrieveId(id)) : EntityPtr();
}
