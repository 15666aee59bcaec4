// The undo stack of one scene for the host's editors: commands pushed here
// are applied at once and undone and redone in order; its tracker follows
// the ids of the entities they work on.
//
// The widget arguments name where the undo and redo menus are used; the
// manager only watches them. It is never their child, so deleting one of
// them leaves the manager (and its menus) alive, and the manager is deleted
// once, by whoever made it.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class EntityIdChangeTracker;
class QMenu;
class QUndoCommand;
class QUndoStack;
class QWidget;
class Scene;

class UndoManager : public QObject
{
    Q_OBJECT
public:
    UndoManager(Scene* scene, QWidget* widget, QWidget* undoWidget = nullptr, QWidget* redoWidget = nullptr);
    ~UndoManager() override;

    EntityIdChangeTracker* Tracker() const { return tracker_.get(); }
    Scene* ParentScene() const { return scene_; }
    /// The stack (for inspection; push through Push()).
    QUndoStack* Stack() const { return stack_.get(); }

    /// Applies the command at once (its redo()) and takes it over.
    void Push(QUndoCommand* command);
    bool CanUndo() const;
    bool CanRedo() const;

    /// The commands that can be undone, latest first; choosing one undoes
    /// back to and including it. Owned by the manager, filled anew each time
    /// it is asked for and before it shows; null in a process without widgets.
    QMenu* UndoMenu();
    /// The commands that can be redone, next first; likewise.
    QMenu* RedoMenu();

public slots:
    void Undo();
    void Redo();
    /// Forgets every command.
    void Clear();

signals:
    void CanUndoChanged(bool canUndo);
    void CanRedoChanged(bool canRedo);

private:
    /// Tells of a change of CanUndo() or CanRedo() (only of a change).
    void EmitChanges();
    void FillMenu(QMenu* menu, bool undo);
    QMenu* MakeMenu(std::unique_ptr<QMenu>& menu, bool undo, const char* name);

    QPointer<Scene> scene_;
    QPointer<QWidget> widget_;
    std::unique_ptr<EntityIdChangeTracker> tracker_;
    std::unique_ptr<QUndoStack> stack_;
    std::unique_ptr<QMenu> undoMenu_;
    std::unique_ptr<QMenu> redoMenu_;
    bool canUndo_ = false;
    bool canRedo_ = false;
};
