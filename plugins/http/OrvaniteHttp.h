// Header names shared by every user of the HTTP client. Each library that
// includes this header gets its own constants, built when it is loaded.
#pragma once

#include "OrvaniteHttpFwd.h"

#include <QString>

class QUrl;

namespace OrvaniteHttp
{
    static const QString HeaderUserAgent = QStringLiteral("User-Agent");
    static const QString HeaderContentType = QStringLiteral("Content-Type");
    static const QString HeaderContentLength = QStringLiteral("Content-Length");
    static const QString HeaderLastModified = QStringLiteral("Last-Modified");
    static const QString HeaderIfModifiedSince = QStringLiteral("If-Modified-Since");

    /// The most redirects one request follows before it fails.
    const int MaxRedirects = 10;

    /// Default of the largest reply body the client accepts (8 MiB), and where
    /// the host configuration may set another: "darizi" / "http" /
    /// "max reply bytes".
    const qint64 DefaultMaxReplyBytes = 8 * 1024 * 1024;
    static const QString ConfigSection = QStringLiteral("http");
    static const QString ConfigMaxReplyBytes = QStringLiteral("max reply bytes");

    /// Whether two URLs share scheme, host and effective port (80 for http,
    /// 443 for https; letter case ignored). Credentials such as a session
    /// header stay with their origin: another host or port, or a step down
    /// from https to http, is another origin.
    bool SameOrigin(const QUrl& a, const QUrl& b);

    /// Registers the plug-in's types with Qt's meta-type system (once per
    /// process; later calls do nothing).
    void RegisterMetaTypes();
}
