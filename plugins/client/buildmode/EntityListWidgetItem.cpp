/*
 * Copies the entity's name once and keeps only a weak reference and address.
 */
#include "EntityListWidgetItem.h"

#include "Entity.h"

EntityListWidgetItem::EntityListWidgetItem(const EntityPtr& entity, QListWidget* list)
    : QListWidgetItem(entity ? entity->Name() : QString(), list, Type), entity_(entity), entityAddress_(entity.get())
{
}
