// A reference from an attribute to an entity, by id (decimal) or by name.
#pragma once

#include "SceneFwd.h"

#include <QMetaType>
#include <QString>

struct EntityReference
{
    /// The entity id in decimal, or the entity's name; empty for none.
    QString ref;

    EntityReference() = default;
    explicit EntityReference(const QString& text) : ref(text.trimmed()) {}
    explicit EntityReference(entity_id_t id) : ref(QString::number(id)) {}
    explicit EntityReference(const EntityPtr& entity) { Set(entity); }

    /// Refers to the entity by name when the name is unique in its scene,
    /// else by id.
    void Set(const EntityPtr& entity);
    void Set(Entity* entity);
    bool IsEmpty() const;
    /// The entity in the scene: a text that is a number is tried as an id
    /// first, then as a name. Null when none matches or scene is null.
    EntityPtr Lookup(Scene* scene) const;
    /// True when the reference names this entity (by id or by name).
    bool Matches(Entity* entity) const;
    bool operator==(const EntityReference& o) const { return ref == o.ref; }
    bool operator!=(const EntityReference& o) const { return ref != o.ref; }
};

Q_DECLARE_METATYPE(EntityReference)
