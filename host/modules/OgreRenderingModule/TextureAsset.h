// Texture assets ("Texture"): images through the engine's codecs.
#pragma once

#include "IAsset.h"

#include <OgreTexture.h>

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <boost/shared_ptr.hpp>

class Framework;

/// How many pixels textures may have: one texture "texture pixels" (4096 x
/// 4096), the textures of a world together "texture pixels per world" (16
/// times that). Read from the settings file "darizi", section "rendering
/// limits"; a value that is no positive number keeps the default.
struct TextureLimits
{
    int pixelsPerTexture = 4096 * 4096;
    int pixelsPerWorld = 16 * 4096 * 4096;
    /// A picture of up to this many times pixelsPerTexture is decoded and
    /// scaled down to it; a larger one is refused.
    static const int ScaledDownAtMost = 4;
    static TextureLimits FromSettings(Framework* framework);
};

/// What the header of a texture's file tells before anything is decoded.
struct TexturePlan
{
    bool byQt = false;    ///< one of Qt's readers decodes it; else the engine's codecs
    QSize source;         ///< as the header announces it
    QSize decoded;        ///< the size it is decoded at
    qint64 pixels = 0;    ///< of the texture made (every face and slice)
    QString refusal;      ///< why it is not decoded; empty when it is
    QString scaledDown;   ///< the warning of a picture decoded smaller than its file
    QByteArray qtFormat;  ///< the Qt reader's format
};

/// Images decoded into ogreTexture, named NameInternal(): PNG, JPEG, BMP and
/// GIF by Qt's readers (on a worker thread when the load may finish later),
/// DDS, CRN, KTX and TGA by the engine's codecs (DDS built in, CRN our own,
/// the rest through the Codec_STBI plug-in the renderer loads). The size
/// each picture's header announces is checked against TextureLimits before
/// anything is decoded: a picture over the texture budget is decoded scaled
/// down to it (one warning naming it), one the engine's codecs read or one
/// too large to scale is refused, and so is one that would take the world's
/// textures (those of the asset system) over their budget. The windowless
/// render system has no textures: there every load fails with
/// WindowlessRefusal().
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

    /// The plan for the bytes of a file with the suffix (".png" ... or "" to
    /// go by the content) under the limits. Runs on any thread.
    static TexturePlan Plan(const QByteArray& bytes, const QString& suffix, const TextureLimits& limits);
    /// A picture of Qt's readers decoded as planned, as grey, RGB or RGBA of
    /// 8 bits (the engine texture's format); null when it does not decode or
    /// comes out larger than planned. Runs on any thread.
    static QImage DecodePlanned(const QByteArray& bytes, const TexturePlan& plan);

    /// The pixels the textures of the asset system hold or are decoding.
    static qint64 TakenPixels(const AssetAPI* assets);

    bool SerializeTo(std::vector<u8>& data, const QString& serializationParameters = QString()) const override;

    Ogre::TexturePtr ogreTexture;

protected:
    /// With allowAsynchronous, a picture of Qt's readers is decoded on a
    /// worker thread: Loaded or LoadFailed come later, on this thread.
    bool DeserializeFromData(const u8* data, size_t numBytes, bool allowAsynchronous) override;
    void DoUnload() override;

private:
    /// Makes the engine texture from a decoded picture; false with the load error set.
    bool CreateTexture(const QImage& decoded, const QByteArray& bytes);
    bool CreateTexture(Ogre::Image& image, const QByteArray& bytes);
    void TakePixels(qint64 pixels);
    void ReturnPixels(qint64& pixels);

    QByteArray source_;         // the encoded file, for SerializeTo
    qint64 pixelsHeld_ = 0;     // of ogreTexture, in the world's account
    qint64 pixelsPending_ = 0;  // of the decode under way
    int decodeSerial_ = 0;      // a decode whose serial is no longer this one is dropped
};
typedef boost::shared_ptr<TextureAsset> TextureAssetPtr;
