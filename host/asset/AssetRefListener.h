// Keeps the one asset that a reference (e.g. a component attribute) points at.
#pragma once

#include "AssetFwd.h"

#include <QObject>
#include <QString>

/// Give it each new value of the reference; it requests the asset and emits
/// Loaded or TransferFailed for the latest value only. An empty reference
/// drops the asset. Once there, the asset is followed: each later load of it
/// (a reload, a save, a discarded edit, a storage's change) emits Loaded
/// again, so what shows the asset shows its new content.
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
    /// Follows asset (none: stops following).
    void Follow(const AssetPtr& asset);

    AssetWeakPtr asset_;
    QMetaObject::Connection reloaded_;
    AssetTransferPtr transfer_;
    QString currentRef_;
};
