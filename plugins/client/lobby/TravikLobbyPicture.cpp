/*
 * Turns picture files and asset references into images small enough for a card, without decoding
 * oversized ones. Load finds or fetches a reference and hands on a local path, which the reading
 * functions can then decode. Their decoding goes through one routine that checks the size in the
 * header before any pixels are read, then scales to the box. Load and ReadImageLater return true
 * when the callback is still to come and false when it has already run, so callers must be ready
 * for it during the call.
 */
#include "TravikLobbyPicture.h"

#include "AssetAPI.h"
#include "AssetCache.h"
#include "BoundedThreadPool.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"

#include <QFileInfo>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace TravikLobbyPicture
{
    namespace
    {
        /// The size the header announces when the picture may be decoded;
        /// an invalid size otherwise.
        QSize AllowedSize(QImageReader& reader)
        {
            // The size comes from the header. A format that does not announce one gives an empty
            // size and is refused.
            const QSize announced = reader.size();
            if (!reader.canRead() || announced.isEmpty() || announced.width() > cMaxPictureSide ||
                announced.height() > cMaxPictureSide ||
                qint64(announced.width()) * announced.height() > cMaxPicturePixels)
                return QSize();
            return announced;
        }

        /// Large decodes run here, two at a time, whatever the number of cards.
        QThreadPool* DecodePool()
        {
            // Created at first use and shared by all callers, so many cards loading together queue
            // up here.
            static BoundedThreadPool pool(2);
            return &pool;
        }
    }

    // FillBox and CoverBox cover the box, so 400x200 in a 100x100 box becomes 200x100, and small
    // pictures are enlarged. The other fit stays inside the box and never enlarges: 400x200
    // becomes 100x50. An empty box or source returns the source size.
    QSize DecodeSize(const QSize& source, const QSize& box, Fit fit)
    {
        if (box.isEmpty() || source.isEmpty())
            return source;
        if (fit == FillBox || fit == CoverBox)
        {
            const QSize scaled = source.scaled(box, Qt::KeepAspectRatioByExpanding);
            return QSize(std::max(1, scaled.width()), std::max(1, scaled.height()));
        }
        // The width rule first, then the height rule, each rounding up.
        double w = source.width(), h = source.height();
        if (w > box.width())
        {
            // The height must be computed before w is overwritten. 300x100 in a width of 100 gives
            // 33.3, rounded up to 34; the tiny subtraction keeps floating-point noise from pushing
            // an exact result up by one.
            h = std::ceil(h * box.width() / w - 1e-9);
            w = box.width();
        }
        if (h > box.height())
        {
            w = std::ceil(w * box.height() / h - 1e-9);
            h = box.height();
        }
        return QSize(std::max(1, int(w)), std::max(1, int(h)));
    }

    // Looks only at the header, so a file that passes can still fail when its pixels are read.
    bool CanDecode(const QString& path)
    {
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return false;
        QImageReader reader(path);
        return AllowedSize(reader).isValid();
    }

    namespace
    {
        QImage Decode(QImageReader& reader, const QSize& box, Fit fit)
        {
            const QSize announced = AllowedSize(reader);
            if (!announced.isValid())
                return QImage();
            const QSize size = DecodeSize(announced, box, fit);
            // Must be set before read, as the reader applies it while decoding.
            if (size != announced)
                reader.setScaledSize(size);
            QImage image = reader.read();
            if (image.isNull() || fit != FillBox || box.isEmpty())
                return image;
            // Only FillBox is cut to the box, around the centre: 200x100 in a 100x100 box is
            // copied from x = 50. CoverBox keeps what hangs over.
            const int w = std::min(box.width(), image.width()), h = std::min(box.height(), image.height());
            if (w == image.width() && h == image.height())
                return image;
            return image.copy((image.width() - w) / 2, (image.height() - h) / 2, w, h);
        }
    }

    QImage ReadImage(QIODevice* device, const QSize& box, Fit fit)
    {
        if (!device)
            return QImage();
        QImageReader reader(device);
        return Decode(reader, box, fit);
    }

    QImage ReadImage(const QString& path, const QSize& box, Fit fit)
    {
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return QImage();
        // The file's suffix helps find formats that their content alone
        // does not tell.
        QImageReader reader(path);
        return Decode(reader, box, fit);
    }

    // Decodes small pictures at once and large ones on the pool. An unusable picture calls show
    // with a null image. The key pointer is kept until the decode ends, so it must stay valid that
    // long, as a string literal does.
    bool ReadImageLater(const QString& path, const QSize& box, Fit fit, QObject* receiver,
                        std::function<void(const QImage&)> show, const char* key)
    {
        // A property not yet set reads as 0, so the first request is number 1. The number also
        // rises for immediate reads, which makes any older decode out of date.
        const int serial = receiver->property(key).toInt() + 1;
        receiver->setProperty(key, serial);
        QSize announced;
        if (!path.isEmpty() && QFileInfo(path).isFile())
        {
            QImageReader reader(path);
            announced = AllowedSize(reader);
        }
        if (!announced.isValid() || qint64(announced.width()) * announced.height() <= cWorkerPicturePixels)
        {
            show(announced.isValid() ? ReadImage(path, box, fit) : QImage());
            return false;
        }
        QFutureInterface<QImage> work;
        work.reportStarted();
        // The watcher goes with its receiver; a decode still running then
        // ends on its own and its result is dropped.
        auto* watcher = new QFutureWatcher<QImage>(receiver);
        // With the receiver as context, the lambda runs in the receiver's thread and not on the
        // pool.
        QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, receiver, key, serial, show]() {
            watcher->deleteLater();
            // If request 5 was made while 4 was decoding, the property holds 5 and the result of 4
            // is dropped.
            if (receiver->property(key).toInt() == serial)
                show(watcher->result());
        });
        // Set after connecting, so a decode that ends quickly cannot finish unnoticed.
        watcher->setFuture(work.future());
        DecodePool()->start([work, path, box, fit]() mutable {
            const QImage image = ReadImage(path, box, fit);
            work.reportResult(image);
            work.reportFinished();
        });
        return true;
    }

    // Calls show with a local path, or with an empty string on failure.
    bool Load(Framework* framework, const QString& ref, QObject* receiver, std::function<void(const QString&)> show)
    {
        Framework* fw = framework ? framework : Framework::instance;
        AssetAPI* asset = fw ? fw->Asset() : nullptr;
        if (!asset)
        {
            show(QString());
            return false;
        }
        const QString cached = asset->GetAssetCache() ? asset->GetAssetCache()->FindInCache(ref) : QString();
        // A cached file over the texture limit is not used; the reference is requested instead,
        // under the same limit.
        if (!cached.isEmpty() && QFileInfo(cached).size() <= asset->MaxTransferBytes("Texture"))
        {
            show(cached);
            return false;
        }
        AssetTransferPtr transfer = asset->RequestAsset(ref, "Binary", false);
        if (!transfer)
        {
            show(QString());
            return false;
        }
        // A picture whatever its reference's suffix says.
        transfer->LimitSize(asset->MaxTransferBytes("Texture"));
        // The receiver is the context, so neither callback runs once it has been destroyed.
        QObject::connect(transfer.get(), &IAssetTransfer::Succeeded, receiver,
                         [fw, show](AssetPtr downloaded) { show(TakeDownloaded(fw, downloaded)); });
        QObject::connect(transfer.get(), &IAssetTransfer::Failed, receiver,
                         [show](IAssetTransfer*, QString) { show(QString()); });
        return true;
    }

    // The asset only serves to bring the file to disk. Its path is read first, and the asset is
    // then dropped from the asset system if it is registered there.
    QString TakeDownloaded(Framework* framework, AssetPtr asset)
    {
        if (!asset)
            return QString();
        const QString path = asset->DiskSource();
        Framework* fw = framework ? framework : Framework::instance;
        if (fw && fw->Asset() && fw->Asset()->FindAsset(asset->Name()))
            fw->Asset()->ForgetAsset(asset, false);
        return path;
    }
}
