#include "UndoManager.h"

#include "EntityIdChangeTracker.h"
#include "Scene.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QUndoStack>

UndoManager::UndoManager(Scene* scene, QWidget* widget, QWidget*, QWidget*)
    : scene_(scene), widget_(widget), tracker_(new EntityIdChangeTracker(scene)), stack_(new QUndoStack)
{
    connect(stack_.get(), &QUndoStack::indexChanged, this, &UndoManager::EmitChanges);
}

UndoManager::~UndoManager()
{
    // The commands go before the tracker they may ask, the menus before the
    // stack their actions name.
    undoMenu_.reset();
    redoMenu_.reset();
    stack_->disconnect(this);
    stack_.reset();
}

void UndoManager::EmitChanges()
{
    if (stack_->canUndo() != canUndo_)
        emit CanUndoChanged(canUndo_ = stack_->canUndo());
    if (stack_->canRedo() != canRedo_)
        emit CanRedoChanged(canRedo_ = stack_->canRedo());
}

void UndoManager::Push(QUndoCommand* command)
{
    if (command)
        stack_->push(command);
}

bool UndoManager::CanUndo() const
{
    return stack_->canUndo();
}

bool UndoManager::CanRedo() const
{
    return stack_->canRedo();
}

void UndoManager::Undo()
{
    stack_->undo();
}

void UndoManager::Redo()
{
    stack_->redo();
}

void UndoManager::Clear()
{
    stack_->clear();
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
        menu->removeAction(a);
        a->deleteLater();
    }
    const int index = stack_->index();
    if (undo)
        for (int i = index - 1; i >= 0; --i)
        {
            QAction* a = menu->addAction(stack_->text(i));
            connect(a, &QAction::triggered, this, [this, i]() { stack_->setIndex(i); });
        }
    else
        for (int i = index; i < stack_->count(); ++i)
        {
            QAction* a = menu->addAction(stack_->text(i));
            connect(a, &QAction::triggered, this, [this, i]() { stack_->setIndex(i + 1); });
        }
    menu->setEnabled(!menu->actions().isEmpty());
}
