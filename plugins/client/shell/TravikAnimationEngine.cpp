#include "TravikAnimationEngine.h"

#include "LoggingFunctions.h"

#include <QGraphicsProxyWidget>
#include <QPropertyAnimation>

QString AnimationToString(TravikAnimations::Animation anim)
{
    switch (anim)
    {
    case TravikAnimations::NoAnimation: return "NoAnimation";
    case TravikAnimations::AnimateFade: return "AnimateFade";
    case TravikAnimations::AnimateLeft: return "AnimateLeft";
    case TravikAnimations::AnimateRight: return "AnimateRight";
    case TravikAnimations::AnimateDown: return "AnimateDown";
    case TravikAnimations::AnimateUp: return "AnimateUp";
    }
    return "Unknown_TravikAnimations::Animation";
}

bool AnimationNeedsSceneRect(TravikAnimations::Animation anim)
{
    return anim == TravikAnimations::AnimateLeft || anim == TravikAnimations::AnimateRight ||
           anim == TravikAnimations::AnimateDown || anim == TravikAnimations::AnimateUp;
}

TravikMonitoredParallelAnimationGroup::TravikMonitoredParallelAnimationGroup(TravikAnimationEngine* engine,
                                                                             QObject* parent) :
    QParallelAnimationGroup(parent), engine_(engine)
{
}

void TravikMonitoredParallelAnimationGroup::updateCurrentTime(int currentTime)
{
    QParallelAnimationGroup::updateCurrentTime(currentTime);
    if (engine_ && engine_->group)
        emit engine_->Progress(engine_, static_cast<TravikAnimations::Direction>(engine_->group->direction()),
                               currentTime);
}

TravikAnimationEngine::TravikAnimationEngine(QObject* parent) :
    QObject(parent),
    sizeAnimation(nullptr),
    scaleAnimation(nullptr),
    posAnimation(nullptr),
    opacityAnimation(nullptr),
    group(nullptr)
{
}

TravikAnimationEngine::~TravikAnimationEngine()
{
    // The animations belong to the proxy; only the value stores are ours.
}

void TravikAnimationEngine::Initialize(QGraphicsProxyWidget* proxy, bool size, bool scale, bool pos, bool opacity,
                                       uint durationMsec, QEasingCurve::Type easing)
{
    if (!proxy)
    {
        LogError("TravikAnimationEngine::Initialize: Null proxy ptr, cannot initialize!");
        return;
    }
    if (!size && !scale && !pos && !opacity)
    {
        LogError("TravikAnimationEngine::Initialize: All animations marked as false, cannot initialize!");
        return;
    }
    group = new TravikMonitoredParallelAnimationGroup(this, proxy);
    auto make = [&](bool wanted, const char* property) -> QPropertyAnimation*
    {
        if (!wanted)
            return nullptr;
        QPropertyAnimation* a = new QPropertyAnimation(proxy, property, proxy);
        a->setEasingCurve(easing);
        a->setDuration(int(durationMsec));
        group->addAnimation(a);
        return a;
    };
    sizeAnimation = make(size, "size");
    scaleAnimation = make(scale, "scale");
    posAnimation = make(pos, "pos");
    opacityAnimation = make(opacity, "opacity");
    connect(group, SIGNAL(finished()), this, SLOT(EmitCompleted()));
    connect(group, SIGNAL(stateChanged(QAbstractAnimation::State, QAbstractAnimation::State)), this,
            SLOT(OnStateChanged(QAbstractAnimation::State, QAbstractAnimation::State)));
}

QPropertyAnimation* TravikAnimationEngine::FirstAnimation() const
{
    if (sizeAnimation) return sizeAnimation;
    if (scaleAnimation) return scaleAnimation;
    if (posAnimation) return posAnimation;
    return opacityAnimation;
}

void TravikAnimationEngine::SetDuration(int msecs)
{
    for (QPropertyAnimation* a : {sizeAnimation, scaleAnimation, posAnimation, opacityAnimation})
        if (a)
            a->setDuration(msecs);
}

int TravikAnimationEngine::Duration() const
{
    if (QPropertyAnimation* a = FirstAnimation())
        return a->duration();
    return group ? group->duration() : 0;
}

void TravikAnimationEngine::SetDirection(TravikAnimations::Direction direction)
{
    if (group)
        group->setDirection(static_cast<QAbstractAnimation::Direction>(direction));
}

void TravikAnimationEngine::SetDirection(QAbstractAnimation::Direction direction)
{
    if (group)
        group->setDirection(direction);
}

TravikAnimations::Direction TravikAnimationEngine::Direction() const
{
    return group ? static_cast<TravikAnimations::Direction>(group->direction()) : TravikAnimations::Forward;
}

TravikAnimations::State TravikAnimationEngine::State() const
{
    return group ? static_cast<TravikAnimations::State>(group->state()) : TravikAnimations::Stopped;
}

void TravikAnimationEngine::SetCurrentTime(int msecs)
{
    if (group)
        group->setCurrentTime(msecs);
}

int TravikAnimationEngine::CurrentTime() const
{
    return group ? group->currentTime() : 0;
}

bool TravikAnimationEngine::IsRunning() const
{
    if (group && group->state() == QAbstractAnimation::Running)
        return true;
    for (QPropertyAnimation* a : {sizeAnimation, scaleAnimation, posAnimation, opacityAnimation})
        if (a && a->state() == QAbstractAnimation::Running)
            return true;
    return false;
}

void TravikAnimationEngine::Start()
{
    if (group)
        group->start(QAbstractAnimation::KeepWhenStopped);
}

void TravikAnimationEngine::Stop()
{
    if (group)
        group->stop();
    for (QPropertyAnimation* a : {sizeAnimation, scaleAnimation, posAnimation, opacityAnimation})
        if (a)
            a->stop();
}

void TravikAnimationEngine::SynchronizeFrom(TravikAnimationEngine* other, bool duration, bool currentTime)
{
    if (!other || !other->group || !group)
        return;
    if (duration)
    {
        QPropertyAnimation* first = other->FirstAnimation();
        SetDuration(first ? first->duration() : other->group->duration());
    }
    if (currentTime)
        group->setCurrentTime(other->group->currentTime());
}

bool TravikAnimationEngine::HookCompleted(const QObject* receiver, const char* slot)
{
    if (!IsInitialized())
        return false;
    return bool(connect(this, SIGNAL(Completed(TravikAnimationEngine*, TravikAnimations::Direction)), receiver, slot,
                        Qt::UniqueConnection));
}

bool TravikAnimationEngine::HookProgress(const QObject* receiver, const char* slot)
{
    if (!IsInitialized())
        return false;
    return bool(connect(this, SIGNAL(Progress(TravikAnimationEngine*, TravikAnimations::Direction, int)), receiver,
                        slot, Qt::UniqueConnection));
}

void TravikAnimationEngine::EmitProgress(int msecs)
{
    if (IsInitialized())
        emit Progress(this, Direction(), msecs);
}

void TravikAnimationEngine::EmitCompleted()
{
    if (IsInitialized())
        emit Completed(this, Direction());
}

void TravikAnimationEngine::OnStateChanged(QAbstractAnimation::State newState, QAbstractAnimation::State oldState)
{
    emit StateChanged(static_cast<TravikAnimations::State>(newState), static_cast<TravikAnimations::State>(oldState));
}
