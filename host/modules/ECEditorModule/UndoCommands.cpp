/*
 * Commands that add and remove entities, add components and write attribute values, each able to
 * run many times in both directions. They hold first ids rather than entities and turn them into
 * present ids just before use. Commands that re-create an entity tell the tracker its new id, and
 * the others only ask the tracker, so a single missed report would cut off the commands that still
 * know the entity by its first id. Attribute edits go through AttributeLocation, which tries the
 * component it found last before it looks the entity up again.
 */
#include "UndoCommands.h"

#include "Entity.h"
#include "EntityIdChangeTracker.h"
#include "Framework.h"
#include "IComponent.h"
#include "LoggingFunctions.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <functional>

namespace
{
/// The tracker a command was given, else the one of the scene's undo manager.
EntityIdChangeTracker* TrackerOf(EntityIdChangeTracker* given, Scene* scene)
{
    return given ? given : EntityIdChangeTracker::ForScene(scene);
}

// Without a tracker the first id counts as the present one.
entity_id_t Present(EntityIdChangeTracker* tracker, entity_id_t id)
{
    return tracker ? tracker->RetrieveId(id) : id;
}

// A null scene gives a null entity, which callers handle just like an entity that is gone.
EntityPtr FindEntity(Scene* scene, EntityIdChangeTracker* tracker, entity_id_t id)
{
    return scene ? scene->EntityById(Present(tracker, id)) : EntityPtr();
}

void WarnGone(const QString& command, const QString& what)
{
    LogWarning(QString("Undo: \"%1\" does nothing: %2 no longer exists.").arg(command, what));
}

QString EntityText(entity_id_t id)
{
    return QString("entity %1").arg(id);
}

/// Runs work on each of the entities (first ids) still there; work returns
/// what it missed in an entity, or nothing. All that is missing, entities
/// and what work names, goes into one warning.
void ForEachEntity(Scene* scene, EntityIdChangeTracker* tracker, const QList<entity_id_t>& ids,
                   const QString& command, const std::function<QString(entity_id_t, const EntityPtr&)>& work)
{
    // Collected over the whole loop, so that one entity gone neither stops the work on the others
    // nor logs a line of its own.
    QStringList missing;
    for (entity_id_t id : ids)
    {
        EntityPtr e = FindEntity(scene, tracker, id);
        const QString miss = e ? work(id, e) : EntityText(Present(tracker, id));
        if (!miss.isEmpty())
            missing << miss;
    }
    if (!missing.isEmpty())
        WarnGone(command, missing.join(", "));
}
} // namespace

// AddEntityCommand

AddEntityCommand::AddEntityCommand(Scene* scene, EntityIdChangeTracker* tracker, const QString& name,
                                   bool replicated, bool temporary, QUndoCommand* parent)
    : QUndoCommand(parent), scene_(scene), tracker_(tracker), name_(name), replicated_(replicated),
      temporary_(temporary)
{
    setText(name.isEmpty() ? QString("Add entity") : QString("Add entity \"%1\"").arg(name));
}

entity_id_t AddEntityCommand::EntityId() const
{
    // firstId_ is 0 until a redo() has made the entity; the tracker is not asked about it then.
    return firstId_ ? Present(TrackerOf(tracker_, scene_), firstId_) : 0;
}

void AddEntityCommand::redo()
{
    if (!scene_)
    {
        WarnGone(text(), "the scene");
        return;
    }
    EntityPtr e = replicated_
                      ? scene_->CreateEntity(0, QStringList(), AttributeChange::Default, true, true, temporary_)
                      : scene_->CreateLocalEntity(QStringList(), AttributeChange::Default, false, temporary_);
    // With no entity made, no id is recorded and no child command runs.
    if (!e)
        return;
    if (!name_.isEmpty())
        e->SetName(name_, AttributeChange::Default);
    // The first run fixes the id this command knows the entity by; later runs report a change from
    // the present id to the new one. Made as 5 and re-created as 9, it is recorded as 5 to 9;
    // re-created once more as 12, RetrieveId(5) gives 9, so 9 to 12 is recorded.
    if (!firstId_)
        firstId_ = e->Id();
    else if (EntityIdChangeTracker* t = TrackerOf(tracker_, scene_))
        t->TrackIdChange(t->RetrieveId(firstId_), e->Id());
    // The children run last, when the entity they may work on exists and the tracker knows its id.
    QUndoCommand::redo();
}

