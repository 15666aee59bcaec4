#include "LoggingFunctions.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstdio>

namespace
{
    QMutex logMutex;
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
    default: return text;
    }
}

void PrintLogMessage(int channel, const QString& text)
{
    QMutexLocker lock(&logMutex);
    if ((enabledChannels & channel) == 0)
        return;
    const QString line = FormatLogLine(channel, text);
    if (sink)
    {
        LogSink s = sink;
        lock.unlock();
        s(channel, line);
        return;
    }
    const QByteArray utf8 = line.toUtf8();
    fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void PrintLogMessages(int channel, const QStringList& texts)
{
    QMutexLocker lock(&logMutex);
    if ((enabledChannels & channel) == 0 || texts.isEmpty())
        return;
    if (sink)
    {
        LogSink s = sink;
        lock.unlock();
        for (const QString& text : texts)
            s(channel, FormatLogLine(channel, text));
        return;
    }
    QByteArray utf8;
    for (const QString& text : texts)
    {
        utf8 += FormatLogLine(channel, text).toUtf8();
        utf8 += '\n';
    }
    fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    fflush(stdout);
}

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
