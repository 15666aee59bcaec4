#include "UiGraphicsView.h"

#include <QDragEnterEvent>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>

#include <functional>

namespace
{
    /// The view's viewport: while another renderer draws into its native
    /// window, Qt paints nothing there (no paint engine, no background).
    class ViewportWidget : public QWidget
    {
    public:
        bool native = false;
        /// Called when Qt made the native window again (the old one is gone).
        std::function<void()> windowChanged;
        QPaintEngine* paintEngine() const override { return native ? nullptr : QWidget::paintEngine(); }

    protected:
        bool event(QEvent* e) override
        {
            if (e->type() == QEvent::WinIdChange && native && windowChanged)
                windowChanged();
            return QWidget::event(e);
        }
    };
}

UiGraphicsView::UiGraphicsView(QGraphicsScene* scene, QWidget* parent) : QGraphicsView(scene, parent)
{
    // Before anyone watches the viewport's events.
    setViewport(new ViewportWidget);
    setObjectName("UiGraphicsView");
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    // Only what changed is painted again (a label's text, not the whole view
    // under it); the renderer's picture updates the whole view itself.
    setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setAcceptDrops(true);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

UiGraphicsView::~UiGraphicsView()
{
    static_cast<ViewportWidget*>(viewport())->windowChanged = nullptr;
    if (nativeRendering_)
        emit NativeWindowClosing();
}

QGraphicsItem* UiGraphicsView::VisibleItemAtCoords(int x, int y) const
{
    if (!scene())
        return nullptr;
    const QPointF at(x, y);
    // A widget is hit anywhere in its bounding rectangle: a window's frame
    // and title bar lie outside its shape, which is only its contents.
    // Other items count by their shape.
    for (QGraphicsItem* item : scene()->items(at, Qt::IntersectsItemBoundingRect, Qt::DescendingOrder))
        if (item->isVisible() && item->opacity() > 0.0 &&
            (item->isWidget() || item->contains(item->mapFromScene(at))))
            return item->topLevelItem();
    return nullptr;
}

void UiGraphicsView::SetFixedSceneSize(const QSize& size)
{
    fixedSize_ = size;
    UpdateSceneRect();
}

void UiGraphicsView::UpdateSceneRect()
{
    const QSize s = fixedSize_.isValid() ? fixedSize_ : viewport()->size();
    const QRectF rect(0, 0, s.width(), s.height());
    if (scene() && scene()->sceneRect() != rect)
        scene()->setSceneRect(rect);
    setSceneRect(rect);
}

void UiGraphicsView::resizeEvent(QResizeEvent* e)
{
    QGraphicsView::resizeEvent(e);
    UpdateSceneRect();
    emit WindowResized(e->size().width(), e->size().height());
}

void UiGraphicsView::SetWorldImage(const QImage& image, bool withInterface)
{
    worldImage_ = image;
    worldImageHasInterface_ = withInterface && !image.isNull();
    resetCachedContent();
    viewport()->update();
}

QImage UiGraphicsView::WorldImage() const
{
    if (!nativeRendering_)
        return worldImage_;
    QScreen* screen = window()->windowHandle() ? window()->windowHandle()->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(viewport()->winId()).toImage() : QImage();
}

WId UiGraphicsView::StartNativeRendering()
{
    if (QGuiApplication::platformName() != "xcb")
        return 0;
    auto* widget = static_cast<ViewportWidget*>(viewport());
    // Qt makes the native window on an X visual chosen for its surface
    // format, which asks for no depth buffer, and a renderer that draws into
    // the window gets that visual's buffers: while the window is made the
    // default format asks for a depth and a stencil buffer (put back after).
    const QSurfaceFormat before = QSurfaceFormat::defaultFormat();
    QSurfaceFormat format = before;
    format.setDepthBufferSize(qMax(24, before.depthBufferSize()));
    format.setStencilBufferSize(qMax(8, before.stencilBufferSize()));
    QSurfaceFormat::setDefaultFormat(format);
    widget->setAttribute(Qt::WA_NativeWindow);
    widget->setAttribute(Qt::WA_PaintOnScreen);
    widget->setAttribute(Qt::WA_NoSystemBackground);
    widget->setAttribute(Qt::WA_OpaquePaintEvent);
    widget->native = true;
    nativeRendering_ = true;
    worldImage_ = QImage();
    const WId id = widget->winId();
    QSurfaceFormat::setDefaultFormat(before);
    // A window made again later: whoever drew into the old one stops.
    widget->windowChanged = [this]() { emit NativeWindowClosing(); };
    return id;
}

void UiGraphicsView::StopNativeRendering()
{
    if (!nativeRendering_)
        return;
    auto* widget = static_cast<ViewportWidget*>(viewport());
    widget->windowChanged = nullptr;
    widget->native = false;
    widget->setAttribute(Qt::WA_PaintOnScreen, false);
    widget->setAttribute(Qt::WA_NoSystemBackground, false);
    widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
    nativeRendering_ = false;
    widget->update();
}

void UiGraphicsView::paintEvent(QPaintEvent* e)
{
    if (nativeRendering_)
        return;
    if (worldImageHasInterface_)
    {
        // The picture holds the panels: nothing more to draw.
        QPainter painter(viewport());
        painter.drawImage(e->rect(), worldImage_, e->rect());
        return;
    }
    QGraphicsView::paintEvent(e);
    emit InterfacePainted();
}

void UiGraphicsView::drawBackground(QPainter* painter, const QRectF& rect)
{
    if (!worldImage_.isNull())
    {
        // The rendered world behind the panels, from the scene's origin.
        painter->drawImage(rect, worldImage_, rect);
        return;
    }
    PaintSky(painter, rect);
}

void UiGraphicsView::PaintSky(QPainter* painter, const QRectF& rect) const
{
    // While nothing is rendered: a sky fading into a horizon.
    const QRectF scene = sceneRect();
    QLinearGradient sky(scene.topLeft(), scene.bottomLeft());
    sky.setColorAt(0.0, QColor(70, 120, 170));
    sky.setColorAt(0.62, QColor(176, 204, 224));
    sky.setColorAt(0.63, QColor(96, 118, 84));
    sky.setColorAt(1.0, QColor(58, 74, 50));
    painter->fillRect(rect, sky);
}

void UiGraphicsView::dragEnterEvent(QDragEnterEvent* e)
{
    emit DragEnterEvent(e, VisibleItemAtCoords(e->pos().x(), e->pos().y()));
    if (!e->isAccepted())
        QGraphicsView::dragEnterEvent(e);
}

void UiGraphicsView::dragLeaveEvent(QDragLeaveEvent* e)
{
    emit DragLeaveEvent(e);
    QGraphicsView::dragLeaveEvent(e);
}

void UiGraphicsView::dragMoveEvent(QDragMoveEvent* e)
{
    emit DragMoveEvent(e, VisibleItemAtCoords(e->pos().x(), e->pos().y()));
    if (!e->isAccepted())
        QGraphicsView::dragMoveEvent(e);
}

void UiGraphicsView::dropEvent(QDropEvent* e)
{
    emit DropEvent(e, VisibleItemAtCoords(e->pos().x(), e->pos().y()));
    if (!e->isAccepted())
        QGraphicsView::dropEvent(e);
}
