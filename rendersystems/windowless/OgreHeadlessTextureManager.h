// Texture manager of the windowless render system: it refuses every texture.
#pragma once

#include <OgreTextureManager.h>

namespace Ogre
{
    /// Registers itself with the resource group manager for the texture
    /// resource type on construction and withdraws that registration on
    /// destruction, so the engine never reaches a deleted manager.
    class HeadlessTextureManager : public TextureManager
    {
    public:
        HeadlessTextureManager();
        ~HeadlessTextureManager() override;

        /// Always PF_UNKNOWN: nothing has a native format here.
        PixelFormat getNativeFormat(TextureType ttype, PixelFormat format, int usage) override;
        bool isHardwareFilteringSupported(TextureType ttype, PixelFormat format, int usage,
                                          bool preciseFormatOnly = false) override;

    protected:
        /// Throws RenderingAPIException: no texture is ever created.
        Resource* createImpl(const String& name, ResourceHandle handle, const String& group, bool isManual,
                             ManualResourceLoader* loader, const NameValuePairList* createParams) override;
    };
}
