/*
 * Formats log lines and sends them to standard output or to a sink. The LogError to LogDebug
 * overloads all end in PrintLogMessage, which shares PrintLines with PrintLogMessages. The channel
 * mask and the sink are process-wide and guarded by logMutex, so one thread may change them while
 * others log.
 */
#include "LoggingFunctions.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstdio>

namespace
{
    QMutex logMutex;
    // Starts as 1 | 2 | 4 = 7, so Debug (8) is off until enabled.
    int enabledChannels = LogChannel::Error | LogChannel::Warning | LogChannel::Info;
    LogSink sink;
}

QString FormatLogLine(int channel, const QString& text)
{
    switch (channel)
    {
    case LogChannel::Error: return QStringLiteral("Error: ") + text;
    case LogChannel::Warning: return QStringLiteral("Warning: ") + text;
    case LogChannel::Debug: return QStringLiteral("Debug: ") + text;
    // Information and any other value, a combination such as 3 included, get no prefix.
    default: return text;
    }
}

namespace
{
    /// The lines of the texts in [first, last) in one write (or one by one
    /// to the sink).
    template <typename It> void PrintLines(int channel, It first, It last)
    {
        QMutexLocker lock(&logMutex);
        if ((enabledChannels & channel) == 0 || first == last)
            return;
        if (sink)
        {
            // The sink is called through a copy with the mutex released, so it may itself log or
            // call SetLogSink without deadlocking on this non-recursive mutex. A call under way
            // therefore finishes with the old sink after a change.
            LogSink s = sink;
            lock.unlock();
            for (It it = first; it != last; ++it)
                s(channel, FormatLogLine(channel, *it));
            return;
        }
        QByteArray utf8;
        for (It it = first; it != last; ++it)
        {
            utf8 += FormatLogLine(channel, *it).toUtf8();
            utf8 += '\n';
        }
        // The lock is still held here, so lines from different threads do not mix.
        fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
        fflush(stdout);
    }
}

// Treats the single text as an array of one, with &text + 1 as its end.
void PrintLogMessage(int channel, const QString& text) { PrintLines(channel, &text, &text + 1); }

void PrintLogMessages(int channel, const QStringList& texts) { PrintLines(channel, texts.cbegin(), texts.cend()); }

bool IsLogChannelEnabled(int channel)
{
    QMutexLocker lock(&logMutex);
    return (enabledChannels & channel) != 0;
}

void SetLogChannelEnabled(int channel, bool enabled)
{
    QMutexLocker lock(&logMutex);
    if (enabled)
        enabledChannels |= channel;
    else
        enabledChannels &= ~channel;
}

// Replaces the whole mask, where SetLogChannelEnabled touches just the given bits; 0 silences the
// log.
void SetEnabledLogChannels(int mask)
{
    QMutexLocker lock(&logMutex);
    enabledChannels = mask;
}

int EnabledLogChannels()
{
    QMutexLocker lock(&logMutex);
    return enabledChannels;
}

void SetLogSink(const LogSink& s)
{
    QMutexLocker lock(&logMutex);
    sink = s;
}

void LogError(const QString& text) { PrintLogMessage(LogChannel::Error, text); }
void LogWarning(const QString& text) { PrintLogMessage(LogChannel::Warning, text); }
void LogInfo(const QString& text) { PrintLogMessage(LogChannel::Info, text); }
void LogDebug(const QString& text) { PrintLogMessage(LogChannel::Debug, text); }
void LogError(const char* text) { LogError(QString::fromUtf8(text)); }
void LogWarning(const char* text) { LogWarning(QString::fromUtf8(text)); }
void LogInfo(const char* text) { LogInfo(QString::fromUtf8(text)); }
void LogDebug(const char* text) { LogDebug(QString::fromUtf8(text)); }
void LogError(const std::string& text) { LogError(QString::fromStdString(text)); }
void LogWarning(const std::string& text) { LogWarning(QString::fromStdString(text)); }
void LogInfo(const std::string& text) { LogInfo(QString::fromStdString(text)); }
void LogDebug(const std::string& text) { LogDebug(QString::fromStdString(text)); }
