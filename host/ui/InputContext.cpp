/*
 * Tracks the held keys and passes each event to receivers in two stages: first the general signal,
 * then, unless a receiver marked the event handled, a signal for its kind where one exists. Cursor
 * overrides are stored and announced.
 */
#include "InputContext.h"

void InputContext::ReleaseAllKeys()
{
    // Receivers may call IsKeyDown or trigger new key events during a release, so the loop runs
    // over a copy and the set is already empty.
    const QSet<int> keys = heldKeys_;
    heldKeys_.clear();
    for (int key : keys)
    {
        KeyEvent e;
        e.eventType = KeyEvent::KeyReleased;
        e.keyCode = key;
        e.sequence = QKeySequence(key);
        emit KeyEventReceived(&e);
        emit KeyReleased(&e);
    }
}

void InputContext::SetMouseCursorOverride(const QCursor& cursor)
{
    cursor_ = cursor;
    hasCursor_ = true;
    emit MouseCursorOverrideChanged();
}

void InputContext::ClearMouseCursorOverride()
{
    if (!hasCursor_)
        return;
    hasCursor_ = false;
    emit MouseCursorOverrideChanged();
}

void InputContext::TriggerKeyEvent(KeyEvent* e)
{
    // The set changes before any signal, so IsKeyDown is up to date in receivers even when one
    // handles the event; auto-repeats of a held key add nothing.
    if (e->eventType == KeyEvent::KeyPressed)
        heldKeys_.insert(e->keyCode);
    else if (e->eventType == KeyEvent::KeyReleased)
        heldKeys_.remove(e->keyCode);
    emit KeyEventReceived(e);
    if (e->handled)
        return;
    if (e->eventType == KeyEvent::KeyPressed)
        emit KeyPressed(e);
    else if (e->eventType == KeyEvent::KeyReleased)
        emit KeyReleased(e);
}

void InputContext::TriggerMouseEvent(MouseEvent* e)
{
    emit MouseEventReceived(e);
    // A receiver must be connected directly to set this in time; a queued one runs later.
    if (e->handled)
        return;
    switch (e->eventType)
    {
    case MouseEvent::MouseMove: emit MouseMove(e); break;
    case MouseEvent::MouseScroll: emit MouseScroll(e); break;
    case MouseEvent::MousePressed:
        if (e->button == MouseEvent::LeftButton) emit MouseLeftPressed(e);
        else if (e->button == MouseEvent::RightButton) emit MouseRightPressed(e);
        else if (e->button == MouseEvent::MiddleButton) emit MouseMiddlePressed(e);
        break;
    case MouseEvent::MouseReleased:
        if (e->button == MouseEvent::LeftButton) emit MouseLeftReleased(e);
        else if (e->button == MouseEvent::RightButton) emit MouseRightReleased(e);
        break;
    case MouseEvent::MouseDoubleClicked: emit MouseDoubleClicked(e); break;
    default: break;
    }
}
