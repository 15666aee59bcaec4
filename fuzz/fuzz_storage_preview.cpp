// Fuzz target: the storage list's hover preview of a picture from the
// world's storage (TravikStorageListWidget::LoadPreviewImage). The input's
// first byte picks the file's suffix (png, jpg, gif, bmp, ppm, txt), the rest
// is the file.
// Properties: a picture whose header announces more than 8192 pixels on a
// side is never decoded (no preview); a preview fits into 256 x 256 pixels; a
// suffix that is no picture format gives no preview.
#include "FuzzSupport.h"
#include "TravikStorageListWidget.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::SharedFramework();
    static QTemporaryDir dir;
    static const char* const suffixes[] = {"png", "jpg", "gif", "bmp", "ppm", "txt"};
    Fuzz::Bytes in(data, size);
    const QString suffix = suffixes[in.U8() % 6];
    const QString path = dir.filePath("preview." + suffix);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(in.Rest());
    }
    const QImage preview = TravikStorageListWidget::LoadPreviewImage(path);
    const QSize announced = QImageReader(path).size();
    if (announced.width() > TravikStorageListWidget::MaxPreviewSourceSide ||
        announced.height() > TravikStorageListWidget::MaxPreviewSourceSide)
        FUZZ_CHECK(preview.isNull(), "a picture above the limit is not decoded");
    if (suffix == "txt")
        FUZZ_CHECK(preview.isNull(), "a file that is no picture format has no preview");
    FUZZ_CHECK(preview.width() <= TravikStorageListWidget::PreviewSide &&
                   preview.height() <= TravikStorageListWidget::PreviewSide,
               "a preview fits into its square");
    return 0;
}
