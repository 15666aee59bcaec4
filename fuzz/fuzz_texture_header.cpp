// Fuzz target: the first step of every texture load as a world sends the
// file (TextureAsset::Plan, the header read before anything is decoded, then
// TextureAsset::DecodePlanned for Qt's readers). The input's first byte picks
// the suffix (png, jpg, bmp, gif, dds, crn, ktx, tga or none), the second the
// budget (2^(6 + b % 12) pixels a texture), the rest is the file.
// Properties: a refusal has a reason; an accepted texture has 1..budget
// pixels, is decoded at most at its announced size and, when smaller, only
// by Qt's readers from at most four times the budget; what Qt decodes is
// grey, RGB or RGBA of 8 bits and never larger than planned.
#include "FuzzSupport.h"
#include "TextureAsset.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::SharedFramework();
    Fuzz::Bytes in(data, size);
    static const char* const suffixes[] = {".png", ".jpg", ".bmp", ".gif", ".dds", ".crn", ".ktx", ".tga", ""};
    const QString suffix = QString::fromLatin1(suffixes[in.U8() % 9]);
    TextureLimits limits;
    limits.pixelsPerTexture = 1 << (6 + in.U8() % 12);
    const QByteArray bytes = in.Rest();

    const TexturePlan plan = TextureAsset::Plan(bytes, suffix, limits);
    if (!plan.refusal.isEmpty())
        return 0;
    FUZZ_CHECK(plan.pixels >= 1 && plan.pixels <= limits.pixelsPerTexture, "an accepted texture is within the budget");
    FUZZ_CHECK(!plan.decoded.isEmpty() && plan.decoded.width() <= plan.source.width() &&
                   plan.decoded.height() <= plan.source.height(),
               "a texture is decoded at most at its announced size");
    if (plan.decoded != plan.source)
        FUZZ_CHECK(plan.byQt && !plan.scaledDown.isEmpty() &&
                       qint64(plan.source.width()) * plan.source.height() <=
                           qint64(limits.pixelsPerTexture) * TextureLimits::ScaledDownAtMost,
                   "only Qt's readers scale down, from at most four times the budget, with a warning");
    if (!plan.byQt)
        return 0;
    const QImage image = TextureAsset::DecodePlanned(bytes, plan);
    if (image.isNull())
        return 0;
    FUZZ_CHECK(image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_RGB888 ||
                   image.format() == QImage::Format_RGBA8888,
               "a decoded texture is grey, RGB or RGBA of 8 bits");
    FUZZ_CHECK(qint64(image.width()) * image.height() <= plan.pixels, "a decoded texture is never larger than planned");
    return 0;
}