void AddEntityCommand::undo()
{
    // The children are undone while the entity is still there.
    QUndoCommand::undo();
    EntityPtr e = FindEntity(scene_, TrackerOf(tracker_, scene_), firstId_);
    if (!e)
    {
        WarnGone(text(), EntityText(EntityId()));
        return;
    }
    scene_->RemoveEntity(e->Id(), AttributeChange::Default);
}

// AddComponentCommand

AddComponentCommand::AddComponentCommand(Scene* scene, EntityIdChangeTracker* tracker,
                                         const QList<entity_id_t>& entityIds, u32 typeId, const QString& name,
                                         bool replicated, bool temporary, QUndoCommand* parent)
    : QUndoCommand(parent), scene_(scene), tracker_(tracker), entityIds_(entityIds), typeId_(typeId), name_(name),
      replicated_(replicated), temporary_(temporary)
{
    // The type's name comes from the scene API. Where that cannot be reached or knows no name, the
    // text uses the number, as in "Add component 30".
    QString typeName = scene && scene->GetFramework() && scene->GetFramework()->Scene()
                           ? scene->GetFramework()->Scene()->ComponentTypeNameForTypeId(typeId)
                           : QString();
    setText(QString("Add %1").arg(typeName.isEmpty() ? QString("component %1").arg(typeId) : typeName));
}

void AddComponentCommand::redo()
{
    ForEachEntity(scene_, TrackerOf(tracker_, scene_), entityIds_, text(), [this](entity_id_t, const EntityPtr& e) {
        if (!e->Component(typeId_, name_))
        {
            ComponentPtr c = e->CreateComponent(typeId_, name_, AttributeChange::Default, replicated_);
            if (c && temporary_)
                c->SetTemporary(true);
        }
        // An empty string tells ForEachEntity() that nothing was missed.
        return QString();
    });
    QUndoCommand::redo();
}

void AddComponentCommand::undo()
{
    QUndoCommand::undo();
    // The component is looked up by type and name, since no pointer to it is kept: after the
    // entity was re-created it is another object.
    ForEachEntity(scene_, TrackerOf(tracker_, scene_), entityIds_, text(), [this](entity_id_t, const EntityPtr& e) {
        ComponentPtr c = e->Component(typeId_, name_);
        if (!c)
            return QString("its component in %1").arg(EntityText(e->Id()));
        e->RemoveComponent(c, AttributeChange::Default);
        return QString();
    });
}

// RemoveCommand

RemoveCommand::RemoveCommand(Scene* scene, EntityIdChangeTracker* tracker, const EntityWeakPtr& entity,
                             QUndoCommand* parent)
    : QUndoCommand(parent), scene_(scene), tracker_(tracker)
{
    Init(QList<EntityWeakPtr>() << entity);
}

RemoveCommand::RemoveCommand(Scene* scene, EntityIdChangeTracker* tracker, const QList<EntityWeakPtr>& entities,
                             QUndoCommand* parent)
    : QUndoCommand(parent), scene_(scene), tracker_(tracker)
{
    Init(entities);
}

// Keeps ids only, so the command does not hold the entities alive. Expired pointers are left out
// of the ids and of the text: three pointers with one expired give "Remove 2 entities".
void RemoveCommand::Init(const QList<EntityWeakPtr>& entities)
{
    for (const EntityWeakPtr& w : entities)
        if (EntityPtr e = w.lock())
            entityIds_ << e->Id();
    setText(entityIds_.size() == 1 ? QString("Remove entity") : QString("Remove %1 entities").arg(entityIds_.size()));
}

void RemoveCommand::redo()
{
    // Each redo() describes the entities afresh, so undo() restores them as they were just before
    // this removal, not as they were when the command was made.
    removed_.clear();
    ForEachEntity(scene_, TrackerOf(tracker_, scene_), entityIds_, text(), [this](entity_id_t id, const EntityPtr& e) {
        // Must come before the removal, which takes away what is described. The first id is stored
        // with it, so that undo() can continue that id's chain in the tracker.
        removed_ << qMakePair(id, Scene::EntityToDesc(e.get(), true));
        scene_->RemoveEntity(e->Id(), AttributeChange::Default);
        return QString();
    });
    QUndoCommand::redo();
}

void RemoveCommand::undo()
{
    QUndoCommand::undo();
    if (!scene_)
    {
        WarnGone(text(), "the scene");
        return;
    }
    EntityIdChangeTracker* t = TrackerOf(tracker_, scene_);
    // Back in the order they were removed, each under a new id.
    for (const auto& r : removed_)
    {
        // One description at a time, so that the entity made can be matched to its first id.
        SceneDesc desc;
        desc.entities << r.second;
        QList<Entity*> made = scene_->CreateContentFromSceneDesc(desc, false, AttributeChange::Default);
        // Without this neither the next redo() nor older commands on the stack would find the
        // entity under its new id.
        if (!made.isEmpty() && t)
            t->TrackIdChange(t->RetrieveId(r.first), made.first()->Id());
    }
    removed_.clear();
}

