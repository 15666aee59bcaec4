#include "EntityListWidgetItem.h"

#include "Entity.h"

EntityListWidgetItem::EntityListWidgetItem(const EntityPtr& entity, QListWidget* list)
    : QListWidgetItem(entity ? entity->Name() : QString(), list), entity_(entity)
{
}

bool EntityListWidgetItem::BelongsTo(const ::Entity* entity) const
{
    const EntityPtr e = entity_.lock();
    return e && e.get() == entity;
}
