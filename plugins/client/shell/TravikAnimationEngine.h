// The show, hide and move animations of one graphics proxy widget, run side
// by side in one parallel group, with a small store of named values that
// panels keep across animations.
#pragma once

#include <QAbstractAnimation>
#include <QEasingCurve>
#include <QHash>
#include <QObject>
#include <QParallelAnimationGroup>
#include <QPointF>
#include <QSizeF>
#include <QString>

class QGraphicsProxyWidget;
class QPropertyAnimation;
class TravikAnimationEngine;

namespace TravikAnimations
{
    enum Animation
    {
        NoAnimation = 0,
        AnimateFade = 1,
        AnimateLeft = 2,
        AnimateRight = 3,
        AnimateDown = 4,
        AnimateUp = 5
    };

    enum Direction
    {
        Forward = QAbstractAnimation::Forward,
        Backward = QAbstractAnimation::Backward
    };

    enum State
    {
        Stopped = QAbstractAnimation::Stopped,
        Paused = QAbstractAnimation::Paused,
        Running = QAbstractAnimation::Running
    };
}

/// The enumerator's name; "Unknown_TravikAnimations::Animation" for others.
QString AnimationToString(TravikAnimations::Animation anim);
/// True for the four slides, which need the scene rectangle.
bool AnimationNeedsSceneRect(TravikAnimations::Animation anim);

/// A parallel group that reports every time update to its engine.
class TravikMonitoredParallelAnimationGroup : public QParallelAnimationGroup
{
public:
    TravikMonitoredParallelAnimationGroup(TravikAnimationEngine* engine, QObject* parent);

protected:
    void updateCurrentTime(int currentTime) override;

private:
    TravikAnimationEngine* engine_;
};

class TravikAnimationEngine : public QObject
{
    Q_OBJECT
public:
    explicit TravikAnimationEngine(QObject* parent = nullptr);
    ~TravikAnimationEngine() override;

    /// Creates the requested property animations on the proxy (target and
    /// parent the proxy) in one group; errors are logged and leave the
    /// engine uninitialized. Call once.
    void Initialize(QGraphicsProxyWidget* proxy, bool size, bool scale, bool pos, bool opacity, uint durationMsec,
                    QEasingCurve::Type easing);
    bool IsInitialized() const { return group != nullptr; }

    void SetDuration(int msecs);
    int Duration() const;
    void SetDirection(TravikAnimations::Direction direction);
    void SetDirection(QAbstractAnimation::Direction direction);
    TravikAnimations::Direction Direction() const;
    TravikAnimations::State State() const;
    void SetCurrentTime(int msecs);
    int CurrentTime() const;
    bool IsRunning() const;
    void Start();
    void Stop();
    void SynchronizeFrom(TravikAnimationEngine* other, bool duration, bool currentTime);

    bool HookCompleted(const QObject* receiver, const char* slot);
    bool HookProgress(const QObject* receiver, const char* slot);
    void EmitProgress(int msecs);

    void StoreValue(const QString& name, int value) { intValues_[name] = value; }
    void StoreValue(const QString& name, double value) { doubleValues_[name] = value; }
    void StoreValue(const QString& name, const QPointF& value) { pointValues_[name] = value; }
    void StoreValue(const QString& name, const QSizeF& value) { sizeValues_[name] = value; }
    template <typename T> T Value(const QString& name) const;

    QPropertyAnimation* sizeAnimation;
    QPropertyAnimation* scaleAnimation;
    QPropertyAnimation* posAnimation;
    QPropertyAnimation* opacityAnimation;
    TravikMonitoredParallelAnimationGroup* group;

signals:
    void Completed(TravikAnimationEngine* engine, TravikAnimations::Direction direction);
    void Progress(TravikAnimationEngine* engine, TravikAnimations::Direction direction, int currentTimeMsec);
    void StateChanged(TravikAnimations::State newState, TravikAnimations::State oldState);

public slots:
    void EmitCompleted();
    void OnStateChanged(QAbstractAnimation::State newState, QAbstractAnimation::State oldState);

private:
    QPropertyAnimation* FirstAnimation() const;

    QHash<QString, int> intValues_;
    QHash<QString, double> doubleValues_;
    QHash<QString, QPointF> pointValues_;
    QHash<QString, QSizeF> sizeValues_;
};

template <> inline int TravikAnimationEngine::Value<int>(const QString& name) const { return intValues_.value(name, 0); }
template <> inline double TravikAnimationEngine::Value<double>(const QString& name) const
{
    return doubleValues_.value(name, 0.0);
}
template <> inline QPointF TravikAnimationEngine::Value<QPointF>(const QString& name) const
{
    return pointValues_.value(name, QPointF(0, 0));
}
template <> inline QSizeF TravikAnimationEngine::Value<QSizeF>(const QString& name) const
{
    return sizeValues_.value(name, QSizeF(0, 0));
}
