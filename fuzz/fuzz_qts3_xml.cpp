// The S3 client's readers of server replies: an error document and a
// listing page. Any bytes give a result or a refusal, never a crash; a page
// that reads holds only objects whose directory flag agrees with their key;
// an error that reads has a code.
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
    return 0;
}
