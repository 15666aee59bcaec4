// Follows the ids of entities the undo commands work on. Undo and redo may
// re-create an entity under another id, and a server may give a client's new
// entity its own id (Scene::EntityIdChanged); a command keeps the id it saw
// first and asks the tracker for the entity's present one.
#pragma once

#include "CoreTypes.h"
#include "SceneFwd.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class Scene;

class EntityIdChangeTracker : public QObject
{
    Q_OBJECT
public:
    explicit EntityIdChangeTracker(Scene* scene);
    ~EntityIdChangeTracker() override;

    /// The tracker of the scene's undo manager (the latest made of those
    /// alive), or null. Attribute edits, which are given no tracker, find
    /// theirs here.
    static EntityIdChangeTracker* ForScene(Scene* scene);

    /// The present id of the entity once known as id (id itself when it
    /// never changed).
    entity_id_t RetrieveId(entity_id_t id) const;
    /// Records that the entity once known as oldId is now newId.
    void TrackIdChange(entity_id_t oldId, entity_id_t newId);
    /// The entity once known as id, or null when it is gone.
    EntityPtr Entity(entity_id_t id) const;
    Scene* ParentScene() const { return scene_; }

private:
    QPointer<Scene> scene_;
    /// Each id that changed, to the id it changed to.
    QHash<entity_id_t, entity_id_t> changes_;
};
