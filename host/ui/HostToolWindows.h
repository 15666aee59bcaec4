// What the host's tool windows (the editors' "Scene", "Assets", "EC Editor")
// share: their "Tools" menu items, key bindings and in-scene showing.
#pragma once

#include "InputContext.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class Framework;
class QAction;
class QWidget;

namespace HostToolWindows
{
    /// The item of the main window's "Tools" menu with this text (with or
    /// without "&"), or null (no UI, no such item).
    QAction* ToolsAction(Framework* framework, const QString& text);

    /// Shows the widget in the UI scene (added there on first use, as a
    /// dialog), or hides it when it is shown. Returns whether it is shown.
    bool ToggleInScene(Framework* framework, QWidget* widget);
    /// Shows the widget in the UI scene (added on first use) and raises it.
    void ShowInScene(Framework* framework, QWidget* widget);
    /// Whether the widget is shown in the UI scene.
    bool IsShownInScene(QWidget* widget);

    /// A window that follows one object (a scene) at a time: moves from the
    /// held one to next, dropping the receiver's connections to the held
    /// one. False when next is the one held already (nothing changes).
    template <typename T> bool Follow(QPointer<T>& held, T* next, QObject* receiver)
    {
        if (held == next)
            return false;
        if (held)
            QObject::disconnect(held.data(), nullptr, receiver, nullptr);
        held = next;
        return true;
    }
}

/// Key bindings of a tool: an input context of its own (so a context of
/// higher priority, or the top-level one, can hold the keys back by marking
/// them handled) whose first presses of a binding run the binding's action
/// and are marked handled. The binding is asked for on every press
/// (InputAPI::KeyBinding), so a user's own binding counts at once.
class ToolKeyBindings : public QObject
{
    Q_OBJECT
public:
    /// Without an input service it does nothing.
    ToolKeyBindings(Framework* framework, const QString& contextName, int priority, QObject* parent = nullptr);

    void Add(const QString& name, const QKeySequence& defaultSequence, const std::function<void()>& action);
    InputContext* Context() const { return context_.get(); }

private:
    void OnKeyPressed(KeyEvent* e);

    struct Binding
    {
        QString name;
        QKeySequence defaultSequence;
        std::function<void()> action;
    };
    Framework* framework_;
    InputContextPtr context_;
    QList<Binding> bindings_;
};
