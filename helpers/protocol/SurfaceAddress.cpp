/*
 * Tells whether an address may open on a web or a media surface. Text is trimmed and parsed
 * strictly, then takes the same path as a parsed address: one check of validity, scheme and host.
 */
#include "SurfaceAddress.h"

#include <QStringList>

namespace
{
bool HasSchemeAndHost(const QUrl& url, const QStringList& schemes)
{
    return url.isValid() && schemes.contains(url.scheme().toLower()) && !url.host().isEmpty();
}

const QStringList cWebSchemes{"http", "https"};
const QStringList cMediaSchemes{"http", "https", "rtsp", "rtmp"};
}  // namespace

namespace SurfaceAddress
{
const char* const WebPageRule = "only http and https addresses";
const char* const NetworkMediaRule = "only http, https, rtsp and rtmp addresses";

bool IsWebPage(const QString& address)
{
    return IsWebPage(QUrl(address.trimmed(), QUrl::StrictMode));
}

bool IsWebPage(const QUrl& address)
{
    return HasSchemeAndHost(address, cWebSchemes);
}

bool IsNetworkMedia(const QString& address)
{
    return IsNetworkMedia(QUrl(address.trimmed(), QUrl::StrictMode));
}

bool IsNetworkMedia(const QUrl& address)
{
    return HasSchemeAndHost(address, cMediaSchemes);
}
}  // namespace SurfaceAddress
