// The host's input: key and mouse events of the main window's view handed to
// input contexts. The top-level context sees every event first; the
// registered contexts follow from the highest priority down (registration
// order among equals). A context that marks an event handled ends its
// delivery, and the event then does not reach the Qt widgets either.
// While the mouse is over an in-scene widget only the top-level context and
// contexts that take mouse events over Qt receive mouse events; while an
// in-scene widget has keyboard focus, likewise for key events.
#pragma once

#include "InputContext.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>

class Framework;
class QGraphicsItem;

class InputAPI : public QObject
{
    Q_OBJECT
public:
    explicit InputAPI(Framework* framework);
    ~InputAPI() override;

    /// The context that precedes all others.
    InputContext* TopLevelInputContext() { return &topLevel_; }

    /// A new context; it receives input as long as a reference to it exists.
    InputContextPtr RegisterInputContext(const QString& name, int priority);

    /// The user's binding of the name (configuration file "input", section
    /// "key bindings"), else the default.
    QKeySequence KeyBinding(const QString& name, const QKeySequence& defaultSequence = QKeySequence()) const;
    void SetKeyBinding(const QString& name, const QKeySequence& sequence);

    /// The last mouse position in view (= scene) coordinates.
    QPoint MousePos() const { return mousePos_; }
    /// The in-scene item at view coordinates, or null.
    QGraphicsItem* ItemAtCoords(int x, int y) const;

    /// The cursor the view shows now: the override of the top-level
    /// context, else of the first context (by priority) that has one, else
    /// the arrow. Applied whenever an override changes or a context goes.
    QCursor AppliedMouseCursor() const;
    void ApplyMouseCursorOverride();

    bool IsMouseCursorVisible() const { return cursorVisible_; }
    void SetMouseCursorVisible(bool visible);
    /// Every context forgets its held keys.
    void SceneReleaseAllKeys();
    void SceneReleaseMouseButtons();

    /// Delivers an event as if it came from the view; true when it was
    /// handled. qtHasFocus/itemUnderMouse decide the over-Qt rules: a press
    /// or double click on an item, and the release that ends it, reach only
    /// the top-level context; other events over an item reach the contexts
    /// that take mouse events over Qt.
    bool DeliverKeyEvent(KeyEvent* e, bool qtWidgetHasFocus);
    bool DeliverMouseEvent(MouseEvent* e);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<InputContextPtr> LiveContexts();
    void Watch(InputContext* context);

    Framework* framework_;
    InputContext topLevel_;
    QList<InputContextWeakPtr> contexts_;
    QPoint mousePos_;
    int heldButtons_ = 0;
    /// The buttons pressed on an interface item and not yet released.
    int interfaceButtons_ = 0;
    bool cursorVisible_ = true;
    bool hasAppliedCursor_ = false;
};
