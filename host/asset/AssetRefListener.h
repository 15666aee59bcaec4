// Keeps the one asset that a reference (e.g. a component attribute) points at.
#pragma once

#include "AssetFwd.h"

#include <QObject>
#include <QString>

/// Give it each new value of the reference; it requests the asset and emits
/// Loaded or TransferFailed for the latest value only. An empty reference
/// drops the asset.
class AssetRefListener : public QObject
{
    Q_OBJECT
public:
    AssetRefListener();
    ~AssetRefListener() override;

    /// Requests assetRef (type empty: from the reference).
    void HandleAssetRefChange(AssetAPI* assetApi, QString assetRef, const QString& assetType = QString());
    /// The asset last loaded for the current reference; null before that.
    AssetPtr Asset() const;
    /// The current reference as requested (after resolution against the default storage).
    QString CurrentRef() const { return currentRef_; }

signals:
    void Loaded(AssetPtr asset);
    void TransferFailed(IAssetTransfer* transfer, QString reason);

private slots:
    void OnTransferSucceeded(AssetPtr asset);
    void OnTransferFailed(IAssetTransfer* transfer, QString reason);

private:
    AssetWeakPtr asset_;
    AssetTransferPtr transfer_;
    QString currentRef_;
};
