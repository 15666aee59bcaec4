// Header names shared by every user of the HTTP client. Each library that
// includes this header gets its own constants, built when it is loaded.
#pragma once

#include "OrvaniteHttpFwd.h"

#include <QString>

namespace OrvaniteHttp
{
    static const QString HeaderUserAgent = QStringLiteral("User-Agent");
    static const QString HeaderContentType = QStringLiteral("Content-Type");
    static const QString HeaderContentLength = QStringLiteral("Content-Length");
    static const QString HeaderLastModified = QStringLiteral("Last-Modified");
    static const QString HeaderIfModifiedSince = QStringLiteral("If-Modified-Since");

    /// The most redirects one request follows before it fails.
    const int MaxRedirects = 10;

    /// Registers the plug-in's types with Qt's meta-type system (once per
    /// process; later calls do nothing).
    void RegisterMetaTypes();
}
