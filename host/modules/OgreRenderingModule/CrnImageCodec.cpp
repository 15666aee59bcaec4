/*
 * Hooks the CRN container into Ogre's codec registry so that the engine's image loading can take
 * such files. decode() reads the whole stream into memory, lets CrnContainer::Read() check and
 * inflate it, and copies the DXT blocks into the caller's image still compressed. Failures leave
 * as Ogre exceptions, with the container's own reason when it gave one.
 */
#include "CrnImageCodec.h"

#include "CrnContainer.h"

#include <OgreDataStream.h>
#include <OgreException.h>
#include <OgreImage.h>

#include <cstring>
#include <mutex>

namespace OgreRenderer
{
    namespace
    {
        /// A CRN file larger than this is refused before it is read.
        constexpr size_t cMaxFileBytes = 256u * 1024u * 1024u;
    }

    void CrnImageCodec::Register()
    {
        static std::once_flag once;
        static CrnImageCodec* codec = nullptr;
        // One codec object serves the whole process and is not deleted here, as Ogre's registry
        // keeps a plain pointer to it. The registry is still asked on each call, so the same
        // object can be registered again if it was taken out.
        std::call_once(once, []() { codec = new CrnImageCodec; });
        if (!Ogre::Codec::isCodecRegistered(codec->getType()))
            Ogre::Codec::registerCodec(codec);
    }

    Ogre::String CrnImageCodec::magicNumberToFileExt(const char* magicNumberPtr, size_t maxbytes) const
    {
        return CrnContainer::HasMagic(reinterpret_cast<const uint8_t*>(magicNumberPtr), maxbytes) ? "crn" : "";
    }

    void CrnImageCodec::decode(const Ogre::DataStreamPtr& input, const Ogre::Any& output) const
    {
        Ogre::Image* image = Ogre::any_cast<Ogre::Image*>(output);
        if (!input || !image)
            OGRE_EXCEPT(Ogre::Exception::ERR_INVALIDPARAMS, "no stream or image", "CrnImageCodec::decode");
        const size_t size = input->size();
        if (size > cMaxFileBytes)
            OGRE_EXCEPT(Ogre::Exception::ERR_INVALIDPARAMS, "CRN file larger than 256 MiB", "CrnImageCodec::decode");
        std::vector<uint8_t> bytes(size);
        // An empty stream skips the read and is then refused by the container's magic check.
        if (size && input->read(bytes.data(), size) != size)
            OGRE_EXCEPT(Ogre::Exception::ERR_INVALIDPARAMS, "CRN file cut short", "CrnImageCodec::decode");
        CrnContainer::Texture texture;
        std::string error;
        if (!CrnContainer::Read(bytes.data(), bytes.size(), texture, error))
            OGRE_EXCEPT(Ogre::Exception::ERR_INVALIDPARAMS, error, "CrnImageCodec::decode");
        Ogre::PixelFormat format = Ogre::PF_DXT1;
        if (texture.format == CrnContainer::Dxt3)
            format = Ogre::PF_DXT3;
        else if (texture.format == CrnContainer::Dxt5)
            format = Ogre::PF_DXT5;
        // Ogre's size of a compressed level is the container's: the blocks
        // copy as they stand.
        image->create(format, texture.width, texture.height, 1, 1, texture.levels - 1);
        // create() counts the mipmaps below the base level, so 9 container levels are passed as 8.
        // The sizes must agree before the copy, which could otherwise run past one of the two
        // buffers.
        if (image->getSize() != texture.blocks.size())
            OGRE_EXCEPT(Ogre::Exception::ERR_INTERNAL_ERROR, "CRN level sizes disagree with the engine's",
                        "CrnImageCodec::decode");
        std::memcpy(image->getData(), texture.blocks.data(), texture.blocks.size());
    }
}
