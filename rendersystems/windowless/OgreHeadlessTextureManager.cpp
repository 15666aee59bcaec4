#include "OgreHeadlessTextureManager.h"

#include <OgreException.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>

namespace Ogre
{
    HeadlessTextureManager::HeadlessTextureManager()
    {
        LogManager::getSingleton().logMessage("HeadlessTextureManager ctor", LML_TRIVIAL);
        // mResourceType was set by the TextureManager base.
        ResourceGroupManager::getSingleton()._registerResourceManager(mResourceType, this);
    }

    HeadlessTextureManager::~HeadlessTextureManager()
    {
        // The resource group manager may already be gone when the engine root
        // is torn down; otherwise it must not keep a pointer to this manager.
        if (ResourceGroupManager* rgm = ResourceGroupManager::getSingletonPtr())
            rgm->_unregisterResourceManager(mResourceType);
    }

    Resource* HeadlessTextureManager::createImpl(const String& /*name*/, ResourceHandle /*handle*/,
                                                 const String& /*group*/, bool /*isManual*/,
                                                 ManualResourceLoader* /*loader*/,
                                                 const NameValuePairList* /*createParams*/)
    {
        OGRE_EXCEPT(Exception::ERR_RENDERINGAPI_ERROR,
                    "HeadlessTextureManager cannot create resources. HeadlessRenderSystem is intended for "
                    "headless operation which does not require textures.",
                    "HeadlessTextureManager::createImpl");
    }

    PixelFormat HeadlessTextureManager::getNativeFormat(TextureType /*ttype*/, PixelFormat /*format*/,
                                                        int /*usage*/)
    {
        return PF_UNKNOWN;
    }

    bool HeadlessTextureManager::isHardwareFilteringSupported(TextureType /*ttype*/, PixelFormat /*format*/,
                                                              int /*usage*/, bool /*preciseFormatOnly*/)
    {
        return false;
    }
}
