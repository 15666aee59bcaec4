// Fuzz target: a presentation's "metadata.json" as presentation mode and its
// slide show read it (TravikMarluneFiles::ReadPresentationMetadata).
// Properties: "slidecount" within 0…MaxSlides, one name per slide, each empty
// or a plain file name directly inside the presentation's folder; what the
// writer makes of the names (when it can write them) reads back the same.
#include "FuzzSupport.h"
#include "TravikMarluneFiles.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    const TravikMarluneFiles::PresentationMetadata metadata = TravikMarluneFiles::ReadPresentationMetadata(body);
    FUZZ_CHECK(metadata.slideCount >= 0 && metadata.slideCount <= TravikMarluneFiles::MaxSlides, "bounded count");
    FUZZ_CHECK(metadata.files.size() == metadata.slideCount, "one name per slide");
    FUZZ_CHECK(metadata.ok || metadata.slideCount == 0, "nothing from a broken file");
    const QString folder = "/home/u/Documents/Orvanite Marlune/Slides/Deck";
    for (const QString& file : metadata.files)
    {
        if (file.isEmpty())
            continue;
        FUZZ_CHECK(TravikMarluneFiles::IsPlainFileName(file), "a plain file name");
        const QString path = QDir::cleanPath(folder + "/" + file);
        FUZZ_CHECK(path.startsWith(folder + "/") && !path.mid(folder.size() + 1).contains('/'),
                   "the file lies directly in the presentation's folder");
    }
    if (metadata.ok)
    {
        bool ok = false;
        const QByteArray again = TravikMarluneFiles::PresentationMetadataJson(metadata.files, &ok);
        if (ok)
        {
            const TravikMarluneFiles::PresentationMetadata back = TravikMarluneFiles::ReadPresentationMetadata(again);
            FUZZ_CHECK(back.ok && back.files == metadata.files, "written names read back the same");
        }
    }
    return 0;
}