// AttributeLocation

QString EditCommandText(const IAttribute* attribute)
{
    // Commands are made on the scene's thread.
    static QString lastName, lastText;
    static const QString none;
    const QString& name = attribute ? attribute->Name() : none;
    // isNull() marks the very first call: an empty name would otherwise equal the still empty
    // lastName and give back a null text.
    if (lastText.isNull() || name != lastName)
    {
        lastName = name;
        lastText = QStringLiteral("Edit ") + name;
    }
    return lastText;
}

// An attribute that is null, or whose component is in no entity, leaves valid_ false, and Find()
// then gives null.
AttributeLocation::AttributeLocation(IAttribute* attribute)
{
    IComponent* c = attribute ? attribute->Owner() : nullptr;
    Entity* e = c ? c->ParentEntity() : nullptr;
    if (!e)
        return;
    scene_ = e->ParentScene();
    entityId_ = e->Id();
    componentTypeId_ = c->TypeId();
    componentName_ = c->Name();
    attributeId_ = attribute->Id();
    attributeName_ = attribute->Name();
    valid_ = true;
    component_ = c->weak_from_this();
    index_ = attribute->Index();
}

IAttribute* AttributeLocation::Find(const QUndoCommand* command) const
{
    const auto commandText = [command]() { return command ? command->text() : QString(); };
    if (!valid_)
    {
        WarnGone(commandText(), "the attribute's entity");
        return nullptr;
    }
    // The short way counts only while the component sits in an entity of this scene and the
    // remembered slot is in range and holds the same attribute id. A removed component may live on
    // through other references, so a successful lock() is not enough.
    if (ComponentPtr c = component_.lock())
        if (Entity* owner = c->ParentEntity();
            owner && scene_ && owner->ParentScene() == scene_.data() && index_ >= 0 &&
            index_ < int(c->Attributes().size()))
            if (IAttribute* a = c->Attributes()[index_])
                if (a->Id() == attributeId_)
                    return a;
    // The full lookup takes the scene's own tracker, as no other is handed to a location.
    EntityIdChangeTracker* t = EntityIdChangeTracker::ForScene(scene_);
    EntityPtr e = FindEntity(scene_, t, entityId_);
    if (!e)
    {
        WarnGone(commandText(), EntityText(Present(t, entityId_)));
        return nullptr;
    }
    ComponentPtr c = e->Component(componentTypeId_, componentName_);
    IAttribute* a = c ? c->AttributeById(attributeId_) : nullptr;
    // The name is the second try, when the component has no attribute of that id.
    if (c && !a)
        a = c->AttributeByName(attributeName_);
    if (!a)
        WarnGone(commandText(), QString("attribute \"%1\" in %2").arg(attributeName_, EntityText(e->Id())));
    else
    {
        // Remembers the new place, so that the next call can take the short way again.
        component_ = c;
        index_ = a->Index();
    }
    return a;
}

// EditIAttributeCommand

EditIAttributeCommand::EditIAttributeCommand(IAttribute* attribute, QUndoCommand* parent)
    : EditIAttributeCommand(attribute, nullptr, parent)
{
}

EditIAttributeCommand::EditIAttributeCommand(IAttribute* attribute, const IAttribute* undoValue,
                                             QUndoCommand* parent)
    : QUndoCommand(parent), location_(attribute)
{
    setText(EditCommandText(attribute));
    // Without an attribute both values stay null, and undo() and redo() write nothing.
    if (!attribute)
        return;
    redoValue_.reset(attribute->Clone(nullptr));
    // Cloned for its type only; the value is replaced at once by undoValue or the default.
    undoValue_.reset(attribute->Clone(nullptr));
    if (undoValue)
        undoValue_->CopyValue(undoValue, AttributeChange::Disconnected);
    else
        undoValue_->ResetToDefault(AttributeChange::Disconnected);
}

void EditIAttributeCommand::undo()
{
    QUndoCommand::undo();
    if (IAttribute* a = location_.Find(this))
        if (undoValue_)
            a->CopyValue(undoValue_.get(), AttributeChange::Default);
}

void EditIAttributeCommand::redo()
{
    if (IAttribute* a = location_.Find(this))
        if (redoValue_)
            a->CopyValue(redoValue_.get(), AttributeChange::Default);
    QUndoCommand::redo();
}
