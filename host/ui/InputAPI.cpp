/*
 * Turns the Qt key, mouse and wheel events of the main graphics view into the host's own events
 * and offers them to input contexts. The event filter builds an event, then DeliverKeyEvent or
 * DeliverMouseEvent passes it to the top-level context and on through the registered ones by
 * falling priority until one marks it handled. A handled event is kept from Qt; others go on to
 * the interface. The same order decides which context's cursor is shown. Contexts belong to those
 * who registered them, and the list here holds weak pointers.
 */
#include "InputAPI.h"

#include "ConfigAPI.h"
#include "Framework.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"

#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

// Without a user interface no InputAPI is registered, so users of Framework::Input() must expect
// null, as ToolKeyBindings does.
static HostServiceRegistrar inputServiceRegistrar(
    270,
    [](Framework* fw)
    {
        if (fw->Ui())
            fw->RegisterInputAPI(new InputAPI(fw));
    },
    [](Framework* fw)
    {
        delete fw->Input();
        fw->RegisterInputAPI(nullptr);
    });

namespace
{
    const QString cBindingsFile = QStringLiteral("input");
    const QString cBindingsSection = QStringLiteral("key bindings");

    // For the one button that caused an event; other buttons, and moves without one, give
    // NoButton.
    MouseEvent::MouseButton ButtonOf(Qt::MouseButton b)
    {
        switch (b)
        {
        case Qt::LeftButton: return MouseEvent::LeftButton;
        case Qt::RightButton: return MouseEvent::RightButton;
        case Qt::MiddleButton: return MouseEvent::MiddleButton;
        default: return MouseEvent::NoButton;
        }
    }

    // For the set of buttons held down: left and right together give LeftButton | RightButton.
    int ButtonsOf(Qt::MouseButtons bs)
    {
        int mask = 0;
        if (bs & Qt::LeftButton) mask |= MouseEvent::LeftButton;
        if (bs & Qt::RightButton) mask |= MouseEvent::RightButton;
        if (bs & Qt::MiddleButton) mask |= MouseEvent::MiddleButton;
        return mask;
    }
}

// The top-level context is a member and is not in contexts_. It comes first because the delivery
// and cursor methods ask it explicitly, not because of its priority number.
InputAPI::InputAPI(Framework* framework) : QObject(framework), framework_(framework), topLevel_("TopLevel", 100000)
{
    UiAPI* ui = framework_ ? framework_->Ui() : nullptr;
    if (ui && ui->GraphicsView())
    {
        // Both are watched because mouse and wheel events are taken from the viewport, key events
        // from the view itself.
        ui->GraphicsView()->viewport()->installEventFilter(this);
        ui->GraphicsView()->installEventFilter(this);
    }
    connect(&topLevel_, &InputContext::MouseCursorOverrideChanged, this, &InputAPI::ApplyMouseCursorOverride);
}

InputAPI::~InputAPI() = default;

InputContextPtr InputAPI::RegisterInputContext(const QString& name, int priority)
{
    InputContextPtr context(new InputContext(name, priority));
    // Highest priority first; a newcomer goes after the equals already there.
    int i = 0;
    // With priorities 100, 50, 50 in the list, a new 70 goes to index 1 and a new 50 to the end.
    // Expired entries are passed over.
    for (; i < contexts_.size(); ++i)
    {
        InputContextPtr other = contexts_[i].lock();
        if (other && other->Priority() < priority)
            break;
    }
    contexts_.insert(i, context);
    Watch(context.get());
    // The caller must keep this pointer: the list does not keep the context alive.
    return context;
}

void InputAPI::Watch(InputContext* context)
{
    connect(context, &InputContext::MouseCursorOverrideChanged, this, &InputAPI::ApplyMouseCursorOverride);
    // A context that goes takes its override with it.
    connect(context, &QObject::destroyed, this,
            [this]() { QTimer::singleShot(0, this, &InputAPI::ApplyMouseCursorOverride); });
}

QCursor InputAPI::AppliedMouseCursor() const
{
    if (topLevel_.HasMouseCursorOverride())
        return topLevel_.MouseCursorOverride();
    // The list is sorted by priority, so the first live context with an override decides.
    for (const InputContextWeakPtr& weak : contexts_)
        if (InputContextPtr c = weak.lock())
            if (c->HasMouseCursorOverride())
                return c->MouseCursorOverride();
    return QCursor(Qt::ArrowCursor);
}

