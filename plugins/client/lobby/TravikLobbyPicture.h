// Pictures of the lobby's cards and header (world cards, the user's profile
// picture): fetched the same way, through the host's asset disk cache first,
// else as a "Binary" asset that is forgotten again once its file is on disk,
// and read with their announced size checked before anything is decoded.
#pragma once

#include "AssetFwd.h"

#include <QImage>
#include <QPixmap>
#include <QString>

#include <functional>

class Framework;
class QObject;

namespace TravikLobbyPicture
{
    /// Pictures whose header says more pixels than this on a side are not
    /// decoded.
    const int cMaxPictureSide = 8192;

    /// The picture file decoded, or a null image for a missing, unreadable
    /// or too large picture (its announced size is checked first).
    QImage ReadImage(const QString& path);

    /// The picture file for a 50 × 50 label: pictures narrower or lower than
    /// 50 pixels are scaled to fill it (keeping their aspect ratio), larger
    /// ones stay as they are. Null for a missing, unreadable or too large
    /// picture.
    QPixmap Read(const QString& path);

    /// Calls show with the cached file of ref at once, or, after a transfer,
    /// with the downloaded file (empty when the transfer failed or none could
    /// be made); the downloaded asset is forgotten, its file kept. Nothing is
    /// called once receiver is gone. True when a transfer was started, so
    /// show comes later.
    bool Load(Framework* framework, const QString& ref, QObject* receiver, std::function<void(const QString&)> show);

    /// The downloaded picture's file; the asset is forgotten, its file kept.
    QString TakeDownloaded(Framework* framework, AssetPtr asset);
}
