/*
 * Helpers for folder names, yes/no texts and URLs in log lines; each works on its arguments alone
 * and keeps no state.
 */
#include "CoreStringUtils.h"

#include <QUrlQuery>

QString GuaranteeTrailingSlash(const QString& source)
{
    QString s = source.trimmed();
    // Empty stays empty, so that a missing folder does not turn into the root "/".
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

QString UrlForLog(const QUrl& url, QUrl::FormattingOptions strip, const QStringList& secretKeys)
{
    QUrl out = url.adjusted(strip);
    QUrlQuery query(out);
    bool changed = false;
    // Items are taken and put back encoded, so escaped characters in other values survive.
    QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
    for (auto& item : items)
        for (const QString& key : secretKeys)
            if (item.first.compare(key, Qt::CaseInsensitive) == 0 && !item.second.isEmpty())
            {
                item.second = QStringLiteral("xxxxx");
                changed = true;
            }
    // The query is rebuilt only after a replacement: "?Token=ab&x=1" with the key "token" becomes
    // "?Token=xxxxx&x=1".
    if (changed)
    {
        QUrlQuery redacted;
        redacted.setQueryItems(items);
        out.setQuery(redacted);
    }
    return out.toString();
}
