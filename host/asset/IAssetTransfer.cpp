/*
 * Stores the reference and type; all other members start at their defaults.
 */
#include "IAssetTransfer.h"

IAssetTransfer::IAssetTransfer(const QString& sourceUrl, const QString& assetType) :
    sourceUrl_(sourceUrl), assetType_(assetType)
{
}

IAssetTransfer::~IAssetTransfer() = default;
