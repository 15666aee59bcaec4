// Skeleton assets ("OgreSkeleton"): ".skeleton" files.
#pragma once

#include "IAsset.h"

#include <OgreSkeleton.h>

#include <boost/shared_ptr.hpp>

/// ".skeleton" bytes read by Ogre::SkeletonSerializer into ogreSkeleton, named
/// by AssetAPI::SanitateAssetRef(Name()).
class OgreSkeletonAsset : public IAsset
{
    Q_OBJECT
public:
    OgreSkeletonAsset(AssetAPI* owner, const QString& type, const QString& name);
    ~OgreSkeletonAsset() override;

    static QStringList Extensions() { return {".skeleton"}; }
    /// True once content was received.
    bool IsLoaded() const override { return bool(ogreSkeleton); }
    bool SerializeTo(std::vector<u8>& data, const QString& serializationParameters = QString()) const override;

    Ogre::SkeletonPtr ogreSkeleton;

protected:
    bool DeserializeFromData(const u8* data, size_t numBytes, bool allowAsynchronous) override;
    void DoUnload() override;
};
typedef boost::shared_ptr<OgreSkeletonAsset> OgreSkeletonAssetPtr;
