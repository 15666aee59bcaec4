/*
 * Keeps one scene's commands in a vector split by an index: commands below it are done and can be
 * undone, those from it on can be redone. Push() runs a new command and places it at the split,
 * while Undo(), Redo() and the menu actions all go through SetIndex(), which moves the split one
 * command at a time. Changes to the stack end in EmitChanges(), which compares with the state last
 * reported.
 */
#include "UndoManager.h"

#include "EntityIdChangeTracker.h"
#include "Scene.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QUndoCommand>

UndoManager::UndoManager(Scene* scene, QWidget* widget, QWidget*, QWidget*)
    : scene_(scene), widget_(widget), tracker_(new EntityIdChangeTracker(scene))
{
}

UndoManager::~UndoManager()
{
    // The commands go before the tracker they may ask, the menus before the
    // commands their actions name.
    undoMenu_.reset();
    redoMenu_.reset();
    commands_.clear();
}

void UndoManager::EmitChanges()
{
    // The new state is stored before the signal goes out, so a slot that changes the stack again
    // compares with the right one.
    if (CanUndo() != canUndo_)
        emit CanUndoChanged(canUndo_ = CanUndo());
    if (CanRedo() != canRedo_)
        emit CanRedoChanged(canRedo_ = CanRedo());
}

void UndoManager::Push(QUndoCommand* command)
{
    if (!command)
        return;
    std::unique_ptr<QUndoCommand> c(command);
    c->redo();
    // The undone commands cannot be reached after a new one: with 5 commands and an index of 3,
    // commands 3 and 4 go. The new one then lands at the index.
    commands_.erase(commands_.begin() + index_, commands_.end());
    QUndoCommand* latest = index_ > 0 ? commands_[size_t(index_ - 1)].get() : nullptr;
    // After a merge c is deleted on return; its effect now belongs to latest, which is the last
    // element because the tail is gone.
    if (latest && c->id() != -1 && latest->id() == c->id() && latest->mergeWith(c.get()))
    {
        if (latest->isObsolete())
        {
            commands_.pop_back();
            --index_;
        }
    }
    else if (!c->isObsolete())
    {
        commands_.push_back(std::move(c));
        ++index_;
    }
    EmitChanges();
}

bool UndoManager::CanUndo() const
{
    return index_ > 0;
}

bool UndoManager::CanRedo() const
{
    return index_ < int(commands_.size());
}

QString UndoManager::Text(int i) const
{
    return i >= 0 && i < int(commands_.size()) ? commands_[size_t(i)]->text() : QString();
}

void UndoManager::SetIndex(int index)
{
    index = qBound(0, index, int(commands_.size()));
    while (index_ > index)
    {
        --index_;
        QUndoCommand* c = commands_[size_t(index_)].get();
        c->undo();
        if (c->isObsolete())
        {
            commands_.erase(commands_.begin() + index_);
            --index;
        }
    }
    while (index_ < index)
    {
        QUndoCommand* c = commands_[size_t(index_)].get();
        c->redo();
        if (c->isObsolete())
        {
            commands_.erase(commands_.begin() + index_);
            // The later commands moved down by one, and the target with them. Going from 2 to 4,
            // if command 2 drops out, the former command 3 is redone as command 2 and the run ends
            // at 3.
            --index;
        }
        else
            ++index_;
    }
    EmitChanges();
}

void UndoManager::Undo()
{
    if (index_ > 0)
        SetIndex(index_ - 1);
}

void UndoManager::Redo()
{
    if (index_ < int(commands_.size()))
        SetIndex(index_ + 1);
}

void UndoManager::Clear()
{
    commands_.clear();
    index_ = 0;
    EmitChanges();
}

QMenu* UndoManager::UndoMenu()
{
    return MakeMenu(undoMenu_, true, "undoMenu");
}

QMenu* UndoManager::RedoMenu()
{
    return MakeMenu(redoMenu_, false, "redoMenu");
}

QMenu* UndoManager::MakeMenu(std::unique_ptr<QMenu>& menu, bool undo, const char* name)
{
    if (!menu)
    {
        // Qt allows widgets only under a QApplication.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return nullptr;
        menu.reset(new QMenu);
        menu->setObjectName(name);
        QMenu* m = menu.get();
        connect(m, &QMenu::aboutToShow, this, [this, m, undo]() { FillMenu(m, undo); });
    }
    FillMenu(menu.get(), undo);
    return menu.get();
}

void UndoManager::FillMenu(QMenu* menu, bool undo)
{
    // An action may be the one being triggered: it goes later, not now.
    for (QAction* a : menu->actions())
    {
        // Taken out at once, so that the actions waiting for deletion neither show nor count
        // below.
        menu->removeAction(a);
        a->deleteLater();
    }
    if (undo)
        for (int i = index_ - 1; i >= 0; --i)
        {
            QAction* a = menu->addAction(Text(i));
            // Index i leaves command i undone: with three done, choosing command 1 undoes 2, then
            // 1.
            connect(a, &QAction::triggered, this, [this, i]() { SetIndex(i); });
        }
    else
        for (int i = index_; i < Count(); ++i)
        {
            QAction* a = menu->addAction(Text(i));
            // One past i, so that command i itself is redone too.
            connect(a, &QAction::triggered, this, [this, i]() { SetIndex(i + 1); });
        }
    menu->setEnabled(!menu->actions().isEmpty());
}
