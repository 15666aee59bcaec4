/*
 * Builds the host's menu bar and answers questions about the size of the desktop. The size is
 * looked up afresh on each call, and the width and height getters and the clamping of rectangles
 * go through that one lookup, so a changed override or environment takes effect at once.
 */
#include "UiMainWindow.h"

#include "Application.h"
#include "Framework.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>

namespace
{
    // An invalid size, the initial state, means that no override is set.
    QSize& DesktopOverride()
    {
        static QSize size;
        return size;
    }
}

UiMainWindow::UiMainWindow(Framework* framework, QWidget* parent) : QMainWindow(parent), framework_(framework)
{
    setWindowTitle(Application::FullIdentifier());
    setObjectName("UiMainWindow");

    QMenu* file = menuBar()->addMenu("&File");
    QAction* exit = file->addAction("Exit");
    // Queued, so Exit runs from the event loop once the menu action has returned.
    if (framework_)
        connect(exit, SIGNAL(triggered()), framework_, SLOT(Exit()), Qt::QueuedConnection);

    // The editors behind these entries are host modules of their own; the
    // entries exist so that plug-ins can find, enable and disable them.
    QMenu* tools = menuBar()->addMenu("&Tools");
    tools->addAction("Scene");
    tools->addAction("Assets");
    tools->addAction("EC Editor");

    QMenu* help = menuBar()->addMenu("&Help");
    QAction* aboutQt = help->addAction("About Qt");
    connect(aboutQt, &QAction::triggered, qApp, &QApplication::aboutQt);
}

UiMainWindow::~UiMainWindow() = default;

QSize UiMainWindow::DesktopSize()
{
    if (DesktopOverride().isValid())
        return DesktopOverride();
    const QByteArray env = qgetenv("DARIZI_DESKTOP_SIZE");
    if (!env.isEmpty())
    {
        // Lower-casing admits "1920X1080" too. "1920x" or "0x600" fails the checks below and falls
        // through to the screen.
        const QList<QByteArray> parts = env.toLower().split('x');
        bool okW = false, okH = false;
        if (parts.size() == 2)
        {
            const int w = parts[0].trimmed().toInt(&okW);
            const int h = parts[1].trimmed().toInt(&okH);
            if (okW && okH && w > 0 && h > 0)
                return QSize(w, h);
        }
    }
    if (QScreen* screen = QGuiApplication::primaryScreen())
        return screen->geometry().size();
    return QSize(0, 0);
}

int UiMainWindow::DesktopWidth()
{
    return DesktopSize().width();
}

int UiMainWindow::DesktopHeight()
{
    return DesktopSize().height();
}

void UiMainWindow::SetDesktopSize(const QSize& size)
{
    // Empty sizes such as 0x600 also clear the override.
    DesktopOverride() = size.isValid() && !size.isEmpty() ? size : QSize();
}

void UiMainWindow::EnsurePositionWithinDesktop(QRect& rect)
{
    const QSize desktop = DesktopSize();
    // QRect::right() is left + width - 1, so on a desktop 1920 wide the last fitting value is
    // 1919.
    if (rect.right() >= desktop.width())
        rect.moveLeft(desktop.width() - rect.width());
    if (rect.bottom() >= desktop.height())
        rect.moveTop(desktop.height() - rect.height());
    // Left and top come last, so they win for an oversized rect: 2000 wide on 1920 goes to -80,
    // then to 0.
    if (rect.left() < 0)
        rect.moveLeft(0);
    if (rect.top() < 0)
        rect.moveTop(0);
}

QMenu* UiMainWindow::MenuNamed(const QString& name) const
{
    for (QAction* a : menuBar()->actions())
        if ((a->text() == name || a->text() == "&" + name) && a->menu())
            return a->menu();
    return nullptr;
}

void UiMainWindow::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    emit WindowResizeEvent(e->size().width(), e->size().height());
}
