/*
 * Carries an ordinary widget in a graphics scene and shows, moves and hides it with size, position
 * and opacity animations. Animate and Hide set the start and end values and start them; hiding_
 * makes the end of an animation call hide(), and closing_ makes the resulting visibility change
 * call close(). closeEvent then emits Closed, which owners wait for. A change of visibility clears
 * both flags and stops the animations, so the order of show(), flags and start matters throughout.
 */
#include "TravikSceneWidget.h"

#include "LoggingFunctions.h"

#include <QGraphicsScene>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

using namespace TravikAnimations;

TravikSceneWidget::TravikSceneWidget(Framework* fw, bool initializeNow) :
    QGraphicsProxyWidget(nullptr, Qt::WindowFlags()),
    contentWidget_(new QWidget()),
    showOpacity_(0.95),
    framework_(fw),
    animations_(new TravikAnimationEngine(this)),
    hiding_(false),
    closing_(false),
    widgetInitialized_(false)
{
    // With initializeNow the derived constructor can fill content that is already embedded;
    // otherwise the content is embedded on the first show, and until then the destructor has to
    // delete it.
    if (initializeNow)
    {
        setWidget(contentWidget_);
        widgetInitialized_ = true;
    }
    else
        hide();

    setFocusPolicy(Qt::ClickFocus);
    setZValue(100);

    connect(this, SIGNAL(visibleChanged()), this, SLOT(OnVisibilityChanged()));

    animations_->Initialize(this, true, false, true, true, 500, QEasingCurve::OutCubic);
    animations_->HookCompleted(this, SLOT(OnAnimationsCompleted()));
    // A fade starts opacityAnimation alone instead of the whole engine, so its end is reported to
    // a slot of its own.
    if (animations_->opacityAnimation)
        connect(animations_->opacityAnimation, SIGNAL(finished()), this, SLOT(OnFadeAnimationsCompleted()));
}

TravikSceneWidget::~TravikSceneWidget()
{
    // Content never shown is owned by nobody else.
    if (!widgetInitialized_ && contentWidget_ && !widget())
        delete contentWidget_;
}

QRectF TravikSceneWidget::SceneRectFor(Animation anim) const
{
    if (AnimationNeedsSceneRect(anim) && scene())
        return scene()->sceneRect();
    return QRectF();
}

void TravikSceneWidget::Show()
{
    hiding_ = false;
    closing_ = false;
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

// The animation type matters just for a widget that is not visible yet; a visible one glides from
// its present size and position to the new ones. A negative newOpacity means showOpacity_.
void TravikSceneWidget::Animate(const QSizeF& newSize, const QPointF& newPos, qreal newOpacity,
                                const QRectF& sceneRect, Animation anim)
{
    // Turns a hide in progress into a move: with the flag left set, the end of this animation
    // would hide the widget.
    hiding_ = false;
    animations_->Stop();

    QPropertyAnimation* sizeAnim = animations_->sizeAnimation;
    QPropertyAnimation* posAnim = animations_->posAnimation;
    QPropertyAnimation* opacityAnim = animations_->opacityAnimation;

    sizeAnim->setEndValue(newSize);
    posAnim->setEndValue(newPos);
    if (newOpacity < 0)
    {
        opacityAnim->setStartValue(showOpacity_);
        opacityAnim->setEndValue(showOpacity_);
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
        animations_->Start();
        return;
    }

    // Must come before the animations start, because OnVisibilityChanged stops them.
    show();
    sizeAnim->setStartValue(newSize);

    switch (anim)
    {
    case NoAnimation:
        posAnim->setStartValue(newPos);
        animations_->Start();
        return;
    case AnimateFade:
        // Size and position are set directly, as the opacity alone is animated here.
        setPos(newPos);
        resize(newSize);
        opacityAnim->setStartValue(newOpacity < 0 ? 0.0 : opacity());
        opacityAnim->setEndValue(newOpacity < 0 ? showOpacity_ : newOpacity);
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
        // The slide starts outside the scene. In a 1000x600 scene, a widget 50 high bound for (0,
        // 0) starts at x = 1000 for AnimateLeft, x = -1000 for AnimateRight, y = -59 for
        // AnimateDown and y = 659 for AnimateUp.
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
        animations_->Start();
        return;
    }
    }
    animations_->Start();
}

