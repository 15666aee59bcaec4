// What of a taskbar's entries a user would not see whole: for the taskbar
// tests and the tests of a client in a world.
#pragma once

#include "TravikTaskbar.h"

#include <QAction>
#include <QFrame>
#include <QPushButton>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>

/// The entries of the taskbar outside the window (or not shown although they
/// should be): the leave button, each visible action's button (none pushed
/// into the toolbar's overflow), the loader area; and a blank strip (the
/// taskbar wider than what it shows). Empty when all is well.
inline QStringList TaskbarEntriesOutside(TravikTaskbar* bar, const QRectF& window)
{
    QStringList faults;
    QWidget* content = bar->widget();
    const QRectF shown = window.intersected(bar->geometry());
    auto check = [&](QWidget* w, const QString& name) {
        if (!w || !w->isVisibleTo(content))
        {
            faults << name + " not shown";
            return;
        }
        const QRectF r(bar->geometry().topLeft() + QPointF(w->mapTo(content, QPoint(0, 0))), QSizeF(w->size()));
        if (!shown.contains(r))
            faults << QString("%1 at %2,%3 %4x%5 outside %6,%7 %8x%9")
                          .arg(name).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                          .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height());
    };
    check(content->findChild<QPushButton*>("buttonDisconnect"), "leave button");
    QToolBar* toolbar = content->findChild<QToolBar*>();
    for (QAction* action : bar->Actions())
        if (action->isVisible())
            check(toolbar->widgetForAction(action), action->text());
    for (QToolButton* b : toolbar->findChildren<QToolButton*>("qt_toolbar_ext_button"))
        if (b->isVisibleTo(content))
            faults << "overflow button shown";
    if (bar->IsLoaderAreaVisible())
        check(content->findChild<QFrame*>("frameLoader"), "loader");
    if (bar->geometry().width() > content->minimumSizeHint().width() + 1)
        faults << QString("%1 px wide for %2 px of content")
                      .arg(bar->geometry().width()).arg(content->minimumSizeHint().width());
    return faults;
}
