#pragma once

#include <QString>
#include <QUrl>

/// The one rule for the addresses a web or media surface opens, wherever
/// they come from: typed in an editor, set by a world, sent by another
/// client, or listed in a playlist. A surface never opens the user's own
/// files or the engine's special schemes (file:, data:, javascript:, qrc:,
/// capture devices) for a world.
namespace SurfaceAddress
{
/// A page a web surface may load: an http or https address with a host.
bool IsWebPage(const QString& address);
bool IsWebPage(const QUrl& address);
/// A network media source: an http, https, rtsp or rtmp address with a host.
bool IsNetworkMedia(const QString& address);
bool IsNetworkMedia(const QUrl& address);
/// What a refusal says of the two rules.
extern const char* const WebPageRule;    ///< "only http and https addresses"
extern const char* const NetworkMediaRule;  ///< "only http, https, rtsp and rtmp addresses"
}  // namespace SurfaceAddress
