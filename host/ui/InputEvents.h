// Key and mouse events as the host hands them to input contexts.
#pragma once

#include <QKeyEvent>
#include <QKeySequence>
#include <QList>
#include <QObject>

class QGraphicsItem;

class KeyEvent : public QObject
{
    Q_OBJECT
public:
    enum EventType { KeyEventInvalid = 0, KeyPressed = 1, KeyReleased = 2 };

    EventType eventType = KeyEventInvalid;
    int keyCode = 0;
    Qt::KeyboardModifiers modifiers;
    /// 1 for the first press, more for auto-repeats.
    int keyPressCount = 0;
    /// The key with its modifiers, compared with key bindings ("Shift+T").
    QKeySequence sequence;
    QString text;
    bool handled = false;
    /// The Qt event this one was made from; null for synthesised events.
    QKeyEvent* qtEvent = nullptr;

public slots:
    int KeyCode() const { return keyCode; }
    bool IsRepeat() const { return keyPressCount > 1; }
    void Suppress() { handled = true; }
};

class MouseEvent : public QObject
{
    Q_OBJECT
public:
    enum EventType { MouseEventInvalid = 0, MouseMove = 1, MouseScroll = 2, MousePressed = 3, MouseReleased = 4,
                     MouseDoubleClicked = 5 };
    enum MouseButton { NoButton = 0, LeftButton = 1, RightButton = 2, MiddleButton = 4 };

    EventType eventType = MouseEventInvalid;
    MouseButton button = NoButton;
    /// Buttons held down, as a mask of MouseButton values.
    int otherButtons = 0;
    int x = 0, y = 0;
    int relativeX = 0, relativeY = 0;
    /// Wheel: 120 per notch.
    int relativeZ = 0;
    Qt::KeyboardModifiers modifiers;
    QList<int> heldKeys;
    /// The in-scene item under the mouse, null over the bare 3D view.
    QGraphicsItem* itemUnderMouse = nullptr;
    bool handled = false;

public slots:
    bool IsButtonDown(int b) const { return (otherButtons & b) != 0; }
    bool IsLeftButtonDown() const { return IsButtonDown(LeftButton); }
    void Suppress() { handled = true; }
};
