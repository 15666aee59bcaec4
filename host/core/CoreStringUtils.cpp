#include "CoreStringUtils.h"

QString GuaranteeTrailingSlash(const QString& source)
{
    QString s = source.trimmed();
    if (s.isEmpty())
        return s;
    if (!s.endsWith('/') && !s.endsWith('\\'))
        s += '/';
    return s;
}

bool ParseBool(const QString& value, bool defaultValue)
{
    const QString v = value.trimmed().toLower();
    if (v == "true" || v == "1" || v == "yes" || v == "on" || v == "y")
        return true;
    if (v == "false" || v == "0" || v == "no" || v == "off" || v == "n")
        return false;
    return defaultValue;
}
