// One fetch of one asset reference.
#pragma once

#include "AssetFwd.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <boost/enable_shared_from_this.hpp>

/// Made by AssetAPI::RequestAsset. Exactly one of Succeeded or Failed is
/// emitted, once, on the main thread and never inside RequestAsset, so
/// connecting after the call is safe. Several requests of the same reference
/// may share one transfer. Plug-ins may keep their own dynamic properties on it.
class IAssetTransfer : public QObject, public boost::enable_shared_from_this<IAssetTransfer>
{
    Q_OBJECT
public:
    IAssetTransfer(const QString& sourceUrl, const QString& assetType);
    ~IAssetTransfer() override;

    /// The reference fetched; equals the resulting asset's Name().
    QString SourceUrl() const { return sourceUrl_; }
    /// The requested type, or the type taken from the reference.
    QString AssetType() const { return assetType_; }
    /// The asset, once it exists (set before Succeeded).
    AssetPtr Asset() const { return asset_; }
    /// The storage the reference was fetched from; null for plain URLs.
    AssetStoragePtr Storage() const { return storage_.lock(); }

    bool IsFinished() const { return finished_; }
    bool HasFailed() const { return failed_; }
    /// The reason of a failure; empty otherwise.
    QString FailureReason() const { return failureReason_; }
    /// Bytes received so far.
    qint64 BytesReceived() const { return bytesReceived_; }
    /// Lowers the largest body this transfer accepts below the limit of its
    /// type (AssetAPI::MaxTransferBytes); never raises it. Call it right after
    /// RequestAsset: it counts for every requester sharing the transfer.
    void LimitSize(qint64 maxBytes)
    {
        if (maxBytes > 0 && (sizeLimit_ <= 0 || maxBytes < sizeLimit_))
            sizeLimit_ = maxBytes;
    }

signals:
    void Succeeded(AssetPtr asset);
    void Failed(IAssetTransfer* transfer, QString reason);

private:
    friend class AssetAPI;
    QString sourceUrl_;
    QString assetType_;
    AssetPtr asset_;
    AssetStorageWeakPtr storage_;
    bool finished_ = false;
    bool failed_ = false;
    bool forced_ = false;
    QString fetchUrl_;           // the HTTP address fetched (after storage resolution)
    QPointer<QObject> reply_;    // the network reply under way
    int redirects_ = 0;
    QString failureReason_;
    qint64 bytesReceived_ = 0;
    qint64 sizeLimit_ = 0;       // a requester's lower limit (LimitSize), 0: none
    bool createdAsset_ = false;  // the asset was made and registered by this transfer
    QMetaObject::Connection assetLoaded_, assetFailed_;  // while the asset finishes loading
};
