// Uploading rectangles of 4-byte BGRA pixels (a page's changed parts) into a
// surface texture through Ogre's own texture API, so that the same code runs
// under every render system.
#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSize>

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
}
