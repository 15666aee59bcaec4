// Fuzz target: the lobby's pictures (world cards, the user's picture,
// promotions) as a world or the web service sends them
// (TravikLobbyPicture::ReadImage). The input's first byte picks the fitting
// (even: cover a 50 x 50 label, odd: fit inside 960 x 600), the rest is the file.
// Properties: a picture whose header announces more than 8192 pixels on a
// side or more than 16 megapixels in all, or no size, is never decoded; a
// covering picture comes out at exactly the label's size, a fitting one
// inside its box and never larger than announced.
#include "FuzzSupport.h"
#include "TravikLobbyPicture.h"

#include <QBuffer>
#include <QImageReader>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::SharedFramework();
    Fuzz::Bytes in(data, size);
    const bool fill = in.U8() % 2 == 0;
    QByteArray bytes = in.Rest();
    const QSize box = fill ? TravikLobbyPicture::cLabelSize : QSize(960, 600);
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    const QImage image =
        TravikLobbyPicture::ReadImage(&device, box, fill ? TravikLobbyPicture::FillBox : TravikLobbyPicture::WithinBox);

    QBuffer again(&bytes);
    again.open(QIODevice::ReadOnly);
    const QSize announced = QImageReader(&again).size();
    if (!announced.isValid() || announced.isEmpty() || announced.width() > TravikLobbyPicture::cMaxPictureSide ||
        announced.height() > TravikLobbyPicture::cMaxPictureSide ||
        qint64(announced.width()) * announced.height() > TravikLobbyPicture::cMaxPicturePixels)
        FUZZ_CHECK(image.isNull(), "a picture above the budget or without a size is not decoded");
    if (image.isNull())
        return 0;
    if (fill)
        FUZZ_CHECK(image.size() == box, "a covering picture has the label's size");
    else
        FUZZ_CHECK(image.width() <= box.width() && image.height() <= box.height() &&
                       image.width() <= announced.width() && image.height() <= announced.height(),
                   "a fitting picture lies inside its box and is never enlarged");
    return 0;
}
