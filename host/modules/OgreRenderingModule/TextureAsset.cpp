/*
 * Turns the bytes of a picture file into an Ogre texture within pixel budgets. Plan reads the
 * header and decides whether the picture is refused, kept at its size or scaled down.
 * DeserializeFromData then books the planned pixels and decodes through Qt, on a thread pool when
 * allowed, or through Ogre's codecs; both ways end in CreateTexture. Booked pixels are pending
 * until the texture exists, then held until it is replaced or unloaded. A serial number tells a
 * finished decode whether a later load or unload has overtaken it.
 */
#include "TextureAsset.h"
#include "OgreAssetSupport.h"

#include "AssetAPI.h"
#include "BoundedThreadPool.h"
#include "ConfigAPI.h"
#include "CrnContainer.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "PositiveSetting.h"

#include <OgreDataStream.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreTextureManager.h>

#include <QBuffer>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QHash>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    /// The formats Qt's readers decode for textures.
    bool IsQtTextureFormat(const QByteArray& format)
    {
        return format == "png" || format == "jpeg" || format == "jpg" || format == "bmp" || format == "gif";
    }

    /// Width, height and faces times slices from the headers of the formats
    /// the engine's codecs read; false when the header is not one of them.
    bool EngineHeader(const QByteArray& bytes, const QString& suffix, qint64& width, qint64& height, qint64& layers)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.constData());
        const size_t n = size_t(bytes.size());
        layers = 1;
        // The magic and the fixed DDS header take 128 bytes together, so the offsets read below
        // all lie inside the data.
        if (n >= 128 && std::memcmp(p, "DDS ", 4) == 0)
        {
            height = CrnContainer::ReadU32(p + 12);
            width = CrnContainer::ReadU32(p + 16);
            const uint32_t flags = CrnContainer::ReadU32(p + 8), caps2 = CrnContainer::ReadU32(p + 112);
            if ((flags & 0x800000u) && (caps2 & 0x200000u))  // a volume: its depth
                layers = std::max<qint64>(1, CrnContainer::ReadU32(p + 24));
            // Six faces are counted whichever face bits are set: a 512x512 cube map counts as 512
            // * 512 * 6 = 1572864 pixels.
            if (caps2 & 0x200u)  // a cube map
                layers *= 6;
            return true;
        }
        if (CrnContainer::HasMagic(p, n) && n >= CrnContainer::cHeaderSize)
        {
            width = CrnContainer::ReadU32(p + 8);
            height = CrnContainer::ReadU32(p + 12);
            return true;
        }
        static const uint8_t ktx[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
        if (n >= 64 && std::memcmp(p, ktx, 12) == 0)
        {
            // The KTX byte-order mark reads as 0x04030201 when no swap is needed. Otherwise each
            // field is reversed: 0x00020000 becomes 0x00000200, a side of 512.
            const bool swapped = CrnContainer::ReadU32(p + 12) != 0x04030201u;
            auto read = [p, swapped](size_t at) {
                const uint32_t v = CrnContainer::ReadU32(p + at);
                return swapped ? (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24) : v;
            };
            width = read(36);
            // KTX writes 0 for a dimension or array count that the texture does not use, so zeros
            // count as 1 and do not wipe out the product.
            height = std::max<uint32_t>(1, read(40));
            // Depth, faces and array elements: three 32-bit counts, whose
            // product may pass 64 bits (it then counts as the most there is).
            const double product = double(std::max<uint32_t>(1, read(44))) * std::max<uint32_t>(1, read(52)) *
                                   std::max<uint32_t>(1, read(48));
            // The range is tested on the double, because converting a double too large for qint64
            // is undefined.
            layers = product > 9e18 ? std::numeric_limits<qint64>::max() : qint64(product);
            return true;
        }
        // TGA has no signature at its start, so the suffix alone selects it, after the formats
        // that can be told by their content.
        if (suffix == ".tga" && n >= 18)
        {
            width = CrnContainer::ReadU16(p + 12);
            height = CrnContainer::ReadU16(p + 14);
            return true;
        }
        return false;
    }

    /// A reader of the bytes in the format the suffix names, else in the one
    /// their content shows (a file may be named for another format).
    void OpenReader(QImageReader& reader, QBuffer& buffer, const QByteArray& bytes, const QByteArray& format)
    {
        // The reader only points at the buffer, so the buffer must outlive it; callers declare the
        // buffer first, which destroys it last.
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setFormat(format);
        if (format.isEmpty() || reader.canRead())
            return;
        // Rewinds and clears the format, so that detection by content starts from the first byte.
        buffer.seek(0);
        reader.setDevice(&buffer);
        reader.setFormat(QByteArray());
    }

    QString Size(qint64 w, qint64 h)
    {
        return QString("%1x%2").arg(w).arg(h);
    }
}