void InputAPI::ApplyMouseCursorOverride()
{
    UiAPI* ui = framework_ ? framework_->Ui() : nullptr;
    UiGraphicsView* view = ui ? ui->GraphicsView() : nullptr;
    if (!view)
        return;
    // AppliedMouseCursor returns an arrow both for an arrow override and for no override at all;
    // this flag tells the two apart.
    bool any = topLevel_.HasMouseCursorOverride();
    for (const InputContextPtr& c : LiveContexts())
        any = any || c->HasMouseCursorOverride();
    // The cursor is unset only if an override was applied here before. Otherwise a call without
    // overrides would undo the blank cursor set by SetMouseCursorVisible(false).
    if (any)
        view->viewport()->setCursor(AppliedMouseCursor());
    else if (hasAppliedCursor_)
        view->viewport()->unsetCursor();
    hasAppliedCursor_ = any;
}

// Removes expired entries and returns owning pointers, so a context released by a handler during
// delivery lives until the caller's loop is done with the list.
QList<InputContextPtr> InputAPI::LiveContexts()
{
    QList<InputContextPtr> live;
    for (int i = 0; i < contexts_.size();)
    {
        InputContextPtr c = contexts_[i].lock();
        if (!c)
        {
            // The index stays put, since the next entry has moved into this place.
            contexts_.removeAt(i);
            continue;
        }
        live << c;
        ++i;
    }
    return live;
}

// Falls back to the default when there is no configuration, no stored text, or text that yields no
// key sequence.
QKeySequence InputAPI::KeyBinding(const QString& name, const QKeySequence& defaultSequence) const
{
    if (!framework_ || !framework_->Config())
        return defaultSequence;
    const QString text =
        framework_->Config()->Read(cBindingsFile, cBindingsSection, name, QString()).toString().trimmed();
    if (text.isEmpty())
        return defaultSequence;
    const QKeySequence seq(text, QKeySequence::PortableText);
    return seq.isEmpty() ? defaultSequence : seq;
}

void InputAPI::SetKeyBinding(const QString& name, const QKeySequence& sequence)
{
    // Portable text does not depend on the user's language and is the format KeyBinding parses. An
    // empty sequence becomes empty text, which KeyBinding answers with the default.
    if (framework_ && framework_->Config())
        framework_->Config()->Write(cBindingsFile, cBindingsSection, name, sequence.toString(QKeySequence::PortableText));
}

QGraphicsItem* InputAPI::ItemAtCoords(int x, int y) const
{
    UiAPI* ui = framework_ ? framework_->Ui() : nullptr;
    return ui && ui->GraphicsView() ? ui->GraphicsView()->VisibleItemAtCoords(x, y) : nullptr;
}

void InputAPI::SetMouseCursorVisible(bool visible)
{
    // Remembered even when there is no view to apply it to.
    cursorVisible_ = visible;
    UiAPI* ui = framework_ ? framework_->Ui() : nullptr;
    if (ui && ui->GraphicsView())
    {
        if (visible)
            ui->GraphicsView()->viewport()->unsetCursor();
        else
            ui->GraphicsView()->viewport()->setCursor(Qt::BlankCursor);
    }
}

void InputAPI::SceneReleaseAllKeys()
{
    topLevel_.ReleaseAllKeys();
    for (const InputContextPtr& c : LiveContexts())
        c->ReleaseAllKeys();
}

void InputAPI::SceneReleaseMouseButtons()
{
    // Forgets presses whose release may not arrive. A later release of such a button no longer
    // counts as the end of an interface click.
    heldButtons_ = 0;
    interfaceButtons_ = 0;
}

// The top-level context gets the key even while an interface item has the focus; registered
// contexts then get it only if they ask for keys over Qt. The result becomes the event filter's,
// so true keeps the key from the view.
bool InputAPI::DeliverKeyEvent(KeyEvent* e, bool qtWidgetHasFocus)
{
    topLevel_.TriggerKeyEvent(e);
    if (e->handled)
        return true;
    for (const InputContextPtr& c : LiveContexts())
    {
        if (qtWidgetHasFocus && !c->TakesKeyboardEventsOverQt())
            continue;
        c->TriggerKeyEvent(e);
        if (e->handled)
            return true;
    }
    return false;
}

