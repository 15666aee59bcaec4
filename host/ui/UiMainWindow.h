// The host's main window: menu bar with the host menus and the graphics view
// over the 3D view as its central widget.
#pragma once

#include <QMainWindow>
#include <QRect>
#include <QSize>

class Framework;
class QMenu;

/// Menus of the bar, in this order: "&File" ("Exit"), "&Tools" ("Scene",
/// "Assets", "EC Editor"), "&Help" ("About Qt").
class UiMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit UiMainWindow(Framework* framework, QWidget* parent = nullptr);
    ~UiMainWindow() override;

    /// Desktop size in pixels: the size set by SetDesktopSize, else the
    /// environment's DARIZI_DESKTOP_SIZE ("1920x1080"), else the primary screen.
    static int DesktopWidth();
    static int DesktopHeight();
    static QSize DesktopSize();
    /// An invalid size goes back to the screen's size.
    static void SetDesktopSize(const QSize& size);
    /// Moves (never resizes) rect so that as much of it as possible lies on
    /// the desktop, its top-left corner always on it.
    static void EnsurePositionWithinDesktop(QRect& rect);

    /// The menu of the first menu-bar entry titled name or "&" + name, or null.
    QMenu* MenuNamed(const QString& name) const;

signals:
    /// After every resize of the window, with its new size.
    void WindowResizeEvent(int width, int height);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    Framework* framework_;
};
