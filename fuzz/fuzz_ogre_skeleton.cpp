// Fuzz target: ".skeleton" bytes through the skeleton check and, when it
// accepts them, through Ogre's skeleton reader under the windowless render
// system, as OgreSkeletonAsset loads them; then the binding pose and every
// animation are applied, as an animated mesh would. Engine exceptions are
// fine; crashes, assertions and hangs are not. Link with OgreRenderingModule.
#include "HeadlessOgre.h"
#include "MeshCheck.h"

#include <OgreAnimation.h>
#include <OgreDataStream.h>
#include <OgreSkeleton.h>
#include <OgreSkeletonManager.h>
#include <OgreSkeletonSerializer.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One engine for the whole run; it is never shut down (the process ends).
    static OgreRenderer::HeadlessOgre* ogre = new OgreRenderer::HeadlessOgre;
    (void)ogre;
    const OgreRenderer::SkeletonCheckResult check = OgreRenderer::CheckSkeletonData(data, size);
    if (!check.ok)
        return 0;
    std::vector<u8> bytes = check.rewritten ? check.bytes : std::vector<u8>(data, data + size);
    Ogre::SkeletonPtr skeleton;
    try
    {
        skeleton = Ogre::SkeletonManager::getSingleton().create("fuzz-skeleton", Ogre::RGN_DEFAULT, true);
        Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(bytes.data(), bytes.size(), false, true));
        Ogre::SkeletonSerializer().importSkeleton(stream, skeleton.get());
        skeleton->load();
        if (int(skeleton->getNumBones()) != check.numBones)
            std::abort();
        for (unsigned short i = 0; i < skeleton->getNumAnimations(); ++i)
            skeleton->getAnimation(i)->apply(skeleton.get(), 0.5f);
        skeleton->reset(true);
    }
    catch (const std::exception&)
    {
    }
    if (skeleton)
        Ogre::SkeletonManager::getSingleton().remove(skeleton);
    return 0;
}
