// The S3 client's readers of server replies: an error document and a
// listing page. Any bytes give a result or a refusal, never a crash; a page
// that reads holds only objects whose directory flag agrees with their key;
// an error that reads has a code; a page read under a bound on its objects
// holds no more than the bound, or is refused as over it; escaped text holds
// no control character.
#include "FuzzSupport.h"
#include "qs3client_p.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    QString code, message;
    if (QS3Xml::parseError(body, &code, &message) && code.isEmpty())
        std::abort();
    QS3Xml::ListPage page;
    if (QS3Xml::parseListPage(body, &page))
    {
        for (const QS3Object& object : page.objects)
            if (object.isDirectory != object.key.endsWith(QLatin1Char('/')))
                std::abort();
    }
    const int bound = size > 0 ? data[0] % 8 : 0;
    QS3Xml::ListPage bounded;
    if (QS3Xml::parseListPage(body, &bounded, bound))
        FUZZ_CHECK(bounded.objects.size() <= bound && !bounded.overCap, "a bounded page within its bound");
    else
        FUZZ_CHECK(bounded.objects.isEmpty(), "a refused page holds nothing");
    const QString escaped = QS3::escapeControls(QString::fromUtf8(body));
    for (const QChar c : escaped)
        FUZZ_CHECK(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format &&
                       c.category() != QChar::Separator_Line && c.category() != QChar::Separator_Paragraph,
                   "no control character left after escaping");
    return 0;
}
