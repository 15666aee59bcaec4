// A named receiver of input with a priority; see InputAPI.
#pragma once

#include "InputEvents.h"

#include <QCursor>
#include <QObject>
#include <QSet>
#include <QString>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

class InputContext : public QObject
{
    Q_OBJECT
public:
    InputContext(const QString& name, int priority) : name_(name), priority_(priority) {}

    const QString& Name() const { return name_; }
    int Priority() const { return priority_; }

    /// Mouse events reach this context also while the mouse is over an
    /// in-scene widget.
    void SetTakeMouseEventsOverQt(bool take) { takeMouseOverQt_ = take; }
    bool TakesMouseEventsOverQt() const { return takeMouseOverQt_; }
    /// Key events reach this context also while an in-scene widget has focus.
    void SetTakeKeyboardEventsOverQt(bool take) { takeKeyboardOverQt_ = take; }
    bool TakesKeyboardEventsOverQt() const { return takeKeyboardOverQt_; }

    bool IsKeyDown(int keyCode) const { return heldKeys_.contains(keyCode); }
    /// Forgets held keys, emitting a release for each.
    void ReleaseAllKeys();

    /// The cursor shown over the 3D view while this context asks for one:
    /// InputAPI applies the override of the top-level context, else of the
    /// context of highest priority that has one.
    void SetMouseCursorOverride(const QCursor& cursor);
    void ClearMouseCursorOverride();
    bool HasMouseCursorOverride() const { return hasCursor_; }
    QCursor MouseCursorOverride() const { return cursor_; }

    /// Hands an event to this context's signals (called by InputAPI).
    void TriggerKeyEvent(KeyEvent* e);
    void TriggerMouseEvent(MouseEvent* e);

signals:
    void KeyEventReceived(KeyEvent* e);
    void KeyPressed(KeyEvent* e);
    void KeyReleased(KeyEvent* e);
    void MouseEventReceived(MouseEvent* e);
    void MouseMove(MouseEvent* e);
    void MouseScroll(MouseEvent* e);
    void MouseLeftPressed(MouseEvent* e);
    void MouseLeftReleased(MouseEvent* e);
    void MouseRightPressed(MouseEvent* e);
    void MouseRightReleased(MouseEvent* e);
    void MouseMiddlePressed(MouseEvent* e);
    void MouseDoubleClicked(MouseEvent* e);
    /// The cursor override was set or cleared.
    void MouseCursorOverrideChanged();

private:
    QString name_;
    int priority_;
    bool takeMouseOverQt_ = false;
    bool takeKeyboardOverQt_ = false;
    QSet<int> heldKeys_;
    bool hasCursor_ = false;
    QCursor cursor_;
};
typedef boost::shared_ptr<InputContext> InputContextPtr;
typedef boost::weak_ptr<InputContext> InputContextWeakPtr;
