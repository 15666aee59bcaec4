// The engine's image codec for "crn": the installation's CRN container
// (CrnContainer.h) read into an Ogre image of DXT blocks with its mipmaps.
// Registered once per process by the renderer when it starts, beside the
// engine's DDS and STBI codecs.
#pragma once

#include <OgreImageCodec.h>

namespace OgreRenderer
{
    class CrnImageCodec : public Ogre::ImageCodec
    {
    public:
        /// Registers the codec with the engine unless a "crn" codec is there.
        static void Register();

        Ogre::String getType() const override { return "crn"; }
        Ogre::String magicNumberToFileExt(const char* magicNumberPtr, size_t maxbytes) const override;
        /// Fills the Ogre::Image* in output; throws Ogre::Exception for data
        /// that is not a sound container (the image is then left as it was).
        void decode(const Ogre::DataStreamPtr& input, const Ogre::Any& output) const override;
        using Ogre::ImageCodec::decode;
    };
}
