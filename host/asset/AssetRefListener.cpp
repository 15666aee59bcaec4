/*
 * Turns a changing reference into one current request and one followed asset. HandleAssetRefChange
 * drops the old transfer before it starts a new one; success hands the asset to Follow, whose
 * connection then reports later loads. The asset is held only weakly, so Asset() turns null once
 * its other owners let go, while the transfer is owned until it answers or is replaced.
 */
#include "AssetRefListener.h"

#include "AssetAPI.h"
#include "IAsset.h"

AssetRefListener::AssetRefListener() = default;

AssetRefListener::~AssetRefListener()
{
    if (transfer_)
        transfer_->disconnect(this);
    QObject::disconnect(reloaded_);
}

void AssetRefListener::Follow(const AssetPtr& asset)
{
    QObject::disconnect(reloaded_);
    asset_ = asset;
    if (!asset)
        return;
    // A load of the followed asset while a transfer of this listener runs
    // is that transfer's answer: Loaded goes out once, with the transfer.
    reloaded_ = connect(asset.get(), &IAsset::Loaded, this, [this](AssetPtr loaded) {
        if (transfer_)
            return;
        AssetPtr current = asset_.lock();
        if (current && current->Name() == currentRef_)
            emit Loaded(loaded ? loaded : current);
    });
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
        Follow(AssetPtr());
        currentRef_.clear();
        return;
    }
    currentRef_ = assetApi->ResolveAssetRef(QString(), assetRef);
    // An asset already followed under the same reference stays followed, so Asset() can still
    // return it while the new transfer runs.
    if (AssetPtr current = asset_.lock())
        if (current->Name() != currentRef_)
            Follow(AssetPtr());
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
    // Cleared before the emit: a slot may call HandleAssetRefChange, and the transfer that this
    // starts must not be reset afterwards.
    transfer_.reset();
    Follow(asset);
    emit Loaded(asset);
}

void AssetRefListener::OnTransferFailed(IAssetTransfer* transfer, QString reason)
{
    if (!transfer_ || transfer != transfer_.get())
        return;
    // The signal passes a raw pointer, so this copy keeps the transfer alive during the emit.
    AssetTransferPtr keep = transfer_;
    transfer_->disconnect(this);
    transfer_.reset();
    emit TransferFailed(transfer, reason);
}
