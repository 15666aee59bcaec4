// The graphics view over the 3D view. It shows the UI graphics scene unscaled
// from its origin: view coordinates are scene coordinates, and the scene
// rectangle follows the view's size.
#pragma once

#include <QGraphicsView>
#include <QImage>

class QGraphicsItem;

class UiGraphicsView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit UiGraphicsView(QGraphicsScene* scene, QWidget* parent = nullptr);
    ~UiGraphicsView() override;

    /// The top-most visible item at view coordinates (x, y), or null over the
    /// bare 3D view.
    QGraphicsItem* VisibleItemAtCoords(int x, int y) const;

    /// A fixed scene size for tests and tools: the scene rectangle stops
    /// following the view. An invalid size lets it follow again.
    void SetFixedSceneSize(const QSize& size);
    /// The rendered 3D view drawn under the in-scene panels (the renderer sets
    /// it every frame); a null image brings back the plain sky.
    void SetWorldImage(const QImage& image);
    const QImage& WorldImage() const { return worldImage_; }

signals:
    void WindowResized(int width, int height);
    void DragEnterEvent(QDragEnterEvent* e, QGraphicsItem* widget);
    void DragLeaveEvent(QDragLeaveEvent* e);
    void DragMoveEvent(QDragMoveEvent* e, QGraphicsItem* widget);
    void DropEvent(QDropEvent* e, QGraphicsItem* widget);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    QImage worldImage_;
    void UpdateSceneRect();
    QSize fixedSize_;
};
