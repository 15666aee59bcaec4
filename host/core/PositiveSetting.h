// A setting that holds a positive whole number (a limit, a size, a time).
#pragma once

#include "ConfigAPI.h"
#include "LoggingFunctions.h"

#include <QString>

#include <limits>
#include <type_traits>

/// Reads the setting file/section/key into value when it is there: a value
/// that is no positive whole number (or one too large for value's type)
/// keeps value, with one warning naming the reader ("<reader>: setting
/// "<key>" of section "<section>" is not a positive number; using <value>").
/// Nothing happens without a config.
template <typename Number>
inline void ReadPositiveSetting(ConfigAPI* config, const QString& file, const QString& section, const char* key,
                                Number& value, const QString& reader)
{
    static_assert(std::is_integral<Number>::value, "a whole-number setting");
    if (!config || !config->HasValue(file, section, key))
        return;
    bool ok = false;
    const qlonglong v = config->Get(file, section, key).toString().trimmed().toLongLong(&ok);
    if (ok && v > 0 && static_cast<unsigned long long>(v) <= static_cast<unsigned long long>(std::numeric_limits<Number>::max()))
        value = static_cast<Number>(v);
    else
        LogWarning(QString("%1: setting \"%2\" of section \"%3\" is not a positive number; using %4")
                       .arg(reader, QString::fromLatin1(key), section)
                       .arg(value));
}
