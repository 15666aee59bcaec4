// Small text and number helpers of the host.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <cmath>

QString GuaranteeTrailingSlash(const QString& source);
/// "true", "1", "yes", "on" (any case, blanks trimmed) are true; "false",
/// "0", "no", "off" false; anything else gives defaultValue.
bool ParseBool(const QString& value, bool defaultValue = false);

inline int RoundInt(double x) { return int(std::lround(x)); }
inline int FloorInt(double x) { return int(std::floor(x)); }
inline bool EqualAbs(double a, double b, double eps = 1e-6) { return std::fabs(a - b) < eps; }
inline bool IsPow2(unsigned v) { return v != 0 && (v & (v - 1)) == 0; }

/// A URL as it may be logged: the parts that `strip` names removed (e.g.
/// QUrl::RemoveUserInfo) and the values of the query items named in
/// `secretKeys` (any case) written as "xxxxx".
QString UrlForLog(const QUrl& url, QUrl::FormattingOptions strip, const QStringList& secretKeys);
