/*
 * Logs the first messages of a key in each period and counts the rest, reporting that count when
 * the key's window ends. A window ends when a later message finds it expired, or through Flush or
 * Forget; a key that falls silent therefore depends on Flush for its report.
 */
#include "RepeatedWarningLimiter.h"
#include "LoggingFunctions.h"

namespace DariziLogic
{

// Both values are raised to at least 1, so the first message of a window is logged.
RepeatedWarningLimiter::RepeatedWarningLimiter(int burst, qint64 periodMs)
    : burst_(burst < 1 ? 1 : burst), periodMs_(periodMs < 1 ? 1 : periodMs)
{
    // Now reads this timer whenever clock_ is empty, so it must be running before the first
    // message.
    timer_.start();
}

qint64 RepeatedWarningLimiter::Now() const
{
    return clock_ ? clock_() : timer_.elapsed();
}

void RepeatedWarningLimiter::Report(const Window& w) const
{
    if (w.suppressed > 0)
        LogWarning(QString("%1 more warnings like the last ones about %2 were not logged").arg(w.suppressed).arg(w.who));
}

bool RepeatedWarningLimiter::Warn(const QString& key, const QString& who, const QString& text)
{
    return Note(LogChannel::Warning, key, who, text);
}

bool RepeatedWarningLimiter::Note(int channel, const QString& key, const QString& who, const QString& text)
{
    const qint64 now = Now();
    auto it = windows_.find(key);
    if (it == windows_.end())
        it = windows_.insert(key, Window{now, 0, 0, who});
    else if (now - it->start >= periodMs_)
    {
        Report(*it);
        *it = Window{now, 0, 0, who};
    }
    // With a burst of 3, five messages in one period log three and count two.
    if (it->logged < burst_)
    {
        ++it->logged;
        PrintLogMessage(channel, text);
        return true;
    }
    ++it->suppressed;
    return false;
}

void RepeatedWarningLimiter::Flush()
{
    const qint64 now = Now();
    // Checking every key is cheap, but there is no need to do it more often
    // than a few times a period.
    if (now - lastFlush_ < periodMs_ / 8 && lastFlush_ != 0)
        return;
    lastFlush_ = now;
    for (auto it = windows_.begin(); it != windows_.end();)
    {
        if (now - it->start < periodMs_)
        {
            ++it;
            continue;
        }
        Report(*it);
        // Erasing returns the next entry, which keeps the loop valid.
        it = windows_.erase(it);
    }
}

void RepeatedWarningLimiter::Forget(const QString& key)
{
    auto it = windows_.find(key);
    if (it == windows_.end())
        return;
    Report(*it);
    windows_.erase(it);
}

int RepeatedWarningLimiter::Suppressed(const QString& key) const
{
    return windows_.value(key).suppressed;
}

}
