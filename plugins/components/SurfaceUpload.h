// Uploading 4-byte pixels into a surface texture through Ogre's own texture
// API, so that the same code runs under every render system: rectangles of
// BGRA pixels (a page's changed parts) or a whole frame (a video's, straight
// from the segment it lies in).
#pragma once

#include <OgrePixelFormat.h>

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

namespace Ogre
{
    class Texture;
}

namespace SurfaceUpload
{
    /// Uploads each rectangle (page pixels) with its buffer (rows of
    /// width x 4 bytes). When the texture has the page's size the pixels go
    /// in as they are; otherwise each rectangle is scaled by `factor` (fast,
    /// nearest) and placed at its scaled place (x, y times the factor),
    /// clipped to the texture. Returns the number of rectangles uploaded.
    int Upload(Ogre::Texture* texture, const QSize& page, float factor, const QList<QRect>& rects,
               const QList<QByteArray>& buffers);
    /// Uploads one whole frame of `size` (rows of width x 4 bytes at `frame`,
    /// in `format`) the same way, as one rectangle at the origin. False when
    /// nothing was uploaded; a render system's refusal is told in `error`.
    bool UploadFrame(Ogre::Texture* texture, const uchar* frame, const QSize& size, float factor,
                     Ogre::PixelFormat format, QString* error = nullptr);
}
