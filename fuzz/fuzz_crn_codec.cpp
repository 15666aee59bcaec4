// Fuzz target: the rendering module's image codec for "crn"
// (OgreRenderer::CrnImageCodec) over any bytes, as a texture asset of a world
// loads them.
// Properties: a refusal is an Ogre exception and leaves the image empty; an
// image that decodes is DXT1, DXT3 or DXT5 of 1..16384 pixels a side with at
// most its full chain of levels, its data exactly the engine's size of those
// levels; the blocks written again into a container decode to the same
// image, size, levels and bytes.
#include "FuzzSupport.h"

#include "CrnContainer.h"
#include "CrnImageCodec.h"

#include <OgreDataStream.h>
#include <OgreException.h>
#include <OgreImage.h>

#include <cstring>

namespace
{
    bool Decode(const uint8_t* data, size_t size, Ogre::Image& image, std::string& error)
    {
        static const OgreRenderer::CrnImageCodec codec;
        try
        {
            Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(const_cast<uint8_t*>(data), size, false, true));
            codec.decode(stream, &image);
            return true;
        }
        catch (const Ogre::Exception& e)
        {
            error = e.getDescription();
            return false;
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Ogre::Image image;
    std::string error;
    if (!Decode(data, size, image, error))
    {
        FUZZ_CHECK(!error.empty(), "a refusal says why");
        FUZZ_CHECK(image.getData() == nullptr && image.getWidth() == 0, "a refusal leaves the image empty");
        return 0;
    }
    const Ogre::PixelFormat format = image.getFormat();
    FUZZ_CHECK(format == Ogre::PF_DXT1 || format == Ogre::PF_DXT3 || format == Ogre::PF_DXT5, "a DXT format");
    const uint32_t w = image.getWidth(), h = image.getHeight();
    FUZZ_CHECK(w >= 1 && h >= 1 && w <= CrnContainer::cMaxDimension && h <= CrnContainer::cMaxDimension,
               "size in range");
    const uint32_t levels = image.getNumMipmaps() + 1;
    FUZZ_CHECK(levels <= CrnContainer::FullChainLevels(w, h), "levels within the chain");
    FUZZ_CHECK(image.getSize() == Ogre::Image::calculateSize(image.getNumMipmaps(), 1, w, h, 1, format),
               "the data is the engine's size of the levels");

    CrnContainer::Texture texture;
    texture.width = w;
    texture.height = h;
    texture.levels = levels;
    texture.format = format == Ogre::PF_DXT1 ? CrnContainer::Dxt1 : format == Ogre::PF_DXT3 ? CrnContainer::Dxt3
                                                                                            : CrnContainer::Dxt5;
    texture.blocks.assign(image.getData(), image.getData() + image.getSize());
    std::vector<uint8_t> again;
    FUZZ_CHECK(CrnContainer::Write(texture, again, error), "the blocks write again: " + error);
    Ogre::Image back;
    FUZZ_CHECK(Decode(again.data(), again.size(), back, error), "written again it decodes: " + error);
    FUZZ_CHECK(back.getWidth() == w && back.getHeight() == h && back.getNumMipmaps() == image.getNumMipmaps() &&
                   back.getFormat() == format,
               "written again it keeps its size, levels and format");
    FUZZ_CHECK(back.getSize() == image.getSize() && std::memcmp(back.getData(), image.getData(), image.getSize()) == 0,
               "written again it keeps its blocks");
    return 0;
}
