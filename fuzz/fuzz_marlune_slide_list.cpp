// Fuzz target: the conversion service's slide list and status replies as
// presentation mode reads them (TravikMarluneFiles::ReadSlideList,
// ReadConversionStatus). Properties: at most MaxSlides entries; every local
// name is a slide file name, used once, and stays a file directly inside the
// presentation's folder; only http(s) addresses on the service's own host and
// port are fetched; the status counts are bounded.
#include "FuzzSupport.h"
#include "TravikMarluneFiles.h"

#include <QDir>
#include <QSet>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    const QUrl service("http://127.0.0.1:8090");
    int dropped = -1;
    const QList<TravikMarluneFiles::Slide> slides = TravikMarluneFiles::ReadSlideList(body, service, &dropped);
    FUZZ_CHECK(slides.size() <= TravikMarluneFiles::MaxSlides, "the slide bound holds");
    FUZZ_CHECK(dropped >= 0, "the dropped count is given");
    const QString folder = "/home/u/Documents/Orvanite Marlune/Slides/Deck";
    QSet<QString> names;
    for (const TravikMarluneFiles::Slide& slide : slides)
    {
        FUZZ_CHECK(TravikMarluneFiles::IsSlideFileName(slide.file), "a slide file name");
        FUZZ_CHECK(!names.contains(slide.file), "each name once");
        names.insert(slide.file);
        const QString path = QDir::cleanPath(folder + "/" + slide.file);
        FUZZ_CHECK(path.startsWith(folder + "/") && !path.mid(folder.size() + 1).contains('/'),
                   "the file lies directly in the presentation's folder");
        if (slide.fetch)
        {
            const QUrl url(slide.url);
            FUZZ_CHECK(url.scheme() == "http" || url.scheme() == "https", "fetched over http(s)");
            FUZZ_CHECK(url.host() == "127.0.0.1", "fetched from the service's host");
            FUZZ_CHECK(url.port(url.scheme() == "https" ? 443 : 80) == 8090, "fetched from the service's port");
            FUZZ_CHECK(url.userInfo().isEmpty(), "no user information");
        }
        else
            FUZZ_CHECK(!slide.problem.isEmpty(), "a skipped slide says why");
    }
    const TravikMarluneFiles::ConversionStatus status = TravikMarluneFiles::ReadConversionStatus(body);
    FUZZ_CHECK(status.slideCount >= 0 && status.slideCount <= 1000000, "slide count bounded");
    FUZZ_CHECK(status.processed >= 0 && status.processed <= 1000000, "processed count bounded");
    const int percent = TravikMarluneFiles::ProgressPercent(status.processed, status.slideCount);
    FUZZ_CHECK(percent >= 0 && percent <= 100000000, "percentage computed without overflow");
    return 0;
}