// Works from the header alone, before memory for pixels is spent. A non-empty refusal means the
// picture must not be decoded; otherwise decoded is the size to decode to and pixels the amount to
// book.
TexturePlan TextureAsset::Plan(const QByteArray& bytes, const QString& suffix, const TextureLimits& limits)
{
    TexturePlan plan;
    const qint64 budget = limits.pixelsPerTexture;
    const QString setting = QString(" (section \"rendering limits\", \"texture pixels\")");
    QBuffer buffer;
    QImageReader reader;
    OpenReader(reader, buffer, bytes, suffix.mid(1).toLatin1());
    qint64 width = 0, height = 0, layers = 1;
    // A format that Qt can read but the list lacks, such as TGA through an image plug-in, still
    // takes the engine branch, so installed plug-ins do not change which decoder is used.
    if (reader.canRead() && IsQtTextureFormat(reader.format()))
    {
        plan.byQt = true;
        plan.qtFormat = reader.format();
        const QSize announced = reader.size();
        if (announced.isEmpty())
        {
            plan.refusal = "the size of the picture cannot be read from its header";
            return plan;
        }
        width = announced.width();
        height = announced.height();
    }
    else if (!EngineHeader(bytes, suffix, width, height, layers))
    {
        plan.refusal = "the size of the picture cannot be read from its header";
        return plan;
    }
    if (width <= 0 || height <= 0)
    {
        plan.refusal = "the picture's header announces no pixels";
        return plan;
    }
    // QSize holds ints, so sides from 32-bit headers are clamped here; the budget is checked with
    // the unclamped values below.
    plan.source = QSize(int(std::min<qint64>(width, INT_MAX)), int(std::min<qint64>(height, INT_MAX)));
    plan.decoded = plan.source;
    // Headers of the engine's formats hold 32-bit sides and counts: a product
    // past 64 bits counts as the most there is.
    const qint64 pixels = double(width) * double(height) * double(layers) > 9e18
                              ? std::numeric_limits<qint64>::max()
                              : width * height * layers;
    plan.pixels = pixels;
    if (pixels <= budget)
        return plan;
    if (!plan.byQt)
    {
        plan.refusal = "its " + Size(width, height) + " pixels are over the texture budget of " +
                       QString::number(budget) + setting + ", and a texture of its format is not scaled down";
        return plan;
    }
    if (pixels > budget * TextureLimits::ScaledDownAtMost)
    {
        plan.refusal = "its " + Size(width, height) + " pixels are more than " +
                       QString::number(TextureLimits::ScaledDownAtMost) + " times the texture budget of " +
                       QString::number(budget) + setting;
        return plan;
    }
    // The aspect kept, the sides rounded down until the budget holds.
    const double scale = std::sqrt(double(budget) / double(pixels));
    // With a budget of 1000000, a 2000x1000 picture has a scale of about 0.7071 and becomes
    // 1414x707, which is 999698 pixels. A side that would round to 0 is kept at 1.
    qint64 w = std::max<qint64>(1, qint64(std::floor(width * scale))),
           h = std::max<qint64>(1, qint64(std::floor(height * scale)));
    // Keeping a thin picture's short side at 1 can leave the long side over the budget: with a
    // budget of 100, 400x1 scales to 200x1 and is cut to 100x1 here.
    w = std::min(w, budget);
    h = std::min(h, budget);
    // Whatever rounding leaves over the budget comes off the longer side. Integer division keeps
    // the product within it: 4x3 under a budget of 10 becomes 3x3.
    if (w * h > budget)
    {
        if (w >= h)
            w = std::max<qint64>(1, budget / h);
        else
            h = std::max<qint64>(1, budget / w);
    }
    plan.decoded = QSize(int(w), int(h));
    plan.pixels = w * h;
    plan.scaledDown = "its " + Size(width, height) + " pixels are over the texture budget of " +
                      QString::number(budget) + setting + ": scaled down to " + Size(w, h);
    return plan;
}

