#include "TextureAsset.h"
#include "OgreAssetSupport.h"

#include "AssetAPI.h"
#include "LoggingFunctions.h"

#include <OgreDataStream.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreTextureManager.h>

TextureAsset::TextureAsset(AssetAPI* owner, const QString& type, const QString& name) : IAsset(owner, type, name)
{
}

TextureAsset::~TextureAsset()
{
    DoUnload();
}

QStringList TextureAsset::Extensions()
{
    return {".png", ".jpg", ".jpeg", ".bmp", ".gif", ".dds", ".tga", ".crn", ".ktx", ".tif", ".tiff"};
}

QString TextureAsset::WindowlessRefusal()
{
    return QStringLiteral("textures need a render system with textures; the windowless render system has none");
}

QString TextureAsset::NameInternal() const
{
    return AssetAPI::SanitateAssetRef(Name());
}

int TextureAsset::Width() const
{
    return ogreTexture ? int(ogreTexture->getWidth()) : 0;
}

int TextureAsset::Height() const
{
    return ogreTexture ? int(ogreTexture->getHeight()) : 0;
}

bool TextureAsset::DeserializeFromData(const u8* data, size_t numBytes, bool /*allowAsynchronous*/)
{
    QString unavailable = OgreRenderer::EngineUnavailableReason();
    if (unavailable.isEmpty() && OgreRenderer::IsWindowlessRenderSystem())
        unavailable = WindowlessRefusal();
    if (!unavailable.isEmpty())
    {
        SetLoadError(unavailable);
        return false;
    }

    // The codec by the file's suffix when it has a known one, else by the data's first bytes.
    QString filename, sub;
    AssetAPI::ParseAssetRef(Name(), nullptr, nullptr, nullptr, nullptr, &filename, &sub);
    // An entry of a zip bundle is named by its own suffix, not the zip's.
    if (!sub.isEmpty())
        filename = sub.mid(sub.lastIndexOf('/') + 1);
    filename = filename.left(filename.indexOf('?') < 0 ? filename.size() : filename.indexOf('?'));
    const int dot = filename.lastIndexOf('.');
    QString suffix = dot < 0 ? QString() : filename.mid(dot).toLower();
    if (!Extensions().contains(suffix))
        suffix.clear();

    const std::string name = NameInternal().toStdString();
    Ogre::TexturePtr texture;
    try
    {
        Ogre::Image image;
        Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(const_cast<u8*>(data), numBytes, false, true));
        image.load(stream, suffix.isEmpty() ? Ogre::String() : suffix.mid(1).toStdString());
        if (image.getWidth() == 0 || image.getHeight() == 0)
            OGRE_EXCEPT(Ogre::Exception::ERR_INVALIDPARAMS, "the image is empty", "TextureAsset");
        Ogre::TextureManager& manager = Ogre::TextureManager::getSingleton();
        if (Ogre::TexturePtr old = manager.getByName(name, OgreRenderer::AssetResourceGroup))
            manager.remove(old);
        texture = manager.loadImage(name, OgreRenderer::AssetResourceGroup, image);
    }
    catch (const std::exception& e)
    {
        if (Ogre::TextureManager* manager = Ogre::TextureManager::getSingletonPtr())
            OgreRenderer::RemoveQuietly(manager, manager->getByName(name, OgreRenderer::AssetResourceGroup));
        SetLoadError("Failed to load texture asset from raw data: " + QString::fromStdString(e.what()));
        return false;
    }
    ogreTexture = texture;
    source_.assign(data, data + numBytes);
    return true;
}

QImage TextureAsset::ToQImage(Ogre::Texture* texture, uint face, uint mip)
{
    if (!texture || face >= texture->getNumFaces() || mip > texture->getNumMipmaps())
        return QImage();
    try
    {
        const Ogre::HardwarePixelBufferSharedPtr& buffer = texture->getBuffer(face, mip);
        QImage image(int(buffer->getWidth()), int(buffer->getHeight()), QImage::Format_RGBA8888);
        if (image.isNull())
            return QImage();
        // Ogre's byte-order RGBA is QImage's RGBA8888.
        Ogre::PixelBox box(Ogre::uint32(buffer->getWidth()), Ogre::uint32(buffer->getHeight()), 1, Ogre::PF_BYTE_RGBA,
                           image.bits());
        box.rowPitch = Ogre::uint32(image.bytesPerLine() / 4);
        buffer->blitToMemory(box);
        return image;
    }
    catch (const std::exception& e)
    {
        LogError("TextureAsset::ToQImage: " + QString::fromStdString(e.what()));
        return QImage();
    }
}

bool TextureAsset::SerializeTo(std::vector<u8>& data, const QString& /*serializationParameters*/) const
{
    if (!ogreTexture || source_.empty())
        return false;
    data = source_;
    return true;
}

void TextureAsset::DoUnload()
{
    source_.clear();
    if (!ogreTexture)
        return;
    Ogre::TexturePtr texture = ogreTexture;
    ogreTexture.reset();
    OgreRenderer::RemoveQuietly(Ogre::TextureManager::getSingletonPtr(), texture);
}
