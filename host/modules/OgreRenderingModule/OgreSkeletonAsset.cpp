#include "OgreSkeletonAsset.h"
#include "OgreAssetSupport.h"

#include "AssetAPI.h"
#include "LoggingFunctions.h"

#include <OgreDataStream.h>
#include <OgreSkeletonManager.h>
#include <OgreSkeletonSerializer.h>


OgreSkeletonAsset::OgreSkeletonAsset(AssetAPI* owner, const QString& type, const QString& name) :
    IAsset(owner, type, name)
{
}

OgreSkeletonAsset::~OgreSkeletonAsset()
{
    DoUnload();
}

bool OgreSkeletonAsset::DeserializeFromData(const u8* data, size_t numBytes, bool /*allowAsynchronous*/)
{
    const QString unavailable = OgreRenderer::EngineUnavailableReason();
    if (!unavailable.isEmpty())
    {
        SetLoadError(unavailable);
        return false;
    }
    DoUnload();
    Ogre::SkeletonPtr skeleton;
    try
    {
        skeleton = Ogre::SkeletonManager::getSingleton().create(AssetAPI::SanitateAssetRef(Name().toStdString()),
                                                                OgreRenderer::AssetResourceGroup, true);
        Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(const_cast<u8*>(data), numBytes, false, true));
        Ogre::SkeletonSerializer().importSkeleton(stream, skeleton.get());
        skeleton->load();
    }
    catch (const std::exception& e)
    {
        OgreRenderer::RemoveQuietly(Ogre::SkeletonManager::getSingletonPtr(), skeleton);
        SetLoadError("Failed to load skeleton asset from raw data: " + QString::fromStdString(e.what()));
        return false;
    }
    ogreSkeleton = skeleton;
    return true;
}

bool OgreSkeletonAsset::SerializeTo(std::vector<u8>& data, const QString& /*serializationParameters*/) const
{
    if (!ogreSkeleton)
        return false;
    return OgreRenderer::BytesWrittenByEngine(
        [this](const std::string& path) { Ogre::SkeletonSerializer().exportSkeleton(ogreSkeleton.get(), path); }, data,
        Name());
}

void OgreSkeletonAsset::DoUnload()
{
    if (!ogreSkeleton)
        return;
    Ogre::SkeletonPtr skeleton = ogreSkeleton;
    ogreSkeleton.reset();
    OgreRenderer::RemoveQuietly(Ogre::SkeletonManager::getSingletonPtr(), skeleton);
}