// Uses nothing but its arguments, so it can run on a pool thread even after the asset is gone. A
// null image is how it reports failure, and CreateTexture turns that into the load error.
QImage TextureAsset::DecodePlanned(const QByteArray& bytes, const TexturePlan& plan)
{
    if (!plan.byQt || !plan.refusal.isEmpty() || plan.decoded.isEmpty())
        return QImage();
    QBuffer buffer;
    QImageReader reader;
    OpenReader(reader, buffer, bytes, plan.qtFormat);
    // The reader scales as part of read(), so the image comes back at the planned size.
    if (plan.decoded != plan.source)
        reader.setScaledSize(plan.decoded);
    QImage image = reader.read();
    // Only the planned pixels were booked, so a picture that decodes to more than that is dropped.
    if (image.isNull() || qint64(image.width()) * image.height() > qint64(plan.decoded.width()) * plan.decoded.height())
        return QImage();
    // The result has one of three formats, the ones CreateTexture maps to Ogre's; a new format
    // here needs a matching case there. 16-bit grey is reduced to 8 bits.
    if (image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Grayscale16)
        return image.convertToFormat(QImage::Format_Grayscale8);
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
}

namespace
{
    /// Texture decodes run here, two at a time, whatever the number of textures.
    QThreadPool* DecodePool()
    {
        static BoundedThreadPool pool(2);
        return &pool;
    }

    /// The pixels held by the textures of each asset system.
    QHash<const AssetAPI*, qint64>& Account()
    {
        // No lock guards this table, so it must stay off the decode threads. The AssetAPI pointers
        // serve as keys and are not dereferenced through it.
        static QHash<const AssetAPI*, qint64> account;
        return account;
    }
}

TextureLimits TextureLimits::FromSettings(Framework* framework)
{
    TextureLimits limits;
    ConfigAPI* config = framework ? framework->Config() : nullptr;
    ReadPositiveSetting(config, ConfigAPI::FILE_FRAMEWORK, "rendering limits", "texture pixels", limits.pixelsPerTexture,
                        "Rendering");
    ReadPositiveSetting(config, ConfigAPI::FILE_FRAMEWORK, "rendering limits", "texture pixels per world",
                        limits.pixelsPerWorld, "Rendering");
    return limits;
}

TextureAsset::TextureAsset(AssetAPI* owner, const QString& type, const QString& name) : IAsset(owner, type, name)
{
}

