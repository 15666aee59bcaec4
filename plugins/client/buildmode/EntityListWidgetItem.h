// One entry of the build panel's lights and teleports lists: an entity,
// shown by its name.
#pragma once

#include "SceneFwd.h"

#include <QListWidgetItem>

class EntityListWidgetItem : public QListWidgetItem
{
public:
    /// The item type of these entries.
    static const int Type = QListWidgetItem::UserType + 1;

    /// Text: the entity's name (empty without EC_Name); held weakly.
    explicit EntityListWidgetItem(const EntityPtr& entity, QListWidget* list = nullptr);

    EntityPtr Entity() const { return entity_.lock(); }
    /// Whether the entry still stands for this very entity.
    bool BelongsTo(const ::Entity* entity) const { return entity && entity == entityAddress_ && !entity_.expired(); }

    /// Whether the entry follows the changes of this name component (its
    /// list connects them).
    bool Follows(const IComponent* name) const
    {
        return name && name == followedAddress_ && !followedName_.expired();
    }
    void SetFollowed(const ComponentPtr& name)
    {
        followedName_ = name;
        followedAddress_ = name.get();
    }

private:
    // The addresses stand for the objects only while these have not expired.
    EntityWeakPtr entity_;
    const ::Entity* entityAddress_;
    ComponentWeakPtr followedName_;
    const IComponent* followedAddress_ = nullptr;
};
