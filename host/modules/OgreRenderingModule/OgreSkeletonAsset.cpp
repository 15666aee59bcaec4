/*
 * Loads skeleton bytes into an Ogre skeleton resource, exports it again and removes it from Ogre's
 * manager. A load first tests that the engine is available and that the bytes pass
 * CheckSkeletonData, and only then drops the skeleton held so far. ogreSkeleton is set last, after
 * import and load succeeded, so the other methods can take a null pointer as "not loaded".
 */
#include "OgreSkeletonAsset.h"
#include "MeshCheck.h"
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
    const OgreRenderer::SkeletonCheckResult check = OgreRenderer::CheckSkeletonData(data, numBytes);
    if (!check.ok)
    {
        SetLoadError("Failed to load skeleton asset from raw data: " + check.reason);
        return false;
    }
    // The old resource must go first: create throws when the name is still taken in the group.
    DoUnload();
    Ogre::SkeletonPtr skeleton;
    try
    {
        skeleton = Ogre::SkeletonManager::getSingleton().create(AssetAPI::SanitateAssetRef(Name().toStdString()),
                                                                OgreRenderer::AssetResourceGroup, true);
        // The stream wants a non-const pointer but is opened read-only and does not free the
        // memory, as its last two arguments say. data or check owns the bytes and outlives it.
        u8* bytes = check.rewritten ? const_cast<u8*>(check.bytes.data()) : const_cast<u8*>(data);
        Ogre::DataStreamPtr stream(
            new Ogre::MemoryDataStream(bytes, check.rewritten ? check.bytes.size() : numBytes, false, true));
        Ogre::SkeletonSerializer().importSkeleton(stream, skeleton.get());
        skeleton->load();
    }
    catch (const std::exception& e)
    {
        // Takes out the half-filled resource, so that its name is free for a later attempt.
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
    // The local pointer keeps the resource alive during the removal, while the member already
    // reads as unloaded.
    Ogre::SkeletonPtr skeleton = ogreSkeleton;
    ogreSkeleton.reset();
    OgreRenderer::RemoveQuietly(Ogre::SkeletonManager::getSingletonPtr(), skeleton);
}
