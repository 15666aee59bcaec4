// Base of every panel shown inside the host's 3D view: a graphics proxy of a
// content widget with animated show and hide (at once, fade, or slide from or
// to an edge of the scene), a close after hide, and a lazily set content.
// The owner adds the panel to the host's UI graphics scene and deletes it.
#pragma once

#include "TravikAnimationEngine.h"

#include <QGraphicsProxyWidget>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

class Framework;

class TravikSceneWidget : public QGraphicsProxyWidget
{
    Q_OBJECT
public:
    TravikSceneWidget(Framework* framework, bool initializeNow);
    ~TravikSceneWidget() override;

    bool IsWidgetInitialized() const { return widgetInitialized_; }
    Framework* Fw() const { return framework_; }
    /// The panel's animation engine (tests shorten or drive it).
    TravikAnimationEngine* Animations() const { return animations_; }
    /// The opacity of the shown panel.
    double ShowOpacity() const { return showOpacity_; }

public slots:
    virtual void Show();
    virtual void SetVisible(bool visible);
    void Animate(const QRectF& newRect, TravikAnimations::Animation anim = TravikAnimations::NoAnimation);
    void Animate(const QRectF& newRect, const QRectF& sceneRect,
                 TravikAnimations::Animation anim = TravikAnimations::NoAnimation);
    void Animate(const QSizeF& newSize, const QPointF& newPos, TravikAnimations::Animation anim);
    virtual void Animate(const QSizeF& newSize, const QPointF& newPos, qreal newOpacity = -1,
                         const QRectF& sceneRect = QRectF(),
                         TravikAnimations::Animation anim = TravikAnimations::NoAnimation);
    virtual void Hide(TravikAnimations::Animation anim = TravikAnimations::NoAnimation,
                      const QRectF& sceneRect = QRectF());
    virtual void HideAndClose(TravikAnimations::Animation anim = TravikAnimations::NoAnimation,
                              QRectF sceneRect = QRectF());
    virtual void Close();
    virtual void InitializeWidget(QWidget* contentWidget_);

    bool IsVisible() const;
    bool IsHiding() const { return hiding_; }
    bool IsClosing() const { return closing_; }
    bool IsHiddenOrHiding() const;
    QRectF VisibleSceneRect() const;

signals:
    void VisibilityChanged(bool visible);
    void Closed();

protected:
    void closeEvent(QCloseEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void showEvent(QShowEvent* e) override;

    /// Valid means a width and a height above 0.
    static bool IsValidRect(const QRectF& r) { return r.width() > 0 && r.height() > 0; }
    /// The scene's rectangle when anim needs one and the panel is in a scene.
    QRectF SceneRectFor(TravikAnimations::Animation anim) const;

    QWidget* contentWidget_;
    double showOpacity_;
    Framework* framework_;
    TravikAnimationEngine* animations_;
    bool hiding_;
    bool closing_;
    bool widgetInitialized_;

private slots:
    void OnVisibilityChanged();
    void OnAnimationsCompleted();
    void OnFadeAnimationsCompleted();
};
