#include "AssetRefListener.h"

#include "AssetAPI.h"

AssetRefListener::AssetRefListener() = default;

AssetRefListener::~AssetRefListener()
{
    if (transfer_)
        transfer_->disconnect(this);
}

void AssetRefListener::HandleAssetRefChange(AssetAPI* assetApi, QString assetRef, const QString& assetType)
{
    if (transfer_)
    {
        transfer_->disconnect(this);
        transfer_.reset();
    }
    assetRef = assetRef.trimmed();
    if (!assetApi || assetRef.isEmpty())
    {
        asset_.reset();
        currentRef_.clear();
        return;
    }
    currentRef_ = assetApi->ResolveAssetRef(QString(), assetRef);
    if (AssetPtr current = asset_.lock())
        if (current->Name() != currentRef_)
            asset_.reset();
    transfer_ = assetApi->RequestAsset(currentRef_, assetType, false);
    if (!transfer_)
        return;
    connect(transfer_.get(), &IAssetTransfer::Succeeded, this, &AssetRefListener::OnTransferSucceeded);
    connect(transfer_.get(), &IAssetTransfer::Failed, this, &AssetRefListener::OnTransferFailed);
}

AssetPtr AssetRefListener::Asset() const
{
    return asset_.lock();
}

void AssetRefListener::OnTransferSucceeded(AssetPtr asset)
{
    if (!transfer_ || sender() != transfer_.get())
        return;
    transfer_->disconnect(this);
    transfer_.reset();
    asset_ = asset;
    emit Loaded(asset);
}

void AssetRefListener::OnTransferFailed(IAssetTransfer* transfer, QString reason)
{
    if (!transfer_ || transfer != transfer_.get())
        return;
    AssetTransferPtr keep = transfer_;
    transfer_->disconnect(this);
    transfer_.reset();
    emit TransferFailed(transfer, reason);
}
