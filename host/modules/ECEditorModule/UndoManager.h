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
#include <vector>

class EntityIdChangeTracker;
class QMenu;
class QUndoCommand;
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
    /// The commands held: those that can be undone come first (Index() of
    /// them), then those that can be redone.
    int Count() const { return int(commands_.size()); }
    int Index() const { return index_; }
    /// The text of command i (0 the oldest); empty when there is none.
    QString Text(int i) const;
    /// Undoes or redoes until Index() is index (bounded to 0..Count()).
    void SetIndex(int index);

    /// Applies the command at once (its redo()) and takes it over; the
    /// commands that could be redone go. A command whose id() is not -1 is
    /// merged into the latest one of the same id when that one's
    /// mergeWith() takes it; one that is obsolete after its redo (or after
    /// the merge, the merged one) is dropped.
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
    /// The stack itself. Qt's QUndoStack tells of every step through six
    /// signals and their texts; the editors make a step per attribute edit,
    /// so the manager keeps its commands itself.
    std::vector<std::unique_ptr<QUndoCommand>> commands_;
    int index_ = 0;
    std::unique_ptr<QMenu> undoMenu_;
    std::unique_ptr<QMenu> redoMenu_;
    bool canUndo_ = false;
    bool canRedo_ = false;
};
