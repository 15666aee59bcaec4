/*
 * Finds tool menu items, shows and hides tool widgets inside the UI scene, and runs tool actions
 * from key presses. The scene functions keep no state of their own: they read it from the widget's
 * graphics proxy. ToolKeyBindings listens on its own input context and looks up the current key
 * for each binding as a press arrives.
 */
#include "HostToolWindows.h"

#include "Framework.h"
#include "InputAPI.h"
#include "InputEvents.h"
#include "UiAPI.h"
#include "UiMainWindow.h"
#include "UiProxyWidget.h"

#include <QAction>
#include <QGraphicsProxyWidget>
#include <QMenu>
#include <QWidget>

namespace HostToolWindows
{
QAction* ToolsAction(Framework* framework, const QString& text)
{
    UiMainWindow* window = framework && framework->Ui() ? framework->Ui()->MainWindow() : nullptr;
    QMenu* tools = window ? window->MenuNamed("Tools") : nullptr;
    if (!tools)
        return nullptr;
    // Asking for "Scene" finds an item with the text "Scene" or "&Scene".
    for (QAction* a : tools->actions())
        if (a->text() == text || QString(a->text()).remove('&') == text)
            return a;
    return nullptr;
}

bool IsShownInScene(QWidget* widget)
{
    QGraphicsProxyWidget* proxy = widget ? widget->graphicsProxyWidget() : nullptr;
    return proxy && proxy->scene() && proxy->isVisible();
}

void ShowInScene(Framework* framework, QWidget* widget)
{
    if (!framework || !framework->Ui() || !widget)
        return;
    // Read before AddWidgetToScene, which gives the widget its proxy. Only the first showing sets
    // a position, so a window the user has moved reopens where it was.
    const bool first = !widget->graphicsProxyWidget();
    UiProxyWidget* proxy = framework->Ui()->AddWidgetToScene(widget, Qt::Dialog);
    if (!proxy)
        return;
    if (first)
        proxy->setPos(40, 40);
    proxy->show();
    widget->show();
    proxy->setZValue(1000);
}

bool ToggleInScene(Framework* framework, QWidget* widget)
{
    if (IsShownInScene(widget))
    {
        widget->graphicsProxyWidget()->hide();
        return false;
    }
    ShowInScene(framework, widget);
    // Asks again instead of returning true, because ShowInScene gives up without a UI or a proxy.
    return IsShownInScene(widget);
}
}

ToolKeyBindings::ToolKeyBindings(Framework* framework, const QString& contextName, int priority, QObject* parent)
    : QObject(parent), framework_(framework)
{
    if (!framework || !framework->Input())
        return;
    // InputAPI holds contexts weakly, so this member is what keeps the context alive.
    context_ = framework->Input()->RegisterInputContext(contextName, priority);
    connect(context_.get(), &InputContext::KeyPressed, this, &ToolKeyBindings::OnKeyPressed);
}

void ToolKeyBindings::Add(const QString& name, const QKeySequence& defaultSequence, const std::function<void()>& action)
{
    bindings_ << Binding{name, defaultSequence, action};
}

void ToolKeyBindings::OnKeyPressed(KeyEvent* e)
{
    // InputAPI reports auto-repeat as a count of 2, so holding a key down runs the action once.
    if (!e || e->handled || e->eventType != KeyEvent::KeyPressed || e->keyPressCount > 1 || !framework_->Input())
        return;
    for (const Binding& b : bindings_)
        if (e->sequence == framework_->Input()->KeyBinding(b.name, b.defaultSequence))
        {
            // The first match in the order of Add wins. The event is marked handled before the
            // action runs, and contexts of lower priority do not get it.
            e->handled = true;
            b.action();
            return;
        }
}
