// A setting that holds a positive whole number (a limit, a size, a time).
#pragma once

#include "ConfigAPI.h"
#include "LoggingFunctions.h"

#include <QString>

/// Reads the setting file/section/key into value when it is there: a value
/// that is no positive whole number keeps value, with one warning naming the
/// reader ("<reader>: setting "<key>" of section "<section>" is not a
/// positive number; using <value>"). Nothing happens without a config.
inline void ReadPositiveSetting(ConfigAPI* config, const QString& file, const QString& section, const char* key,
                                int& value, const QString& reader)
{
    if (!config || !config->HasValue(file, section, key))
        return;
    bool ok = false;
    const int v = config->Get(file, section, key).toString().trimmed().toInt(&ok);
    if (ok && v > 0)
        value = v;
    else
        LogWarning(QString("%1: setting \"%2\" of section \"%3\" is not a positive number; using %4")
                       .arg(reader, QString::fromLatin1(key), section)
                       .arg(value));
}