TextureAsset::~TextureAsset()
{
    // A base class destructor can no longer reach this class's DoUnload, so the booked pixels and
    // the Ogre texture are given back here.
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

qint64 TextureAsset::TakenPixels(const AssetAPI* assets)
{
    // An asset system without an entry counts as 0, and the lookup does not add one.
    return Account().value(assets);
}

void TextureAsset::TakePixels(qint64 pixels)
{
    Account()[GetAssetAPI()] += pixels;
}

// Zeroes the counter passed in, pixelsPending_ or pixelsHeld_, so returning the same pixels twice
// has no effect. The account does not drop below zero, and its entry is erased when it gets there.
void TextureAsset::ReturnPixels(qint64& pixels)
{
    if (!pixels)
        return;
    auto it = Account().find(GetAssetAPI());
    if (it != Account().end())
    {
        *it -= std::min(pixels, *it);
        if (!*it)
            Account().erase(it);
    }
    pixels = 0;
}

// True means either that the texture is made or that a decode has started; in the second case the
// outcome arrives later through FinishAsynchronousLoad or FailAsynchronousLoad.
bool TextureAsset::DeserializeFromData(const u8* data, size_t numBytes, bool allowAsynchronous)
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
    // Cuts off a query, which would otherwise end up in the suffix: "wall.png?v=2" becomes
    // "wall.png".
    filename = filename.left(filename.indexOf('?') < 0 ? filename.size() : filename.indexOf('?'));
    const int dot = filename.lastIndexOf('.');
    QString suffix = dot < 0 ? QString() : filename.mid(dot).toLower();
    if (!Extensions().contains(suffix))
        suffix.clear();

    // A deep copy: the caller's data need not outlive this call, while the pool thread reads these
    // bytes later and CreateTexture keeps them as source_.
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(numBytes));
    AssetAPI* assets = GetAssetAPI();
    const TextureLimits limits = TextureLimits::FromSettings(assets ? assets->GetFramework() : nullptr);
    const TexturePlan plan = Plan(bytes, suffix, limits);
    // Returning before the serial changes leaves the texture held now, and any decode under way,
    // as they were.
    if (!plan.refusal.isEmpty())
    {
        SetLoadError("the texture is refused: " + plan.refusal);
        return false;
    }
    // A decode under way is dropped; the texture held now gives its pixels
    // back once the new one is made.
    ++decodeSerial_;
    ReturnPixels(pixelsPending_);
    // The texture being replaced does not count against its successor. With a world budget of 100,
    // 60 taken and 20 of them held here, a new texture of 50 passes, as 40 + 50 = 90.
    const qint64 othersHold = TakenPixels(assets) - pixelsHeld_;
    if (othersHold + plan.pixels > qint64(limits.pixelsPerWorld))
    {
        SetLoadError("the texture is refused: its " + Size(plan.decoded.width(), plan.decoded.height()) +
                     " pixels would take the world's textures over their budget of " +
                     QString::number(limits.pixelsPerWorld) +
                     " pixels (section \"rendering limits\", \"texture pixels per world\")");
        return false;
    }
    if (!plan.scaledDown.isEmpty())
        LogWarning("TextureAsset: \"" + Name() + "\": " + plan.scaledDown + ".");
    // Booked before decoding, so that other textures loaded in the meantime see these pixels as
    // taken. Each failure from here on has to return them.
    pixelsPending_ = plan.pixels;
    TakePixels(pixelsPending_);

    if (plan.byQt && allowAsynchronous)
    {
        BeginAsynchronousLoad();
        const int serial = decodeSerial_;
        QFutureInterface<QImage> work;
        work.reportStarted();
        // The watcher goes with the asset; a decode still running then ends
        // on its own and its picture is dropped.
        auto* watcher = new QFutureWatcher<QImage>(this);
        // With this asset as the context object, the handler runs in the asset's thread, not on
        // the pool, and is disconnected when the asset is destroyed. Ogre and the pixel account
        // are therefore touched only there.
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial, bytes]() {
            watcher->deleteLater();
            // Whatever changed the serial has already returned this decode's pixels;
            // pixelsPending_ may now belong to a newer load, so it must not be touched here.
            if (serial != decodeSerial_ || !IsLoadPending())
                return;
            if (CreateTexture(watcher->result(), bytes))
                FinishAsynchronousLoad();
            else
                FailAsynchronousLoad(LoadError());
        });
        // Set after connecting, so that a finished signal cannot be missed.
        watcher->setFuture(work.future());
        // Captures copies and not the asset. The copy of work shares its state with the one the
        // watcher follows, so the result reaches the watcher from the pool thread.
        DecodePool()->start([work, bytes, plan]() mutable {
            work.reportResult(DecodePlanned(bytes, plan));
            work.reportFinished();
        });
        return true;
    }
    if (plan.byQt)
        return CreateTexture(DecodePlanned(bytes, plan), bytes);

    Ogre::Image image;
    try
    {
        // The stream reads the caller's memory in place: it does not free it on close and is
        // opened read-only, which makes the const_cast acceptable.
        Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(const_cast<u8*>(data), numBytes, false, true));
        image.load(stream, suffix.isEmpty() ? Ogre::String() : suffix.mid(1).toStdString());
    }
    catch (const std::exception& e)
    {
        ReturnPixels(pixelsPending_);
        SetLoadError("Failed to load texture asset from raw data: " + QString::fromStdString(e.what()));
        return false;
    }
    return CreateTexture(image, bytes);
}

bool TextureAsset::CreateTexture(const QImage& decoded, const QByteArray& bytes)
{
    if (decoded.isNull())
    {
        ReturnPixels(pixelsPending_);
        SetLoadError("Failed to load texture asset from raw data: the picture does not decode");
        return false;
    }
    Ogre::PixelFormat format = Ogre::PF_BYTE_RGBA;
    if (decoded.format() == QImage::Format_Grayscale8)
        format = Ogre::PF_L8;
    else if (decoded.format() == QImage::Format_RGB888)
        format = Ogre::PF_BYTE_RGB;
    Ogre::Image image(format, Ogre::uint32(decoded.width()), Ogre::uint32(decoded.height()));
    const size_t row = Ogre::PixelUtil::getNumElemBytes(format) * size_t(decoded.width());
    // Copied row by row because QImage pads each line to a multiple of 4 bytes while the Ogre
    // image is packed: an RGB row 5 pixels wide has 15 bytes of pixels in a 16-byte line.
    for (int y = 0; y < decoded.height(); ++y)
        std::memcpy(image.getData() + row * size_t(y), decoded.constScanLine(y), row);
    return CreateTexture(image, bytes);
}

