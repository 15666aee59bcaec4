// The host's user interface: the main window, the graphics view over the 3D
// view and its graphics scene, in which plug-ins place their panels.
// Registered as Framework::Ui() in processes with a display only.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "QtUtils.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"

class Framework;
class UiMainWindow;
class UiGraphicsView;
class UiProxyWidget;
class QGraphicsProxyWidget;
class QGraphicsScene;
class QMenu;
class QWidget;

class UiAPI : public QObject
{
    Q_OBJECT
public:
    explicit UiAPI(Framework* framework);
    ~UiAPI() override;

public slots:
    /// The main window; null once it is gone.
    UiMainWindow* MainWindow() const;
    /// The view over the 3D view (the main window's central widget).
    UiGraphicsView* GraphicsView() const;
    /// The scene that holds the in-scene panels; its rectangle starts at the
    /// origin and has the size of the view.
    QGraphicsScene* GraphicsScene() const;

    /// Wraps the widget in a new proxy with the window flags, adds it to the
    /// scene at (0, 0) and returns it. A widget that already has a proxy gets
    /// that proxy back (added to the scene when it is in none). Null for a
    /// null widget. The scene owns the proxy, the proxy the widget.
    UiProxyWidget* AddWidgetToScene(QWidget* widget, Qt::WindowFlags flags = Qt::Dialog);
    /// Adds a proxy made elsewhere; false for null or one already in a scene.
    bool AddProxyWidgetToScene(QGraphicsProxyWidget* proxy);
    /// Takes the widget's proxy out of the scene and deletes the proxy; the
    /// widget is handed back to the caller (hidden, without parent).
    void RemoveWidgetFromScene(QWidget* widget);
    /// Takes the proxy out of the scene; the caller owns it afterwards.
    void RemoveWidgetFromScene(QGraphicsProxyWidget* proxy);

    /// How often the interface has been drawn again: the view's paints of
    /// its panels (at most one per pass of the event loop, for all that
    /// changed meanwhile within the view) and the renderer's repaints of its
    /// interface picture. Nothing changing, nothing is counted.
    int InterfaceRepaints() const { return interfaceRepaints_; }
    /// One repaint of the interface (the renderer's picture of it).
    void NoteInterfaceRepaint() { ++interfaceRepaints_; }

    /// Lets host modules add their entries to a context menu about to open.
    void EmitContextMenuAboutToOpen(QMenu* menu, QList<QObject*> targets);

signals:
    void ContextMenuAboutToOpen(QMenu* menu, QList<QObject*> targets);

private:
    Framework* framework_;
    QPointer<UiMainWindow> mainWindow_;
    QPointer<UiGraphicsView> view_;
    QGraphicsScene* scene_;
    int interfaceRepaints_ = 0;
};
