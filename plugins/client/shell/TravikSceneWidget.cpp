#include "TravikSceneWidget.h"

#include "LoggingFunctions.h"

#include <QGraphicsScene>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

using namespace TravikAnimations;

TravikSceneWidget::TravikSceneWidget(Framework* fw, bool initializeNow) :
    QGraphicsProxyWidget(nullptr, Qt::WindowFlags()),
    contentWidget(new QWidget()),
    showOpacity(0.95),
    framework(fw),
    animations(new TravikAnimationEngine(this)),
    hiding(false),
    closing(false),
    widgetInitialized(false)
{
    if (initializeNow)
    {
        setWidget(contentWidget);
        widgetInitialized = true;
    }
    else
        hide();

    setFocusPolicy(Qt::ClickFocus);
    setZValue(100);

    connect(this, SIGNAL(visibleChanged()), this, SLOT(OnVisibilityChanged()));

    animations->Initialize(this, true, false, true, true, 500, QEasingCurve::OutCubic);
    animations->HookCompleted(this, SLOT(OnAnimationsCompleted()));
    if (animations->opacityAnimation)
        connect(animations->opacityAnimation, SIGNAL(finished()), this, SLOT(OnFadeAnimationsCompleted()));
}

TravikSceneWidget::~TravikSceneWidget()
{
    // Content never shown is owned by nobody else.
    if (!widgetInitialized && contentWidget && !widget())
        delete contentWidget;
}

QRectF TravikSceneWidget::SceneRectFor(Animation anim) const
{
    if (AnimationNeedsSceneRect(anim) && scene())
        return scene()->sceneRect();
    return QRectF();
}

void TravikSceneWidget::Show()
{
    hiding = false;
    closing = false;
    if (!isVisible())
        show();
}

void TravikSceneWidget::SetVisible(bool visible)
{
    if (isVisible() == visible)
        return;
    if (visible)
        Show();
    else
        Hide(NoAnimation, QRectF());
}

void TravikSceneWidget::Animate(const QRectF& newRect, Animation anim)
{
    Animate(newRect.size(), newRect.topLeft(), -1, SceneRectFor(anim), anim);
}

void TravikSceneWidget::Animate(const QRectF& newRect, const QRectF& sceneRect, Animation anim)
{
    Animate(newRect.size(), newRect.topLeft(), -1, IsValidRect(sceneRect) ? sceneRect : SceneRectFor(anim), anim);
}

void TravikSceneWidget::Animate(const QSizeF& newSize, const QPointF& newPos, Animation anim)
{
    Animate(newSize, newPos, -1, SceneRectFor(anim), anim);
}

void TravikSceneWidget::Animate(const QSizeF& newSize, const QPointF& newPos, qreal newOpacity,
                                const QRectF& sceneRect, Animation anim)
{
    hiding = false;
    animations->Stop();

    QPropertyAnimation* sizeAnim = animations->sizeAnimation;
    QPropertyAnimation* posAnim = animations->posAnimation;
    QPropertyAnimation* opacityAnim = animations->opacityAnimation;

    sizeAnim->setEndValue(newSize);
    posAnim->setEndValue(newPos);
    if (newOpacity < 0)
    {
        opacityAnim->setStartValue(showOpacity);
        opacityAnim->setEndValue(showOpacity);
    }
    else
    {
        opacityAnim->setStartValue(opacity());
        opacityAnim->setEndValue(newOpacity);
    }

    if (isVisible())
    {
        sizeAnim->setStartValue(size());
        posAnim->setStartValue(pos());
        animations->Start();
        return;
    }

    show();
    sizeAnim->setStartValue(newSize);

    switch (anim)
    {
    case NoAnimation:
        posAnim->setStartValue(newPos);
        animations->Start();
        return;
    case AnimateFade:
        setPos(newPos);
        resize(newSize);
        opacityAnim->setStartValue(newOpacity < 0 ? 0.0 : opacity());
        opacityAnim->setEndValue(newOpacity < 0 ? showOpacity : newOpacity);
        opacityAnim->start();
        return;
    case AnimateLeft:
    case AnimateRight:
    case AnimateDown:
    case AnimateUp:
    {
        if (!IsValidRect(sceneRect))
        {
            LogError("TravikSceneWidget::Animate: Animation type " + AnimationToString(anim) +
                     " needs sceneRect for calculation but it was invalid! Getting it from parent scene.");
            if (scene() && IsValidRect(scene()->sceneRect()))
                Animate(newSize, newPos, newOpacity, scene()->sceneRect(), anim);
            return;
        }
        const qreal W = sceneRect.width();
        const qreal H = sceneRect.height();
        QPointF start;
        if (anim == AnimateLeft)
            start = QPointF(newPos.x() + W, newPos.y());
        else if (anim == AnimateRight)
            start = QPointF(newPos.x() - W, newPos.y());
        else if (anim == AnimateDown)
            start = QPointF(newPos.x(), -9 - newSize.height());
        else
            start = QPointF(newPos.x(), H + newSize.height() + 9);
        posAnim->setStartValue(start);
        animations->Start();
        return;
    }
    }
    animations->Start();
}

