// The undoable scene changes of the host's editors. Each command changes the
// scene as an ordinary change (AttributeChange::Default, so a client's change
// replicates) and finds its entity through the scene's EntityIdChangeTracker,
// so it still applies after undo and redo re-created the entity under another
// id. A command whose entity or component is gone (removed by another user)
// does nothing and logs one warning; the stack stays usable.
//
// Child commands: a command runs its own change first on redo and undoes it
// last, after its children (in reverse order). A child added after the parent
// was pushed is executed by its maker with redo().
#pragma once

#include "CoreTypes.h"
#include "IAttribute.h"
#include "SceneDesc.h"
#include "SceneFwd.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUndoCommand>

#include <memory>

class EntityIdChangeTracker;
class IComponent;
class Scene;

/// Creates an entity (no components; an EC_Name when a name is given).
class AddEntityCommand : public QUndoCommand
{
public:
    AddEntityCommand(Scene* scene, EntityIdChangeTracker* tracker, const QString& name, bool replicated,
                     bool temporary, QUndoCommand* parent = nullptr);

    /// The entity's present id; 0 before the first redo().
    entity_id_t EntityId() const;

    void undo() override;
    void redo() override;

private:
    QPointer<Scene> scene_;
    QPointer<EntityIdChangeTracker> tracker_;
    QString name_;
    bool replicated_;
    bool temporary_;
    /// The id the first redo() gave the entity.
    entity_id_t firstId_ = 0;
};

/// Adds a component of a type (and name) to each of the entities.
class AddComponentCommand : public QUndoCommand
{
public:
    AddComponentCommand(Scene* scene, EntityIdChangeTracker* tracker, const QList<entity_id_t>& entityIds,
                        u32 typeId, const QString& name, bool replicated, bool temporary,
                        QUndoCommand* parent = nullptr);

    void undo() override;
    void redo() override;

private:
    QPointer<Scene> scene_;
    QPointer<EntityIdChangeTracker> tracker_;
    QList<entity_id_t> entityIds_;
    u32 typeId_;
    QString name_;
    bool replicated_;
    bool temporary_;
};

/// Removes entities; undo brings them back with their components and values
/// (each under a new id, followed by the tracker).
class RemoveCommand : public QUndoCommand
{
public:
    RemoveCommand(Scene* scene, EntityIdChangeTracker* tracker, const EntityWeakPtr& entity,
                  QUndoCommand* parent = nullptr);
    RemoveCommand(Scene* scene, EntityIdChangeTracker* tracker, const QList<EntityWeakPtr>& entities,
                  QUndoCommand* parent = nullptr);

    void undo() override;
    void redo() override;

private:
    void Init(const QList<EntityWeakPtr>& entities);

    QPointer<Scene> scene_;
    QPointer<EntityIdChangeTracker> tracker_;
    QList<entity_id_t> entityIds_;
    /// What the last redo() removed: the first id and the entity as it was.
    QList<QPair<entity_id_t, EntityDesc>> removed_;
};

/// "Edit <attribute name>", the text of an attribute edit. Made once per
/// run of edits of the same attribute name and shared (Qt's implicit
/// sharing) by their commands, so an edit costs no text of its own.
QString EditCommandText(const IAttribute* attribute);

/// Where an attribute lives: entity (first id), component type and name, and
/// the attribute's id. Looked up anew on every undo and redo.
class AttributeLocation
{
public:
    explicit AttributeLocation(IAttribute* attribute);
    /// The attribute now, or null (and one warning naming what, with the
    /// command's text) when its entity or component is gone.
    IAttribute* Find(const QUndoCommand* command) const;

private:
    QPointer<Scene> scene_;
    entity_id_t entityId_ = 0;
    u32 componentTypeId_ = 0;
    QString componentName_;
    QString attributeId_;
    QString attributeName_;
    bool valid_ = false;
    /// The component last found, and the attribute's slot in it: used while
    /// that component is still in an entity.
    mutable boost::weak_ptr<IComponent> component_;
    mutable int index_ = -1;
};

/// Records an attribute's present value (set by the caller before) as the
/// value redo() writes; undo() writes undoValue when given, else the
/// attribute type's default (the value of a newly made component).
class EditIAttributeCommand : public QUndoCommand
{
public:
    EditIAttributeCommand(IAttribute* attribute, QUndoCommand* parent = nullptr);
    EditIAttributeCommand(IAttribute* attribute, const IAttribute* undoValue, QUndoCommand* parent = nullptr);

    int id() const override { return -1; }
    void undo() override;
    void redo() override;

private:
    AttributeLocation location_;
    std::unique_ptr<IAttribute> redoValue_;
    std::unique_ptr<IAttribute> undoValue_;
};

/// Sets an attribute to a value; undo() writes back the value it had when
/// the command was made. Never merged with another edit: one step per edit.
template <typename T> class EditAttributeCommand : public QUndoCommand
{
public:
    EditAttributeCommand(Attribute<T>* attribute, const T& value, QUndoCommand* parent = nullptr)
        : QUndoCommand(parent), location_(attribute), undoValue_(attribute ? attribute->Get() : T()),
          redoValue_(value)
    {
        setText(EditCommandText(attribute));
    }

    int id() const override { return -1; }
    void undo() override
    {
        QUndoCommand::undo();
        Write(undoValue_);
    }
    void redo() override
    {
        Write(redoValue_);
        QUndoCommand::redo();
    }

private:
    void Write(const T& value)
    {
        // The attribute found has the id of the one edited; its type is
        // checked by the type id (cheaper than a dynamic cast).
        IAttribute* a = location_.Find(this);
        if (a && a->TypeId() == Attribute<T>::TypeIdStatic())
            static_cast<Attribute<T>*>(a)->Set(value, AttributeChange::Default);
    }

    AttributeLocation location_;
    T undoValue_;
    T redoValue_;
};
