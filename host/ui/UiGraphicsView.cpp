#include "UiGraphicsView.h"

#include <QDragEnterEvent>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>

UiGraphicsView::UiGraphicsView(QGraphicsScene* scene, QWidget* parent) : QGraphicsView(scene, parent)
{
    setObjectName("UiGraphicsView");
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setAcceptDrops(true);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

UiGraphicsView::~UiGraphicsView() = default;

QGraphicsItem* UiGraphicsView::VisibleItemAtCoords(int x, int y) const
{
    if (!scene())
        return nullptr;
    for (QGraphicsItem* item : scene()->items(QPointF(x, y), Qt::IntersectsItemShape, Qt::DescendingOrder))
        if (item->isVisible() && item->opacity() > 0.0)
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

void UiGraphicsView::SetWorldImage(const QImage& image)
{
    worldImage_ = image;
    resetCachedContent();
    viewport()->update();
}

void UiGraphicsView::drawBackground(QPainter* painter, const QRectF& rect)
{
    if (!worldImage_.isNull())
    {
        // The rendered world behind the panels, from the scene's origin.
        painter->drawImage(rect, worldImage_, rect);
        return;
    }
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
