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

    /// The read-back path: the rendered picture the view shows (the renderer
    /// sets it every frame). withInterface: the picture holds the panels
    /// already (the interface overlay), so the view draws nothing over it;
    /// otherwise the panels are drawn over it. A null image brings back the
    /// plain sky under the panels.
    void SetWorldImage(const QImage& image, bool withInterface = false);
    /// What the view shows: the picture set last, or, while the renderer draws
    /// straight into the viewport's window, that window's pixels read back
    /// now. Null while the view shows the plain sky.
    QImage WorldImage() const;

    /// The render-window path: the viewport widget's native window, which
    /// stops painting itself (the renderer draws into it). 0 where the view
    /// has no native window (any platform but xcb).
    WId StartNativeRendering();
    /// Back to painting: the renderer no longer draws into the window.
    void StopNativeRendering();
    bool IsNativeRendering() const { return nativeRendering_; }
    /// Paints the plain sky of the view's scene rectangle.
    void PaintSky(QPainter* painter, const QRectF& rect) const;

signals:
    /// The view drew the panels again (over the plain sky or the picture).
    void InterfacePainted();
    void WindowResized(int width, int height);
    void DragEnterEvent(QDragEnterEvent* e, QGraphicsItem* widget);
    void DragLeaveEvent(QDragLeaveEvent* e);
    void DragMoveEvent(QDragMoveEvent* e, QGraphicsItem* widget);
    void DropEvent(QDropEvent* e, QGraphicsItem* widget);
    /// While rendering natively: from the destructor, while the viewport's
    /// native window still exists, and when Qt made that window again (the
    /// old one is gone): whoever draws into it stops now.
    void NativeWindowClosing();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    QImage worldImage_;
    bool worldImageHasInterface_ = false;
    bool nativeRendering_ = false;
    void UpdateSceneRect();
    QSize fixedSize_;
};
