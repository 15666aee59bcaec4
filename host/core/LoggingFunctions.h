// The host log: channels 1 error, 2 warning, 4 information, 8 debug.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace LogChannel
{
    enum { Error = 1, Warning = 2, Info = 4, Debug = 8 };
}

/// Prints text on a channel with the channel's prefix ("Error: ", "Warning: ",
/// none, "Debug: ") and a newline. A disabled channel prints nothing.
void PrintLogMessage(int channel, const QString& text);
/// Prints each text as PrintLogMessage does (a sink gets them one by one);
/// on standard output all lines go out in one write.
void PrintLogMessages(int channel, const QStringList& texts);
bool IsLogChannelEnabled(int channel);
void SetLogChannelEnabled(int channel, bool enabled);
/// Bit mask of the enabled channels (default: error, warning, information).
void SetEnabledLogChannels(int mask);
int EnabledLogChannels();

/// The whole formatted line (prefix + text, no newline) of every printed
/// message goes to the sink, when one is set, instead of standard output.
typedef std::function<void(int channel, const QString& line)> LogSink;
void SetLogSink(const LogSink& sink);

/// The formatted line for a channel (prefix + text), without the newline.
QString FormatLogLine(int channel, const QString& text);

void LogError(const QString& text);
void LogWarning(const QString& text);
void LogInfo(const QString& text);
void LogDebug(const QString& text);
void LogError(const char* text);
void LogWarning(const char* text);
void LogInfo(const char* text);
void LogDebug(const char* text);
void LogError(const std::string& text);
void LogWarning(const std::string& text);
void LogInfo(const std::string& text);
void LogDebug(const std::string& text);
