// Pictures of the lobby's cards and header (world cards, the user's profile
// picture) and of its promotions: fetched the same way, through the host's
// asset disk cache first, else as a "Binary" asset that is forgotten again
// once its file is on disk; read with their announced size checked before
// anything is decoded, and decoded straight to the size they are shown at.
#pragma once

#include "AssetFwd.h"

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>

class Framework;
class QIODevice;
class QObject;

namespace TravikLobbyPicture
{
    /// Pictures whose header says more pixels than this on a side are not
    /// decoded.
    const int cMaxPictureSide = 8192;
    /// Nor are pictures whose header says more pixels than this in all
    /// (16 megapixels, the size before any scaling).
    const qint64 cMaxPicturePixels = 4096LL * 4096;
    /// Pictures of more pixels than this are decoded on a worker thread.
    const qint64 cWorkerPicturePixels = 1024LL * 1024;
    /// The labels of the world cards and of the header.
    const QSize cLabelSize(50, 50);

    /// How a picture is fitted into the box it is shown in; the aspect ratio
    /// is always kept.
    enum Fit
    {
        FillBox,   ///< scaled up or down to cover the box, the middle cut out to its size
        WithinBox, ///< scaled down to fit inside the box; smaller pictures stay as they are
        CoverBox   ///< scaled as FillBox, nothing cut
    };

    /// The size a picture of the source size is decoded at for box (before
    /// FillBox's cut). An invalid box leaves the size as it is.
    QSize DecodeSize(const QSize& source, const QSize& box, Fit fit);

    /// Whether the picture at path may be decoded: its header names a size
    /// within cMaxPictureSide and cMaxPicturePixels.
    bool CanDecode(const QString& path);

    /// The picture decoded for box, or a null image for a missing, unreadable
    /// or too large picture, and for one whose size its header does not tell
    /// (the size is checked first). Runs on any thread.
    QImage ReadImage(QIODevice* device, const QSize& box = QSize(), Fit fit = WithinBox);
    QImage ReadImage(const QString& path, const QSize& box = QSize(), Fit fit = WithinBox);

    /// Calls show with ReadImage(path, box, fit) on receiver's thread: at once
    /// for a small picture, after a decode on a worker thread (at most two at a
    /// time) for a large one. Nothing is called once receiver is gone, nor for
    /// a request that a later one with the same receiver and key replaced.
    /// True when the decode went to a worker, so show comes later.
    bool ReadImageLater(const QString& path, const QSize& box, Fit fit, QObject* receiver,
                        std::function<void(const QImage&)> show, const char* key = "travikLobbyPicture");

    /// Calls show with the cached file of ref at once, or, after a transfer,
    /// with the downloaded file (empty when the transfer failed or none could
    /// be made); the downloaded asset is forgotten, its file kept. Nothing is
    /// called once receiver is gone. True when a transfer was started, so
    /// show comes later. The transfer accepts no more than the asset system's
    /// limit for pictures (AssetAPI::MaxTransferBytes("Texture")), whatever
    /// the reference's suffix.
    bool Load(Framework* framework, const QString& ref, QObject* receiver, std::function<void(const QString&)> show);

    /// The downloaded picture's file; the asset is forgotten, its file kept.
    QString TakeDownloaded(Framework* framework, AssetPtr asset);
}
