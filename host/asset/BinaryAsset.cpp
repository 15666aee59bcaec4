/*
 * Keeps an asset's content as a byte vector with a separate loaded flag, so that content of zero
 * bytes still counts as loaded and can be serialized, while an unloaded asset cannot.
 */
#include "BinaryAsset.h"

BinaryAsset::BinaryAsset(AssetAPI* owner, const QString& type, const QString& name) :
    IAsset(owner, type, name)
{
}

BinaryAsset::~BinaryAsset() = default;

bool BinaryAsset::SerializeTo(std::vector<u8>& out, const QString& /*serializationParameters*/) const
{
    if (!loaded_)
        return false;
    out = data;
    return true;
}

bool BinaryAsset::DeserializeFromData(const u8* bytes, size_t numBytes, bool /*allowAsynchronous*/)
{
    data.assign(bytes, bytes + numBytes);
    loaded_ = true;
    return true;
}

void BinaryAsset::DoUnload()
{
    data.clear();
    data.shrink_to_fit();
    loaded_ = false;
}
