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
                  int x, int y)
        {
            Ogre::PixelBox box(Ogre::uint32(width), Ogre::uint32(height), 1, Ogre::PF_A8R8G8B8,
                               const_cast<uchar*>(data));
            box.rowPitch = Ogre::uint32(strideBytes / 4);
            box.slicePitch = box.rowPitch * Ogre::uint32(height);
            buffer->blitFromMemory(box, Ogre::Box(Ogre::uint32(x), Ogre::uint32(y), Ogre::uint32(x + width),
                                                  Ogre::uint32(y + height)));
        }
    }

    int Upload(Ogre::Texture* texture, const QSize& page, float factor, const QList<QRect>& rects,
               const QList<QByteArray>& buffers)
    {
        if (!texture || texture->getNumFaces() < 1)
            return 0;
        Ogre::HardwarePixelBufferSharedPtr pixels = texture->getBuffer();
        if (!pixels)
            return 0;
        const QRect area(0, 0, int(texture->getWidth()), int(texture->getHeight()));
        const bool full = area.size() == page;
        int uploaded = 0;
        for (int i = 0; i < rects.size() && i < buffers.size(); ++i)
        {
            const QRect& r = rects[i];
            const QByteArray& bytes = buffers[i];
            if (r.isEmpty() || bytes.size() < r.width() * r.height() * 4)
                continue;
            const uchar* data = reinterpret_cast<const uchar*>(bytes.constData());
            try
            {
                if (full)
                {
                    const QRect dst = r.intersected(area);
                    if (dst.isEmpty())
                        continue;
                    const uchar* start = data + (qint64(dst.y() - r.y()) * r.width() + (dst.x() - r.x())) * 4;
                    Blit(pixels.get(), start, dst.width(), dst.height(), r.width() * 4, dst.x(), dst.y());
                }
                else
                {
                    // A texture scaled down for distance: the rectangle goes to
                    // its scaled place, not to the texture's origin.
                    const int w = int(std::floor(r.width() * factor)), h = int(std::floor(r.height() * factor));
                    if (w < 1 || h < 1)
                        continue;
                    const QImage source(data, r.width(), r.height(), r.width() * 4, QImage::Format_ARGB32);
                    const QImage scaled = source.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
                    const QRect placed(int(std::floor(r.x() * factor)), int(std::floor(r.y() * factor)), w, h);
                    const QRect dst = placed.intersected(area);
                    if (dst.isEmpty())
                        continue;
                    const uchar* start = scaled.constBits() + qint64(dst.y() - placed.y()) * scaled.bytesPerLine() +
                                         (dst.x() - placed.x()) * 4;
                    Blit(pixels.get(), start, dst.width(), dst.height(), scaled.bytesPerLine(), dst.x(), dst.y());
                }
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
}