void TravikSceneWidget::Hide(Animation anim, const QRectF& sceneRect)
{
    // A second call during a hide is ignored, so it cannot restart the animation.
    if (!isVisible() || hiding_)
        return;

    // Tries again with the scene's own rect, or hides without animation if there is none. hiding_
    // is set only after this block; set earlier, it would make the nested call return at once.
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

    hiding_ = true;
    animations_->Stop();

    switch (anim)
    {
    case NoAnimation:
        hide();
        return;
    case AnimateFade:
        animations_->opacityAnimation->setStartValue(opacity());
        animations_->opacityAnimation->setEndValue(0.0);
        animations_->opacityAnimation->start();
        return;
    case AnimateLeft:
    case AnimateRight:
    case AnimateDown:
    case AnimateUp:
    {
        const QPointF p = pos();
        // A widget whose top-left corner lies outside the scene is hidden without a slide.
        if (!sceneRect.contains(p))
        {
            hide();
            return;
        }
        const qreal W = sceneRect.width();
        const qreal H = sceneRect.height();
        const qreal h = size().height();
        // Start() runs the whole set, so size and opacity are pinned; otherwise the values left by
        // the last Animate would play again.
        animations_->sizeAnimation->setStartValue(size());
        animations_->sizeAnimation->setEndValue(size());
        animations_->opacityAnimation->setStartValue(1.0);
        animations_->opacityAnimation->setEndValue(1.0);
        animations_->posAnimation->setStartValue(p);
        // The directions name the movement: with a scene 600 high and a widget 50 high,
        // AnimateDown ends at y = 659 and AnimateUp at y = -59.
        QPointF end;
        if (anim == AnimateLeft)
            end = QPointF(p.x() - W, p.y());
        else if (anim == AnimateRight)
            end = QPointF(p.x() + W, p.y());
        else if (anim == AnimateDown)
            end = QPointF(p.x(), H + h + 9);
        else
            end = QPointF(p.x(), -(h + 9));
        animations_->posAnimation->setEndValue(end);
        animations_->Start();
        return;
    }
    }
    animations_->Start();
}

void TravikSceneWidget::HideAndClose(Animation anim, QRectF sceneRect)
{
    if (isVisible() && !hiding_)
    {
        // Set before Hide, because a hide without animation changes the visibility during the
        // call, and OnVisibilityChanged reads the flag there.
        closing_ = true;
        Hide(anim, sceneRect);
    }
    else if (!isVisible())
        close();
}

void TravikSceneWidget::Close()
{
    // Closes at once; a derived class can animate it, as TravikNotificationWidget does.
    close();
}

// Hook for derived classes that build their content late. showEvent calls it just before embedding
// the content, and not at all if the constructor embedded it.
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
    if (hiding_)
        return animations_->IsRunning();
    return false;
}

// The part of the widget inside the scene, for a scene rect that starts at the origin. In an
// 800x600 scene, a 100x50 widget at (-20, 10) gives an 80x50 rect at (0, 10); at x = 750 its width
// is cut to 50.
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
    // closing_ has to be read before it is cleared below. The timer puts close() off until this
    // visibility change has been dealt with.
    if (!isVisible() && closing_)
        QTimer::singleShot(1, this, SLOT(close()));
    hiding_ = false;
    closing_ = false;
    animations_->Stop();
    emit VisibilityChanged(isVisible());
}

void TravikSceneWidget::OnAnimationsCompleted()
{
    // Animations that show or move the widget also end here, with hiding_ false, and leave it
    // visible.
    if (hiding_)
        hide();
}

void TravikSceneWidget::OnFadeAnimationsCompleted()
{
    // With showOpacity_ at 0.95 the limit is 0.45. A finished fade-out is at 0 and passes; a slide
    // keeps opacity 1.0, so it is not hidden here but when the whole set completes.
    if (isVisible() && hiding_ && opacity() < showOpacity_ - 0.5)
        hide();
}

void TravikSceneWidget::closeEvent(QCloseEvent* e)
{
    // Cleared so that nothing left from an earlier hide acts on the closed widget. Closed comes
    // last, after the base class has handled the event.
    hiding_ = false;
    closing_ = false;
    animations_->Stop();
    QGraphicsWidget::closeEvent(e);
    emit Closed();
}

void TravikSceneWidget::hideEvent(QHideEvent*)
{
}

void TravikSceneWidget::showEvent(QShowEvent* e)
{
    if (!widget() && contentWidget_)
    {
        // Runs before setWidget, so the content is built by the time the proxy embeds it. Later
        // shows skip this block.
        InitializeWidget(contentWidget_);
        setWidget(contentWidget_);
        widgetInitialized_ = true;
    }
    QGraphicsProxyWidget::showEvent(e);
    if (!isVisible())
        animations_->Stop();
}