// Both decode paths end here with their pixels still pending. Success turns them into held pixels,
// failure returns them and sets the load error.
bool TextureAsset::CreateTexture(Ogre::Image& image, const QByteArray& bytes)
{
    const std::string name = NameInternal().toStdString();
    Ogre::TexturePtr texture;
    try
    {
        // Thrown rather than returned, so that the catch below does the clean-up for these checks
        // as well as for Ogre's own errors.
        if (image.getWidth() == 0 || image.getHeight() == 0)
            OGRE_EXCEPT(Ogre::Exception::ERR_INVALIDPARAMS, "the image is empty", "TextureAsset");
        // The header is what the codecs decode by; a picture larger than it
        // said is never made a texture.
        if (qint64(image.getWidth()) * qint64(image.getHeight()) * qint64(image.getDepth()) * qint64(image.getNumFaces()) >
            pixelsPending_)
            OGRE_EXCEPT(Ogre::Exception::ERR_INVALIDPARAMS, "the image is larger than its header said", "TextureAsset");
        // A resource name can be used only once in a group, so the old texture leaves the manager
        // before the new one is loaded. ogreTexture still refers to the old one until the load has
        // succeeded.
        Ogre::TextureManager& manager = Ogre::TextureManager::getSingleton();
        if (Ogre::TexturePtr old = manager.getByName(name, OgreRenderer::AssetResourceGroup))
            manager.remove(old);
        texture = manager.loadImage(name, OgreRenderer::AssetResourceGroup, image);
    }
    catch (const std::exception& e)
    {
        // A load that failed midway may have left a texture registered under this name.
        if (Ogre::TextureManager* manager = Ogre::TextureManager::getSingletonPtr())
            OgreRenderer::RemoveQuietly(manager, manager->getByName(name, OgreRenderer::AssetResourceGroup));
        ReturnPixels(pixelsPending_);
        SetLoadError("Failed to load texture asset from raw data: " + QString::fromStdString(e.what()));
        return false;
    }
    ogreTexture = texture;
    source_ = bytes;
    // The old texture's pixels are returned first; the pending ones then become held without a
    // change to the account, which already includes them.
    ReturnPixels(pixelsHeld_);
    pixelsHeld_ = pixelsPending_;
    pixelsPending_ = 0;
    return true;
}

QImage TextureAsset::ToQImage(Ogre::Texture* texture, uint face, uint mip)
{
    // Ogre's mipmap count leaves out the base level, so mip may equal it: with 3 mipmaps, levels 0
    // to 3 exist.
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
        // Ogre counts the row pitch in pixels, not bytes, and each pixel here has 4 bytes.
        box.rowPitch = Ogre::uint32(image.bytesPerLine() / 4);
        // The blit converts from the texture's own format to that of the box.
        buffer->blitToMemory(box);
        return image;
    }
    catch (const std::exception& e)
    {
        LogError("TextureAsset::ToQImage: " + QString::fromStdString(e.what()));
        return QImage();
    }
}

// Hands back the file's bytes as they were loaded, without encoding the texture again, so a
// picture that was scaled down is written at its source size.
bool TextureAsset::SerializeTo(std::vector<u8>& data, const QString& /*serializationParameters*/) const
{
    if (!ogreTexture || source_.isEmpty())
        return false;
    data.assign(source_.constData(), source_.constData() + source_.size());
    return true;
}

// May run more than once: returned counters are zero, and a missing texture ends it early.
void TextureAsset::DoUnload()
{
    // A decode under way ends unseen.
    ++decodeSerial_;
    ReturnPixels(pixelsPending_);
    ReturnPixels(pixelsHeld_);
    source_.clear();
    if (!ogreTexture)
        return;
    // The local reference keeps the texture alive through its removal, while the asset already
    // reports having none.
    Ogre::TexturePtr texture = ogreTexture;
    ogreTexture.reset();
    OgreRenderer::RemoveQuietly(Ogre::TextureManager::getSingletonPtr(), texture);
}