void TravikSceneWidget::Hide(Animation anim, const QRectF& sceneRect)
{
    if (!isVisible() || hiding)
        return;

    if (AnimationNeedsSceneRect(anim) && !IsValidRect(sceneRect))
    {
        LogError("TravikSceneWidget::Hide: Animation type " + AnimationToString(anim) +
                 " needs sceneRect for calculation but it was invalid! Getting it from parent scene.");
        if (scene() && IsValidRect(scene()->sceneRect()))
            Hide(anim, scene()->sceneRect());
        else
            Hide(NoAnimation, QRectF());
        return;
    }

    hiding = true;
    animations->Stop();

    switch (anim)
    {
    case NoAnimation:
        hide();
        return;
    case AnimateFade:
        animations->opacityAnimation->setStartValue(opacity());
        animations->opacityAnimation->setEndValue(0.0);
        animations->opacityAnimation->start();
        return;
    case AnimateLeft:
    case AnimateRight:
    case AnimateDown:
    case AnimateUp:
    {
        const QPointF p = pos();
        if (!sceneRect.contains(p))
        {
            hide();
            return;
        }
        const qreal W = sceneRect.width();
        const qreal H = sceneRect.height();
        const qreal h = size().height();
        animations->sizeAnimation->setStartValue(size());
        animations->sizeAnimation->setEndValue(size());
        animations->opacityAnimation->setStartValue(1.0);
        animations->opacityAnimation->setEndValue(1.0);
        animations->posAnimation->setStartValue(p);
        QPointF end;
        if (anim == AnimateLeft)
            end = QPointF(p.x() - W, p.y());
        else if (anim == AnimateRight)
            end = QPointF(p.x() + W, p.y());
        else if (anim == AnimateDown)
            end = QPointF(p.x(), H + h + 9);
        else
            end = QPointF(p.x(), -(h + 9));
        animations->posAnimation->setEndValue(end);
        animations->Start();
        return;
    }
    }
    animations->Start();
}

void TravikSceneWidget::HideAndClose(Animation anim, QRectF sceneRect)
{
    if (isVisible() && !hiding)
    {
        closing = true;
        Hide(anim, sceneRect);
    }
    else if (!isVisible())
        close();
}

void TravikSceneWidget::Close()
{
    close();
}

void TravikSceneWidget::InitializeWidget(QWidget*)
{
}

bool TravikSceneWidget::IsVisible() const
{
    return isVisible();
}

bool TravikSceneWidget::IsHiddenOrHiding() const
{
    if (!isVisible())
        return true;
    if (hiding)
        return animations->IsRunning();
    return false;
}

QRectF TravikSceneWidget::VisibleSceneRect() const
{
    QRectF r(scenePos(), size());
    if (!scene())
        return r;
    const QRectF s = scene()->sceneRect();
    if (s.contains(r))
        return r;
    if (r.x() < 0)
    {
        r.setWidth(r.width() + r.x());
        r.moveLeft(0);
    }
    else if (r.x() > s.x() + s.width())
        return QRectF();
    if (r.y() < 0)
    {
        r.setHeight(r.height() + r.y());
        r.moveTop(0);
    }
    else if (r.y() > s.y() + s.height())
        return QRectF();
    if (r.x() + r.width() > s.width())
        r.setWidth(qMax<qreal>(0, s.width() - r.x()));
    if (r.y() + r.height() > s.height())
        r.setHeight(qMax<qreal>(0, s.height() - r.y()));
    return r;
}

void TravikSceneWidget::OnVisibilityChanged()
{
    if (!isVisible() && closing)
        QTimer::singleShot(1, this, SLOT(close()));
    hiding = false;
    closing = false;
    animations->Stop();
    emit VisibilityChanged(isVisible());
}

void TravikSceneWidget::OnAnimationsCompleted()
{
    if (hiding)
        hide();
}

void TravikSceneWidget::OnFadeAnimationsCompleted()
{
    if (isVisible() && hiding && opacity() < showOpacity - 0.5)
        hide();
}

void TravikSceneWidget::closeEvent(QCloseEvent* e)
{
    hiding = false;
    closing = false;
    animations->Stop();
    QGraphicsWidget::closeEvent(e);
    emit Closed();
}

void TravikSceneWidget::hideEvent(QHideEvent*)
{
}

void TravikSceneWidget::showEvent(QShowEvent* e)
{
    if (!widget() && contentWidget)
    {
        InitializeWidget(contentWidget);
        setWidget(contentWidget);
        widgetInitialized = true;
    }
    QGraphicsProxyWidget::showEvent(e);
    if (!isVisible())
        animations->Stop();
}
