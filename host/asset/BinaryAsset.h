// An asset that keeps its content as plain bytes.
#pragma once

#include "IAsset.h"

/// Type "Binary", and the stand-in for every type that has no factory of its
/// own: it keeps the bytes whatever they are. Can be built unregistered
/// (BinaryAsset(api, type, name)) and then filled with LoadFromFile.
class BinaryAsset : public IAsset
{
    Q_OBJECT
public:
    BinaryAsset(AssetAPI* owner, const QString& type, const QString& name);
    ~BinaryAsset() override;

    bool IsLoaded() const override { return loaded_; }
    bool SerializeTo(std::vector<u8>& data, const QString& serializationParameters = QString()) const override;

    /// The content.
    std::vector<u8> data;

protected:
    bool DeserializeFromData(const u8* bytes, size_t numBytes, bool allowAsynchronous) override;
    void DoUnload() override;

private:
    bool loaded_ = false;
};
