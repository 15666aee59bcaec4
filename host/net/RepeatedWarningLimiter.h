// Keeps a peer from filling the log: per key (a connection, an address) the
// first few lines of a kind are logged, later ones only counted, and the count
// is logged once per period.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <functional>

namespace DariziLogic
{

class RepeatedWarningLimiter
{
public:
    /// burst: lines logged per key and period; periodMs: length of a period.
    explicit RepeatedWarningLimiter(int burst = 5, qint64 periodMs = 60000);

    void SetBurst(int burst) { burst_ = burst < 1 ? 1 : burst; }
    int Burst() const { return burst_; }
    void SetPeriod(qint64 ms) { periodMs_ = ms < 1 ? 1 : ms; }
    qint64 Period() const { return periodMs_; }
    /// Milliseconds of a monotonic clock (tests give their own).
    void SetClock(const std::function<qint64()>& clock) { clock_ = clock; }

    /// Logs the warning when the key still has lines left in this period,
    /// else counts it. `who` names the key in the count line ("connection 3
    /// (knet from 127.0.0.1:5000)"). Returns true when it was logged.
    bool Warn(const QString& key, const QString& who, const QString& text);
    /// As Warn, on another log channel (LogChannel::Info for the lines a
    /// peer's every login or connection would bring).
    bool Note(int channel, const QString& key, const QString& who, const QString& text);
    /// Logs the counts of periods that have ended; the owner calls it now and
    /// then (every frame is fine), so a count is logged also when the peer
    /// has gone quiet.
    void Flush();
    /// Logs what is left for the key and forgets it (the peer left).
    void Forget(const QString& key);

    /// Lines counted and not logged for the key in its current period.
    int Suppressed(const QString& key) const;

private:
    struct Window
    {
        qint64 start = 0;
        int logged = 0;
        int suppressed = 0;
        QString who;
    };
    qint64 Now() const;
    void Report(const Window& w) const;

    int burst_;
    qint64 periodMs_;
    std::function<qint64()> clock_;
    QElapsedTimer timer_;
    QHash<QString, Window> windows_;
    qint64 lastFlush_ = 0;
};

}
