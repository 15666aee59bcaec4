// One entry of the build panel's lights and teleports lists: an entity,
// shown by its name.
#pragma once

#include "SceneFwd.h"

#include <QListWidgetItem>

class EntityListWidgetItem : public QListWidgetItem
{
public:
    /// Text: the entity's name (empty without EC_Name); held weakly.
    explicit EntityListWidgetItem(const EntityPtr& entity, QListWidget* list = nullptr);

    EntityPtr Entity() const { return entity_.lock(); }
    /// Whether the entry still stands for this very entity.
    bool BelongsTo(const ::Entity* entity) const;

private:
    EntityWeakPtr entity_;
};
