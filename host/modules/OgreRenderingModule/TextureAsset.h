// Texture assets ("Texture"): images through the engine's codecs.
#pragma once

#include "IAsset.h"

#include <OgreTexture.h>

#include <QImage>

#include <boost/shared_ptr.hpp>

/// Images decoded by Ogre's codecs (DDS built in; PNG, JPEG, BMP, TGA through
/// the Codec_STBI plug-in the renderer loads) into ogreTexture, named
/// NameInternal(). The windowless render system has no textures: there every
/// load fails with WindowlessRefusal().
class TextureAsset : public IAsset
{
    Q_OBJECT
public:
    TextureAsset(AssetAPI* owner, const QString& type, const QString& name);
    ~TextureAsset() override;

    static QStringList Extensions();
    /// "textures need a render system with textures; the windowless render system has none"
    static QString WindowlessRefusal();

    bool IsLoaded() const override { return bool(ogreTexture); }
    /// The engine name of the texture: AssetAPI::SanitateAssetRef(Name()).
    QString NameInternal() const;
    int Width() const;
    int Height() const;

    /// One face and mip level of a texture as an RGBA image; null on failure.
    static QImage ToQImage(Ogre::Texture* texture, uint face = 0, uint mip = 0);

    bool SerializeTo(std::vector<u8>& data, const QString& serializationParameters = QString()) const override;

    Ogre::TexturePtr ogreTexture;

protected:
    bool DeserializeFromData(const u8* data, size_t numBytes, bool allowAsynchronous) override;
    void DoUnload() override;

private:
    std::vector<u8> source_;  // the encoded file, for SerializeTo
};
typedef boost::shared_ptr<TextureAsset> TextureAssetPtr;
