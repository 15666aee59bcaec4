/*
 * Copies 4-byte pixels into an Ogre texture, either a batch of page rectangles or one whole video
 * frame. Both public functions fetch the texture's pixel buffer, compare the texture's size with
 * the content's, and pass each rectangle to UploadRect, which copies it directly or scales it
 * first, clips it and hands it to Blit. The helpers let Ogre's exceptions through; the public
 * functions catch them and turn them into a count or a false. No state is kept between calls.
 */
#include "SurfaceUpload.h"

#include <OgreException.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreTexture.h>

#include <QImage>

#include <cmath>

namespace SurfaceUpload
{
    namespace
    {
        void Blit(Ogre::HardwarePixelBuffer* buffer, const uchar* data, int width, int height, int strideBytes,
                  int x, int y, Ogre::PixelFormat format)
        {
            Ogre::PixelBox box(Ogre::uint32(width), Ogre::uint32(height), 1, format, const_cast<uchar*>(data));
            // Ogre counts the row pitch in pixels, not bytes, hence the division by 4. It may
            // exceed width, which lets a clipped part be read out of wider rows.
            box.rowPitch = Ogre::uint32(strideBytes / 4);
            box.slicePitch = box.rowPitch * Ogre::uint32(height);
            buffer->blitFromMemory(box, Ogre::Box(Ogre::uint32(x), Ogre::uint32(y), Ogre::uint32(x + width),
                                                  Ogre::uint32(y + height)));
        }

        /// One rectangle r of page pixels (rows of r.width() x 4 bytes at
        /// `data`) into the texture's `area`; false when nothing of it lands.
        /// Ogre's exceptions pass.
        bool UploadRect(Ogre::HardwarePixelBuffer* pixels, const QRect& area, bool full, float factor,
                        const QRect& r, const uchar* data, Ogre::PixelFormat format)
        {
            if (full)
            {
                // When the sizes match, the factor is not used at all.
                const QRect dst = r.intersected(area);
                if (dst.isEmpty())
                    return false;
                // Skips the source rows and columns that clipping cut off. A 10 x 5 rectangle at
                // (-2, -1) lands at (0, 0), so reading starts (1 * 10 + 2) * 4 = 48 bytes in.
                const uchar* start = data + (qint64(dst.y() - r.y()) * r.width() + (dst.x() - r.x())) * 4;
                Blit(pixels, start, dst.width(), dst.height(), r.width() * 4, dst.x(), dst.y(), format);
                return true;
            }
            // A texture scaled down for distance: the rectangle goes to its
            // scaled place, not to the texture's origin.
            const int w = int(std::floor(r.width() * factor)), h = int(std::floor(r.height() * factor));
            // A rectangle that shrinks below one pixel is dropped: 3 x 40 at factor 0.25 gives a
            // width of 0.
            if (w < 1 || h < 1)
                return false;
            // Wraps the caller's memory without copying it, so data must stay valid until the
            // scaling is done.
            const QImage source(data, r.width(), r.height(), r.width() * 4, QImage::Format_ARGB32);
            const QImage scaled = source.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            // With factor 0.5, a 101 x 60 rectangle at (33, 10) becomes 50 x 30 at (16, 5).
            const QRect placed(int(std::floor(r.x() * factor)), int(std::floor(r.y() * factor)), w, h);
            const QRect dst = placed.intersected(area);
            if (dst.isEmpty())
                return false;
            const uchar* start =
                scaled.constBits() + qint64(dst.y() - placed.y()) * scaled.bytesPerLine() + (dst.x() - placed.x()) * 4;
            Blit(pixels, start, dst.width(), dst.height(), scaled.bytesPerLine(), dst.x(), dst.y(), format);
            return true;
        }

        Ogre::HardwarePixelBufferSharedPtr PixelsOf(Ogre::Texture* texture)
        {
            if (!texture || texture->getNumFaces() < 1)
                return Ogre::HardwarePixelBufferSharedPtr();
            return texture->getBuffer();
        }

        QRect AreaOf(Ogre::Texture* texture)
        {
            return QRect(0, 0, int(texture->getWidth()), int(texture->getHeight()));
        }
    }

    int Upload(Ogre::Texture* texture, const QSize& page, float factor, const QList<QRect>& rects,
               const QList<QByteArray>& buffers)
    {
        Ogre::HardwarePixelBufferSharedPtr pixels;
        try
        {
            pixels = PixelsOf(texture);
        }
        catch (const Ogre::Exception&)
        {
            return 0;
        }
        if (!pixels)
            return 0;
        const QRect area = AreaOf(texture);
        // Decided once for the whole batch, from exact equality of both sides.
        const bool full = area.size() == page;
        int uploaded = 0;
        for (int i = 0; i < rects.size() && i < buffers.size(); ++i)
        {
            const QRect& r = rects[i];
            const QByteArray& bytes = buffers[i];
            // A short buffer would be read past its end, so its rectangle is skipped and not
            // counted; the later ones still go up.
            if (r.isEmpty() || bytes.size() < r.width() * r.height() * 4)
                continue;
            try
            {
                if (UploadRect(pixels.get(), area, full, factor, r, reinterpret_cast<const uchar*>(bytes.constData()),
                               Ogre::PF_A8R8G8B8))
                    ++uploaded;
            }
            catch (const Ogre::Exception&)
            {
                // A render system that refuses the upload: the rest is dropped too.
                break;
            }
        }
        return uploaded;
    }

    bool UploadFrame(Ogre::Texture* texture, const uchar* frame, const QSize& size, float factor,
                     Ogre::PixelFormat format, QString* error)
    {
        if (!frame || size.isEmpty())
            return false;
        try
        {
            Ogre::HardwarePixelBufferSharedPtr pixels = PixelsOf(texture);
            if (!pixels)
                return false;
            const QRect area = AreaOf(texture);
            return UploadRect(pixels.get(), area, area.size() == size, factor, QRect(QPoint(0, 0), size), frame,
                              format);
        }
        catch (const Ogre::Exception& e)
        {
            // Only an Ogre exception fills error; the other false returns leave it untouched.
            if (error)
                *error = QString::fromStdString(e.getDescription());
            return false;
        }
    }
}
