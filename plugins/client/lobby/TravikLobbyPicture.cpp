#include "TravikLobbyPicture.h"

#include "AssetAPI.h"
#include "AssetCache.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"

#include <QFileInfo>
#include <QImageReader>

namespace TravikLobbyPicture
{
    QImage ReadImage(const QString& path)
    {
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return QImage();
        QImageReader reader(path);
        const QSize announced = reader.size();
        if (!reader.canRead() || announced.width() > cMaxPictureSide || announced.height() > cMaxPictureSide)
            return QImage();
        return reader.read();
    }

    QPixmap Read(const QString& path)
    {
        QPixmap picture;
        const QImage image = ReadImage(path);
        if (!image.isNull())
            picture = QPixmap::fromImage(image);
        if (!picture.isNull() && (picture.width() < 50 || picture.height() < 50))
            picture = picture.scaled(50, 50, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        return picture;
    }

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
        if (!cached.isEmpty())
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
        QObject::connect(transfer.get(), &IAssetTransfer::Succeeded, receiver,
                         [fw, show](AssetPtr downloaded) { show(TakeDownloaded(fw, downloaded)); });
        QObject::connect(transfer.get(), &IAssetTransfer::Failed, receiver,
                         [show](IAssetTransfer*, QString) { show(QString()); });
        return true;
    }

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
