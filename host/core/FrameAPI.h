// Per-frame signal and wall-clock time.
#pragma once

#include <QElapsedTimer>
#include <QObject>

class Framework;

class FrameAPI : public QObject
{
    Q_OBJECT
public:
    explicit FrameAPI(Framework* framework);

    /// Seconds since the framework started.
    double WallClockTime() const;
    /// Frames run so far.
    quint64 FrameNumber() const { return frameNumber_; }

signals:
    /// Once per host frame on the main thread; frametime in seconds.
    void Updated(float frametime);
    /// After every Updated receiver of the same frame (the renderer draws here,
    /// so what a frame changed is in that frame's picture).
    void PostFrameUpdate(float frametime);

private:
    friend class Framework;
    void Update(float frametime);

    QElapsedTimer clock_;
    quint64 frameNumber_ = 0;
};
