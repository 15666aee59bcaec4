#include "UiAPI.h"

#include "Framework.h"
#include "FrameAPI.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"
#include "UiProxyWidget.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QMenu>
#include <QMenuBar>

// Registered after the asset system (200) and before the host modules; only
// a process with a display has a user interface.
static HostServiceRegistrar uiServiceRegistrar(
    250,
    [](Framework* fw)
    {
        // Widgets need a QApplication; a process that made a plain
        // QCoreApplication itself has no user interface either.
        if (!fw->IsHeadless() && qobject_cast<QApplication*>(QCoreApplication::instance()))
            fw->RegisterUiAPI(new UiAPI(fw));
    },
    [](Framework* fw)
    {
        delete fw->Ui();
        fw->RegisterUiAPI(nullptr);
    });

UiAPI::UiAPI(Framework* framework) : QObject(framework), framework_(framework), scene_(new QGraphicsScene(this))
{
    scene_->setObjectName("UiGraphicsScene");
    scene_->setSceneRect(0, 0, 1024, 768);
    scene_->setItemIndexMethod(QGraphicsScene::NoIndex);
    mainWindow_ = new UiMainWindow(framework);
    mainWindow_->resize(1024, 768 + mainWindow_->menuBar()->sizeHint().height());
    view_ = new UiGraphicsView(scene_, mainWindow_);
    // Counted where the panels are drawn, not from the scene's changed
    // signal: a receiver of that signal makes Qt repaint every changed item
    // whole in every view (a label's new text would paint its whole panel).
    connect(view_, &UiGraphicsView::InterfacePainted, this, &UiAPI::NoteInterfaceRepaint);
    mainWindow_->setCentralWidget(view_);

    // The window appears with the first frame, so that a process that never
    // runs frames (a test) keeps it hidden and its scene as it set it.
    if (framework_ && framework_->Frame())
    {
        QMetaObject::Connection* once = new QMetaObject::Connection;
        *once = connect(framework_->Frame(), &FrameAPI::Updated, this,
                        [this, once](float)
                        {
                            disconnect(*once);
                            delete once;
                            if (mainWindow_ && !qEnvironmentVariableIsSet("DARIZI_HIDE_MAIN_WINDOW"))
                                mainWindow_->show();
                        });
    }
}

UiAPI::~UiAPI()
{
    // Panels still in the scene belong to the scene and go with it; the
    // window (and the view in it) is deleted first so it no longer paints it.
    delete mainWindow_.data();
    delete scene_;
    scene_ = nullptr;
}

UiMainWindow* UiAPI::MainWindow() const
{
    return mainWindow_.data();
}

UiGraphicsView* UiAPI::GraphicsView() const
{
    return view_.data();
}

QGraphicsScene* UiAPI::GraphicsScene() const
{
    return scene_;
}

UiProxyWidget* UiAPI::AddWidgetToScene(QWidget* widget, Qt::WindowFlags flags)
{
    if (!widget || !scene_)
        return nullptr;
    if (QGraphicsProxyWidget* existing = widget->graphicsProxyWidget())
    {
        UiProxyWidget* own = qobject_cast<UiProxyWidget*>(existing);
        if (own && !own->scene())
            scene_->addItem(own);
        return own;
    }
    UiProxyWidget* proxy = new UiProxyWidget(widget, flags);
    proxy->setPos(0, 0);
    scene_->addItem(proxy);
    return proxy;
}

bool UiAPI::AddProxyWidgetToScene(QGraphicsProxyWidget* proxy)
{
    if (!proxy || !scene_ || proxy->scene())
        return false;
    scene_->addItem(proxy);
    return true;
}

void UiAPI::RemoveWidgetFromScene(QWidget* widget)
{
    if (!widget)
        return;
    QGraphicsProxyWidget* proxy = widget->graphicsProxyWidget();
    if (!proxy)
        return;
    if (proxy->scene())
        proxy->scene()->removeItem(proxy);
    proxy->setWidget(nullptr);
    widget->hide();
    delete proxy;
}

void UiAPI::RemoveWidgetFromScene(QGraphicsProxyWidget* proxy)
{
    if (proxy && proxy->scene())
        proxy->scene()->removeItem(proxy);
}

void UiAPI::EmitContextMenuAboutToOpen(QMenu* menu, QList<QObject*> targets)
{
    emit ContextMenuAboutToOpen(menu, targets);
}
