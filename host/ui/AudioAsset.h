// Sound assets ("Audio"): the encoded file (OGG, WAV, MP3) kept as bytes.
#pragma once

#include "BinaryAsset.h"

#include <boost/shared_ptr.hpp>

class AudioAsset : public BinaryAsset
{
    Q_OBJECT
public:
    AudioAsset(AssetAPI* owner, const QString& type, const QString& name);
    ~AudioAsset() override;

    /// The file suffixes of the type.
    static QStringList Extensions();
};
typedef boost::shared_ptr<AudioAsset> AudioAssetPtr;
