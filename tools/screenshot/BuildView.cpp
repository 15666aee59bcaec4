/*
 * Opens build mode with a key press, picks a page if one is asked for, and reports when the panel
 * is ready for its picture. Start checks the page name and the taskbar entry and sends the keys; a
 * 100 ms timer then takes over in two stages. Stage 0 waits until the panel has stopped moving and
 * changes the page, and stage 1 waits for the page and the gizmo to settle. Page names and the
 * panel's mode numbers are converted into each other by position, so PageNames has to keep the
 * order of the enum.
 */
#include "BuildView.h"

#include "Framework.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "TravikOgreSceneRenderer.h"
#include "TravikPlugin.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace
{
void Say(const QString& text)
{
    std::printf("build: %s\n", qPrintable(text));
    std::fflush(stdout);
}

/// A key as the keyboard gives it to the 3D view: pressed, then released.
void Press(QWidget* view, int key, Qt::KeyboardModifiers modifiers)
{
    // sendEvent delivers before it returns, so the events can live on the stack and the caller can
    // check the effect at once.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(view, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(view, &release);
}
}  // namespace

QStringList BuildView::PageNames()
{
    // TravikBuildWidget::BuildMode's order.
    return {"environment", "lights", "physics", "teleports", "blocks", "optimizer"};
}

void BuildView::Start(TravikPlugin* plugin, const QString& page, const std::function<void(const QString& problem)>& done)
{
    // -1 stands for "keep the page the panel opens with". indexOf also gives -1 for an unknown
    // name, so the next line needs isEmpty to tell the two apart; "blocks" gives 4.
    const int pageIndex = page.isEmpty() ? -1 : PageNames().indexOf(page);
    if (!page.isEmpty() && pageIndex < 0)
        return done("the build panel has no page \"" + page + "\" (" + PageNames().join(", ") + ")");
    Framework* fw = plugin->GetFramework();
    TravikBuildEditor* editor = plugin->BuildEditor();
    if (!editor || !editor->ToggleAction() || !editor->ToggleAction()->isVisible())
        return done("no \"Build Mode\" entry on the taskbar");
    Say(QString("\"%1\" on the taskbar; Ctrl+B pressed in the 3D view").arg(editor->ToggleAction()->text()));
    UiGraphicsView* view = fw->Ui()->GraphicsView();
    Press(view, Qt::Key_B, Qt::ControlModifier);
    if (!editor->IsOpen() || !editor->BuildWidget())
        return done("Ctrl+B did not open build mode");

    // The timer belongs to the editor, which is also the context of the connection, so no tick
    // comes after the editor is gone.
    auto* timer = new QTimer(editor);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto stage = std::make_shared<int>(0);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, editor, [=]() {
        auto finish = [&](const QString& problem) {
            // Stopped first, so done is called only once; deleteLater, because the timer is still
            // sending the signal that led here.
            timer->stop();
            timer->deleteLater();
            done(problem);
        };
        // Asked for anew on each tick, since the panel may be destroyed between two of them.
        TravikBuildWidget* panel = editor->BuildWidget();
        if (!panel)
            return finish("the build panel went away");
        // The clock restarts when stage 1 begins, so each stage has 30 s of its own.
        if (clock->elapsed() > 30000)
            return finish(QString("gave up at stage %1").arg(*stage));
        // A panel without an animation object counts as still as soon as it is visible.
        const bool still = panel->IsVisible() && !(panel->Animations() && panel->Animations()->IsRunning());
        if (*stage == 0)
        {
            if (!still)
                return;
            Say(QString("the build panel is in, %1 x %2, on page %3")
                    .arg(panel->size().width())
                    .arg(panel->size().height())
                    .arg(PageNames().value(int(panel->Mode()))));
            if (pageIndex >= 0 && pageIndex != int(panel->Mode()))
            {
                // The user picks the page in the panel's mode selector.
                auto* modes = panel->widget() ? panel->widget()->findChild<QComboBox*>("buildModeComboBox") : nullptr;
                if (!modes)
                    return finish("the build panel has no mode selector");
                // The combo box sends its change signal within this call, so the panel's mode can
                // be compared right below.
                modes->setCurrentIndex(pageIndex);
                Say(QString("\"%1\" picked in the mode selector").arg(modes->currentText()));
                if (int(panel->Mode()) != pageIndex)
                    return finish("the panel did not change to page " + page);
            }
            *stage = 1;
            clock->restart();
            return;
        }
        // The page settles and the gizmo's mesh and materials arrive.
        TravikOgreSceneRenderer* axis = panel->AxisRenderer();
        // The 1500 ms count from the end of stage 0. Without an axis renderer only the panel and
        // the time are waited for.
        if (!still || clock->elapsed() < 1500 || (axis && !axis->PendingCreations().isEmpty()))
            return;
        if (axis)
            Say(QString("the axis gizmo at (%1, %2)").arg(axis->OverlayPosition().x).arg(axis->OverlayPosition().y));
        else
            Say("no axis gizmo (the render system makes no textures)");
        finish(QString());
    });
    timer->start();
}