bool InputAPI::DeliverMouseEvent(MouseEvent* e)
{
    // A click on an interface item is the interface's, wherever its release
    // comes: no context acts on its press, double click or release.
    bool interfaceClick = false;
    switch (e->eventType)
    {
    case MouseEvent::MousePressed:
    case MouseEvent::MouseDoubleClicked:
        interfaceClick = e->itemUnderMouse != nullptr;
        // interfaceButtons_ has one bit per button. With left pressed on an item and right on the
        // bare scene, the release of left stays the interface's while the release of right goes to
        // the contexts.
        if (interfaceClick)
            interfaceButtons_ |= e->button;
        else
            interfaceButtons_ &= ~e->button;
        break;
    case MouseEvent::MouseReleased:
        // The bit is read before it is cleared; the item now under the mouse plays no part, as the
        // mouse may have been dragged away since the press.
        interfaceClick = (interfaceButtons_ & e->button) != 0;
        interfaceButtons_ &= ~e->button;
        break;
    default:
        break;
    }
    // Interface clicks do reach the top-level context, which can hold them back from the interface
    // by marking them handled.
    topLevel_.TriggerMouseEvent(e);
    if (e->handled)
        return true;
    // False lets Qt pass the click on to the item.
    if (interfaceClick)
        return false;
    for (const InputContextPtr& c : LiveContexts())
    {
        // Moves, scrolls and releases over an item reach just those contexts that take the mouse
        // over Qt.
        if (e->itemUnderMouse && !c->TakesMouseEventsOverQt())
            continue;
        c->TriggerMouseEvent(e);
        if (e->handled)
            return true;
    }
    return false;
}

bool InputAPI::eventFilter(QObject* watched, QEvent* event)
{
    UiAPI* ui = framework_ ? framework_->Ui() : nullptr;
    UiGraphicsView* view = ui ? ui->GraphicsView() : nullptr;
    if (!view)
        return false;

    switch (event->type())
    {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    {
        // One filter serves both the view and its viewport; taking each kind of event from one of
        // them avoids delivering it twice.
        if (watched != view)
            return false;
        QKeyEvent* qe = static_cast<QKeyEvent*>(event);
        KeyEvent e;
        e.eventType = event->type() == QEvent::KeyPress ? KeyEvent::KeyPressed : KeyEvent::KeyReleased;
        e.keyCode = qe->key();
        e.modifiers = qe->modifiers();
        // Auto-repeat is reported as 2 however long the key is held; it is a mark, not a running
        // count.
        e.keyPressCount = qe->isAutoRepeat() ? 2 : 1;
        // Modifiers and key in one sequence, as in Ctrl+S, so it can be compared with what
        // KeyBinding returns.
        e.sequence = QKeySequence(int(qe->modifiers()) | qe->key());
        e.text = qe->text();
        e.qtEvent = qe;
        const bool qtFocus = view->scene() && view->scene()->focusItem();
        return DeliverKeyEvent(&e, qtFocus);
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    {
        if (watched != view->viewport())
            return false;
        QMouseEvent* qe = static_cast<QMouseEvent*>(event);
        MouseEvent e;
        switch (event->type())
        {
        case QEvent::MouseMove: e.eventType = MouseEvent::MouseMove; break;
        case QEvent::MouseButtonPress: e.eventType = MouseEvent::MousePressed; break;
        case QEvent::MouseButtonRelease: e.eventType = MouseEvent::MouseReleased; break;
        default: e.eventType = MouseEvent::MouseDoubleClicked; break;
        }
        e.button = ButtonOf(qe->button());
        // Qt's buttons() already includes a button just pressed and leaves out one just released.
        heldButtons_ = ButtonsOf(qe->buttons());
        e.otherButtons = heldButtons_;
        e.x = qe->pos().x();
        e.y = qe->pos().y();
        // Relative to the last mouse event seen here: from (100, 50) to (103, 48) gives 3 and -2.
        // mousePos_ must therefore be updated after these two lines.
        e.relativeX = e.x - mousePos_.x();
        e.relativeY = e.y - mousePos_.y();
        mousePos_ = qe->pos();
        e.modifiers = qe->modifiers();
        e.itemUnderMouse = view->VisibleItemAtCoords(e.x, e.y);
        // A press in the 3D view takes the keyboard from the interface, as
        // a press on the bare scene does, whoever acts on the press: the
        // view's key events then reach every context again.
        const bool press = e.eventType == MouseEvent::MousePressed || e.eventType == MouseEvent::MouseDoubleClicked;
        if (press && !e.itemUnderMouse && view->scene() && view->scene()->focusItem())
            view->scene()->setFocusItem(nullptr, Qt::MouseFocusReason);
        return DeliverMouseEvent(&e);
    }
    case QEvent::Wheel:
    {
        if (watched != view->viewport())
            return false;
        QWheelEvent* qe = static_cast<QWheelEvent*>(event);
        MouseEvent e;
        e.eventType = MouseEvent::MouseScroll;
        // Qt counts in eighths of a degree, so one notch of a common wheel gives 120 or -120. The
        // wheel leaves mousePos_ as it is.
        e.relativeZ = qe->angleDelta().y();
        e.x = int(qe->position().x());
        e.y = int(qe->position().y());
        e.otherButtons = ButtonsOf(qe->buttons());
        e.modifiers = qe->modifiers();
        e.itemUnderMouse = view->VisibleItemAtCoords(e.x, e.y);
        return DeliverMouseEvent(&e);
    }
    default:
        return false;
    }
}
